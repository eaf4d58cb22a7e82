/*
 * Removes an installation in two phases: FormCreate checks the folder and loads uninstall.ini,
 * then FormActivate asks the user and deletes. FormActivate needs a FormCreate that returned true,
 * because it reads everything from the document kept in ini_. Installed files go first, then data
 * folders, emptied folders, shortcuts and registry values, and near the end uninstall.ini with its
 * folder. Each [FILES] and [SUBFOLDERS] entry must pass ResolveInside before its path is touched;
 * a rejected one is shown and kept in refused_ while the work goes on.
 */
#include "uninstaller.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "dialogs.h"
#include "inifile/inifile.h"
#include "paths.h"
#include "registry/registry.h"
#include "shortcuts.h"

namespace setup {

namespace {
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

TFrmInfo::TFrmInfo(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint) {
    setObjectName("FrmInfo");
    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatus);
    layout->addWidget(ProgressBar1);
}

void TFrmInfo::Start(const QString& status, int maximum) {
    lblStatus->setText(status);
    ProgressBar1->setRange(0, maximum);
    ProgressBar1->setValue(0);
    show();
    // The removal is one long call on the GUI thread, so the window gets to paint only when events
    // are pumped here and in Step.
    PumpEvents();
}

void TFrmInfo::Step() {
    const int next = ProgressBar1->value() + 1;
    // Wraps to 0 past the maximum. The data folders use a fixed 100 because their files are not
    // counted beforehand: step 101 starts the bar again.
    ProgressBar1->setValue(next > ProgressBar1->maximum() ? 0 : next);
    PumpEvents();
}

TfrmMain::TfrmMain(const std::vector<std::string>& args, const std::filesystem::path& ownFolder)
    : ownFolder_(ownFolder) {
    setObjectName("frmMain");
    lblUpperright = new QLabel(this);
    lblUpperright->setObjectName("lblUpperright");
    lblLowerleft = new QLabel(this);
    lblLowerleft->setObjectName("lblLowerleft");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblUpperright, 0, Qt::AlignTop | Qt::AlignRight);
    layout->addStretch();
    layout->addWidget(lblLowerleft, 0, Qt::AlignBottom | Qt::AlignLeft);
    hasFolder_ = !args.empty() && !args[0].empty();
    // Without a folder the root folder would be the one to look in; it is never taken.
    folder_ = WithTrailingSlash(
        hasFolder_ ? WithoutTrailingSlash(fs::path(args[0]).lexically_normal().string())
                   : std::string("/"));
}

TfrmMain::~TfrmMain() = default;

std::string TfrmMain::Text(const char* key) const {
    return ini_ ? ini_->ReadString("TEXT", key) : std::string();
}

// Records and shows a refusal but stops nothing; the caller skips the entry and goes on.
void TfrmMain::Refuse(const std::string& text) {
    refused_.push_back(text);
    ShowMessage(MessageKind::Warning, text, "uninstall");
}

bool TfrmMain::FormCreate() {
    std::error_code ec;
    const fs::path ini = fs::path(folder_) / "uninstall.ini";
    // hasFolder_ is tested first, so the "/" standing in for a missing argument is used only in
    // the message. With ec, a path that cannot be examined counts as not found instead of
    // throwing.
    if (!hasFolder_ || !fs::is_regular_file(ini, ec)) {
        ShowMessage(MessageKind::Error, "Aborting: File " + folder_ + "uninstall.ini not found!",
                    "uninstall");
        return false;
    }
    ini_ = std::make_unique<inifile::IniDocument>();
    const inifile::Status loaded = inifile::IniFile(ini).Load(*ini_);
    // Tested before [FILES], so such an installation gets its own message even if it lists no
    // files.
    if (loaded && Text("isinNOAH2") == "1") {
        ShowMessage(MessageKind::Information, Text("noah2msg"), "uninstall");
        return false;
    }
    if (!loaded || ini_->ReadSection("FILES").empty()) {
        const std::string why = loaded ? "it lists no installed files" : loaded.message;
        ShowMessage(MessageKind::Error,
                    "Aborting: " + folder_ + " holds no installation made by Setup (" +
                        ini.string() + ": " + why + ").",
                    "uninstall");
        return false;
    }
    // primaryScreen is null when there is no screen, so the geometry is set only if one exists.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    setWindowState(Qt::WindowFullScreen);
    question_ = Text("oktouninstall");
    return true;
}

// Looks in both places, the desktop (false) and the menu (true), with the same target, arguments,
// name and group.
void TfrmMain::DeleteShortcuts(const std::string& target, const std::vector<std::string>& args,
                               const std::string& name, const std::string& group) {
    DeleteShortcut(false, target, args, name, group);
    DeleteShortcut(true, target, args, name, group);
}

