// Arbitrary bytes as the uninstall.ini of an installation folder: the uninstaller reads it
// and, answered yes, removes what it lists ([FILES], [SUBFOLDERS], the shortcuts of
// [TEXT] and [other_programs], the uninstall entry). Whatever the file says, nothing outside
// the installation folder and the user's own folders is removed, and nothing crashes.
#include <stdlib.h>

#include <QApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dialogs.h"
#include "registry/registry.h"
#include "uninstaller.h"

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

std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), folder, ec).string();
        out[rel] = it->is_symlink(ec) ? "link" : it->is_directory(ec) ? "/" : "file";
    }
    return out;
}

struct World {
    fs::path root, folder, own, home, outside;
};

World& TheWorld() {
    static World w = [] {
        World w;
        std::string tmpl = (fs::temp_directory_path() / "fuzz-uninstall.XXXXXX").string();
        Check(::mkdtemp(tmpl.data()) != nullptr);
        w.root = tmpl;
        w.folder = w.root / "inst";
        w.own = w.root / "own";
        w.home = w.root / "home";
        w.outside = w.root / "outside";
        Write(w.outside / "secret.txt", "outside");
        Write(w.outside / "folder" / "kept.txt", "outside");
        Write(w.own / "uninstall", "the uninstaller");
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
    static char name[] = "fuzz_uninstall_ini";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    TheWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    std::error_code ec;
    for (const fs::path& p : {w.folder, w.home})
        fs::remove_all(p, ec);
    fs::create_directories(w.home);
    Write(w.folder / "uninstall.ini", std::string(reinterpret_cast<const char*>(data), size));
    Write(w.folder / "Prog", "program");
    Write(w.folder / "Data0" / "clientdata_.cds", "data");
    Write(w.folder / "zapryx" / "zaptest", "box test");
    fs::create_directory_symlink(w.outside, w.folder / "linked", ec);
    fs::create_directory_symlink(w.outside / "folder", w.folder / "Data", ec);
    fs::create_symlink(w.outside / "secret.txt", w.folder / "escape.txt", ec);
    const auto outside = Contents(w.outside);
    const auto own = Contents(w.own);
    registry::SetStorePath((w.home / "registry.db").string());

    setup::SetMessageHandler([](setup::MessageKind, const std::string&) { return true; });
    setup::SetModalHandler([](QDialog& d) { d.reject(); });
    {
        setup::TfrmMain frm({w.folder.string()}, w.own);
        if (frm.FormCreate())
            frm.FormActivate();
    }
    setup::SetMessageHandler(nullptr);
    setup::SetModalHandler(nullptr);
    registry::SetStorePath({});
    Check(Contents(w.outside) == outside);
    Check(Contents(w.own) == own);
    return 0;
}
