// The patient page `TPatientInfoFrm` (PageState 0): the patient's data in edits bound to
// `newclient_`, the audiograms of both ears entered by clicking on their charts, the
// uncomfortable levels and the two session flags. The right ear is on the left half of the
// page. Every edit goes through one change rule (ChangeAccepted), which asks before the
// patient record or the session is changed.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <map>
#include <optional>
#include <string>

#include "charts.h"
#include "state.h"
#include "ui/pageform.h"

namespace corvane {

class TPatientInfoFrm : public TPageForm {
    Q_OBJECT

public:
    TPatientInfoFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());

    void FormShow() override;
    void FormClose() override;
    // True when not Dirty, else when the last name and the account number are entered
    // (messages 5 and 6 otherwise).
    bool AcceptEntries();
    void btn_addClick();
    void btn_deleteClick();
    void LoadPatientPage();
    // Both ears' air and bone thresholds of the record, -19 dB and above, on their charts.
    void ShowAudiograms();
    void ShowProductTexts();
    // The audiogram charts show their hints exactly while Dirty.
    void SetChartHints(bool shown);

    // The change rule; patientField for an edit of the patient's own data. True when the
    // change is accepted.
    bool ChangeAccepted(bool patientField, QWidget* from = nullptr);

    // Audiogram entry on the chart of a side (0 left, 1 right), at a pixel of that chart.
    void ChartLeftPress(int side, QPointF pixel);
    void ChartRightClick(int side, QPointF pixel);
    void ChartMouseMove(int side, QPointF pixel);
    // The pointer left the chart of the side: its crosshair and readout go.
    void ChartMouseLeft(int side);
    // Neither chart shows a crosshair or a readout (a patient newly shown or added).
    void ClearChartPointers();
    // Copies one ear's air and bone values onto the other ear (from 1: right to left).
    void CopyAudiogram(int from);
    void ClearAudiogram(int side);

    // Edits bound to `newclient_` fields, by field name.
    std::map<std::string, QLineEdit*> FieldEdits;
    QLineEdit* ed_lastname = nullptr;
    QLineEdit* ed_firstname = nullptr;
    QLineEdit* ed_mi = nullptr;
    QLineEdit* ed_dob = nullptr;
    QLineEdit* ed_phone = nullptr;
    QLineEdit* ed_otherphone = nullptr;
    QLineEdit* ed_address = nullptr;
    QLineEdit* ed_city = nullptr;
    QLineEdit* ed_prov = nullptr;
    QLineEdit* ed_postalcode = nullptr;
    QLineEdit* ed_accountno = nullptr;
    QLineEdit* ed_sessiondate = nullptr;
    QCheckBox* cb_binaural = nullptr;
    QCheckBox* cb_prevuser = nullptr;
    QLabel* img_picture = nullptr;

    // Per side (0 left, 1 right).
    std::array<charts::Chart*, 2> Charts{};
    std::array<QLabel*, 2> ProductTexts{};
    std::array<QLineEdit*, 2> SerialEdits{};
    std::array<QLineEdit*, 2> UclEdits{};
    std::array<QRadioButton*, 2> AirSwitches{};
    std::array<QRadioButton*, 2> BoneSwitches{};
    std::array<QLabel*, 2> Readouts{};
    std::array<QPushButton*, 2> ClearButtons{};
    QPushButton* btn_copyRL = nullptr; // ">>": right ear onto the left
    QPushButton* btn_copyLR = nullptr; // "<<": left ear onto the right
    charts::Chart* chart_R = nullptr;
    charts::Chart* chart_L = nullptr;

    // The series of a side's chart: air or bone (kindAir, kindBone).
    charts::Series& AudiogramSeries(int side, int kind) const;
    // The chart position of a pixel, rounded as entry rounds it; nullopt where nothing can
    // be entered.
    static std::optional<double> EntryPosition(double axisValue);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildChart(int side);
    void ShowFields();
    void FieldEdited(const std::string& field, QLineEdit* edit);
    void DateOfBirthEdited();
    // The message that refuses the date of birth in its edit (not a date, after today), or 0
    // when it is blank or a date that has been.
    std::uint16_t DateOfBirthProblem() const;
    // Shows the refusal and keeps the focus in the edit; true when there is none.
    bool CheckDateOfBirth();
    void UclEdited(int side);
    void FlagClicked(QCheckBox* box, bool binaural);
    void ShowSide(int side);
    void CaptionAfterChange();
    void FitSessionDate();

    ProgramState& state_;
    std::array<int, 2> lastCrosshairX_{-1, -1};
    int mouseChart_ = -1;
    double scaleV_ = 1.0;
    double scaleH_ = 1.0;
    QPixmap picture_;
};

// The text a date edit shows for a stored date (day count) in the short date format, and
// back; std::nullopt for a text that is not a whole, existing date.
QString DateEditText(double date);
std::optional<double> DateFromEditText(const QString& text);

} // namespace corvane
