/*
 * Shows and edits one patient with a session: line edits write to the `newclient_` row, while
 * charts, flags and UCL values change the session data held in `state_`. Handlers of user edits
 * first call ChangeAccepted, which asks or starts a new session; those for session data then test
 * SessionChanged before storing. LoadPatientPage refills the page from the datasets and the
 * record. Busy marks changes made by code, so that the edit handlers ignore them, and Dirty marks
 * unsaved edits, after which patient fields are no longer questioned.
 */
#include "ui/patientinfofrm.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cmath>

#include "chart_aids.h"
#include "datamodule.h"
#include "dataset/datetime.h"
#include "localise.h"
#include "schemas.h"
#include "session.h"
#include "ui/messagedlg.h"
#include "ui/patientpage_aids.h"
#include "ui/uiutilities.h"
#include "utilities.h"

namespace corvane {

namespace {

// Blue is the high byte: 2566074 is 0x2727BA, that is blue 0x27, green 0x27 and red 0xBA, a dark
// red. FromBgr turns both constants into a QColor.
constexpr std::int32_t kRightAirColour = 2566074; // $00BBGGRR
constexpr std::int32_t kLeftAirColour = 0xFF0000; // blue
constexpr int kShownFrom = -19;                   // lower values are not drawn
constexpr int kDateOfBirthLabel = 34;
constexpr std::uint16_t kNoSuchDateMessage = 150;
constexpr std::uint16_t kDateAfterTodayMessage = 151;

// Indexed [side][kind], so the rows must follow the values of kSideLeft and kSideRight and the
// columns those of kindAir and kindBone. BuildChart creates the series under these names and
// AudiogramSeries finds them again by the same names.
const char* const kSeriesNames[2][2] = {{"AirL", "BoneL"}, {"AirR", "BoneR"}};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The readout texts of the frequency indexes; "." is shown as the system separator.
QString FrequencyReadout(int index, char separator) {
    // The order is that of the threshold arrays. Index 4 with a comma as separator gives "1,0k Hz:
    // "; an index outside the table gives an empty text.
    static const char* const texts[kAudiogramFrequencies] = {
        "125 Hz: ",  "250 Hz: ", "500 Hz: ", "750 Hz: ", "1.0k Hz: ", "1.5k Hz: ",
        "2.0k Hz: ", "3k Hz: ",  "4k Hz: ",  "6k Hz: ",  "8k Hz: "};
    if (index < 0 || index >= kAudiogramFrequencies)
        return {};
    QString t = QString::fromLatin1(texts[index]);
    t.replace('.', QChar(separator));
    return t;
}

// The positions of the date, month and year fields of the short date format.
struct DateOrder {
    int day, month, year;
};
// Each member is the position of its field between the slashes: "YYYY/MM/DD" gives day 2, month 1,
// year 0. A format not named here is read as day, month, year.
DateOrder OrderOf(const std::string& format) {
    if (format == "MM/DD/YYYY")
        return {1, 0, 2};
    if (format == "YYYY/MM/DD")
        return {2, 1, 0};
    return {0, 1, 2};
}

// In a Qt input mask "0" is a digit that may be missing, and the blank after the semicolon fills
// the empty places. A half-typed date can therefore stand in the edit, and DateFromEditText has to
// check that it is whole.
QString DateMask(const std::string& format) {
    return format == "YYYY/MM/DD" ? "0000/00/00; " : "00/00/0000; ";
}

} // namespace

QString DateEditText(double date) {
    // Zero padding and the fixed "/" give the full-width text that the mask and DateFromEditText
    // expect: 7 March 1950 in "MM/DD/YYYY" becomes "03/07/1950".
    const dataset::DateTimeParts p = dataset::DecodeDateTime(date);
    const DateOrder o = OrderOf(Program().ShortDateFormat);
    QStringList parts(3);
    parts[o.day] = QString::number(p.day).rightJustified(2, '0');
    parts[o.month] = QString::number(p.month).rightJustified(2, '0');
    parts[o.year] = QString::number(p.year).rightJustified(4, '0');
    return parts.join('/');
}

// Accepts only a whole date: two digits for day and month, four for the year, in the order of the
// short date format. "03/07/195" gives no value because its year has three digits, and year 0000
// is refused as well.
std::optional<double> DateFromEditText(const QString& text) {
    const QStringList parts = text.split('/');
    if (parts.size() != 3)
        return std::nullopt;
    const DateOrder o = OrderOf(Program().ShortDateFormat);
    auto number = [&](int at, int digits) -> std::optional<int> {
        const QString t = parts[at].trimmed();
        if (t.size() != digits)
            return std::nullopt;
        bool ok = false;
        const int v = t.toInt(&ok);
        return ok ? std::optional<int>(v) : std::nullopt;
    };
    const auto day = number(o.day, 2);
    const auto month = number(o.month, 2);
    const auto year = number(o.year, 4);
    if (!day || !month || !year || *year < 1)
        return std::nullopt;
    try {
        return dataset::EncodeDate(*year, *month, *day);
    } catch (const dataset::FieldError&) {
        return std::nullopt; // a day that does not exist
    }
}

// The base constructor has already registered the page with the main window when this body starts.
// The widgets are built first, then tagged controls are translated, and the data is filled in
// later by FormShow.
TPatientInfoFrm::TPatientInfoFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TPageForm(main, pagePatient, parent), state_(state) {
    setObjectName("PatientInfoFrm");
    state_.PageState = pagePatient;
    Tdm& dm = PatientData();
    auto* column = new QVBoxLayout(this);

    // The patient's data.
    auto* top = new QHBoxLayout;
    auto* fields = new QGridLayout;
    top->addLayout(fields, 1);
    img_picture = new QLabel(this);
    img_picture->setObjectName("img_picture");
    img_picture->setFixedSize(160, 90);
    img_picture->setAlignment(Qt::AlignCenter);
    top->addWidget(img_picture);
    column->addLayout(top);
    // One row drives both lookups of an edit: the loop stores it in the named member through the
    // `edit` pointer and in FieldEdits under its database field name, which ShowFields uses to
    // fill it.
    struct FieldSpec {
        const char* name;
        int tag;
        const char* field;
        QLineEdit** edit;
    };
    const FieldSpec specs[] = {
        {"ed_lastname", 13, "lastname", &ed_lastname},
        {"ed_firstname", 24, "firstname", &ed_firstname},
        {"ed_mi", 29, "mi_new", &ed_mi},
        {"ed_dob", kDateOfBirthLabel, "dob", &ed_dob},
        {"ed_phone", 25, "phonenumber", &ed_phone},
        {"ed_otherphone", 28, "otherphone", &ed_otherphone},
        {"ed_address", 30, "address", &ed_address},
        {"ed_city", 31, "city", &ed_city},
        {"ed_prov", 32, "prov", &ed_prov},
        {"ed_postalcode", 33, "postalcode", &ed_postalcode},
        {"ed_accountno", 26, "accountno", &ed_accountno},
    };
    int at = 0;
    for (const FieldSpec& f : specs) {
        auto* label = new QLabel(this);
        label->setProperty("tag", f.tag);
        auto* e = new QLineEdit(this);
        e->setObjectName(f.name);
        const std::string field = f.field;
        if (field == "dob") {
            label->setObjectName("lbl_dob");
            e->setInputMask(DateMask(state_.ShortDateFormat));
            // textEdited is emitted for the user's changes and not for setText, so filling the
            // edit from the row does not come back here as an edit.
            connect(e, &QLineEdit::textEdited, this, [this] { DateOfBirthEdited(); });
            // A date that cannot be a date of birth is refused and stays to be corrected.
            connect(e, &QLineEdit::editingFinished, this, [this] {
                if (!state_.Busy)
                    CheckDateOfBirth();
            });
        } else {
            // An entry never outgrows its field: a longer text could not be stored.
            e->setMaxLength(TextFieldSize("newclient_", field));
            connect(e, &QLineEdit::textEdited, this, [this, field, e] { FieldEdited(field, e); });
        }
        *f.edit = e;
        FieldEdits[field] = e;
        // Two fields share a grid row, each taking a label and an edit column. The date of birth
        // is number 3, so it lands in row 1 with its label in column 2 and its edit in column 3.
        fields->addWidget(label, at / 2, (at % 2) * 2);
        fields->addWidget(e, at / 2, (at % 2) * 2 + 1);
        ++at;
    }

    // The session.
    auto* sessionRow = new QHBoxLayout;
    auto* sessionLabel = new QLabel(this);
    sessionLabel->setProperty("tag", 35);
    ed_sessiondate = new QLineEdit(this);
    ed_sessiondate->setObjectName("ed_sessiondate");
    ed_sessiondate->setReadOnly(true);
    ed_sessiondate->setMinimumWidth(170);
    cb_binaural = new QCheckBox(this);
    cb_binaural->setObjectName("cb_binaural");
    cb_binaural->setProperty("tag", 36);
    cb_prevuser = new QCheckBox(this);
    cb_prevuser->setObjectName("cb_prevuser");
    cb_prevuser->setProperty("tag", 37);
    sessionRow->addWidget(sessionLabel);
    sessionRow->addWidget(ed_sessiondate);
    sessionRow->addSpacing(20);
    sessionRow->addWidget(cb_binaural);
    sessionRow->addWidget(cb_prevuser);
    sessionRow->addStretch(1);
    column->addLayout(sessionRow);
    // clicked is not emitted by setChecked, so the page can set the boxes while loading without
    // running FlagClicked.
    connect(cb_binaural, &QCheckBox::clicked, this, [this] { FlagClicked(cb_binaural, true); });
    connect(cb_prevuser, &QCheckBox::clicked, this, [this] { FlagClicked(cb_prevuser, false); });

    // The ears: right on the left half, left on the right half.
    auto* ears = new QHBoxLayout;
    column->addLayout(ears, 1);
    // The loop variable is captured by value in the handlers below, so each panel's controls keep
    // working on their own side after the loop has ended.
    for (int side : {kSideRight, kSideLeft}) {
        const bool right = side == kSideRight;
        auto* panel = new QGroupBox(this);
        panel->setObjectName(right ? "gb_right" : "gb_left");
        panel->setProperty("tag", right ? 38 : 40);
        auto* box = new QVBoxLayout(panel);
        auto* product = new QLabel(panel);
        product->setObjectName(right ? "lbl_productR" : "lbl_productL");
        box->addWidget(product);
        auto* row = new QHBoxLayout;
        auto* serialLabel = new QLabel(panel);
        serialLabel->setProperty("tag", 39);
        auto* serial = new QLineEdit(panel);
        serial->setObjectName(right ? "ed_sernoR" : "ed_sernoL");
        serial->setReadOnly(true);
        auto* uclLabel = new QLabel(panel);
        uclLabel->setProperty("tag", 44);
        auto* ucl = new QLineEdit(panel);
        ucl->setObjectName(right ? "ed_uclR" : "ed_uclL");
        ucl->setMaxLength(3);
        // Up to three digits or nothing, so the value lies between 0 and 999; UclEdited reads an
        // empty edit as 0.
        ucl->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), ucl));
        ucl->setMaximumWidth(60);
        row->addWidget(serialLabel);
        row->addWidget(serial);
        row->addWidget(uclLabel);
        row->addWidget(ucl);
        box->addLayout(row);
        auto* switchRow = new QHBoxLayout;
        auto* editLabel = new QLabel(panel);
        editLabel->setProperty("tag", 41);
        auto* air = new QRadioButton(panel);
        air->setObjectName(right ? "rb_htlR" : "rb_htlL");
        air->setProperty("tag", 42);
        // Radio buttons with the same parent exclude each other, so each panel has its own choice
        // between air and bone. Air is the choice until the user changes it.
        air->setChecked(true);
        auto* bone = new QRadioButton(panel);
        bone->setObjectName(right ? "rb_bcR" : "rb_bcL");
        bone->setProperty("tag", 43);
        auto* readout = new QLabel(panel);
        readout->setObjectName(right ? "lbl_readoutR" : "lbl_readoutL");
        readout->setMinimumWidth(110);
        switchRow->addWidget(editLabel);
        switchRow->addWidget(air);
        switchRow->addWidget(bone);
        switchRow->addStretch(1);
        switchRow->addWidget(readout);
        box->addLayout(switchRow);
        auto* chart = new charts::Chart(panel);
        chart->setObjectName(right ? "chart_R" : "chart_L");
        chart->setMinimumSize(280, 240);
        box->addWidget(chart, 1);
        auto* buttons = new QHBoxLayout;
        auto* clear = new QPushButton(panel);
        clear->setObjectName(right ? "btn_clearR" : "btn_clearL");
        clear->setProperty("tag", right ? 47 : 50);
        auto* copy = new QPushButton(panel);
        copy->setObjectName(right ? "btn_copyRL" : "btn_copyLR");
        copy->setProperty("tag", right ? 48 : 49);
        if (right) {
            buttons->addWidget(clear);
            buttons->addStretch(1);
            buttons->addWidget(copy);
            btn_copyRL = copy;
        } else {
            buttons->addWidget(copy);
            buttons->addStretch(1);
            buttons->addWidget(clear);
            btn_copyLR = copy;
        }
        box->addLayout(buttons);
        ears->addWidget(panel, 1);

        // The arrays must be filled before BuildChart(side) below, which takes its chart from
        // Charts[side].
        Charts[side] = chart;
        ProductTexts[side] = product;
        SerialEdits[side] = serial;
        UclEdits[side] = ucl;
        AirSwitches[side] = air;
        BoneSwitches[side] = bone;
        Readouts[side] = readout;
        ClearButtons[side] = clear;
        connect(ucl, &QLineEdit::textEdited, this, [this, side] { UclEdited(side); });
        connect(clear, &QPushButton::clicked, this, [this, side] { ClearAudiogram(side); });
        connect(copy, &QPushButton::clicked, this, [this, side] { CopyAudiogram(side); });
        BuildChart(side);
    }
    chart_R = Charts[kSideRight];
    chart_L = Charts[kSideLeft];

    picture_ = PicturePng(0, 2);
    if (dm.newclient_.IsEmpty())
        ResetSession();
    // Must come after all controls exist, since it walks the children, and before the date of
    // birth label is extended, since it would overwrite the format added there, such as
    // "(MM/DD/YYYY)".
    TranslateControls(this);
    // The caption names the order in which the date is typed.
    if (auto* dobLabel = findChild<QLabel*>("lbl_dob"))
        dobLabel->setText(Text(LabelText(kDateOfBirthLabel) + " (" + state_.ShortDateFormat + ")"));
    for (charts::Chart* chart : Charts) {
        chart->GetAxis(charts::AxisId::Left).Title = Text(LabelText(45));
        chart->GetAxis(charts::AxisId::Bottom).Title = Text(LabelText(46));
        chart->update();
    }
    const auto& pal = state_.Palette;
    chart_R->SetGradient(charts::FromBgr(pal[3]), charts::FromBgr(pal[2]));
    chart_L->SetGradient(charts::FromBgr(pal[1]), charts::FromBgr(pal[0]));
}

