/*
 * Builds a modal dialog from the current `ProgramState` and changes that state only when OK is
 * pressed. The constructor fills the radio group and selects the item for the present choice. On
 * OK the caption of the checked item is turned back into a choice number, a fixed programmer is
 * opened on trial behind the wait window, and both values are then stored through
 * `WriteProgrammerSettings`. The new choice must be in the state before the opener runs, and is
 * put back if the user declines it.
 */
#include "progoptfrm_.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <exception>

#include "localise.h"
#include "programmer_settings.h"
#include "ui/uiutilities.h"
#include "waitfrm_.h"

namespace corvane {
namespace {

constexpr std::uint16_t kFirstChoiceLabel = 474;
constexpr std::uint16_t kLastChoiceLabel = 479;
constexpr std::uint16_t kChoiceLabelBase = 473;
constexpr std::uint16_t kNoahlinkLabel = 476;
constexpr int kNoahlinkSwitch = 5;

QString Label(std::uint16_t code) {
    return QString::fromStdString(LabelText(code));
}

} // namespace

Tprogoptfrm::Tprogoptfrm(QWidget* parent, OpenProgrammer openProgrammer, ProgramState& state)
    : QDialog(parent), state_(state), openProgrammer_(std::move(openProgrammer)) {
    setObjectName("progoptfrm");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(PlainCaption(Label(472)));

    rg_programmer_ = new QGroupBox(Label(473), this);
    rg_programmer_->setObjectName("rg_programmer");
    items_ = new QButtonGroup(this);
    auto* itemsLayout = new QVBoxLayout(rg_programmer_);
    // An item's id is its position in the list, not its choice number. With the NOAHlink item left
    // out, the ids stay without a gap (0 to 4), so `ItemIndex` and `Items` keep agreeing.
    for (std::uint16_t code = kFirstChoiceLabel; code <= kLastChoiceLabel; ++code) {
        if (code == kNoahlinkLabel && !state_.FeatureSwitches[kNoahlinkSwitch - 1])
            continue;
        auto* item = new QRadioButton(Label(code), rg_programmer_);
        item->setObjectName(QString("rb_programmer%1").arg(items_->buttons().size()));
        items_->addButton(item, static_cast<int>(items_->buttons().size()));
        itemsLayout->addWidget(item);
    }

    const QStringList texts = Items();
    // The lookup goes by text because position and choice part ways once an item is missing:
    // choice 5 is label 478, which stands at index 4 in the full list but at index 3 without
    // NOAHlink.
    int selected = texts.indexOf(
        Label(static_cast<std::uint16_t>(state_.ProgrammerChoice + kChoiceLabelBase)));
    // A choice outside 1 to 6, or one whose item is not listed (3 while its switch is off),
    // selects the automatic item. The state itself keeps its old number until OK.
    if (state_.ProgrammerChoice < 1 || state_.ProgrammerChoice > kProgrammerAutomatic ||
        selected < 0)
        selected = texts.indexOf(Label(kLastChoiceLabel));
    SetItemIndex(selected);

    cb_programall_ = new QCheckBox(Label(480), this);
    cb_programall_->setObjectName("cb_programall");
    cb_programall_->setChecked(state_.ProgramAll == 1);

    btn_OK_ = new QPushButton(Label(60), this);
    btn_OK_->setObjectName("btn_OK");
    btn_OK_->setDefault(true);
    // The cancel button says "Cancel" (label 61); label 67 is the message dialog's "Yes to All".
    btn_cancel_ = new QPushButton(Label(61), this);
    btn_cancel_->setObjectName("btn_cancel");
    connect(btn_OK_, &QPushButton::clicked, this, &Tprogoptfrm::btn_OKClick);
    connect(btn_cancel_, &QPushButton::clicked, this, &Tprogoptfrm::btn_cancelClick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btn_OK_);
    buttons->addWidget(btn_cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rg_programmer_);
    layout->addWidget(cb_programall_);
    layout->addLayout(buttons);
    setFixedSize(sizeHint());
}

int Tprogoptfrm::Execute(QWidget* parent, OpenProgrammer openProgrammer, ProgramState& state) {
    // The dialog deletes itself once closed, with or without a parent.
    auto* dialog = new Tprogoptfrm(parent, std::move(openProgrammer), state);
    // `exec()` deletes the dialog before it returns, so the pointer must not be used after this
    // call.
    return dialog->exec();
}

QStringList Tprogoptfrm::Items() const {
    QStringList out;
    for (QAbstractButton* b : items_->buttons())
        out << b->text();
    return out;
}

int Tprogoptfrm::ItemIndex() const {
    return items_->checkedId();
}

// An index without a button, such as -1, leaves the selection as it was.
void Tprogoptfrm::SetItemIndex(int index) {
    if (QAbstractButton* b = items_->button(index))
        b->setChecked(true);
}

void Tprogoptfrm::btn_OKClick() {
    // With no item checked, the current choice stands.
    std::int32_t chosen = state_.ProgrammerChoice;
    if (QAbstractButton* item = items_->checkedButton()) {
        // Only the choice labels count, so a caption elsewhere in the table with the same
        // text cannot turn into a programmer number.
        for (std::uint16_t code = kFirstChoiceLabel; code <= kLastChoiceLabel; ++code) {
            if (Label(code) == item->text()) {
                chosen = code - kChoiceLabelBase;
                break;
            }
        }
    }
    const std::int32_t programAll = cb_programall_->isChecked() ? 1 : 0;
    // Ticks are compared rather than raw numbers, so any stored value other than 1 counts as not
    // ticked.
    const bool wasTicked = state_.ProgramAll == 1;
    if (chosen == state_.ProgrammerChoice && cb_programall_->isChecked() == wasTicked) {
        accept();
        return;
    }

    const std::int32_t old = state_.ProgrammerChoice;
    state_.ProgrammerChoice = chosen;
    // The automatic choice has no single programmer to try. A fixed one is tried even when only
    // the tick changed.
    if (chosen < kProgrammerAutomatic) {
        bool opened = false;
        {
            // A box that is not there is found out only by the drivers' time-outs.
            DeviceWait wait(this);
            try {
                // An empty function counts as a programmer that did not open, and so does a
                // standard exception.
                opened = openProgrammer_ && openProgrammer_(chosen);
            } catch (const std::exception&) {
                opened = false;
            }
        }
        // `wait` has ended with its block, so the question is not asked while the wait is still
        // on. Answering No restores the choice; `ProgramAll` has not been touched yet, and the
        // dialog stays open.
        if (!opened && ShowMessageDlg(MessageText(32), mtConfirmation, mbSetYesNo) != mrYes) {
            state_.ProgrammerChoice = old;
            return;
        }
    }

    state_.ProgramAll = programAll;
    // The state is already set here, so after a failed write the new values still hold for this
    // run and the dialog closes as accepted.
    if (WriteProgrammerSettings({chosen, programAll}) != registry::ERROR_SUCCESS)
        ShowMessageDlg("Error in Opening Created Key", mtCustom, mbSetOK);
    accept();
}

void Tprogoptfrm::btn_cancelClick() {
    reject();
}

} // namespace corvane
