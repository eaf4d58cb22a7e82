// Arbitrary bytes as the install.ini of install media: Setup reads it and goes its whole road
// (language, licence, destination, copies, the [Update], [Keep], [other_programs] and [Regme]
// entries, shortcuts, the uninstall entry) with every question answered as a person would.
// Whatever the file says, nothing outside the destination, the media and the user's own
// folders is touched, and nothing crashes.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "dialogs.h"
#include "forms.h"
#include "installer.h"
#include "registry/registry.h"
#include "setup_user.h"

namespace {

using namespace setup_fuzz;

const fs::path& Root() {
    return Scratch("fuzz-setup");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartQt("fuzz_setup_ini");
    Root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path media = Root() / "media", destination = Root() / "dest", home = Root() / "home",
                   outside = Root() / "outside";
    std::error_code ec;
    for (const fs::path& p : {media, destination, home})
        fs::remove_all(p, ec);
    fs::create_directories(home);
    Write(media / "install.ini", std::string(reinterpret_cast<const char*>(data), size));
    Write(media / "Prog", "program");
    Write(media / "License0.txt", "licence");
    Write(media / "uninstall0.ini", "[TEXT]\nuninstcomp=Gone.\n[FILES]\nrun.log\n");
    Write(media / "zapryx" / "zaptest", "box test");
    Write(media / "exclude" / "user.cfg", "shipped");
    fs::create_directory_symlink(outside, media / "linked", ec);
    fs::create_symlink(outside / "secret.txt", media / "escape.txt", ec);
    const auto before = Contents(outside);
    registry::SetStorePath((home / "registry.db").string());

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
            dest->edtDestPath->setText(QString::fromStdString(destination.string()));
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
        setup::Tmainfrm frm(media);
        if (frm.FormCreate())
            frm.FormShow();
    }
    fs::current_path(cwd);
    setup::SetMessageHandler(nullptr);
    setup::SetModalHandler(nullptr);
    registry::SetStorePath({});
    Check(Contents(outside) == before);
    return 0;
}