// Adds a label series and the two threshold series to a chart, then wires its input. Presses
// arrive through the `pressed` signal, while moves and leaving arrive through eventFilter. The
// bone series has its line switched off and shows symbols only.
void TPatientInfoFrm::BuildChart(int side) {
    charts::Chart& chart = *Charts[side];
    chart.SetLevelAxis(-10, 120, 10);
    charts::Series& labels = chart.AddSeries("Freq");
    AddFrequencyLabels(chart, labels);
    const bool right = side == kSideRight;
    const QColor colour = charts::FromBgr(right ? kRightAirColour : kLeftAirColour);
    charts::Series& air = chart.AddSeries(kSeriesNames[side][kindAir]);
    air.SetColour(colour);
    air.SetSymbol(right ? charts::Symbol::Circle : charts::Symbol::Cross, 5);
    charts::Series& bone = chart.AddSeries(kSeriesNames[side][kindBone]);
    bone.SetColour(colour);
    bone.SetLineVisible(false);
    bone.SetSymbol(right ? charts::Symbol::BoneRight : charts::Symbol::BoneLeft, 5);
    chart.installEventFilter(this);
    connect(&chart, &charts::Chart::pressed, this,
            [this, side](Qt::MouseButton button, QPointF pixel) {
                if (button == Qt::LeftButton)
                    ChartLeftPress(side, pixel);
                else if (button == Qt::RightButton)
                    ChartRightClick(side, pixel);
            });
}

