/*
 * Edits the ordering account, its professionals and a professional's e-mail address in two modal
 * dialogs over the shared datasets of PatientData(). In the set-up dialog, changes in the grid are
 * posted to the professionals' dataset at once, while the account's edits are copied in by
 * TakeEntries on saving. Saving then hands both datasets to SaveDataSet, and cancelling reloads
 * both. The e-mail dialog works on the current professional and saves as it closes. The grid
 * relies on row r standing for record r + 1, so FillGrid must follow whatever adds or removes a
 * record.
 */
#include "acctsetup.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "datamodule.h"
#include "localise.h"
#include "schemas.h"
#include "ui/messagedlg.h"
#include "ui/patientpage_aids.h"
#include "workorders.h"

namespace corvane {

namespace {

// These pointers turn null by themselves if a parent widget deletes the dialog, so the delete
// after exec() cannot free it twice.
QPointer<TAcctSetupFrm> g_setup;
QPointer<Temailfrm> g_email;

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The account's fields in the order of the edits, with their caption codes.
struct AccountField {
    const char* field;
    int label;
};
// Position k here belongs to Edits[k]: the constructor creates the edits in this order, and
// ShowAccount and TakeEntries pair them by index.
constexpr AccountField kAccountFields[] = {
    {"shipto", 235}, {"accountname", 237}, {"ADDRESS1", 238}, {"ADDRESS2", 239},
    {"CITY", 240},   {"STATE", 241},       {"zip", 242},      {"BillTo", 236},
};
// The index is the grid column, so the order must agree with the headings and widths set in the
// constructor. Loops and the delegate's range check use the literal 3 for its length.
constexpr const char* kGridFields[] = {"professional", "phone", "email"};

void PostIfEditing(dataset::Dataset& ds) {
    if (ds.GetState() == dataset::State::Edit || ds.GetState() == dataset::State::Insert)
        ds.Post();
}

// Returns true when the text is refused, after the warning has been shown. Empty text is accepted,
// which lets the user clear an address. If the field held 30 characters, a well-formed address of
// 31 would differ from its cut form and be refused.
bool RefuseEmail(const std::string& text) {
    // An address longer than its field is refused whole: cut, it could be another in form.
    const int size = TextFieldSize("tprofessional_", "email");
    if (text.empty() || (IsEmailAddress(text) && CutToSize(text, size) == text))
        return false;
    ShowMessageDlg(MessageText(28), mtWarning, mbSetOK);
    return true;
}

// The grid's cell editors take no more than the column's field holds.
class FieldSizeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // An editor that is not a line edit is passed on unchanged.
        if (auto* line = qobject_cast<QLineEdit*>(editor);
            line && index.column() >= 0 && index.column() < 3)
            line->setMaxLength(TextFieldSize("tprofessional_", kGridFields[index.column()]));
        return editor;
    }
};

} // namespace

TAcctSetupFrm* AcctSetupFrm() {
    return g_setup.data();
}

Temailfrm* EmailFrm() {
    return g_email.data();
}

