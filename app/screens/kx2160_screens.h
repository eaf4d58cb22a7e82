// The fitting screens of the Orsena products (circuits 1 and 2): the binaural `TKX2160Bin` and
// the monaural `TKX2160Mon`.
//
// Each slider edits the product parameter that its Tag names through `ControlParamMap`; its
// range and value texts come from the parameter at the first show. A change sets the product
// parameter and redraws the side's charts; the release writes the side's active memory live
// and reads the product back into the parameter array. A value the library refuses, or a write
// the instrument does not take, is shown with the device message and the screen goes back to
// what the instrument holds.
//
// On a session without device access the controls are built and every device step is left
// out. GUI thread only.
#pragma once

#include <QAbstractSlider>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/unknown.h"
#include "screens.h"
#include "state.h"

struct IParameter;

namespace corvane {

class DeviceSession;
class TFittingFrm;

constexpr int kKx2160Tags = 97;
constexpr int kKx2160ExtSlots = 15;
constexpr int kKx2160Bands = 12;

// The product parameter index of each Tag (0-96).
extern const std::array<std::uint16_t, kKx2160Tags> kKx2160ControlParamMap;
// Tags whose slider position runs opposite to the value (largest value at the top).
bool Kx2160InvertedTag(int tag);

// The Beta parameter's index the polar-plot button hands to the directional-microphone dialog.
int& BetaParamIndex();

// What both KX2160 screens share: the controls, their tables and handlers.
class Kx2160Controls : public QObject {
    Q_OBJECT

public:
    Kx2160Controls(TDeviceScreen& screen, TFittingFrm& window, bool monaural);

    // Builds the pages into pg_ctrl (binaural: the base's page control).
    void Build(QTabWidget* pg_ctrl);
    void FormShow();
    // Raises what a failing product call raises.
    void LoadControls();
    // LoadControls for the fitting window's calls: a failing product call shows its text.
    void Reload();
    void ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY);
    void ApplyExpandedPages(bool expanded);

    // Controls by Tag (null where none is bound).
    QAbstractSlider* Slider(int tag) const;
    QAbstractSlider* ExtSlider(int n) const;
    QLabel* ValueLabel(int tag) const;
    QLabel* ExtValueLabel(int n) const;
    QCheckBox* BandBox(int band) const { return bandBoxes_.at(static_cast<std::size_t>(band)); }
    QRadioButton* ChannelButton(int k) const { return channels_.at(static_cast<std::size_t>(k)); }
    QAbstractSlider* AllBands() const { return sb_all_; }
    int ViewedChannel() const { return viewedChannel_; }
    int LastAllBands() const { return lastAll_; }
    const std::vector<std::string>& ValueTexts(int tag) const;
    QTabWidget* PageControl() const { return pg_ctrl_; }

    // The slider's release (its mouse-up): the active memory written live.
    void sliderMouseUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ProgramState& State() const;
    DeviceSession* Device() const;
    int Side() const { return screen_.Side(); }
    int ActiveMemory() const;
    // Parameter `index` of the KX2160's rows in the side's product (null without a product, or
    // when the product lacks that row).
    ComPtr<IParameter> IntParameter(int index) const;
    // The number of the product's internal parameters (the KX2160's without a product).
    long ParameterCount() const;
    ComPtr<IParameter> ExtParameter(int n) const;
    void SelectSide();
    void SetSessionChanged();
    void DrawCharts();
    // Sets the product parameter; on a refusal the device message, the screen reloaded and false.
    bool PutValue(IParameter* p, long value);
    long ValueOf(IParameter* p) const;
    bool Inverted(int tag) const { return Kx2160InvertedTag(tag); }

    void Bind(QWidget* parent);
    void BindSlider(QAbstractSlider* slider, int tag);
    void SliderChange(QAbstractSlider* slider);
    void extSliderChange(QAbstractSlider* slider);
    void sb_allChange();
    void cb_allClick();
    void cbClick();
    void cbctrl_Click(QCheckBox* box);
    void rb_inputClick(QRadioButton* button);
    void rb_chClick(QRadioButton* button);
    void rb_allchClick(bool byUser);
    void btn_polarClick();
    // The write after an edit: the instrument holds it and the array with it, or, when the
    // write fails, the product and the screen go back to what the instrument holds.
    void WriteLive();
    int BandMean(bool tickedOnly) const;

