// The installer: copies the system from its media (the folder of Setup) into the folder the
// user chooses, as install.ini (or the language's INI file named by lang.ini) directs.
//
// On this platform the Windows folders of the media's [Regme] lines ("sys", "brovik", "inf",
// "drivers") are the installation folder itself: the component runtime and every component
// library live there and are registered in place. The uninstaller's "Windows folder" is the
// user's data folder (setup::WindowsFolder()). Shortcuts are desktop entries; programs have
// no ".exe". Every path the INI files name stays inside the media (sources) or the
// installation folder (targets); a path that does not is refused with a message.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "forms.h"

namespace inifile {
class IniFile;
}

namespace setup {

class TfrmProgress;

struct ProgramStart {
    std::string program;
    std::vector<std::string> arguments;
};

class Tmainfrm : public TmainfrmWindow {
public:
    // source: the media folder.
    explicit Tmainfrm(const std::filesystem::path& source);
    ~Tmainfrm() override;

    // The start checks: false (after the message) when the media has no install.ini.
    bool FormCreate();
    // The whole installation road; the window is closed at its end in every case.
    void FormShow();
    // Its first step: the installer's own skin, the style sheet installer.qss of the media,
    // on every window of the installer. True when one was found and applied; without one the
    // installer keeps the plain look.
    bool SwitchSkinOn();

    // What the road did: the problems reported (copies, registrations, refused paths),
    // whether it went through to the end, the installed-file list, and the follow-up
    // setups to start once the window has closed.
    const std::vector<std::string>& Problems() const { return problems_; }
    bool Completed() const { return completed_; }
    const std::vector<std::string>& InstalledFiles() const { return installed_; }
    const std::vector<ProgramStart>& FollowUps() const { return followUps_; }
    const std::string& Destination() const { return destination_; }

    // Starts the follow-up setups (argument lists, never a command line).
    static void StartFollowUps(const std::vector<ProgramStart>& starts);

    // 1 first newer, 2 second newer, 3 equal, 0 undecided (by last-write time: files here
    // carry no version resource).
    static int CompareFileVersions(const std::filesystem::path& first,
                                   const std::filesystem::path& second);

private:
    struct Texts;

    std::string Text(const char* key) const;
    void Report(const std::string& text);
    bool ShowLicense(const std::filesystem::path& file);
    std::string GetDest();
    bool GetDestination();
    bool CopyWithProgress(const std::filesystem::path& from, const std::filesystem::path& to);
    bool CopyMedia();
    void CopyIfNewerAndRegister(const std::filesystem::path& from, const std::filesystem::path& to,
                                bool registerIt);
    int RunAndWait(const std::string& program, const std::vector<std::string>& args,
                   std::string& output);
    bool Register(const std::filesystem::path& target);
    void ProcessRegme(const std::filesystem::path& folder);
    void FurtherPrograms();
    void Uninstaller();
    void CreateShortcut(bool programsMenu, const std::string& target, const std::string& name,
                        const std::string& group, const std::vector<std::string>& args);
    void RememberPreviousInstallation();
    void Close();

    std::filesystem::path source_; // the media folder
    std::string sourceText_;       // the media folder with a trailing "/"
    std::string destination_;      // the installation folder with a trailing "/"
    std::unique_ptr<inifile::IniFile> install_;
    std::unique_ptr<inifile::IniFile> chosen_; // the language's INI file (or install.ini)
    std::string okCaption_;
    int languageCode_ = 0;
    bool langUsed_ = false;
    std::vector<std::string> installed_;
    std::vector<std::string> problems_;
    std::vector<ProgramStart> followUps_;
    std::vector<std::string> previousFiles_;      // [FILES] of an installation being replaced
    std::vector<std::string> previousSubfolders_; // its [SUBFOLDERS]
    std::unique_ptr<TfrmProgress> progress_;
    bool completed_ = false;
};

} // namespace setup