// Valid only once BuildChart has run for the side: the series found by name is dereferenced
// directly. The reference is to the chart's own series, so changes through it are changes of the
// chart.
charts::Series& TPatientInfoFrm::AudiogramSeries(int side, int kind) const {
    return *Charts.at(static_cast<std::size_t>(side))->FindSeries(kSeriesNames[side][kind]);
}

void TPatientInfoFrm::SetChartHints(bool shown) {
    for (charts::Chart* chart : Charts) {
        chart->setProperty("showHint", shown);
        chart->SetHintsEnabled(shown);
    }
}

void TPatientInfoFrm::resizeEvent(QResizeEvent* event) {
    TPageForm::resizeEvent(event);
    // The page is rescaled when there is no toolbar panel or when it is shown.
    // isVisibleTo(window()) ignores whether the window itself is on screen yet, so a page being
    // laid out before the window appears is treated the same way. The date edit and picture are
    // fitted afterwards because they depend on the scaled sizes.
    QWidget* toolbar = window()->findChild<QWidget*>("pnl_top");
    if (!toolbar || toolbar->isVisibleTo(window()))
        RescalePage(this, scaleV_, scaleH_);
    FitSessionDate();
    FitPicture(img_picture, picture_);
}

void TPatientInfoFrm::FitSessionDate() {
    // Wide enough for the whole date and time in the edit's font, whatever its scaled size.
    const QString shown = ed_sessiondate->text();
    // A sample with two digits in day, month, hour, minute and second stands for a long caption,
    // so the width does not depend on the session at hand. With a text of 180 pixels the edit gets
    // at least 196; with 140 the floor of 170 applies.
    const QString widest =
        Text(SessionDateCaption(dataset::EncodeDateTime({2028, 12, 28, 20, 58, 58})));
    const QFontMetrics fm(ed_sessiondate->font());
    const int text = std::max(fm.horizontalAdvance(shown), fm.horizontalAdvance(widest));
    ed_sessiondate->setMinimumWidth(std::max(170, text + 16));
}