    // Page builders.
    QWidget* InitialFitPage();
    QWidget* EqPage();
    QWidget* IoPage(int kind);
    QWidget* FilterPage(int first, int last);
    QWidget* ChannelPage();
    QWidget* AgcoPage();
    QWidget* MemoryTonesPage();
    QWidget* BatteryPage();
    QWidget* DelayPage();
    QAbstractSlider* MakeSlider(const char* name, int tag, Qt::Orientation o, bool track);
    QLabel* MakeValueLabel(const QString& name);
    QLabel* Caption(int code, QWidget* parent = nullptr);

    TDeviceScreen& screen_;
    TFittingFrm& window_;
    bool monaural_;
    bool initialised_ = false;
    int lastAll_ = 0;
    int viewedChannel_ = 0;

    std::array<QLabel*, kKx2160Tags> valueLabels_{};
    std::array<QLabel*, kKx2160ExtSlots> extLabels_{};
    std::array<QAbstractSlider*, kKx2160Tags> scrollBars_{};
    std::array<QAbstractSlider*, kKx2160ExtSlots> extScrollBars_{};
    std::array<QAbstractSlider*, kKx2160Tags> trackBars_{};
    std::array<QAbstractSlider*, kKx2160ExtSlots> extTrackBars_{};
    std::vector<std::vector<std::string>> valueTexts_;
    std::vector<std::vector<std::string>> extValueTexts_;
    std::array<QCheckBox*, kKx2160Bands> bandBoxes_{};
    std::array<QRadioButton*, 5> channels_{};
    std::vector<QAbstractSlider*> allSliders_;

    QTabWidget* pg_ctrl_ = nullptr;
    QTabWidget* pg_io_ = nullptr;
    QTabWidget* pg_eq_ = nullptr;
    QTabWidget* pg_dyn_ = nullptr;
    QTabWidget* pg_tones_ = nullptr;
    QTabWidget* pg_basic_ = nullptr;
    QWidget* tb_0_ = nullptr;
    QWidget* tb_gaincr_ = nullptr;
    QWidget* tb_10x_ = nullptr;
    QWidget* tb_20_ = nullptr;
    QWidget* tb_30_ = nullptr;
    QWidget* tb_40_ = nullptr;
    QWidget* tb_50_ = nullptr;
    QAbstractSlider* sb_all_ = nullptr;
    QCheckBox* cb_all_ = nullptr;
    QCheckBox* lc2ndord_ = nullptr;
    QCheckBox* hc2ndord_ = nullptr;
    QCheckBox* cb_fbc_ = nullptr;
    QCheckBox* agcomode_ = nullptr;
    QRadioButton* rb_omni_ = nullptr;
    QRadioButton* rb_dir_ = nullptr;
    QRadioButton* rb_tc_ = nullptr;
    QRadioButton* rb_mt_ = nullptr;
    QRadioButton* rb_rear_ = nullptr;
    QRadioButton* rb_adm_ = nullptr;
    QPushButton* btn_polar_ = nullptr;
    QAbstractSlider* sl_mtm_ = nullptr;
    QLabel* lbl_mtm_ = nullptr;
    QLabel* lbl95_ = nullptr;
};

class TKX2160Bin : public TCtrlGenBin {
    Q_OBJECT

public:
    TKX2160Bin(int side, TFittingFrm& window);

    void ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY) override;
    void LoadControls() override;
    void ApplyExpandedPages(bool expanded) override;
    Kx2160Controls& Controls() const { return *controls_; }

protected:
    void FormShow() override;

private:
    Kx2160Controls* controls_;
};

class TKX2160Mon : public TCtrlGenMon {
    Q_OBJECT

public:
    TKX2160Mon(int side, TFittingFrm& window);

    void ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY) override;
    void LoadControls() override;
    Kx2160Controls& Controls() const { return *controls_; }

protected:
    void FormShow() override;

private:
    Kx2160Controls* controls_;
};

TDeviceScreen* CreateKX2160BinScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateKX2160MonScreen(int side, TFittingFrm& window);

} // namespace corvane
