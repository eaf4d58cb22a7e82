// The wait window `Twaitfrm` that the fitting session shows during long device operations:
// caption and text LabelText(471), borderless, on top. Closing deletes it; deleting clears
// the reference, so the next use creates it again.
//
//   Twaitfrm::Use(mainWindow).show();   // created when it does not exist
//   ... the long operation ...
//   Twaitfrm::CloseIfOpen();
//
// Controls by objectName: the text "lbl_wait".
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

class QLabel;

namespace timing {
class ScopedClock;
}

namespace corvane {

class GuiPumpingClock;
class InputDropper;

class Twaitfrm : public QDialog {
    Q_OBJECT

public:
    explicit Twaitfrm(QWidget* parent = nullptr);
    ~Twaitfrm() override;

    // The wait window while it exists, else nullptr.
    static Twaitfrm* Instance();
    // The wait window, created (with parent) when it does not exist.
    static Twaitfrm& Use(QWidget* parent = nullptr);
    // Closes (and so deletes) the wait window when it exists.
    static void CloseIfOpen();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* lbl_wait_ = nullptr;
};

// A device operation of the GUI thread that may wait long (a programmer tried with no box
// attached waits out the drivers' time-outs). While one lives:
//  - the wait window is shown;
//  - every wait of this thread through the clock (timing::sleep_for, timing::wait_fd with
//    which the serial reads wait for a reply, and the waits built on them) lets the windows
//    paint and their timers run, in steps of at most 20 ms, so nothing freezes; no thread is
//    started for it (condition-variable waits are not stepped);
//  - the user's keys, clicks and wheel turns made meanwhile are dropped, so that none of them
//    fires afterwards on whatever the window shows then.
// On its end the clock is the one before it again, the input still queued is dropped and the
// wait window closes. Other threads' waits go to the previous clock untouched.
class DeviceWait {
public:
    explicit DeviceWait(QWidget* parent = nullptr);
    ~DeviceWait();
    DeviceWait(const DeviceWait&) = delete;
    DeviceWait& operator=(const DeviceWait&) = delete;

private:
    std::unique_ptr<InputDropper> dropper_;
    std::unique_ptr<GuiPumpingClock> clock_;
    std::unique_ptr<timing::ScopedClock> scope_;
    QPointer<Twaitfrm> window_;
};

} // namespace corvane
