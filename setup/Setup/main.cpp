// Setup: installs the system from the media it is started from. It takes no arguments.
#include <QApplication>

#include <clocale>

#include "installer.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Corvane Installer");
    const std::string folder = QCoreApplication::applicationDirPath().toStdString();
    std::vector<setup::ProgramStart> followUps;
    bool completed = false;
    {
        setup::Tmainfrm frm{std::filesystem::path(folder)};
        if (!frm.FormCreate())
            return 1;
        frm.show();
        frm.FormShow();
        followUps = frm.FollowUps();
        completed = frm.Completed() && frm.Problems().empty();
    }
    setup::Tmainfrm::StartFollowUps(followUps);
    return completed ? 0 : 1;
}
