// The screens of a Pelagon side (circuit 99): `TfQuenta` in the binaural view and `TfQuentaMon`
// in the monaural view. The professional shapes the side's fitting prediction on them: the
// in-situ comfort values of channels 3-8 (from which the targets are predicted), the maximum
// output, comfort and maximum gain targets of channels 1-9 (selected and stepped 1 dB per
// 75 ms while a step button is held), noise reduction, feedback cancelling and input mode.
// Every finished edit makes the active profile live and applies the side's mute state.
//
// Both screens share one implementation, `TQuentaScreenBase`; the monaural one lays the in-situ
// page beside the targets and differs where noted. The in-situ page's handlers and the
// stimulus tones are in quenta_insitu.cpp.
//
// Shared flags: while the Quenta screens are busy (DeviceSession::QuentaScreens.Busy, mirrored
// in SdkScreensUpdating for the main window) their change handlers return at once.
//
// GUI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <memory>
#include <string>

#include "charts.h"
#include "quenta_support.h"
#include "screens.h"
#include "timing/clock.h"

namespace dataset {
class Dataset;
}

namespace corvane {

class DeviceSession;
class FittingSession;
class TFittingFrm;

// The interval of the step buttons' repeat.
inline constexpr int kStepIntervalMs = 75;
// Every tone of a sequence plays this long and is followed by the pause.
inline constexpr int kToneMs = 1000;
inline constexpr int kTonePauseMs = 500;

// Set per side when a Quenta screen of the side is hidden by the view switch: the screen of the
// other view then takes its selections over when it is shown.
std::array<bool, 2>& QuentaTakeOverViewState();

class TQuentaScreenBase : public TDeviceScreen, public QuentaScreen {
    Q_OBJECT

public:
    TQuentaScreenBase(int side, TFittingFrm& window, bool monaural);
    ~TQuentaScreenBase() override;

    bool Monaural() const { return monaural_; }
    FittingSession& Session() const;

    // QuentaScreen.
    void InitSide(int side) override;
    void LoadValues(int page) override;
    void Autofit() override;
    int ShownPage() const override;
    bool Visible() const override { return isVisible(); }
    QComboBox* AutofitToLookup() const override { return lu_autofitto_; }
    dataset::Dataset* AutofitToItems() const override { return items_.get(); }
    void Edit() override { editing_ = true; }
    std::int32_t Field(QuentaPointKind kind, int channel) const override;
    void SetField(QuentaPointKind kind, int channel, std::int32_t value) override;
    bool Ticked(QuentaPointKind kind, int channel) const override;
    void SetTicked(QuentaPointKind kind, int channel, bool ticked) override;

    void LoadControls() override;
    // Scales the screen from the factors it holds to `now`; the binaural screen of the right
    // side stands at 0, the left side's at its own width. Never re-entered.
    void FormResize(ScaleFactors now);
    ScaleFactors Factors() const { return factors_; }

    // The in-situ values predicted again and the in-situ page redrawn (its selection cleared).
    void RefreshInsitu();
    // Enables the tone buttons by the in-situ selection.
    void UpdateStimulusButtons();

    // --- Handlers (the controls raise them; public for the tests) ---------------------------
    void TargetBoxClick(QuentaPointKind kind, int channel);
    void AllBoxClick(QuentaPointKind kind);
    void cfitallClick();
    void ValueEditClick(QuentaPointKind kind, int channel);
    // A step button pressed (its Tag: +-1 maximum output, +-2 comfort, +-3 maximum gain, +-4
    // all three), a tick of Timer1, the release.
    void btn_MouseDown(int tag);
    void Timer1Timer();
    void btns_MouseUp();
    void sldNRValueChange();
    void cbFBCClick();
    void rb_inputClick(int code);
    void lu_autofittoCloseUp(int index);
    void AMouseDown();

    // In-situ page (quenta_insitu.cpp).
    void cb_insituallClick();
    void cb_singleptClick(int channel);
    void sld_isMouseDown(int channel);
    void sld_isChange(int channel);
    void sld_insituAllMouseDown();
    void sld_insituAllChange();
    void sld_insituMouseUp();
    // sender: btnStimulate, btnPlayUp or btnPlayDown.
    void btnStimulateClick(QAbstractButton* sender);
    void btnStopTonesClick();
    bool pg_ctrlChanging() const;
    void pg_ctrlChange();

