/*
 * Walks the user through an installation: it copies a media folder into a chosen folder, registers
 * components, makes shortcuts and sets up an uninstaller. FormCreate has to succeed first, because
 * it loads install_, which the steps run by FormShow read. FormShow then settles chosen_, the INI
 * file that supplies texts and names, and destination_, and the later steps take both from the
 * members. The copying steps append to installed_, which Uninstaller writes out near the end,
 * while failures gather in problems_, which the closing dialog counts. Follow-up programs are
 * merely collected there; StartFollowUps launches them from that list as a separate call.
 */
#include "installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "dialogs.h"
#include "inifile/inifile.h"
#include "locations/locations.h"
#include "paths.h"
#include "registry/registry.h"
#include "shortcuts.h"

#ifndef SETUP_UNINSTALLER_LIBRARIES
// Holds file names parted by ':' that are copied beside the uninstaller. The build may define it;
// empty parts are skipped where the list is split.
#define SETUP_UNINSTALLER_LIBRARIES ""
#endif

namespace setup {

namespace {

constexpr const char* kAppTitle = "Corvane Installer";
// GetDestination compares the dialog's result with this text before it trims or expands anything,
// and a match means the user wants to leave.
constexpr const char* kExitResult = "9999999";
// The program's icon in the installed folder, for the desktop entries.
constexpr const char* kProgramIcon = "corvane_fs.png";

// fromStdString reads the bytes as UTF-8, so the INI texts and paths passed through here are taken
// to be in that encoding.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Strips spaces and tabs from both ends and leaves line ends alone: " a b\t" becomes "a b". The
// base() of the reverse iterator points just past the last kept character, so the second erase
// removes only what follows it. A blank text is already empty after the first erase.
std::string Trim(std::string s) {
    const auto notBlank = [](unsigned char c) { return c != ' ' && c != '\t'; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notBlank));
    s.erase(std::find_if(s.rbegin(), s.rend(), notBlank).base(), s.end());
    return s;
}

// Keeps empty parts, so positions stay meaningful: "a,,b" gives "a", "" and "b". The result has at
// least one part even for an empty text, which lets ProcessRegme pad it and read by index.
std::vector<std::string> SplitList(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    for (char c : s) {
        if (c == sep) {
            out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part has no separator after it, so the loop has not stored it yet.
    out.push_back(part);
    return out;
}

// A whole integer, or fallback when the text is not one.
int ParseInteger(const std::string& text, int fallback) {
    const std::string t = Trim(text);
    if (t.empty())
        return fallback;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    // strtol stops at the first character it cannot use. "12x" leaves end on the x and gives the
    // fallback, while "-3" reaches the terminator and gives -3.
    if (!end || *end != '\0')
        return fallback;
    return static_cast<int>(v);
}

// The files (not folders) of a folder, in name order; links to files count as files.
std::vector<fs::path> FilesOf(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code forms keep the walk from throwing: a folder that cannot be opened gives an
    // empty list, and an error on the way ends the walk with the files found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files.push_back(it->path());
    // Directory iteration has no defined order; sorting makes the copies and the installed-file
    // list come out the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Replaces a leading "~" by HOME: with HOME=/home/u, "~/app" becomes "/home/u/app". "~name/app" is
// left as it is. Without HOME the "~" stays, which makes the path relative, and GetDestination
// then refuses it.
std::string ExpandHome(const std::string& path) {
    if (path == "~" || path.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home && *home)
            return std::string(home) + path.substr(1);
    }
    return path;
}

} // namespace

// Keeps the media folder twice: source_ for file access, and sourceText_ with its trailing slash
// for building messages.
Tmainfrm::Tmainfrm(const std::filesystem::path& source) : source_(source) {
    setObjectName("mainfrm");
    sourceText_ = WithTrailingSlash(source.string());
    setWindowTitle(kAppTitle);
}

// Defined here because the header only forward-declares IniFile and TfrmProgress, and unique_ptr
// needs the complete types to delete them.
Tmainfrm::~Tmainfrm() = default;

// Gives an empty text until FormShow has settled chosen_, so a failure reported before that point
// needs no check of its own.
std::string Tmainfrm::Text(const char* key) const {
    return chosen_ ? chosen_->ReadString("TEXT", key) : std::string();
}

// Records the problem as well as showing it. Code that calls ShowMessage directly, such as the
// folder question, does not add to the count that the closing dialog gives.
void Tmainfrm::Report(const std::string& text) {
    problems_.push_back(text);
    ShowMessage(MessageKind::Error, text, kAppTitle);
}

// Loads install_, so it has to return true before FormShow may run, since that dereferences
// install_ without a check. On failure the window is hidden rather than closed.
bool Tmainfrm::FormCreate() {
    const auto ini = FindInFolder(source_, "install.ini");
    if (!ini || !fs::is_regular_file(*ini)) {
        ShowMessage(MessageKind::Error, "File install.ini not found!?!", kAppTitle);
        hide();
        return false;
    }
    install_ = std::make_unique<inifile::IniFile>(*ini);
    lblTitlebar->setText(Q(install_->ReadString("TEXT", "titlebar")));
    lblLowerleft->setText(Q(install_->ReadString("TEXT", "lowerleft")));
    okCaption_ = install_->ReadString("TEXT", "ok");
    // The status is asked for after the three reads, so a file that could not be read is caught
    // here instead of showing up as empty labels.
    if (!install_->LastStatus().ok()) {
        ShowMessage(MessageKind::Error, install_->LastStatus().message, kAppTitle);
        hide();
        return false;
    }
    // primaryScreen() is null when the application has no screen; the geometry is then left as it
    // was.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    setWindowState(Qt::WindowFullScreen);
    return true;
}

// A non-null progress_ marks that the wait cursor is set, so the restore here pairs with the
// override in FormShow. The progress window goes before the main window closes.
void Tmainfrm::Close() {
    if (progress_)
        QApplication::restoreOverrideCursor();
    progress_.reset();
    close();
}

// Returns true only when the dialog ends as accepted, so closing it in another way counts as
// declining. The extension, compared without regard to case, chooses between RTF conversion and
// plain text.
bool Tmainfrm::ShowLicense(const fs::path& file) {
    // A file that cannot be opened gives empty bytes, and the dialog then appears with whatever
    // the conversion makes of them.
    const QByteArray bytes = [&] {
        QFile f(Q(file.string()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const bool rich = SameText(file.extension().string(), ".rtf");
    const QString text = rich ? RtfToPlainText(bytes) : LicenceText(bytes);
    Tlicensefrm dlg(text, Q(Text("exitlicense")), Q(Text("iagreelicense")),
                    Q(Text("inoagreelicense")), Q(Text("continuelicense")), this);
    dlg.setWindowTitle(kAppTitle);
    return ExecModal(dlg) == QDialog::Accepted;
}

// The return value of ExecModal is not used: the dialog's text carries the answer, either a folder
// or kExitResult. It needs chosen_ to be set.
std::string Tmainfrm::GetDest() {
    const std::string appname = chosen_->ReadString("STANDALONE", "appname");
    TfrmDest dlg(Q(Text("directorytitlebar") + " " + appname), Q(Text("destdir")),
                 Q(Text("destpath")), Q(Text("ContinueBtn")), Q(Text("ExitInstallBtn")), this);
    ExecModal(dlg);
    return dlg.Result().toStdString();
}

// Asks again after an unsuitable folder. False means that the user left or that the folder could
// not be created; true means that destination_ and the current directory are both set.
bool Tmainfrm::GetDestination() {
    for (;;) {
        std::string path = GetDest();
        if (path == kExitResult)
            return false;
        // One spelling of the folder ("/a//b/./c" is "/a/b/c"): the uninstaller is given it
        // and finds the shortcuts by the paths they start.
        path = fs::path(ExpandHome(Trim(path))).lexically_normal().string();
        // Normalising keeps a trailing slash, so "/a/b/" still ends in one here. The length test
        // protects the root folder "/", which would otherwise become an empty path.
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        std::error_code ec;
        const fs::path dest(path);
        // A folder that cannot be reached: a relative path, or the media folder itself.
        const bool insideMedia = [&] {
            // Links are resolved on both sides before comparing, so a link that leads into the
            // media folder is recognised as lying inside it. The weakly_ form also accepts a
            // destination that does not exist yet.
            const fs::path a = fs::weakly_canonical(dest, ec),
                           m = fs::weakly_canonical(source_, ec);
            // With the media at /m, "/m/sub" gives "sub" and "/m" gives ".", both inside; "/mx"
            // gives "../mx", whose first part ".." shows that it lies outside. Comparing path
            // parts avoids mistaking /mx for a folder under /m, as a text prefix test would.
            const fs::path rel = a.lexically_relative(m);
            return !rel.empty() && *rel.begin() != "..";
        }();
        if (path.empty() || dest.is_relative() || insideMedia) {
            ShowMessage(MessageKind::Error, path + " " + Text("destdirerror"), kAppTitle);
            continue;
        }
        // create_directory makes a single level, so the parent must exist already. A failure here
        // ends the question with false instead of asking again.
        if (!fs::is_directory(dest, ec) && !fs::create_directory(dest, ec)) {
            ShowMessage(MessageKind::Error,
                        Text("error0") + "\n" + Text("dircreateerror") + " " + path, kAppTitle);
            return false;
        }
        // A real write, so that a read-only mount is refused for root as well.
        if (::access(path.c_str(), R_OK | X_OK) != 0 || !locations::WriteProbe(dest)) {
            ShowMessage(MessageKind::Error, path + " " + Text("destdirerror"), kAppTitle);
            continue;
        }
        QDir::setCurrent(Q(path));
        // The trailing slash is part of the contract of destination_: other methods append a file
        // name to it directly.
        destination_ = WithTrailingSlash(path);
        return true;
    }
}

// Moves the progress on by one step whether or not the copy worked, so a failed file does not hold
// the display back. The reason from the copy is dropped; callers report the two paths on a false
// result.
bool Tmainfrm::CopyWithProgress(const fs::path& from, const fs::path& to) {
    std::string why;
    std::error_code ec;
    // A file already in place is not copied onto itself.
    const bool ok =
        (fs::exists(to, ec) && fs::equivalent(from, to, ec)) || CopyFileReplacing(from, to, why);
    if (progress_)
        progress_->Step();
    // Copying runs on the interface thread, so pending events are handled between files to keep
    // the windows repainting.
    PumpEvents();
    return ok;
}

// Has to run before CopyMedia and Uninstaller, since both may replace uninstall.ini in the
// destination and the old lists would be lost. Without an earlier file the two lists stay empty.
void Tmainfrm::RememberPreviousInstallation() {
    std::error_code ec;
    const fs::path old = fs::path(destination_) / "uninstall.ini";
    if (!fs::is_regular_file(old, ec))
        return;
    inifile::IniFile ini(old);
    previousFiles_ = ini.ReadSection("FILES");
    previousSubfolders_ = ini.ReadSection("SUBFOLDERS");
}

// Copies the files at the top of the media, then those of a few named folders. A single refused or
// failed file is reported and the rest goes on; false is kept for media without files and for an
// exception, and makes FormShow stop.
bool Tmainfrm::CopyMedia() {
    try {
        // The [Keep] list comes from install_, so it is the same whichever language file is in
        // use.
        const std::vector<std::string> keep = install_->ReadSection("Keep");
        // Both sides are relative paths and the comparison ignores case, so an entry matches
        // however its letters are written.
        auto kept = [&](const std::string& rel) {
            for (const std::string& k : keep)
                if (SameText(NormalRelative(k), rel))
                    return true;
            return false;
        };
        const std::string othername = chosen_->ReadString("STANDALONE", "othername");
        const fs::path dest(destination_);
        const std::vector<fs::path> files = FilesOf(source_);
        std::error_code ec;
        if (files.empty()) {
            Report("Did not find any files in: " + sourceText_ + "*.*");
            return false;
        }
        std::string why;
        for (const fs::path& file : files) {
            const std::string name = file.filename().string();
            if (!ResolveInside(source_, name, why, true)) {
                Report("Refused " + sourceText_ + name + ": " + why);
                continue;
            }
            const bool mainProgram =
                SameText(name, "VORAN_FITTING_BC.EXE") || SameText(name, "VORAN_FITTING_BC");
            // The main program takes the name from othername, passed through ProgramFileName; with
            // an empty othername it keeps the name it has on the media. FormShow builds its
            // shortcut target from the same value.
            const std::string target =
                mainProgram && !othername.empty() ? ProgramFileName(othername + ".exe") : name;
            // Listed before the [Keep] test, so a file that is left untouched still reaches the
            // uninstaller's list.
            installed_.push_back(target);
            // The test uses the target name, so a renamed main program is protected under its new
            // name. A listed file that is not there yet is copied like the others.
            if (kept(target) && fs::exists(dest / target, ec))
                continue;
            if (!CopyWithProgress(file, dest / target))
                Report("Could not copy: " + file.string() + " to " + (dest / target).string());
        }
        // The program's skins come along with the three folders of the media.
        for (const char* folder : {"zapryx", "exclude", "data", "skins"}) {
            const auto from = FindInFolder(source_, folder);
            if (!from || !fs::is_directory(*from, ec))
                continue;
            // The media's own spelling of the folder is used for the destination and for the list
            // entries, so the two agree on a file system that tells case apart.
            const std::string spelled = from->filename().string();
            if (!ResolveInside(source_, spelled, why, true)) {
                Report("Refused " + from->string() + ": " + why);
                continue;
            }
            const fs::path to = dest / spelled;
            // The target folder is checked before it is created, so a refused one leaves nothing
            // behind in the destination.
            if (!ResolveInside(dest, spelled, why, true) ||
                (!fs::is_directory(to, ec) && !fs::create_directories(to, ec))) {
                Report("Could not create directory " + destination_ + spelled);
                continue;
            }
            // FilesOf does not descend, so just the files directly inside the folder are copied.
            // They are listed with the folder in front, as in "data/a.txt".
            for (const fs::path& file : FilesOf(*from)) {
                const std::string rel = spelled + "/" + file.filename().string();
                if (!ResolveInside(source_, rel, why, true)) {
                    Report("Refused " + sourceText_ + rel + ": " + why);
                    continue;
                }
                installed_.push_back(rel);
                if (kept(rel) && fs::exists(dest / rel, ec))
                    continue;
                if (!CopyWithProgress(file, dest / rel))
                    Report("Could not copy: " + file.string() + " to " + (dest / rel).string());
            }
        }
        return true;
    } catch (const std::exception& e) {
        Report(std::string("Copying the media failed: ") + e.what());
        return false;
    }
}

// Compares seconds first and nanoseconds second: 100 s + 5 ns against 100 s + 9 ns gives 2. When
// either file cannot be examined the result is 0, which CopyIfNewerAndRegister treats as a reason
// to copy.
int Tmainfrm::CompareFileVersions(const fs::path& first, const fs::path& second) {
    struct stat a {
    }, b{};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0)
        return 0;
    const auto ta = std::make_pair(a.st_mtim.tv_sec, a.st_mtim.tv_nsec);
    const auto tb = std::make_pair(b.st_mtim.tv_sec, b.st_mtim.tv_nsec);
    if (ta > tb)
        return 1;
    if (ta < tb)
        return 2;
    return 3;
}

// Returns the program's exit code, or -1 when it did not start or ended abnormally. The output
// holds what it printed or, after a failed start, Qt's error text.
int Tmainfrm::RunAndWait(const std::string& program, const std::vector<std::string>& args,
                         std::string& output) {
    QProcess process;
    QStringList list;
    for (const std::string& a : args)
        list << Q(a);
    // Merging the channels puts the error messages into the text that Register shows.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(Q(program));
    process.setArguments(list);
    QEventLoop loop;
    // The program can end while waitForStarted is still running, before the loop is entered. A
    // quit() sent then has no effect, so this flag is what prevents waiting for a signal that has
    // already passed.
    bool ended = false;
    QObject::connect(&process, &QProcess::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        // Read and write errors also arrive through this signal, but they do not mean that the
        // process is over, so they must not end the wait.
        if (e == QProcess::FailedToStart || e == QProcess::Crashed) {
            ended = true;
            loop.quit();
        }
    });
    process.start();
    if (!process.waitForStarted(-1)) {
        output = process.errorString().toStdString();
        return -1;
    }
    // The window keeps repainting while the program runs.
    if (!ended && process.state() != QProcess::NotRunning)
        loop.exec();
    // The loop may have been left through the error signal while the process still counts as
    // running; its exit status is settled only once it has finished.
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    output = process.readAll().toStdString();
    // An exit code means nothing after a crash, so the status is looked at first.
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

bool Tmainfrm::Register(const fs::path& target) {
    // The copy of the tool in the destination is preferred to the one on the media. If neither is
    // found, the plain destination path is tried, so that the failure message names a definite
    // program.
    auto tool = FindInFolder(fs::path(destination_), "regsvr");
    if (!tool)
        tool = FindInFolder(source_, "regsvr");
    const std::string program = tool ? tool->string() : destination_ + "regsvr";
    std::string output;
    // The switch and the path are passed as separate arguments, so blanks in the path need no
    // quoting.
    const int code = RunAndWait(program, {"/s", target.string()}, output);
    if (code != 0) {
        std::string text = "Registering failed: " + program + " /s " + target.string();
        // A code of -1 comes from RunAndWait and not from the tool, so it is not printed as an
        // exit code.
        if (code > 0)
            text += " (exit code " + std::to_string(code) + ")";
        if (!output.empty())
            text += "\n" + Trim(output);
        Report(text);
        return false;
    }
    return true;
}

// Copies when the target is missing, older, or cannot be compared. A target with an equal or later
// time is left in place.
void Tmainfrm::CopyIfNewerAndRegister(const fs::path& from, const fs::path& to, bool registerIt) {
    std::error_code ec;
    bool copy = true;
    if (fs::exists(to, ec)) {
        const int cmp = CompareFileVersions(from, to);
        // 0 and 1 lead to a copy, 2 and 3 do not. The equivalence test keeps a file from being
        // copied onto itself, which can come up because [Regme] sources lie in the destination
        // too.
        copy = (cmp == 0 || cmp == 1) && !fs::equivalent(from, to, ec);
    }
    std::string why;
    if (copy && !CopyFileReplacing(from, to, why))
        Report("Could not copy: " + from.string() + " to " + to.string());
    // Registration does not hang on a copy having been made: a target that was already up to date
    // still has to be registered.
    if (registerIt)
        Register(to);
}

// Handles lines of the form "path,keyword,t,number". The sources are looked up in the destination
// folder, so CopyMedia must have filled it before. A refused line is reported and the next one is
// taken.
void Tmainfrm::ProcessRegme(const fs::path& folder) {
    // The Windows system, component, inf and driver folders are all the installation folder.
    const fs::path systemFolder = folder;
    const std::vector<std::string> lines = install_->ReadSection("Regme");
    fs::path previous = systemFolder;
    std::string why;
    for (const std::string& line : lines) {
        std::vector<std::string> f = SplitList(line, ',');
        // Padding to four parts makes the indexing below valid for short lines: "a.so,sys" gets
        // two empty parts, which means no registration and number 0.
        f.resize(std::max<size_t>(f.size(), 4));
        const std::string relative = Trim(f[0]);
        const std::string keyword = LowerText(Trim(f[1]));
        const bool registerIt = SameText(Trim(f[2]), "t");
        const int number = ParseInteger(f[3], 0);

        // A line with another keyword, or none, goes where the line before it went; the first line
        // starts from the system folder.
        fs::path targetFolder = previous;
        if (keyword == "sys" || keyword == "brovik" || keyword == "inf" || keyword == "drivers")
            targetFolder = systemFolder;
        // Stored before the path checks, so a refused line still sets the folder for the lines
        // after it.
        previous = targetFolder;
        // The name in the target folder: the path after its first separator.
        const size_t cut = relative.find_first_of("\\/");
        // "sub\a.so" gives "a.so", and "one/two/a.so" gives "two/a.so", because only the first
        // folder is cut off. A name without a separator is used whole, and source and target are
        // then the same file.
        const std::string fileName = cut == std::string::npos ? relative : relative.substr(cut + 1);

        const auto from = ResolveInside(folder, relative, why, true);
        if (!from) {
            Report("Refused [Regme] line \"" + line + "\": " + why);
            continue;
        }
        const auto to = ResolveInside(targetFolder, fileName, why);
        if (!to) {
            Report("Refused [Regme] line \"" + line + "\": " + why);
            continue;
        }
        installed_.push_back(NormalRelative(fileName));
        // With number 0 or a keyword other than "brovik", the third part decides on registration.
        // The remaining lines are registered whatever that part says, and the target is checked
        // for afterwards.
        if (number == 0 || keyword != "brovik") {
            CopyIfNewerAndRegister(*from, *to, registerIt);
            continue;
        }
        try {
            CopyIfNewerAndRegister(*from, *to, true);
            std::error_code ec;
            if (!fs::exists(*to, ec))
                Report("destination file not found: " + to->string());
        } catch (const std::exception&) {
            Report("Error in copying " + fileName);
        }
    }
}

// Adds what the shortcuts have in common, the previous application name and the icon, to the
// caller's values and reports a failure. It needs CopyMedia to have run, since the icon is looked
// for in the destination.
void Tmainfrm::CreateShortcut(bool programsMenu, const std::string& target, const std::string& name,
                              const std::string& group, const std::vector<std::string>& args) {
    std::string why;
    // Every shortcut of the installation shows the program's icon, which the media ships.
    std::error_code ec;
    const fs::path icon = fs::path(destination_) / kProgramIcon;
    // The setup:: prefix is needed because this member hides the free function of the same name.
    // Without an icon file an empty text is passed.
    if (!setup::CreateShortcut(programsMenu, target, name, group, args,
                               chosen_->ReadString("STANDALONE", "oldappname"), why,
                               fs::is_regular_file(icon, ec) ? icon.string() : std::string()))
        Report("Could not create the shortcut " + name + ": " + why);
}

// Reads up to four numbered entries from [other_programs]. An entry without an exename is passed
// over rather than ending the loop, so gaps in the numbering do no harm.
void Tmainfrm::FurtherPrograms() {
    const std::string appdir = chosen_->ReadString("STANDALONE", "appdir");
    const fs::path dest(destination_);
    std::string why;
    for (int n = 1; n <= 4; ++n) {
        const std::string N = std::to_string(n);
        const std::string exename = chosen_->ReadString("other_programs", ("exename" + N).c_str());
        if (exename.empty())
            continue;
        const std::string exefolder =
            chosen_->ReadString("other_programs", ("exefolder" + N).c_str());
        const std::string shortcut =
            chosen_->ReadString("other_programs", ("shortcutname" + N).c_str());
        const bool desktop =
            chosen_->ReadString("other_programs", ("showondesktop" + N).c_str()) == "1";
        fs::path folder = dest;
        if (!exefolder.empty()) {
            // The same relative folder is resolved on both sides: under the destination as the
            // place to use, and under the media as the place to copy from.
            const auto to = ResolveInside(dest, exefolder, why, true);
            const auto from = ResolveInside(source_, exefolder, why, true);
            if (!to || !from) {
                Report("Refused [other_programs] exefolder" + N + " \"" + exefolder + "\": " + why);
                continue;
            }
            folder = *to;
            std::error_code ec;
            // A folder that is already in the destination, perhaps from CopyMedia, is not copied
            // again; the entry then just gets its shortcuts.
            if (!fs::exists(*to, ec)) {
                fs::create_directories(*to, ec);
                if (ec) {
                    Report("Could not create directory " + to->string());
                    continue;
                }
                for (const fs::path& file : FilesOf(*from)) {
                    const std::string rel =
                        NormalRelative(exefolder) + "/" + file.filename().string();
                    if (!ResolveInside(source_, rel, why, true)) {
                        Report("Refused " + sourceText_ + rel + ": " + why);
                        continue;
                    }
                    installed_.push_back(rel);
                    if (!CopyWithProgress(file, dest / rel))
                        Report("Could not copy: " + file.string() + " to " + (dest / rel).string());
                }
            }
        }
        // A name with a folder in it would bypass the check made on exefolder, so the program must
        // be a single file name.
        if (!IsPlainName(exename)) {
            Report("Refused [other_programs] exename" + N + " \"" + exename +
                   "\": not a single file name");
            continue;
        }
        const std::string target = (folder / ProgramFileName(exename)).string();
        CreateShortcut(true, target, shortcut, appdir, {});
        if (desktop)
            CreateShortcut(false, target, shortcut, appdir, {});
    }
}

// Has to run after the copying steps, because it writes installed_ into uninstall.ini. Without an
// uninstalldir text no uninstaller is set up. A failed step is reported and the later ones still
// run.
void Tmainfrm::Uninstaller() {
    const std::string dir = Text("uninstalldir");
    if (dir.empty())
        return;
    // The name serves both as a folder under WindowsFolder() and as the last part of the registry
    // key, so it must be a single plain name.
    if (!IsPlainName(dir)) {
        Report("Refused uninstalldir \"" + dir + "\": not a single folder name");
        return;
    }
    const std::string appname = chosen_->ReadString("STANDALONE", "appname");
    const std::string appdir = chosen_->ReadString("STANDALONE", "appdir");
    const std::string othername = chosen_->ReadString("STANDALONE", "othername");
    std::error_code ec;

    // 1. The uninstaller, with the libraries it starts with, in a folder of its own.
    fs::path home = WindowsFolder() / dir;
    fs::create_directories(home, ec);
    // The uninstaller knows its shortcuts by the folder it finds itself in, which is the
    // one with every link resolved.
    if (fs::path real = fs::weakly_canonical(home, ec); !ec)
        home = std::move(real);
    const fs::path uninstaller = home / "uninstall";
    std::vector<std::string> files{"uninstall"};
    // Splitting keeps empty parts, so they are dropped here; otherwise the media would be searched
    // for a file with no name.
    for (const std::string& lib : SplitList(SETUP_UNINSTALLER_LIBRARIES, ':'))
        if (!lib.empty())
            files.push_back(lib);
    std::string why;
    for (const std::string& f : files) {
        const auto from = FindInFolder(source_, f);
        if (!from || !CopyFileReplacing(*from, home / f, why))
            Report("Could not copy: " + sourceText_ + f + " to " + (home / f).string());
    }

    // 2. The media's uninstall INI of the language.
    const std::string mediaIni =
        languageCode_ == 1 ? "uninstall.ini" : "uninstall" + std::to_string(languageCode_) + ".ini";
    // The language's file is stored under this fixed name, so code 2 turns uninstall2.ini into
    // uninstall.ini. RememberPreviousInstallation looks for the same name when a later
    // installation replaces this one.
    const fs::path ini = fs::path(destination_) / "uninstall.ini";
    const auto from = FindInFolder(source_, mediaIni);
    if (!from || !CopyFileReplacing(*from, ini, why))
        Report("Could not copy: " + sourceText_ + mediaIni + " to " + ini.string());

    // 3. Its shortcut, with the installation folder as its argument.
    const std::string folderArg = WithoutTrailingSlash(destination_);
    const std::string shortcut = Text("uninstall") + " " + othername;
    CreateShortcut(true, uninstaller.string(), shortcut, appdir, {folderArg});

    // 4. What was installed, after what the media's uninstall INI lists itself; an
    // installation that this one replaces keeps its entries, so the uninstaller still finds
    // the files and data folders it had.
    inifile::IniFile out(ini);
    const inifile::Status written = out.Update([&](inifile::IniDocument& doc) {
        inifile::Status s = doc.WriteString("TEXT", "othername", othername);
        if (!s)
            return s;
        // Writes the name as a key with an empty value. Names already listed are passed over, so
        // entries from the media keep their values and repeated names are harmless; uninstall.ini
        // itself is left out in whatever case it is spelled.
        auto add = [&](const std::string& name) {
            if (LowerText(name) == "uninstall.ini" || doc.ValueExists("FILES", name))
                return inifile::Status::Ok();
            return doc.WriteString("FILES", name, "");
        };
        // These failures go straight into problems_ without a message box, since the document is
        // still being updated at this point; the closing dialog counts them.
        for (const std::string& f : installed_)
            if (inifile::Status r = add(f); !r)
                problems_.push_back(r.message);
        // The main program is usually in installed_ already under this name, and add() then does
        // nothing.
        if (!othername.empty())
            add(ProgramFileName(othername + ".exe"));
        for (const std::string& f : previousFiles_)
            add(f);
        for (const std::string& f : previousSubfolders_)
            if (!doc.ValueExists("SUBFOLDERS", f))
                doc.WriteString("SUBFOLDERS", f, "");
        return inifile::Status::Ok();
    });
    if (!written)
        Report("Could not write " + ini.string() + ": " + written.message);

    // 5. The uninstall entry.
    registry::Key key;
    // The status is carried through the calls below, so after a failure the remaining values are
    // not written and a single report is made.
    registry::LSTATUS st =
        registry::Key::Create(registry::Root::LocalMachine, std::string(kUninstallKey) + dir, key);
    if (st == registry::ERROR_SUCCESS)
        st = key.SetString("DisplayName", appname);
    // The folder is put in quotes because this is one command text, where a blank in the path
    // would otherwise split it into two arguments.
    if (st == registry::ERROR_SUCCESS)
        st = key.SetString("UninstallString", uninstaller.string() + " \"" + folderArg + "\"");
    if (st != registry::ERROR_SUCCESS)
        Report("Could not write the uninstall entry HKEY_LOCAL_MACHINE\\" +
               std::string(kUninstallKey) + dir + ": " + registry::LastErrorText());
}

// The sheet is set on the application, so dialogs created later take it on as well; that is why
// FormShow calls this before it opens one.
bool Tmainfrm::SwitchSkinOn() {
    const auto skin = FindInFolder(source_, "installer.qss");
    if (!skin)
        return false;
    QFile sheet(QString::fromStdString(skin->string()));
    if (!sheet.open(QIODevice::ReadOnly))
        return false;
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
}

// Runs the steps in a fixed order, each relying on members set by those before it. The early exits
// go through Close(), which also clears the progress window and the wait cursor if they are up.
void Tmainfrm::FormShow() {
    std::error_code ec;
    SwitchSkinOn();
    // 1. The language.
    if (const auto lang = FindInFolder(source_, "lang.ini");
        lang && fs::is_regular_file(*lang, ec)) {
        inifile::IniFile ini(*lang);
        // Step 9 writes the chosen code to the destination's lang.ini only when the media brought
        // such a file.
        langUsed_ = true;
        // A missing or malformed code counts as 1.
        languageCode_ = ParseInteger(ini.ReadString("langcode", "l1"), 1);
        if (const inifile::Status read = ini.LastStatus(); !read) {
            Report(read.message);
            Close();
            return;
        }
        // Code 0 ends the installation without a message.
        if (languageCode_ == 0) {
            Close();
            return;
        }
        const std::string which = ini.ReadString("which.ini", "l1");
        std::string why;
        // An empty name, or install.ini itself, leaves chosen_ unset, and the fallback further
        // down then supplies it.
        if (!which.empty() && !SameText(which, "install.ini")) {
            auto path = ResolveInside(source_, which, why, true);
            // A single name may be spelled in another case on the media; the file of that
            // spelling is the one read, so its links are the ones checked.
            if (path && SplitRelative(which).size() == 1)
                if (const auto found = FindInFolder(source_, path->filename().string()))
                    path = ResolveInside(source_, found->filename().string(), why, true);
            if (!path) {
                Report("Refused [which.ini] \"" + which + "\": " + why);
                Close();
                return;
            }
            const fs::path file = *path;
            if (!fs::is_regular_file(file, ec)) {
                Report("File " + which + " not found!?!");
                Close();
                return;
            }
            chosen_ = std::make_unique<inifile::IniFile>(file);
            // Its texts would read as empty: say why instead.
            chosen_->ReadSections();
            if (const inifile::Status read = chosen_->LastStatus(); !read) {
                Report(read.message);
                Close();
                return;
            }
        }
    }
    // From here on chosen_ is not null, which the later steps rely on. It is a second object on
    // the path of install.ini, so they need not care which file is in use.
    if (!chosen_)
        chosen_ = std::make_unique<inifile::IniFile>(install_->Path());

    // 2. Texts are read where they are used. 3. No Windows version to guard against here.
    // 4. The licence.
    const std::string code = std::to_string(languageCode_);
    // The text form comes before the RTF form: code 2 looks for License2.txt and then
    // License2.rtf. With neither on the media the question is left out.
    auto license = FindInFolder(source_, "License" + code + ".txt");
    if (!license)
        license = FindInFolder(source_, "License" + code + ".rtf");
    if (license && !ShowLicense(*license)) {
        Close();
        return;
    }
    // 5.
    if (!GetDestination()) {
        Close();
        return;
    }
    // The old lists must be read now, before the copying below can replace uninstall.ini.
    RememberPreviousInstallation();
    // 6.
    progress_ = std::make_unique<TfrmProgress>("Unpacking main program data, please wait...",
                                               Q(Text("status")), Q(Text("completed")),
                                               Q(Text("copying")), this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    progress_->show();
    PumpEvents();
    // 7. Backups of files about to be replaced.
    std::string why;
    // Must come before CopyMedia, which overwrites the files being saved. The backup gets an "x"
    // at its end, so "a.dat" is kept as "a.datx"; a file that is not in the destination is passed
    // over silently.
    for (int n = 1; n <= 4; ++n) {
        const std::string file =
            chosen_->ReadString("Update", ("file" + std::to_string(n)).c_str());
        if (file.empty())
            continue;
        const auto from = ResolveInside(fs::path(destination_), file, why, true);
        const auto to = ResolveInside(fs::path(destination_), NormalRelative(file) + "x", why);
        if (!from || !to) {
            Report("Refused [Update] file" + std::to_string(n) + " \"" + file + "\": " + why);
            continue;
        }
        if (fs::is_regular_file(*from, ec) && !CopyFileReplacing(*from, *to, why))
            Report("Could not copy: " + from->string() + " to " + to->string());
    }
    // 8.
    if (!CopyMedia()) {
        Close();
        return;
    }
    // 9.
    if (langUsed_) {
        // Written after the media copy, which may bring its own lang.ini into the destination and
        // would otherwise undo the entry.
        inifile::IniFile lang(fs::path(destination_) / "lang.ini");
        if (const inifile::Status s = lang.WriteInteger("LANGUAGE", "language", languageCode_); !s)
            Report(s.message);
    }
    // 10. Files that are placed only where none is yet.
    // A folder that leads out of the media was refused, and reported, with the media copy.
    if (const auto exclude = FindInFolder(source_, "exclude");
        exclude && fs::is_directory(*exclude, ec) &&
        ResolveInside(source_, exclude->filename().string(), why, true)) {
        // These files go directly into the installation folder, in addition to the copies that
        // CopyMedia put into its "exclude" subfolder.
        for (const fs::path& file : FilesOf(*exclude)) {
            const std::string name = file.filename().string();
            if (!ResolveInside(*exclude, name, why, true)) {
                Report("Refused " + file.string() + ": " + why);
                continue;
            }
            installed_.push_back(name);
            const fs::path to = fs::path(destination_) / name;
            // symlink_status looks at the link itself, so a link whose target is missing still
            // counts as present and is not written over.
            if (!fs::exists(fs::symlink_status(to, ec)) && !CopyWithProgress(file, to))
                Report("Could not copy: " + file.string() + " to " + to.string());
        }
    }
    // 11. - 13.
    ProcessRegme(fs::path(destination_));
    FurtherPrograms();
    // Comes after the last step that adds to installed_, so the list it writes is complete.
    Uninstaller();
    // 14.
    progress_.reset();
    QApplication::restoreOverrideCursor();
    const std::string othername = chosen_->ReadString("STANDALONE", "othername");
    const std::string appdir = chosen_->ReadString("STANDALONE", "appdir");
    // Without an othername there is no name to build the target from, so the main program gets no
    // shortcuts.
    if (!othername.empty()) {
        const std::string target = destination_ + ProgramFileName(othername + ".EXE");
        CreateShortcut(false, target, othername, appdir, {});
        CreateShortcut(true, target, othername, appdir, {});
    }
    // 15.
    std::string done = Text("instcomplete");
    // Single failures do not stop the installation, so the count is added here to keep the closing
    // text from reading as a full success.
    if (!problems_.empty())
        done += "\n\nThe installation is incomplete: " + std::to_string(problems_.size()) +
                " step(s) failed. Every failure was reported; run the installer again once its "
                "cause is mended.";
    TfrmDone dlg(Q(done), Q(okCaption_), this);
    dlg.setWindowTitle(kAppTitle);
    ExecModal(dlg);
    // Means that the last step was reached, not that the steps succeeded; Problems() tells that.
    completed_ = true;
    // 16. Started once the window has closed.
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"MarlixSetup", {}}, {"VrlUSB2setup", {"/s", "/v/qn"}}}) {
        // Only a program that came with the media.
        const auto program = FindInFolder(fs::path(destination_), name);
        // The exact file name must be in installed_, so a program of the same name that was in the
        // destination beforehand is not started.
        const bool fromMedia =
            program && std::find(installed_.begin(), installed_.end(),
                                 program->filename().string()) != installed_.end();
        if (fromMedia &&
            ResolveInside(fs::path(destination_), program->filename().string(), why, true) &&
            fs::is_regular_file(*program, ec))
            followUps_.push_back({program->string(), args});
    }
    Close();
}

// Needs nothing but the list, so it can be called once the window is gone. A failed start is shown
// to the user but not added to problems_.
void Tmainfrm::StartFollowUps(const std::vector<ProgramStart>& starts) {
    for (const ProgramStart& s : starts) {
        QStringList args;
        for (const std::string& a : s.arguments)
            args << Q(a);
        // A detached program goes on running after the installer has ended. It starts in its own
        // folder, so files it looks for by relative path are found there.
        if (!QProcess::startDetached(Q(s.program), args,
                                     Q(fs::path(s.program).parent_path().string())))
            ShowMessage(MessageKind::Error, "Could not start " + s.program, kAppTitle);
    }
}

} // namespace setup
