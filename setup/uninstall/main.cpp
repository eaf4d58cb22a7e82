// uninstall <installation folder>: removes the installation made there by Setup.
#include <QApplication>

#include <algorithm>
#include <string>
#include <vector>

#include "uninstaller.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("uninstall");
    // std::min keeps the range valid when argc is 0; otherwise it skips the program name.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    setup::TfrmMain frm(args, QCoreApplication::applicationDirPath().toStdString());
    if (!frm.FormCreate())
        return 1;
    frm.show();
    // The whole removal happens inside this call, so no event loop is started.
    frm.FormActivate();
    return 0;
}
