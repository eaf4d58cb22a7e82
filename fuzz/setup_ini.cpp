// Arbitrary bytes as the install.ini of install media: Setup reads it and goes its whole road
// (language, licence, destination, copies, the [Update], [Keep], [other_programs] and [Regme]
// entries, shortcuts, the uninstall entry) with every question answered as a person would.
// Whatever the file says, nothing outside the destination, the media and the user's own
// folders is touched, and nothing crashes.
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "dialogs.h"
#include "forms.h"
#include "installer.h"
#include "registry/registry.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), folder, ec).string();
        if (it->is_symlink(ec))
            out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_regular_file(ec))
            out[rel] = std::to_string(fs::file_size(it->path(), ec));
        else
            out[rel] = "/";
    }
    return out;
}

struct World {
    fs::path root, media, dest, home, outside;
};

World& TheWorld() {
    static World w = [] {
        World w;
        std::string tmpl = (fs::temp_directory_path() / "fuzz-setup.XXXXXX").string();
        Check(::mkdtemp(tmpl.data()) != nullptr);
        w.root = tmpl;
        w.media = w.root / "media";
        w.dest = w.root / "dest";
        w.home = w.root / "home";
        w.outside = w.root / "outside";
        Write(w.outside / "secret.txt", "outside");
        fs::create_directories(w.outside / "folder");
        ::setenv("HOME", w.home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (w.home / ".local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (w.home / ".config").c_str(), 1);
        ::setenv("CORVANE_CONFIG_DIR", (w.home / "settings").c_str(), 1);
        ::setenv("CORVANE_REGISTRY", (w.home / "registry.db").c_str(), 1);
        return w;
    }();
    return w;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_setup_ini";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    TheWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    std::error_code ec;
    for (const fs::path& p : {w.media, w.dest, w.home})
        fs::remove_all(p, ec);
    fs::create_directories(w.home);
    Write(w.media / "install.ini", std::string(reinterpret_cast<const char*>(data), size));
    Write(w.media / "Prog", "program");
    Write(w.media / "License0.txt", "licence");
    Write(w.media / "uninstall0.ini", "[TEXT]\nuninstcomp=Gone.\n[FILES]\nrun.log\n");
    Write(w.media / "zapryx" / "zaptest", "box test");
    Write(w.media / "exclude" / "user.cfg", "shipped");
    fs::create_directory_symlink(w.outside, w.media / "linked", ec);
    fs::create_symlink(w.outside / "secret.txt", w.media / "escape.txt", ec);
    const auto before = Contents(w.outside);
    registry::SetStorePath((w.home / "registry.db").string());

    setup::SetMessageHandler([](setup::MessageKind, const std::string&) { return true; });
    bool typed = false;
    setup::SetModalHandler([&](QDialog& d) {
        if (auto* l = dynamic_cast<setup::Tlicensefrm*>(&d)) {
            l->rbAgree->setChecked(true);
            l->btnContinue->click();
        } else if (auto* dest = dynamic_cast<setup::TfrmDest*>(&d)) {
            if (typed) {
                dest->ExitInstallBtn->click();
                return;
            }
            typed = true;
            dest->edtDestPath->setText(QString::fromStdString(w.dest.string()));
            dest->ContinueBtn->click();
        } else if (auto* done = dynamic_cast<setup::TfrmDone*>(&d)) {
            done->btnOk->click();
        } else {
            d.reject();
        }
    });
    // Setup makes the destination its working folder; the fuzzer reads its inputs by
    // relative paths.
    const fs::path cwd = fs::current_path();
    {
        setup::Tmainfrm frm(w.media);
        if (frm.FormCreate())
            frm.FormShow();
    }
    fs::current_path(cwd);
    setup::SetMessageHandler(nullptr);
    setup::SetModalHandler(nullptr);
    registry::SetStorePath({});
    Check(Contents(w.outside) == before);
    return 0;
}
