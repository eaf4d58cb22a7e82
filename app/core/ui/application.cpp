#include "ui/application.h"

#include <QEvent>
#include <QMetaEnum>
#include <cstdio>
#include <exception>

#include "localise.h"
#include "state.h"

namespace corvane {

namespace {

constexpr std::uint16_t kUnexpectedErrorMessage = 152;

// Counts the dispatch depth on the way in and out, also when unwinding.
struct Depth {
    explicit Depth(int& d) : d_(d) { ++d_; }
    ~Depth() { --d_; }
    int& d_;
};

} // namespace

TCorvaneApplication::TCorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TCorvaneApplication::notify(QObject* receiver, QEvent* event) {
    const Depth depth(depth_);
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Report(receiver, event, e.what());
    } catch (...) {
        Report(receiver, event, "an error of unknown kind");
    }
    // Where no other handler is under way, the flag that keeps the pages from reacting to
    // values the program sets cannot still be meant: the handler that set it is gone.
    if (depth_ == 1)
        Program().Busy = false;
    return false;
}

void TCorvaneApplication::Report(QObject* receiver, QEvent* event, const std::string& what) {
    ++caught_;
    const char* type =
        QEvent::staticMetaObject.enumerator(QEvent::staticMetaObject.indexOfEnumerator("Type"))
            .valueToKey(event ? event->type() : 0);
    const QString name = receiver ? receiver->objectName() : QString();
    std::fprintf(stderr, "Corvane_FS: an event handler failed (%s of %s \"%s\"): %s\n",
                 type ? type : "event", receiver ? receiver->metaObject()->className() : "nothing",
                 name.toUtf8().constData(), what.c_str());
    // A failure while its message is shown (a paint of the dialog, say) is only logged, so
    // that one fault cannot stack up dialogs.
    if (reporting_)
        return;
    reporting_ = true;
    try {
        ShowMessageDlg(MessageText(kUnexpectedErrorMessage) + "\n\r" + what, mtError, mbSetOK);
    } catch (...) {
        std::fprintf(stderr, "Corvane_FS: the error message could not be shown\n");
    }
    reporting_ = false;
}

} // namespace corvane
