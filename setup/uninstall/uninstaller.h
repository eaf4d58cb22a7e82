// The uninstaller: removes an installation made by Setup, as the uninstall.ini of its
// folder lists it. It refuses, and removes nothing, without a folder, for a folder without
// an installation (no uninstall.ini, or one without the installed files) and for an
// installation inside the office platform. Every name of uninstall.ini must stay inside the
// installation folder; one that does not is refused with a message and left alone.
#pragma once

#include <QDialog>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;

namespace inifile {
class IniDocument;
}

namespace setup {

class TFrmInfo : public QDialog {
public:
    explicit TFrmInfo(QWidget* parent = nullptr);
    void Start(const QString& status, int maximum);
    void Step();

    QLabel* lblStatus;
    QProgressBar* ProgressBar1;
};

class TfrmMain : public QWidget {
public:
    // args: the program's arguments after its name; ownFolder: the uninstaller's folder.
    TfrmMain(const std::vector<std::string>& args, const std::filesystem::path& ownFolder);
    ~TfrmMain() override;

    // The checks; false (after its message) when nothing is to be removed.
    bool FormCreate();
    // The removal road; the window is closed at its end.
    void FormActivate();

    const std::vector<std::string>& Refused() const { return refused_; }

    QLabel* lblUpperright;
    QLabel* lblLowerleft;

private:
    std::string Text(const char* key) const;
    void Refuse(const std::string& text);
    void DeleteShortcuts(const std::string& target, const std::vector<std::string>& args,
                         const std::string& name, const std::string& group);

    std::string folder_; // with a trailing "/"
    bool hasFolder_ = false;
    std::filesystem::path ownFolder_;
    std::unique_ptr<inifile::IniDocument> ini_; // read once: the file goes before the end
    std::string question_;
    std::vector<std::string> refused_;
    std::unique_ptr<TFrmInfo> info_;
};

} // namespace setup