void TfrmMain::FormActivate() {
    // 1.
    lblUpperright->setText(Q(Text("upperright")));
    lblLowerleft->setText(Q(Text("lowerleft")));
    setWindowTitle(Q(Text("titlebar")));
    // The texts are already set here, so they stand behind the question. After a No nothing has
    // been deleted.
    if (!ShowMessage(MessageKind::Question, question_, "uninstall")) {
        close();
        return;
    }
    const fs::path root(folder_);
    std::error_code ec;
    std::string why;
    info_ = std::make_unique<TFrmInfo>(this);

    // 2. The installed files, and the folders they leave empty.
    const std::vector<std::string> files = ini_->ReadSection("FILES");
    info_->Start(Q(Text("status1")), static_cast<int>(files.size()));
    std::set<fs::path> parents;
    for (const std::string& entry : files) {
        const auto path = ResolveInside(root, entry, why);
        if (!path) {
            Refuse("Refused [FILES] " + entry + ": " + why);
            info_->Step();
            continue;
        }
        // symlink_status examines the entry itself: a link is removed without its target, a
        // dangling link still counts as existing, and a folder listed as a file is left alone.
        const fs::file_status st = fs::symlink_status(*path, ec);
        if (fs::exists(st) && !fs::is_directory(st))
            fs::remove(*path, ec);
        // Collects every folder above the file, but not the installation folder itself:
        // "lib\deep\a.so" adds lib and lib/deep, "Prog" adds nothing. This also happens for files
        // already gone, so their empty folders are still cleaned up.
        const std::vector<std::string> parts = SplitRelative(entry);
        fs::path p(WithoutTrailingSlash(folder_));
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            parents.insert(p /= parts[i]);
        info_->Step();
    }
    // 3. The data folders: their files, then the folders when nothing else is left.
    const std::vector<std::string> subfolders = ini_->ReadSection("SUBFOLDERS");
    if (!subfolders.empty()) {
        info_->Start(Q(Text("status2")), 100);
        for (const std::string& entry : subfolders) {
            const auto path = ResolveInside(root, entry, why, true);
            if (!path) {
                Refuse("Refused [SUBFOLDERS] " + entry + ": " + why);
                continue;
            }
            // A link to a folder is not a folder to symlink_status, so it is skipped rather than
            // emptied.
            if (!fs::is_directory(fs::symlink_status(*path, ec)))
                continue;
            // The paths are gathered before anything is deleted, because it is unspecified whether
            // a directory iterator notices removals made while it runs.
            std::vector<fs::path> inner;
            for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec))
                if (!fs::is_directory(it->symlink_status(ec)))
                    inner.push_back(it->path());
            for (const fs::path& f : inner) {
                fs::remove(f, ec);
                info_->Step();
            }
            if (fs::is_empty(*path, ec))
                fs::remove(*path, ec);
        }
    }
    // Deepest first, so a folder whose subfolders went is empty in its turn.
    for (auto it = parents.rbegin(); it != parents.rend(); ++it)
        if (fs::is_directory(fs::symlink_status(*it, ec)) && fs::is_empty(*it, ec))
            fs::remove(*it, ec);
    // 4.
    info_.reset();

    const std::string othername = Text("othername");
    const std::string appname = Text("Appname");
    // 5.
    if (!othername.empty())
        DeleteShortcuts(folder_ + ProgramFileName(othername + ".EXE"), {}, othername, appname);
    // 6.
    // Folders of uninstall.ini are written as Setup reads them ("a\b\" is "a/b").
    const auto inside = [this](const std::string& relative) {
        const std::string normal = NormalRelative(relative);
        // An empty folder name means the installation folder itself, which already ends in a
        // slash; adding another would spoil the match with the shortcut's target.
        return folder_ + (normal.empty() ? "" : normal + "/");
    };
    const std::string zapFolder = inside(Text("zapryxdir"));
    if (const std::string exe = Text("zapryxtestexe"); !exe.empty())
        DeleteShortcuts(zapFolder + ProgramFileName(exe), {}, Text("zapryxtest"), appname);
    if (const std::string exe = Text("zapryxupdateexe"); !exe.empty())
        DeleteShortcuts(zapFolder + ProgramFileName(exe), {}, Text("zapryxupdate"), appname);
    // 7. The values go, the key stays.
    if (const std::string dir = Text("uninstalldir"); !dir.empty()) {
        // An empty uninstalldir does not get here, since the path would then be kUninstallKey
        // itself and the values would be deleted there.
        registry::Key key;
        if (registry::Key::Create(registry::Root::LocalMachine, std::string(kUninstallKey) + dir,
                                  key) == registry::ERROR_SUCCESS) {
            key.DeleteValue("DisplayName");
            key.DeleteValue("UninstallString");
        }
    }
    // 8.
    for (int n = 1; n <= 4; ++n) {
        // The keys are numbered exename1 to exename4. An empty one is skipped and does not end the
        // loop, so 1 and 3 may be set without 2.
        const std::string N = std::to_string(n);
        const std::string exename = ini_->ReadString("other_programs", ("exename" + N).c_str());
        if (exename.empty())
            continue;
        const std::string exefolder = ini_->ReadString("other_programs", ("exefolder" + N).c_str());
        const std::string target = inside(exefolder) + ProgramFileName(exename);
        DeleteShortcuts(target, {},
                        ini_->ReadString("other_programs", ("shortcutname" + N).c_str()), appname);
    }
    // 9.
    fs::remove(root / "uninstall.ini", ec);
    // uninstall.ini had to go first, or the folder could not be empty. The texts read below come
    // from ini_ in memory. One unlisted file is enough to keep the folder.
    if (fs::is_directory(root, ec) && fs::is_empty(root, ec))
        fs::remove(root, ec);
    // 10.
    DeleteShortcuts((ownFolder_ / "uninstall").string(), {WithoutTrailingSlash(folder_)},
                    Text("uninstall") + " " + othername, appname);
    // 11.
    ShowMessage(MessageKind::Information, Text("uninstcomp"), "uninstall");
    close();
}

} // namespace setup