// ---------------------------------------------------------------------------------------------
// Showing and loading

void TPatientInfoFrm::ShowFields() {
    // Fills the edits from the current rows without touching charts, flags or UCL values. Without
    // a patient everything is blank; with a patient but no session row only the date and serial
    // numbers are. Busy is put back to its former value, so the method can be called from within a
    // longer busy stretch.
    Tdm& dm = PatientData();
    dataset::Dataset& p = dm.newclient_;
    const bool any = !p.IsEmpty();
    const bool busy = state_.Busy;
    state_.Busy = true;
    for (auto& [field, edit] : FieldEdits) {
        if (edit == ed_dob) {
            const dataset::Field& dob = p.FieldByName("dob");
            edit->setText(any && !dob.IsNull() ? DateEditText(dob.AsDateTime()) : QString());
        } else {
            edit->setText(any ? Text(p.FieldByName(field).AsString()) : QString());
        }
    }
    dataset::Dataset& row = dm.clientdata_;
    const bool session = any && !row.IsEmpty();
    ed_sessiondate->setText(
        session && !row.FieldByName("sessiondate").IsNull()
            ? Text(SessionDateCaption(row.FieldByName("sessiondate").AsDateTime()))
            : QString());
    FitSessionDate();
    SerialEdits[kSideLeft]->setText(session ? Text(row.FieldByName("lserialno").AsString()) : "");
    SerialEdits[kSideRight]->setText(session ? Text(row.FieldByName("rserialno").AsString()) : "");
    state_.Busy = busy;
}

// Rebuilds both series of a side from the record, walking the frequencies upwards so that the
// points come out in order. A threshold below -19 gets no point, which leaves a gap in the data
// rather than a symbol; -19 itself is kept.
void TPatientInfoFrm::ShowSide(int side) {
    for (int kind : {kindAir, kindBone}) {
        charts::Series& series = AudiogramSeries(side, kind);
        std::vector<charts::SeriesPoint> points;
        for (int f = 0; f < kAudiogramFrequencies; ++f) {
            const std::int32_t v = state_.Record.Thresholds[side][kind][f];
            if (v >= kShownFrom)
                points.push_back({FreqIndexToOctave(f), static_cast<double>(v), {}, {}});
        }
        series.SetPoints(std::move(points));
    }
}

void TPatientInfoFrm::ShowAudiograms() {
    ShowSide(kSideRight);
    ShowSide(kSideLeft);
}

void TPatientInfoFrm::ShowProductTexts() {
    for (int side = 0; side < kSides; ++side)
        ProductTexts[side]->setText(Text(ProductNames(state_.Record.Selection[side])));
}