TAcctSetupFrm::TAcctSetupFrm(QWidget* parent, ProgramState& state)
    : QDialog(parent), state_(state) {
    setObjectName("AcctSetupFrm");
    setModal(true);
    Tdm& dm = PatientData();
    auto* column = new QVBoxLayout(this);
    auto* title = new QWidget(this);
    title->setObjectName("pnl_title");
    auto* titleRow = new QHBoxLayout(title);
    btn_save = new QPushButton(title);
    btn_save->setObjectName("btn_save");
    btn_save->setText(Text(LabelText(210)));
    btn_save->setProperty("tag", -2);
    btn_save->setProperty("showHint", true);
    btn_cancel = new QPushButton(title);
    btn_cancel->setObjectName("btn_cancel");
    btn_cancel->setText("X");
    btn_cancel->setProperty("tag", -3);
    btn_cancel->setProperty("showHint", true);
    titleRow->addStretch();
    titleRow->addWidget(btn_save);
    titleRow->addWidget(btn_cancel);
    column->addWidget(title);

    auto* form = new QFormLayout;
    for (const AccountField& f : kAccountFields) {
        auto* label = new QLabel(this);
        label->setObjectName(QString("lbl_") + f.field);
        // The label gets its caption code but no text here, so the loop has to run before
        // TranslateControls(this).
        label->setProperty("tag", f.label);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString("ed_") + f.field);
        edit->setMaxLength(TextFieldSize("taccount_", f.field));
        form->addRow(label, edit);
        Edits.push_back(edit);
    }
    column->addLayout(form);
    auto* proLabel = new QLabel(this);
    proLabel->setObjectName("lbl_professionals");
    proLabel->setProperty("tag", 243);
    column->addWidget(proLabel);
    grd_pro = new QTableWidget(this);
    grd_pro->setObjectName("grd_pro");
    // Sends the grid's key presses through eventFilter, where Insert and Delete act on whole
    // professionals.
    grd_pro->installEventFilter(this);
    // The view does not take ownership of a delegate, so the grid is made its parent and frees it.
    grd_pro->setItemDelegate(new FieldSizeDelegate(grd_pro));
    column->addWidget(grd_pro);

    // 1.
    TranslateControls(this);
    setWindowTitle(Text(LabelText(234)));
    // 2. The first start: one account and one professional, in memory until saved.
    if (dm.taccount_.Active() && dm.taccount_.IsEmpty()) {
        // Both new records carry acctaut 1, which ties the professional to the account. They are
        // posted before ShowAccount and FillGrid run, so the dialog opens with them on view.
        dm.taccount_.Append();
        dm.taccount_.FieldByName("acctaut").SetAsInteger(1);
        dm.taccount_.FieldByName("shipto").SetAsString(
            CutToSize(LabelText(235) + "?", TextFieldSize("taccount_", "shipto")));
        dm.taccount_.Post();
        dm.tprofessional_.Append();
        dm.tprofessional_.FieldByName("acctaut").SetAsInteger(1);
        dm.tprofessional_.FieldByName("professional")
            .SetAsString(
                CutToSize(LabelText(244) + "?", TextFieldSize("tprofessional_", "professional")));
        dm.tprofessional_.Post();
    }
    // 3. Columns professional (15), phone (16), email (30).
    grd_pro->setColumnCount(3);
    grd_pro->setHorizontalHeaderLabels(
        {Text(LabelText(244)), Text(LabelText(245)), Text(LabelText(246))});
    // Widths are in characters and scaled by the font. With an average width of 7 pixels the
    // columns take 117, 124 and 222, together 463, and the minimum width of 487 leaves 24 for the
    // frame and a scroll bar.
    const int widths[] = {15, 16, 30};
    const int charWidth = grd_pro->fontMetrics().averageCharWidth();
    for (int c = 0; c < 3; ++c)
        grd_pro->setColumnWidth(c, widths[c] * charWidth + 12);
    grd_pro->verticalHeader()->hide();
    grd_pro->setMinimumWidth((15 + 16 + 30) * charWidth + 60);
    ShowAccount();
    FillGrid();

    connect(btn_save, &QPushButton::clicked, this, [this] { btn_saveClick(); });
    connect(btn_cancel, &QPushButton::clicked, this, [this] { btn_cancelClick(); });
    connect(grd_pro, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // itemChanged is also emitted when code sets a cell, so without this flag filling the grid
        // or correcting a cell would write to the dataset again.
        if (filling_)
            return;
        Tdm& d = PatientData();
        dataset::Dataset& pro = d.tprofessional_;
        const int row = item->row();
        if (row < 0 || row >= pro.RecordCount())
            return;
        // Record numbers start at 1 and rows at 0. The dataset has to stand on the edited row's
        // record before a field is read or written.
        pro.SetRecNo(row + 1);
        const char* field = kGridFields[item->column()];
        const std::string typed = item->text().trimmed().toStdString();
        const std::string text = CutToSize(typed, TextFieldSize("tprofessional_", field));
        // The check gets the text as typed, since the cut version would hide that the address is
        // too long. On refusal the cell goes back to the stored address and the record is not
        // touched.
        if (std::string(field) == "email" && RefuseEmail(typed)) {
            filling_ = true;
            item->setText(Text(pro.FieldByName("email").AsString()));
            filling_ = false;
            return;
        }
        pro.Edit();
        pro.FieldByName(field).SetAsString(text);
        pro.Post();
        // The cell is rewritten when trimming or cutting changed the text: " Ann " is stored as
        // "Ann", and the cell then shows "Ann" too.
        if (text != item->text().toStdString()) {
            filling_ = true;
            item->setText(Text(text));
            filling_ = false;
        }
    });
}

