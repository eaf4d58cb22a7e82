// The memory manager: how many memories the current side uses, copies of one memory's
// settings to others, and restores of memories as read from the instrument, as last saved with
// the session, or from the defaults. After every copy or restore the side's product is left
// holding its active memory.
//
// Modal, frees itself when closed. GUI thread only.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "session_record.h"
#include "state.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace corvane {

class DeviceSession;
class TRadioGroup;

// What the memory manager needs of the main window; may stay empty.
struct MemoryManagerCalls {
    std::function<void(QWidget* dialog, int side)> ApplySideSkin;
};

class TManageMemsFrm : public QDialog {
    Q_OBJECT

public:
    enum Page { pgSetActive = 0, pgCopy = 1, pgRestore = 2 };

    TManageMemsFrm(DeviceSession& session, MemoryManagerCalls calls, QWidget* parent = nullptr,
                   ProgramState& state = Program());

    void pg_ctrlChange();
    void rg_rtimemsClick();
    void rb_copyClick(int source);
    void cb_cClick();
    // all: the click was on "all".
    void cb_resClick(bool all);
    void btn_applyClick();

    QTabWidget* Pages() const { return pg_ctrl; }
    TRadioGroup* MemoryCount() const { return rg_rtimems; }
    QRadioButton* CopyFrom(int memory) const { return rb_c.at(memory); }
    QCheckBox* CopyTo(int memory) const { return cb_c.at(memory); }
    QCheckBox* RestoreBox(int memory) const { return cb_res.at(memory); }
    QCheckBox* RestoreAll() const { return cb_resa; }
    QRadioButton* FromRead() const { return btn_read; }
    QRadioButton* FromDatabase() const { return btn_db; }
    QRadioButton* FromDefaults() const { return btn_defaults; }
    QPushButton* ApplyButton() const { return btn_applynclose; }
    QPushButton* CancelButton() const { return btn_cancelnclose; }
    QCheckBox* ProgramOnApply() const { return sCheckBox1; }

private:
    int CopySource() const;
    // The side's highest memory index in use (slot 223 of memory A) and the circuit's limit.
    int Highest() const;
    int Limit() const;

    DeviceSession& session_;
    ProgramState& state_;
    int side_;

    QTabWidget* pg_ctrl = nullptr;
    QWidget* tb0 = nullptr;
    QWidget* tb1 = nullptr;
    QWidget* tb2 = nullptr;
    QGroupBox* gb_genmems = nullptr;
    TRadioGroup* rg_rtimems = nullptr;
    QCheckBox* sCheckBox1 = nullptr;
    std::array<QRadioButton*, kMemories> rb_c{};
    std::array<QCheckBox*, kMemories> cb_c{};
    std::array<QCheckBox*, kMemories> cb_res{};
    QCheckBox* cb_resa = nullptr;
    QRadioButton* btn_read = nullptr;
    QRadioButton* btn_db = nullptr;
    QRadioButton* btn_defaults = nullptr;
    QPushButton* btn_applynclose = nullptr;
    QPushButton* btn_cancelnclose = nullptr;
};

// Shows the memory manager of CurrentSide modally, centred on the main window; the dialog's
// result.
int ShowMemoryManager(DeviceSession& session, MemoryManagerCalls calls, QWidget* mainWindow);

} // namespace corvane