// Order matters: LoadSession comes before the texts, charts and flags, which are read from the
// rows and from `state_.Record`. Busy is false on return whatever it was on entry, so a caller
// that needs it longer has to set it again.
void TPatientInfoFrm::LoadPatientPage() {
    Tdm& dm = PatientData();
    ClearChartPointers();
    for (int side = 0; side < kSides; ++side)
        for (int kind : {kindAir, kindBone})
            AudiogramSeries(side, kind).Clear();
    LoadSession(true);
    state_.Busy = true;
    for (QLabel* t : ProductTexts)
        t->clear();
    ShowFields();
    const bool sessions = !dm.newclient_.IsEmpty() && !dm.clientdata_.IsEmpty();
    if (sessions) {
        ShowAudiograms();
        // The UCL edits work on this copy, and UclEdited falls back to it when a change is
        // refused. A value of 0 means none and is shown as an empty edit.
        state_.WorkingUcl = state_.Record.Ucl;
        ShowProductTexts();
    } else {
        state_.WorkingUcl = {0, 0};
    }
    for (int side = 0; side < kSides; ++side)
        UclEdits[side]->setText(
            state_.WorkingUcl[side] != 0 ? QString::number(state_.WorkingUcl[side]) : QString());
    cb_binaural->setChecked(state_.Record.Binaural == 1);
    cb_prevuser->setChecked(state_.Record.PreviousUser == 1);
    state_.Busy = false;
    update();
}

void TPatientInfoFrm::FormShow() {
    state_.Busy = false;
    // With unsaved edits nothing is loaded again, since a reload would replace the record holding
    // them; only the charts are redrawn from it. A clean page with a patient is reloaded, and with
    // no patient, or with a new one still pending, the add command runs instead.
    if (state_.Dirty) {
        ShowAudiograms();
    } else if (!PatientData().newclient_.IsEmpty() && !state_.NewPatientPending) {
        LoadPatientPage();
    } else {
        Main().btn_addClick();
    }
    ShowProductTexts();
}

// ---------------------------------------------------------------------------------------------
// The change rule

void TPatientInfoFrm::CaptionAfterChange() {
    // The name comes from the edits and not from the row, so the caption follows the typing.
    // Without a dated session row the former session text stays.
    state_.PatientNameText =
        ed_lastname->text().toStdString() + ", " + ed_firstname->text().toStdString();
    Tdm& dm = PatientData();
    if (!dm.clientdata_.IsEmpty() && !dm.clientdata_.FieldByName("sessiondate").IsNull())
        state_.SessionDateText =
            SessionDateCaption(dm.clientdata_.FieldByName("sessiondate").AsDateTime());
    Main().UpdateMainCaption();
    if (state_.Dirty)
        Main().UpdateEditButtons();
}

// Returns true when the caller may store the change. Patient fields ask once, while Dirty is
// false; session data instead needs SessionChanged, which StartNewSession may set. A refusal
// restores the page and returns false. With no patient at all the add command runs and the
// triggering change is not accepted. Session handlers may ignore the result and test
// SessionChanged themselves.
bool TPatientInfoFrm::ChangeAccepted(bool patientField, QWidget* from) {
    if (state_.Busy)
        return false;
    Tdm& dm = PatientData();
    if (dm.newclient_.IsEmpty()) {
        Main().btn_addClick();
        return false;
    }
    // The questions below are raised by the user's own key or click: typing on cannot answer
    // them, and what was typed into them goes on into the edit once the change is accepted.
    TypedOnGuard typedOn;
    // Replays the kept keys into the edit, which runs its handler again from inside this call.
    // Dirty, and for session data SessionChanged, must therefore be set before this is called, or
    // the replayed keys would raise the question anew. For a check box, button or chart the cast
    // gives null and the keys are dropped.
    auto accepted = [&] {
        if (auto* edit = qobject_cast<QLineEdit*>(from); edit && !typedOn.Typed().isEmpty())
            typedOn.TypeInto(edit);
        return true;
    };
    if (state_.Dirty) {
        // Unsaved edits are kept; a session change still needs its session (both charts alike).
        if (!patientField && !state_.SessionChanged) {
            StartNewSession(true);
            if (!state_.SessionChanged)
                return false;
            ShowFields(); // the new session's date; the patient edits are in the row
            CaptionAfterChange();
            return accepted();
        }
        return true;
    }
    // A clean page asks no save question for session data: StartNewSession decides. Only if it did
    // start a session does the page become dirty and the change count as accepted.
    if (!patientField && !state_.SessionChanged) {
        StartNewSession(true);
        if (state_.SessionChanged) {
            state_.Dirty = true;
            ShowFields(); // the new session's date
        }
        CaptionAfterChange();
        return state_.SessionChanged && accepted();
    }
    if (ShowMessageDlg(MessageText(1), mtConfirmation, mbSetYesNo) == mrYes) {
        state_.Dirty = true;
        CaptionAfterChange();
        return accepted();
    }
    state_.Busy = true;
    // Taken before btn_cancelClick, which may leave another session current. If the row found
    // afterwards has a different date number, the remembered session is looked up again and the
    // page reloaded, so refusing a change does not move the user to another session.
    const double remembered = state_.RememberedSessionDate;
    Main().btn_cancelClick(false);
    if (!dm.clientdata_.IsEmpty() &&
        dm.clientdata_.FieldByName("sessdate_asfloat").AsFloat() != remembered) {
        state_.RememberedSessionDate = remembered;
        Main().LocateRememberedSession();
        LoadPatientPage();
    }
    if (from == ed_dob)
        ed_phone->setFocus();
    state_.Busy = false;
    // Puts the row's values back into the edits, which removes the refused keystroke.
    ShowFields();
    return false;
}