TAcctSetupFrm::~TAcctSetupFrm() = default;

void TAcctSetupFrm::ShowAccount() {
    Tdm& dm = PatientData();
    dataset::Dataset& acct = dm.taccount_;
    for (std::size_t k = 0; k < Edits.size(); ++k)
        Edits[k]->setText(acct.IsEmpty()
                              ? QString()
                              : Text(acct.FieldByName(kAccountFields[k].field).AsString()));
}

// Rebuilds the rows in dataset order and leaves the dataset on its first record, so callers cannot
// count on the current record afterwards. The row count is set first because setItem ignores a row
// outside the table.
void TAcctSetupFrm::FillGrid() {
    Tdm& dm = PatientData();
    dataset::Dataset& pro = dm.tprofessional_;
    filling_ = true;
    grd_pro->setRowCount(pro.RecordCount());
    int row = 0;
    for (pro.First(); !pro.Eof(); pro.Next(), ++row)
        for (int c = 0; c < 3; ++c)
            grd_pro->setItem(
                row, c, new QTableWidgetItem(Text(pro.FieldByName(kGridFields[c]).AsString())));
    pro.First();
    filling_ = false;
}

void TAcctSetupFrm::AddProfessional() {
    Tdm& dm = PatientData();
    dataset::Dataset& pro = dm.tprofessional_;
    pro.Append();
    // New professionals order at the account shown.
    if (!dm.taccount_.IsEmpty())
        pro.FieldByName("acctaut").SetValue(dm.taccount_.FieldByName("acctaut").AsValue());
    pro.Post();
    FillGrid();
    // FillGrid has moved the dataset back to the first record, so the new entry is selected by its
    // place at the end: with four rows, row 3.
    grd_pro->setCurrentCell(grd_pro->rowCount() - 1, 0);
}

void TAcctSetupFrm::DeleteProfessional() {
    Tdm& dm = PatientData();
    dataset::Dataset& pro = dm.tprofessional_;
    const int row = grd_pro->currentRow();
    // currentRow() is -1 when no cell is current, and then nothing is deleted.
    if (row < 0 || row >= pro.RecordCount())
        return;
    pro.SetRecNo(row + 1);
    pro.Delete();
    FillGrid();
}

