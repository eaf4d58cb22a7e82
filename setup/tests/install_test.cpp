// Setup on the build's own media: the whole road into a temporary folder, the installed
// program started from there, the uninstaller removing exactly what was installed, and a
// reinstall that keeps the patients and work orders.
#include "fixture.h"
#include "inifile/inifile.h"
#include "paths.h"
#include "testing/process.h"
#include "testing/program.h"
#include "testing/settings.h"
#include "uninstaller.h"

namespace setup::test {
namespace {

fs::path BuildMedia() {
    return fs::path(testsupport::BinDir()).parent_path() / "media";
}

// The class ids registered with their library paths.
std::map<std::string, std::string> RegisteredServers() {
    std::map<std::string, std::string> out;
    registry::Key clsid;
    if (registry::Key::Open(registry::Root::ClassesRoot, "CLSID", clsid, registry::Access::Read) !=
        registry::ERROR_SUCCESS)
        return out;
    std::string name;
    for (uint32_t i = 0; clsid.EnumKey(i, name) == registry::ERROR_SUCCESS; ++i) {
        registry::Key server;
        std::string path;
        if (clsid.Open(name + "\\InprocServer32", server, registry::Access::Read) ==
                registry::ERROR_SUCCESS &&
            server.GetString("", path) == registry::ERROR_SUCCESS)
            out[name] = path;
    }
    return out;
}

std::string DesktopExec(const fs::path& file) {
    const std::string text = testsupport::ReadAll(file);
    const size_t at = text.find("\nExec=");
    if (at == std::string::npos)
        return {};
    return text.substr(at + 6, text.find('\n', at + 6) - at - 6);
}

class setup_Install : public SetupUser {
protected:
    void SetUp() override {
        SetupUser::SetUp();
        ASSERT_TRUE(fs::is_regular_file(BuildMedia() / "install.ini")) << BuildMedia();
        // A blank in the folder name tests every quoting on the way.
        dest = dir_ / "Corvane FS";
    }
    fs::path dest;
};

TEST_F(setup_Install, InstallsTheMediaStartsTheProgramAndUninstallsExactlyWhatItInstalled) {
    // Things of the user beside the installation that nothing may touch.
    WriteText(dir_ / "beside.txt", "mine");
    WriteText(Desktop() / "notes.desktop", "[Desktop Entry]\nExec=/usr/bin/true\n");
    const std::set<std::string> mediaFiles = Tree(BuildMedia());

    Install(BuildMedia(), {dest.string() + "/"});
    ASSERT_TRUE(frm->Completed()) << Messages();
    EXPECT_TRUE(frm->Problems().empty()) << Messages();
    EXPECT_EQ(frm->Destination(), dest.string() + "/");
    EXPECT_EQ(doneText, "The Corvane Demo Fitting System has been installed.");
    EXPECT_NE(licenseText.find("LICENCE AGREEMENT"), std::string::npos);
    EXPECT_EQ(buttonsAtFirst, std::make_pair(false, false));
    EXPECT_EQ(destCaption, "Installation folder of Corvane Demo Fitting System");

    // Everything of the media is there, and nothing else but the installer's own records.
    EXPECT_EQ(Tree(dest), mediaFiles);
    inifile::IniFile lang(dest / "lang.ini");
    EXPECT_EQ(lang.ReadInteger("LANGUAGE", "language", -1), 1);

    // uninstall.ini lists every installed file, and the main program.
    inifile::IniFile ini(dest / "uninstall.ini");
    EXPECT_EQ(ini.ReadString("TEXT", "othername"), "Corvane_FS");
    const std::vector<std::string> listed = ini.ReadSection("FILES");
    std::set<std::string> expected = mediaFiles;
    EXPECT_EQ(expected.erase("uninstall.ini"), 1u);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
    EXPECT_EQ(ini.ReadString("TEXT", "oktouninstall").substr(0, 14), "Do you want to");

    // Each component library is registered where it lies in the installation.
    const auto servers = RegisteredServers();
    inifile::IniFile install(BuildMedia() / "install.ini");
    const std::vector<std::string> regme = install.ReadSection("Regme");
    ASSERT_FALSE(regme.empty());
    for (const std::string& line : regme) {
        const std::string lib = (dest / line.substr(0, line.find(','))).string();
        bool found = false;
        for (const auto& [id, path] : servers)
            found = found || path == lib;
        EXPECT_TRUE(found) << lib << " is not registered";
    }
    for (const auto& [id, path] : servers)
        EXPECT_EQ(path.rfind(dest.string() + "/", 0), 0u) << id << " " << path;

    // The uninstall entry, the uninstaller and the shortcuts.
    const fs::path uninstaller = UninstallerHome("CorvaneFS") / "uninstall";
    registry::Key entry;
    ASSERT_EQ(registry::Key::Open(registry::Root::LocalMachine,
                                  std::string(kUninstallKey) + "CorvaneFS", entry),
              registry::ERROR_SUCCESS);
    std::string value;
    EXPECT_EQ(entry.GetString("DisplayName", value), registry::ERROR_SUCCESS);
    EXPECT_EQ(value, "Corvane Demo Fitting System");
    EXPECT_EQ(entry.GetString("UninstallString", value), registry::ERROR_SUCCESS);
    EXPECT_EQ(value, uninstaller.string() + " \"" + dest.string() + "\"");
    const std::string quotedProgram = "\"" + (dest / "Corvane_FS").string() + "\"";
    EXPECT_EQ(DesktopExec(Desktop() / "Corvane_FS.desktop"), quotedProgram);
    EXPECT_EQ(DesktopExec(Menu() / "Corvane" / "Corvane_FS.desktop"), quotedProgram);
    EXPECT_EQ(DesktopExec(Menu() / "Corvane" / "Uninstall Corvane_FS.desktop"),
              uninstaller.string() + " \"" + dest.string() + "\"");
    // Each shows the installed program's icon, a picture.
    for (const fs::path& entry :
         {Desktop() / "Corvane_FS.desktop", Menu() / "Corvane" / "Corvane_FS.desktop",
          Menu() / "Corvane" / "Uninstall Corvane_FS.desktop"}) {
        const std::string text = testsupport::ReadAll(entry);
        EXPECT_NE(text.find("\nIcon=" + (dest / "corvane_fs.png").string() + "\n"),
                  std::string::npos)
            << entry << "\n"
            << text;
    }
    const std::string icon = testsupport::ReadAll(dest / "corvane_fs.png");
    EXPECT_EQ(icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The copied uninstaller finds every library it needs beside it.
    ::setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
    const testsupport::ToolResult trace = testsupport::RunTool(uninstaller.string(), {});
    ::unsetenv("LD_TRACE_LOADED_OBJECTS");
    EXPECT_EQ(trace.exit, 0) << trace.err;
    EXPECT_EQ(trace.out.find("not found"), std::string::npos) << trace.out;
    EXPECT_NE(trace.out.find(UninstallerHome("CorvaneFS").string() + "/libplatform_inifile.so"),
              std::string::npos)
        << trace.out;
    EXPECT_TRUE(frm->FollowUps().empty());

    // The installed program starts from its folder and names its data folders.
    {
        testsupport::SettingsFolders settings("setup-run");
        testsupport::Program app;
        testsupport::Program::Environment env;
        if (!std::getenv("QT_QPA_PLATFORM"))
            env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        ASSERT_TRUE(app.Start((dest / "Corvane_FS").string(), {}, env)) << app.Err();
        // The name under which the fitting program's main window takes messages.
        ASSERT_TRUE(app.WaitForWindow("TMainFrm")) << app.Why() << ": " << app.Err();
        app.Stop();
    }
    EXPECT_TRUE(fs::exists(dest / "Data0" / "clientdata_.cds"));
    EXPECT_TRUE(ini.ValueExists("SUBFOLDERS", "Data0"));

    // The uninstaller removes the installation and only what Setup and the program made.
    TfrmMain un({dest.string()}, UninstallerHome("CorvaneFS"));
    ASSERT_TRUE(un.FormCreate()) << Messages();
    un.FormActivate();
    EXPECT_TRUE(un.Refused().empty()) << Messages();
    EXPECT_FALSE(fs::exists(dest)) << [&] {
        std::string left;
        for (const std::string& f : Tree(dest))
            left += f + " ";
        return left;
    }();
    EXPECT_FALSE(fs::exists(Desktop() / "Corvane_FS.desktop"));
    EXPECT_FALSE(fs::exists(Menu() / "Corvane"));
    EXPECT_TRUE(fs::exists(Menu()));
    EXPECT_EQ(testsupport::ReadAll(dir_ / "beside.txt"), "mine");
    EXPECT_TRUE(fs::exists(Desktop() / "notes.desktop"));
    EXPECT_TRUE(fs::exists(uninstaller));
    ASSERT_EQ(registry::Key::Open(registry::Root::LocalMachine,
                                  std::string(kUninstallKey) + "CorvaneFS", entry),
              registry::ERROR_SUCCESS);
    EXPECT_EQ(entry.GetString("DisplayName", value), registry::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(entry.GetString("UninstallString", value), registry::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(messages.back(), "The Corvane Demo Fitting System has been removed.");
}

TEST_F(setup_Install, AReinstallKeepsThePatientsAndWorkOrdersAndRenewsTheShippedTables) {
    Install(BuildMedia(), {dest.string()});
    ASSERT_TRUE(frm->Completed()) << Messages();
    inifile::IniFile install(BuildMedia() / "install.ini");
    const std::vector<std::string> keep = install.ReadSection("Keep");
    ASSERT_FALSE(keep.empty());
    std::string shipped;
    for (const std::string& f : Tree(BuildMedia() / "Data"))
        if (std::find(keep.begin(), keep.end(), "Data\\" + f) == keep.end())
            shipped = f;
    ASSERT_FALSE(shipped.empty());

    // What the program and the professional made since.
    const fs::path orders = dest / SplitRelative(keep.front())[0] / SplitRelative(keep.front())[1];
    WriteText(orders, "the practice's work orders");
    WriteText(dest / "Data0" / "newclient_.cds", "the practice's patients");
    WriteText(dest / "Data" / shipped, "damaged");
    inifile::IniFile(dest / "uninstall.ini").WriteString("SUBFOLDERS", "Data0", "");
    WriteText(dest / "libRetired.so", "a library an older version installed");
    inifile::IniFile(dest / "uninstall.ini").WriteString("FILES", "libRetired.so", "");

    frm.reset();
    Install(BuildMedia(), {dest.string()});
    ASSERT_TRUE(frm->Completed()) << Messages();
    EXPECT_TRUE(frm->Problems().empty()) << Messages();
    EXPECT_EQ(testsupport::ReadAll(orders), "the practice's work orders");
    EXPECT_EQ(testsupport::ReadAll(dest / "Data0" / "newclient_.cds"), "the practice's patients");
    EXPECT_EQ(testsupport::ReadAll(dest / "Data" / shipped),
              testsupport::ReadAll(BuildMedia() / "Data" / shipped));
    // The uninstaller still knows the data folder and the older version's file.
    inifile::IniFile ini(dest / "uninstall.ini");
    EXPECT_TRUE(ini.ValueExists("SUBFOLDERS", "Data0"));
    EXPECT_TRUE(ini.ValueExists("FILES", "libRetired.so"));
    EXPECT_TRUE(ini.ValueExists("FILES", "Corvane_FS"));
}

} // namespace
} // namespace setup::test
