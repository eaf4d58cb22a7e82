// The program entry of Corvane_FS: one running copy, the date and decimal formats, the main
// window and the message loop.
#include <clocale>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QLocale>
#include <QSocketNotifier>

#include "device_screens.h"
#include "ipc/messages.h"
#include "ipc/named_mutex.h"
#include "localise.h"
#include "startup.h"
#include "state.h"
#include "ui/application.h"
#include "ui/mainfrm.h"
#include "ui/messagedlg.h"

using namespace corvane;

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "Corvane_FS: %s\n", text.c_str());
    ShowMessageDlg(text, mtError, mbSetOK);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // 1. A second copy tells the others it was started and ends at once. The lock is held
    // until this process ends, however it ends.
    ipc::NamedMutex instance;
    const ipc::Status opened = instance.Open(kInstanceName);
    if (opened.ok() && !instance.TryLock()) {
        ipc::Broadcast({ipc::RegisterMessage(kInstanceName), 0, 0, {}});
        return 0;
    }

    // Catches what escapes an event handler, so that one failed action does not end the
    // program.
    TCorvaneApplication app(argc, argv);
    // QApplication takes the user's locale for the C library; numbers stay in "." form.
    std::setlocale(LC_NUMERIC, "C");
    InstallMessageDialog();
    if (!opened.ok())
        return Fail("the check for another running copy failed: " + opened.message);

    ProgramState& s = Program();
    // 2. and 3.
    const QLocale system = QLocale::system();
    s.ShortDateFormat = ShortDateFormatFor(system.dateFormat(QLocale::ShortFormat).toStdString());
    const QString separator = system.decimalPoint();
    s.SavedDecimalSeparator =
        separator.size() == 1 && separator[0].unicode() < 128 ? separator[0].toLatin1() : '.';
    QLocale::setDefault(QLocale::c());
    // 4.
    s.DataSetNumber = 0;
    s.ApplicationTitle = "Corvane Demo Fitting System";
    QApplication::setApplicationName("Corvane_FS");

    const std::string folder = ExecutableFolder();
    if (const std::string problem = ProgramFolderProblem(folder); !problem.empty())
        return Fail(problem);

    std::unique_ptr<TMainFrm> main;
    try {
        RegisterDeviceScreens();
        MainFrmParts parts;
        parts.ProgramFolder = folder;
        main = std::make_unique<TMainFrm>(std::move(parts));
    } catch (const std::exception& e) {
        return Fail(std::string("the program could not start: ") + e.what());
    }
    // Once it exists, the main window is reachable by the messages of other copies; it takes
    // them and does nothing with them.
    ipc::MessageServer window;
    std::unique_ptr<QSocketNotifier> messages;
    if (window.Listen(kMainWindowName).ok()) {
        messages = std::make_unique<QSocketNotifier>(window.PollFd(), QSocketNotifier::Read);
        QObject::connect(messages.get(), &QSocketNotifier::activated, [&window] {
            window.Dispatch(std::chrono::milliseconds(0), [](const ipc::Message&) { return 0; });
        });
    }

    main->show();
    const int result = app.exec();
    messages.reset();
    main.reset();
    return result;
}
