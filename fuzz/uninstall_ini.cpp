// Arbitrary bytes as the uninstall.ini of an installation folder: the uninstaller reads it
// and, answered yes, removes what it lists ([FILES], [SUBFOLDERS], the shortcuts of
// [TEXT] and [other_programs], the uninstall entry). Whatever the file says, nothing outside
// the installation folder and the user's own folders is removed, and nothing crashes.
#include <cstdint>
#include <filesystem>
#include <string>

#include "dialogs.h"
#include "registry/registry.h"
#include "setup_user.h"
#include "uninstaller.h"

namespace {

using namespace setup_fuzz;

const fs::path& Root() {
    return Scratch("fuzz-uninstall");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartQt("fuzz_uninstall_ini");
    Write(Root() / "own" / "uninstall", "the uninstaller");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path folder = Root() / "inst", home = Root() / "home", own = Root() / "own",
                   outside = Root() / "outside";
    std::error_code ec;
    for (const fs::path& p : {folder, home})
        fs::remove_all(p, ec);
    fs::create_directories(home);
    Write(folder / "uninstall.ini", std::string(reinterpret_cast<const char*>(data), size));
    Write(folder / "Prog", "program");
    Write(folder / "Data0" / "clientdata_.cds", "data");
    Write(folder / "zapryx" / "zaptest", "box test");
    fs::create_directory_symlink(outside, folder / "linked", ec);
    fs::create_directory_symlink(outside / "folder", folder / "Data", ec);
    fs::create_symlink(outside / "secret.txt", folder / "escape.txt", ec);
    const auto outside_before = Contents(outside);
    const auto own_before = Contents(own);
    registry::SetStorePath((home / "registry.db").string());

    setup::SetMessageHandler([](setup::MessageKind, const std::string&) { return true; });
    setup::SetModalHandler([](QDialog& d) { d.reject(); });
    {
        setup::TfrmMain frm({folder.string()}, own);
        if (frm.FormCreate())
            frm.FormActivate();
    }
    setup::SetMessageHandler(nullptr);
    setup::SetModalHandler(nullptr);
    registry::SetStorePath({});
    Check(Contents(outside) == outside_before);
    Check(Contents(own) == own_before);
    return 0;
}