    // --- Controls -----------------------------------------------------------------------------
    QTabWidget* Pages() const { return pg_ctrl_; }
    // The page of the in-situ controls (on the monaural screen the left half's only page).
    QWidget* InsituPage() const { return tbcomfortsIS_; }
    QWidget* TargetsPage() const { return tb_fitting_; }
    charts::Chart* TargetsChart() const { return chart_; }
    charts::Chart* InsituChart() const { return chartIS_; }
    QCheckBox* TargetBox(QuentaPointKind kind, int channel) const;
    // kind 1-3: the curve's all-box; qpInsitu: cb_insituall.
    QCheckBox* AllBox(QuentaPointKind kind) const;
    QCheckBox* FitAllBox() const { return cfitall_; }
    QLineEdit* ValueEdit(QuentaPointKind kind, int channel) const;
    QToolButton* StepButton(int i) const { return steps_.at(static_cast<std::size_t>(i)); }
    QScrollBar* InsituBar(int channel) const;
    QScrollBar* InsituAllBar() const { return sld_insituAll_; }
    QLabel* InsituLabel(int channel) const;
    QPushButton* StimulateButton() const { return btnStimulate_; }
    QPushButton* PlayUpButton() const { return btnPlayUp_; }
    QPushButton* PlayDownButton() const { return btnPlayDown_; }
    QPushButton* StopTonesButton() const { return btnstoptones_; }
    QScrollBar* NoiseReductionBar() const { return sldNR_; }
    QLabel* NoiseReductionLabel() const { return lbl_nr_; }
    QCheckBox* FeedbackBox() const { return cbfbc_; }
    QRadioButton* InputButton(int code) const;
    QTimer* Timer1() const { return timer1_; }
    bool TonesRunning() const { return running_; }
    // The side's ten in-situ values when the in-situ page was last entered.
    const std::array<float, 10>& SavedInsitu() const { return savedInsitu_; }

protected:
    void FormShow() override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    TFittingFrm& Window() const { return window_; }
    DeviceSession* Device() const;
    // Selects the screen's side through the main window (binaural handlers only).
    void SelectSide();
    void SessionChanged();
    bool Busy() const;
    void SetBusy(bool busy);
    // The live write: the active profile copied to the live profile (with a device), then the
    // side's mute state applied.
    void LiveWrite(bool profileOnlyWithDevice);
    // PredictFitting, then the prediction into the fields.
    void PredictTargets();
    // Runs a handler; an error it raises is shown as its text.
    template <class F>
    void Guarded(F&& f);
    void ShowError(const std::string& text);

private:
    void FormCreate();
    void BuildHead(QWidget* parent);
    QWidget* BuildInsitu();
    QWidget* BuildTargets();
    QWidget* BuildInputs();
    QWidget* BuildBeeps();
    void BuildCharts();
    void WireCharts();
    void FillAutofitItems();
    void EditColours(QuentaPointKind kind, int channel, bool ticked);
    void UpdateStepButtons();
    charts::Series& Line(QuentaPointKind kind) const;
    charts::Series& Dots(QuentaPointKind kind) const;
    void TakeOverFrom(TQuentaScreenBase& other);
    TQuentaScreenBase* OtherView() const;
    int FirstInsituChannel() const;
    void LoadInsitu(bool refresh);
    void LoadTargets();
    void ChartPressed(charts::Chart& chart, QPointF pixel);
    void PlayTones(QAbstractButton* sender);
    void EndTones(bool playButton);

    TFittingFrm& window_;
    const bool monaural_;
    ScaleFactors factors_{1.0, 1.0};
    bool resizing_ = false;
    bool editing_ = false;

