#include "waitfrm_.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "localise.h"
#include "timing/clock.h"

namespace corvane {
namespace {

Twaitfrm* g_waitfrm = nullptr;

// The clock's own blocking and waking, reached on another clock object: a class that does not
// override them names the base's members.
struct ClockAccess : timing::Clock {
    using Block = bool (timing::Clock::*)(timing::detail::WaitNode&, std::unique_lock<std::mutex>&,
                                          const timing::TimePoint*);
    using Wake = bool (timing::Clock::*)(timing::detail::WaitNode&);
    static Block BlockOf() { return &ClockAccess::block; }
    static Wake WakeOf() { return &ClockAccess::wake; }
};

bool IsUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

// Drops the user's input to every object of the application while it lives.
class InputDropper : public QObject {
public:
    InputDropper() { qApp->installEventFilter(this); }
    ~InputDropper() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return IsUserInput(event->type()); }
};

// The previous clock, except that a wait of the GUI thread runs the event loop while it lasts.
class GuiPumpingClock final : public timing::Clock {
public:
    explicit GuiPumpingClock(timing::Clock& inner) : inner_(inner) {}

    timing::TimePoint now() const override { return inner_.now(); }
    bool steps_fd_waits() const override {
        return QThread::currentThread() == qApp->thread() || inner_.steps_fd_waits();
    }

    void sleep_until(timing::TimePoint deadline) override {
        if (QThread::currentThread() != qApp->thread()) {
            inner_.sleep_until(deadline);
            return;
        }
        constexpr auto kStep = std::chrono::milliseconds(20);
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const timing::TimePoint at = inner_.now();
            if (at >= deadline)
                return;
            inner_.sleep_until(std::min(deadline, at + kStep));
        }
    }

protected:
    // Condition-variable waits belong to the previous clock from their start, so that they
    // outlive this one safely.
    bool block(timing::detail::WaitNode& node, std::unique_lock<std::mutex>& lk,
               const timing::TimePoint* deadline) override {
        node.clock = &inner_;
        return (inner_.*ClockAccess::BlockOf())(node, lk, deadline);
    }
    bool wake(timing::detail::WaitNode& node) override {
        return (inner_.*ClockAccess::WakeOf())(node);
    }

private:
    timing::Clock& inner_;
};

DeviceWait::DeviceWait(QWidget* parent) {
    dropper_ = std::make_unique<InputDropper>();
    window_ = &Twaitfrm::Use(parent);
    window_->show();
    window_->raise();
    QCoreApplication::processEvents(QEventLoop::AllEvents); // the window is painted first
    clock_ = std::make_unique<GuiPumpingClock>(timing::clock());
    scope_ = std::make_unique<timing::ScopedClock>(*clock_);
}

DeviceWait::~DeviceWait() {
    scope_.reset();
    clock_.reset();
    QCoreApplication::processEvents(QEventLoop::AllEvents); // drops the input still queued
    if (window_)
        window_->close();
    dropper_.reset();
}

Twaitfrm::Twaitfrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("waitfrm");
    setAttribute(Qt::WA_DeleteOnClose);
    const QString text = QString::fromStdString(LabelText(471));
    setWindowTitle(text);
    lbl_wait_ = new QLabel(text, this);
    lbl_wait_->setObjectName("lbl_wait");
    lbl_wait_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(lbl_wait_);
    g_waitfrm = this;
}

Twaitfrm::~Twaitfrm() {
    if (g_waitfrm == this)
        g_waitfrm = nullptr;
}

Twaitfrm* Twaitfrm::Instance() {
    return g_waitfrm;
}

Twaitfrm& Twaitfrm::Use(QWidget* parent) {
    if (!g_waitfrm)
        new Twaitfrm(parent);
    return *g_waitfrm;
}

void Twaitfrm::CloseIfOpen() {
    if (g_waitfrm)
        g_waitfrm->close();
}

void Twaitfrm::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    // Deleted later, but the next use must already make a new window.
    if (event->isAccepted() && g_waitfrm == this)
        g_waitfrm = nullptr;
}

} // namespace corvane