void TPatientInfoFrm::FieldEdited(const std::string& field, QLineEdit* edit) {
    if (state_.Busy)
        return;
    if (!ChangeAccepted(true, edit))
        return;
    // Read after the question: what was typed into it has been applied meanwhile.
    const std::string text = edit->text().toStdString();
    dataset::Dataset& p = PatientData().newclient_;
    // Only a browsing row is switched to editing; a row in another state keeps it. The text is not
    // posted here, so the row stays open while the user types on.
    if (p.GetState() == dataset::State::Browse)
        p.Edit();
    p.FieldByName(field).SetAsString(text);
    CaptionAfterChange();
}

void TPatientInfoFrm::DateOfBirthEdited() {
    if (state_.Busy)
        return;
    if (!ChangeAccepted(true, ed_dob))
        return;
    dataset::Dataset& p = PatientData().newclient_;
    const QString text = ed_dob->text();
    // With its mask an empty edit reads "//", so the slashes are removed before testing for blank.
    // A blank date clears the field instead of being refused.
    const bool blank = QString(text).remove('/').trimmed().isEmpty();
    // While "03/07/195" is being typed the row keeps its former date; the next digit makes it
    // whole and stores it. A non-blank text that gets past this test has been parsed, so `*date`
    // below holds a value.
    if (!blank && DateOfBirthProblem() != 0)
        return; // stored once it is a whole date that has been
    const std::optional<double> date = DateFromEditText(text);
    if (p.GetState() == dataset::State::Browse)
        p.Edit();
    if (blank)
        p.FieldByName("dob").Clear();
    else
        p.FieldByName("dob").SetAsDateTime(*date);
}

// Gives the number of the message to show, or 0 when the text is blank or a usable date. It only
// looks, so it can be called at each keystroke without showing anything.
std::uint16_t TPatientInfoFrm::DateOfBirthProblem() const {
    const QString text = ed_dob->text();
    if (QString(text).remove('/').trimmed().isEmpty())
        return 0;
    const std::optional<double> date = DateFromEditText(text);
    if (!date)
        return kNoSuchDateMessage;
    // The time of day is cut off so that today itself is allowed: with Now at 45000.6 the limit is
    // 45000, and a date of 45001 gives the message for a date after today.
    const double today = std::floor(PatientData().Now());
    return *date > today ? kDateAfterTodayMessage : 0;
}

// Called when editing ends and again by AcceptEntries before saving. On a problem the text is left
// as typed and the focus goes back to it.
bool TPatientInfoFrm::CheckDateOfBirth() {
    const std::uint16_t problem = DateOfBirthProblem();
    if (problem == 0)
        return true;
    ShowMessageDlg(MessageText(problem), mtInformation, mbSetOK);
    ed_dob->setFocus();
    return false;
}

void TPatientInfoFrm::UclEdited(int side) {
    if (state_.Busy)
        return;
    // Both tests are needed: the change must be accepted and a session must be open for changes.
    // Otherwise the edit is set back to the working value, so that it never shows a number that
    // was not stored.
    if (!ChangeAccepted(false, UclEdits[side]) || !state_.SessionChanged) {
        const bool busy = state_.Busy;
        state_.Busy = true;
        UclEdits[side]->setText(
            state_.WorkingUcl[side] != 0 ? QString::number(state_.WorkingUcl[side]) : QString());
        state_.Busy = busy;
        return;
    }
    state_.WorkingUcl[side] = UclEdits[side]->text().toInt(); // 0 when empty
}

void TPatientInfoFrm::FlagClicked(QCheckBox* box, bool binaural) {
    if (state_.Busy)
        return;
    // The tick is read before ChangeAccepted, because a question or a new session can come in
    // between. The result is ignored: SessionChanged alone decides whether the flag is stored, and
    // the box is then set from the flag, which undoes a refused click.
    const bool ticked = box->isChecked();
    ChangeAccepted(false, box);
    std::int16_t& flag = binaural ? state_.Record.Binaural : state_.Record.PreviousUser;
    if (state_.SessionChanged)
        flag = ticked ? 1 : 0;
    const bool busy = state_.Busy;
    state_.Busy = true;
    box->setChecked(flag == 1);
    state_.Busy = busy;
}

// ---------------------------------------------------------------------------------------------
// Audiogram entry

std::optional<double> TPatientInfoFrm::EntryPosition(double axisValue) {
    // The accepted places are 0, 1, 2 and then each half step up to 6, eleven in all, matching the
    // eleven readout texts from 125 Hz to 8 kHz. A click at 2.4 goes to 2.5, the place of 750 Hz,
    // while one at 0.4 goes to 0.5 and is refused.
    const double x = RoundToHalf(axisValue);
    // Between 125 and 250 Hz and between 250 and 500 Hz there is no audiometric frequency.
    if (x == -0.5 || x == 0.5 || x == 1.5 || x >= 6.5 || x < -0.5)
        return std::nullopt;
    return x;
}

