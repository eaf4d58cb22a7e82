// The counselling page `TCounselingFrm` (PageState 1): the device choice of each side, its
// picture, circuit description, output and gain text, and the side's thresholds against the
// fitting range of the chosen device.
//
// Controls by objectName: the radio groups `rg_model` (Tag 51), `rg_color` (52), `rg_tech`
// (53) and `rg_circ` (54), whose radio buttons are named after the group and the entry
// (`rg_model_2`); the picture boxes `img_device` and `img_logo` at the same place; the chart
// `AudRightChart` with the series `ls_freq` (frequency axis), `ls_min`, `ls_max`, `LS_HTLR`
// and `LS_HTLL`; the output and gain edit `ed_outgain` under the label `lbl_outgain` (Tag 55);
// the circuit description `re_description`.
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QStringList>
#include <vector>

#include "state.h"
#include "ui/pageform.h"

class QButtonGroup;
class QGridLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTextEdit;

namespace charts {
class Chart;
class Series;
} // namespace charts

namespace corvane {

// A group of radio buttons with an item list, an item index and columns. Click is emitted
// only when the user picks an entry, never when the program sets the index.
class TRadioGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit TRadioGroup(QWidget* parent);

    void SetItems(const QStringList& items); // no entry selected afterwards
    void Clear() { SetItems({}); }
    const QStringList& Items() const { return items_; }
    int Count() const { return static_cast<int>(items_.size()); }
    int ItemIndex() const;
    void SetItemIndex(int index); // -1: none
    int IndexOf(const QString& name) const;
    QString Current() const; // empty when none is selected
    void SetColumns(int columns);
    int Columns() const { return columns_; }
    QRadioButton* Button(int index) const;

signals:
    void Click();

private:
    void Layout();

    QStringList items_;
    std::vector<QRadioButton*> buttons_;
    QButtonGroup* group_ = nullptr;
    QGridLayout* grid_ = nullptr;
    int columns_ = 1;
};

class TCounselingFrm : public TPageForm {
    Q_OBJECT

public:
    TCounselingFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());

    void FormShow() override;
    void btn_RClick();
    void btn_LClick();
    void btn_copyClick();

    // The click handlers of the four groups (the user's choices).
    void rg_modelClick();
    void rg_techClick();
    void rg_colorClick();
    void rg_circClick();

    // The page's side choices; the main window copies them into the session record.
    SideSelectionArray Choices{};

    TRadioGroup* rg_model = nullptr;
    TRadioGroup* rg_color = nullptr;
    TRadioGroup* rg_tech = nullptr;
    TRadioGroup* rg_circ = nullptr;
    QLabel* img_device = nullptr;
    QLabel* img_logo = nullptr;
    charts::Chart* AudRightChart = nullptr;
    charts::Series* ls_freq = nullptr;
    charts::Series* ls_min = nullptr;
    charts::Series* ls_max = nullptr;
    charts::Series* LS_HTLR = nullptr;
    charts::Series* LS_HTLL = nullptr;
    QLabel* lbl_outgain = nullptr;
    QLineEdit* ed_outgain = nullptr;
    QTextEdit* re_description = nullptr;

    // The picture shown in the device box (null when none).
    const QImage& DevicePicture() const { return devicePicture_; }
    double VerticalScale() const { return scaleV_; }
    double HorizontalScale() const { return scaleH_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool MayChange(int side);
    void SelectSide(int side);
    SideSelection& Sel();
    void ShowThresholds(int side);
    void ApplyModel(bool byUser);
    void FillGroup(TRadioGroup* group, std::int32_t t1, std::int32_t i1, std::int32_t t2,
                   std::int32_t i2, std::int32_t detailType);
    void FillCircuits();
    void SetGuarded(TRadioGroup* group, int index);
    void SelectByName(TRadioGroup* group, std::int32_t itemType, std::int32_t code);
    void TakeColour();
    void TakeCircuit();
    void ShowDescription(std::int32_t circuit);
    void ShowPicture(QLabel* box, const QImage& image);
    void FitPictures();
    void CentreSideButtons();

    ProgramState& state_;
    bool guard_ = false;
    double scaleV_ = 1.0;
    double scaleH_ = 1.0;
    QImage devicePicture_;
    QImage logoPicture_;
};

} // namespace corvane
