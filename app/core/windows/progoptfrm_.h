// The programmer options dialog `Tprogoptfrm`: the programming interface and the program-all
// mode, stored in the registry (programmer_settings.h) when the professional presses OK.
//
// Controls by objectName: the group "rg_programmer" with one radio button per choice
// (labels 474 to 479 in the order of ProgrammerChoice 1 to 6; the NOAHlink item, label 476,
// only while feature switch 5 is on), the tick box "cb_programall", the buttons "btn_OK" and
// "btn_cancel".
//
// The dialog deletes itself when it closes (Qt::WA_DeleteOnClose); hold it in a QPointer.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

#include "state.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;

namespace corvane {

class Tprogoptfrm : public QDialog {
    Q_OBJECT

public:
    // Opens the device-support programmer for a fixed choice (1 to 5) and tells whether it
    // opened; the main window passes the fitting session's OpenBrovikProgrammer. The choice
    // is already in state.ProgrammerChoice when it is called.
    using OpenProgrammer = std::function<bool(int choice)>;

    Tprogoptfrm(QWidget* parent, OpenProgrammer openProgrammer, ProgramState& state = Program());

    // Creates the dialog, runs it modally and returns its modal result (it is gone afterwards).
    static int Execute(QWidget* parent, OpenProgrammer openProgrammer,
                       ProgramState& state = Program());

    // The items' texts in their order, and the index of the chosen one (-1 for none).
    QStringList Items() const;
    int ItemIndex() const;
    void SetItemIndex(int index);

public slots:
    void btn_OKClick();
    void btn_cancelClick();

private:
    ProgramState& state_;
    OpenProgrammer openProgrammer_;
    QGroupBox* rg_programmer_ = nullptr;
    QButtonGroup* items_ = nullptr;
    QCheckBox* cb_programall_ = nullptr;
    QPushButton* btn_OK_ = nullptr;
    QPushButton* btn_cancel_ = nullptr;
};

} // namespace corvane