void TPatientInfoFrm::ChartLeftPress(int side, QPointF pixel) {
    charts::Chart& chart = *Charts[side];
    // Tested before ChangeAccepted, so a click beside the plot raises no question and starts no
    // session.
    if (!chart.InPlotArea(pixel))
        return;
    ChangeAccepted(false, &chart);
    if (!state_.SessionChanged)
        return;
    const QPointF value = chart.ValueAt(pixel);
    const std::optional<double> x = EntryPosition(value.x());
    if (!x)
        return;
    const int y = RoundTo5(static_cast<int>(std::lround(value.y())));
    const int kind = BoneSwitches[side]->isChecked() ? kindBone : kindAir;
    charts::Series& series = AudiogramSeries(side, kind);
    // A frequency has at most one point per series: a second click at the same place moves the
    // point instead of adding another. Exact comparison works here because half steps have exact
    // values in a double.
    const int at = series.IndexOfX(*x);
    if (at >= 0) {
        series.SetY(at, y);
    } else {
        // Kept in frequency order, so that the air line runs left to right.
        std::vector<charts::SeriesPoint> points = series.Points();
        points.push_back({*x, static_cast<double>(y), {}, {}});
        std::sort(
            points.begin(), points.end(),
            [](const charts::SeriesPoint& a, const charts::SeriesPoint& b) { return a.X < b.X; });
        series.SetPoints(std::move(points));
    }
    const int f = OctaveToFreqIndex(*x);
    // The record and the working audiogram are both written, as in the deletion by right click and
    // in CopyAudiogram; changing one alone would let them drift apart.
    state_.Record.Thresholds[side][kind][f] = y;
    state_.WorkingAudiogram[side][kind][f] = y;
}

void TPatientInfoFrm::ChartRightClick(int side, QPointF pixel) {
    charts::Chart& chart = *Charts[side];
    const charts::Chart::PointHit hit = chart.HitTest(pixel, 5);
    if (!hit.Of)
        return;
    // The kind follows from the series that was hit, not from the air and bone switches as with a
    // left click. A hit on the frequency labels belongs to neither series and is ignored before
    // any question is asked.
    int kind = -1;
    for (int k : {kindAir, kindBone})
        if (hit.Of == &AudiogramSeries(side, k))
            kind = k;
    if (kind < 0)
        return;
    ChangeAccepted(false, &chart);
    if (!state_.SessionChanged)
        return;
    // The position must be read before Delete, after which the index no longer names this point.
    const double x = hit.Of->Points().at(static_cast<std::size_t>(hit.Point)).X;
    const int f = OctaveToFreqIndex(x);
    state_.Record.Thresholds[side][kind][f] = kNoThreshold;
    state_.WorkingAudiogram[side][kind][f] = kNoThreshold;
    hit.Of->Delete(hit.Point);
}

void TPatientInfoFrm::ChartMouseMove(int side, QPointF pixel) {
    charts::Chart& chart = *Charts[side];
    // Only one chart at a time shows a crosshair, so entering one clears the other. `1 - side`
    // needs the two sides to be 0 and 1, and -1 in lastCrosshairX_ means no crosshair.
    if (mouseChart_ != side) {
        const int other = 1 - side;
        Charts[other]->HideCrosshair();
        Readouts[other]->clear();
        lastCrosshairX_[other] = -1;
        mouseChart_ = side;
    }
    // Crosshair and readout appear only while the session is open for changes, when a click would
    // enter a threshold without starting a session first.
    if (!state_.SessionChanged || !chart.InPlotArea(pixel)) {
        chart.HideCrosshair();
        Readouts[side]->clear();
        return;
    }
    chart.ShowCrosshairAt(pixel.toPoint());
    lastCrosshairX_[side] = pixel.toPoint().x();
    const QPointF value = chart.ValueAt(pixel);
    const int index = FreqIndexAtPosition(RoundToHalf(value.x()));
    // Between two audiometric frequencies the crosshair stays and only the readout goes blank. At
    // an entry place it reads, for instance, "1.0k Hz: 45dB", with the level rounded the same way
    // as on entry.
    if (index < 0) {
        Readouts[side]->clear();
        return;
    }
    const int level = RoundTo5(static_cast<int>(std::lround(value.y())));
    Readouts[side]->setText(FrequencyReadout(index, state_.SavedDecimalSeparator) +
                            QString::number(level) + "dB");
}

void TPatientInfoFrm::ChartMouseLeft(int side) {
    Charts[side]->HideCrosshair();
    Readouts[side]->clear();
    lastCrosshairX_[side] = -1;
    if (mouseChart_ == side)
        mouseChart_ = -1;
}

void TPatientInfoFrm::ClearChartPointers() {
    for (int side = 0; side < kSides; ++side)
        ChartMouseLeft(side);
}

// Only watches: the base implementation returns false, so the chart still receives the events
// itself. Hiding counts as leaving, so no crosshair or readout remains when the chart is shown
// again.
bool TPatientInfoFrm::eventFilter(QObject* watched, QEvent* event) {
    for (int side = 0; side < kSides; ++side) {
        if (watched != Charts[side])
            continue;
        if (event->type() == QEvent::MouseMove)
            ChartMouseMove(side, static_cast<QMouseEvent*>(event)->position());
        else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
            ChartMouseLeft(side);
    }
    return TPageForm::eventFilter(watched, event);
}

