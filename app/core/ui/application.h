// The fitting program's application object. An exception that escapes an event handler would
// end the program; here it is caught once, where every event is dispatched: it is logged,
// shown as an error message, and the program goes on with the next event. The handler that
// failed stops where it failed; files are only ever replaced whole by a save, so what was
// saved stays as it was.
#pragma once

#include <QApplication>
#include <string>

namespace corvane {

class TCorvaneApplication : public QApplication {
    Q_OBJECT

public:
    TCorvaneApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // How many escaped exceptions were caught so far.
    int Caught() const { return caught_; }

private:
    void Report(QObject* receiver, QEvent* event, const std::string& what);

    int depth_ = 0;
    int caught_ = 0;
    bool reporting_ = false;
};

} // namespace corvane