// Returning true keeps the key from the grid, so it gets no second meaning there. Other keys and
// events take the usual path.
bool TAcctSetupFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grd_pro && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Insert) {
            AddProfessional();
            return true;
        }
        if (key == Qt::Key_Delete) {
            DeleteProfessional();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TAcctSetupFrm::TakeEntries() {
    Tdm& dm = PatientData();
    dataset::Dataset& acct = dm.taccount_;
    // With no account yet, the entries become a new record; otherwise they overwrite the current
    // one.
    if (acct.IsEmpty())
        acct.Append();
    else
        acct.Edit();
    for (std::size_t k = 0; k < Edits.size(); ++k) {
        const char* field = kAccountFields[k].field;
        acct.FieldByName(field).SetAsString(
            CutToSize(Edits[k]->text().trimmed().toStdString(), TextFieldSize("taccount_", field)));
    }
    acct.Post();
    // Grid changes post themselves, so this matters when a professional's record was left open for
    // editing. It must be posted before btn_saveClick saves the dataset.
    PostIfEditing(dm.tprofessional_);
    return true;
}

bool TAcctSetupFrm::btn_saveClick() {
    if (!TakeEntries())
        return false;
    Tdm& dm = PatientData();
    dm.SaveDataSet(dm.taccount_);
    dm.SaveDataSet(dm.tprofessional_);
    done(QDialog::Accepted);
    return true;
}

// Cancel() drops just a record still being edited. Professionals changed, added or deleted in the
// grid are already posted, so the datasets are reloaded as well to undo them.
void TAcctSetupFrm::btn_cancelClick() {
    Tdm& dm = PatientData();
    for (dataset::Dataset* ds : {&dm.taccount_, &dm.tprofessional_}) {
        if (ds->GetState() != dataset::State::Browse)
            ds->Cancel();
        dm.ReloadDataSet(*ds);
    }
    done(QDialog::Rejected);
}

// Qt calls this for Escape and for closing the window, so both discard the changes as the button
// does. btn_cancelClick ends with done() and not reject(), which would call back into here.
void TAcctSetupFrm::reject() {
    btn_cancelClick();
}

void ShowAccountSetup(QWidget* owner) {
    if (!g_setup)
        g_setup = new TAcctSetupFrm(owner);
    g_setup->exec();
    // Closing frees the dialog: the next set-up starts from the datasets again.
    delete g_setup.data();
}

// ---------------------------------------------------------------------------------------------
// E-mail dialog

Temailfrm::Temailfrm(QWidget* parent) : QDialog(parent) {
    setObjectName("emailfrm");
    setModal(true);
    // The customised title bar asks for a title but no close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(Text(LabelText(437)));
    auto* column = new QVBoxLayout(this);
    ed_email = new QLineEdit(this);
    ed_email->setObjectName("ed_email");
    ed_email->setMaxLength(TextFieldSize("tprofessional_", "email"));
    ed_email->setMinimumWidth(ed_email->fontMetrics().averageCharWidth() * 32);
    btn_exit = new QPushButton(Text(LabelText(210)), this);
    btn_exit->setObjectName("btn_exit");
    column->addWidget(ed_email);
    column->addWidget(btn_exit);
    Tdm& dm = PatientData();
    // Without an open table or a record the edit stays empty, and btn_exitClick then has nothing
    // to save to.
    if (dm.tprofessional_.Active() && !dm.tprofessional_.IsEmpty())
        ed_email->setText(Text(dm.tprofessional_.FieldByName("email").AsString()));
    setFixedSize(sizeHint());
    // The size is fixed first because the centring uses it. For a parent centred at (500, 400) and
    // a dialog of 200 by 80, rect().center() is (99, 39), which puts the corner at (401, 361).
    if (parent)
        move(parent->geometry().center() - rect().center());
    connect(btn_exit, &QPushButton::clicked, this, [this] { btn_exitClick(); });
}

Temailfrm::~Temailfrm() = default;

// Returns false with the dialog still open when the address is refused, and the focus goes back to
// the edit for correction.
bool Temailfrm::btn_exitClick() {
    Tdm& dm = PatientData();
    const std::string text = ed_email->text().trimmed().toStdString();
    if (RefuseEmail(text)) {
        ed_email->setFocus();
        return false;
    }
    dataset::Dataset& pro = dm.tprofessional_;
    if (pro.Active() && !pro.IsEmpty()) {
        // A record already being edited or inserted keeps its pending changes, and the address
        // joins them in the same Post().
        if (pro.GetState() == dataset::State::Browse)
            pro.Edit();
        pro.FieldByName("email").SetAsString(text);
        pro.Post();
        dm.SaveDataSet(pro);
    }
    done(QDialog::Accepted);
    return true;
}

// Escape acts like the button: it saves the address, and a refused one keeps the dialog open.
// There is no way here to leave without saving.
void Temailfrm::reject() {
    btn_exitClick();
}

void ShowEmailDialog(QWidget* owner) {
    if (!g_email)
        g_email = new Temailfrm(owner);
    g_email->exec();
    // Freeing the dialog makes the next call build a new one, which reads the address of whichever
    // professional is current then.
    delete g_email.data();
}

} // namespace corvane