void TPatientInfoFrm::CopyAudiogram(int from) {
    ChangeAccepted(false, from == kSideRight ? btn_copyRL : btn_copyLR);
    if (!state_.SessionChanged)
        return;
    // Whole arrays are copied for air and bone, including frequencies without a threshold, so
    // entries that only the target side had are gone afterwards.
    const int to = 1 - from;
    for (int kind : {kindAir, kindBone}) {
        state_.Record.Thresholds[to][kind] = state_.Record.Thresholds[from][kind];
        state_.WorkingAudiogram[to][kind] = state_.WorkingAudiogram[from][kind];
    }
    ShowSide(to);
}

void TPatientInfoFrm::ClearAudiogram(int side) {
    ChangeAccepted(false, ClearButtons[side]);
    if (!state_.SessionChanged)
        return;
    // The record and the drawn points are separate, so the series are emptied as well.
    ResetAudiogram(side);
    for (int kind : {kindAir, kindBone})
        AudiogramSeries(side, kind).Clear();
}

// ---------------------------------------------------------------------------------------------
// Commands

bool TPatientInfoFrm::AcceptEntries() {
    // A page without unsaved edits passes unchecked. Otherwise the date comes first, then the last
    // name, then the account number, and the first failure shows its message and returns false.
    // The date is checked in its edit because DateOfBirthEdited does not store a refused one; the
    // other two are read from the row.
    if (!state_.Dirty)
        return true;
    // A refused date of birth stays in its edit: the record would not hold what is shown.
    if (!CheckDateOfBirth())
        return false;
    dataset::Dataset& p = PatientData().newclient_;
    if (p.IsEmpty() || p.FieldByName("lastname").AsString().empty()) {
        ShowMessageDlg(MessageText(5), mtInformation, mbSetOK);
        return false;
    }
    if (p.FieldByName("accountno").AsString().empty()) {
        ShowMessageDlg(MessageText(6), mtInformation, mbSetOK);
        return false;
    }
    return true;
}

void TPatientInfoFrm::btn_addClick() {
    // Asked before anything is touched: if the user stays, the current patient and the unsaved
    // edits are left as they are.
    if (!Main().AskToSave())
        return;
    Tdm& dm = PatientData();
    state_.Busy = true;
    dm.newclient_.Append(); // numbered, with its first session row
    ResetSession();
    ClearChartPointers();
    for (int side = 0; side < kSides; ++side)
        for (int kind : {kindAir, kindBone})
            AudiogramSeries(side, kind).Clear();
    // Both flags are set at once, so ChangeAccepted lets patient fields and session data of the
    // new patient through without asking or starting another session.
    state_.Dirty = true;
    state_.SessionChanged = true;
    ShowFields();
    for (QLineEdit* ucl : UclEdits)
        ucl->clear();
    state_.WorkingUcl = {0, 0};
    cb_binaural->setChecked(false);
    cb_prevuser->setChecked(false);
    for (QLabel* t : ProductTexts)
        t->clear();
    ed_lastname->setFocus();
    state_.Busy = false;
    // A new patient has no name or session yet: the caption names only the page.
    state_.PatientNameText.clear();
    state_.SessionDateText.clear();
    Main().Window()->setWindowTitle(Text(state_.ApplicationTitle + " " + state_.FileVersion + " ") +
                                    PlainCaption(Text(LabelText(27))));
    // Makes FormShow run the add command on a clean page rather than load a patient from the
    // dataset.
    state_.NewPatientPending = true;
}

// Removes one thing per call: the current session while the patient has any, otherwise the
// patient. A patient with two sessions thus takes three confirmed deletions. The last remaining
// patient row without a session is never deleted, and then the method returns before any question.
void TPatientInfoFrm::btn_deleteClick() {
    Tdm& dm = PatientData();
    const bool sessions = !dm.clientdata_.IsEmpty();
    if (!sessions && dm.newclient_.RecordCount() <= 1)
        return;
    setUpdatesEnabled(false);
    state_.Busy = true;
    if (sessions) {
        if (ShowMessageDlg(MessageText(8), mtConfirmation, mbSetYesNo) == mrYes) {
            dm.clientdata_.Delete();
            dm.SaveDataSet(dm.clientdata_);
            dm.clientdata_.First();
        }
    } else if (ShowMessageDlg(MessageText(7), mtConfirmation, mbSetYesNo) == mrYes) {
        dm.newclient_.Delete();
        dm.SaveDataSet(dm.newclient_);
    }
    // Runs after a No as well, so the page is rebuilt from the datasets in either case. Repainting
    // is off until the end, which hides the steps in between; each path past that point must turn
    // it on again.
    ResetSession();
    LoadPatientPage();
    Main().UpdateEditButtons();
    state_.Busy = false;
    setUpdatesEnabled(true);
}

void TPatientInfoFrm::FormClose() {
    // Posts the patient row and the session row if either is still open for editing. Active() is
    // tested first, so a closed dataset is not asked for its state.
    Tdm& dm = PatientData();
    for (dataset::Dataset* ds : {&dm.newclient_, &dm.clientdata_})
        if (ds->Active() && ds->GetState() != dataset::State::Browse)
            ds->Post();
}

} // namespace corvane