    // Head row.
    QWidget* sPanel1_ = nullptr;
    QLabel* lbl_prod_ = nullptr;
    QLabel* lbl_sim_ = nullptr;
    QLabel* lbl_mem_ = nullptr;
    QLabel* lbl_autofitto_ = nullptr;
    QComboBox* lu_autofitto_ = nullptr;
    std::unique_ptr<dataset::Dataset> items_;
    std::vector<std::int32_t> itemCodes_;
    QToolButton* btn_undo_ = nullptr;
    QToolButton* btn_read_ = nullptr;
    QToolButton* btn_autofit_ = nullptr;
    QToolButton* btn_wizard_ = nullptr;
    QToolButton* btn_write_ = nullptr;
    QToolButton* btn_memmanage_ = nullptr;
    std::array<QRadioButton*, 4> rb_mem_{};
    QTabWidget* pg_ctrl_ = nullptr;
    QTabWidget* sPageControl1_ = nullptr; // monaural: the in-situ half

    // In-situ page.
    QWidget* tbcomfortsIS_ = nullptr;
    charts::Chart* chartIS_ = nullptr;
    QScrollBar* sld_insituAll_ = nullptr;
    std::array<QScrollBar*, 9> sld_is_{}; // [channel], 3-8
    std::array<QLabel*, 9> lbl_{};        // [channel], 3-8
    std::array<QCheckBox*, 9> cb_{};      // [channel], 3-8
    QCheckBox* cb_insituall_ = nullptr;
    QPushButton* btnStimulate_ = nullptr;
    QPushButton* btnPlayUp_ = nullptr;
    QPushButton* btnPlayDown_ = nullptr;
    QPushButton* btnstoptones_ = nullptr;

    // Targets page.
    QWidget* tb_fitting_ = nullptr;
    charts::Chart* chart_ = nullptr;
    std::array<std::array<QLineEdit*, 10>, 3> edits_{};    // [kind - 1][channel]
    std::array<std::array<QCheckBox*, 10>, 3> boxes_{};    // [kind - 1][channel]
    std::array<QCheckBox*, 3> allBoxes_{};                 // [kind - 1]
    std::array<std::array<std::int32_t, 10>, 3> fields_{}; // the record of cds_
    QCheckBox* cfitall_ = nullptr;
    std::array<QToolButton*, 9> steps_{}; // btn_1 - btn_8 at 1-8
    QCheckBox* cbFitRange_ = nullptr;
    QCheckBox* cbGain_ = nullptr;

    // Inputs page.
    QWidget* tb_inputs_ = nullptr;
    QScrollBar* sldNR_ = nullptr;
    QLabel* lbl_nr_ = nullptr;
    QCheckBox* cbfbc_ = nullptr;
    QCheckBox* cb_autosw_ = nullptr;
    QRadioButton* rb_omni_ = nullptr;
    QRadioButton* rb_dir_ = nullptr;
    QRadioButton* rb_tc_ = nullptr;
    QRadioButton* rb_adm_ = nullptr;
    QRadioButton* rb_mt_ = nullptr;
    QPushButton* btn_polar_ = nullptr;
    QWidget* pnl_mtm_ = nullptr;
    QWidget* tb_beeps_ = nullptr;

    QTimer* timer1_ = nullptr;
    // The Tag of the step button held, when it was pressed and the steps made since.
    int heldTag_ = 0;
    timing::TimePoint heldSince_{};
    int stepsDone_ = 0;

    std::array<std::string, 4> nrNames_;
    std::array<float, 10> savedInsitu_{};
    bool stopRequest_ = false;
    bool allBoxesSetting_ = false;
    int insituAllReference_ = 70;
    std::array<int, 9> startPositions_{};
    int startAllPosition_ = 0;
    bool running_ = false;
    // Busy for screens shown without device access.
    bool localBusy_ = false;
};

class TfQuenta : public TQuentaScreenBase {
    Q_OBJECT

public:
    TfQuenta(int side, TFittingFrm& window);
    // rb_mem i visible for i = 1-3 when the side's highest memory index is at least i.
    void ShowMemoryButtons() override;
};

class TfQuentaMon : public TQuentaScreenBase {
    Q_OBJECT

public:
    TfQuentaMon(int side, TFittingFrm& window);
};

TDeviceScreen* CreateQuentaScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateQuentaMonScreen(int side, TFittingFrm& window);

} // namespace corvane
