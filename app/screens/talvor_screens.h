// The fitting screens of the Talvor products: `TKX2104Bin` and `TKX2104Mon` (circuits 7 and 8),
// `TKX2117Bin` and `TKX2117Mon` (circuits 5 and 6).
//
// Each screen shows the side's product as sliders (scroll bars and track bars), one tick box
// and two radio buttons. A slider's Tag picks, through the family's ControlParamMap, the index
// of the product parameter it edits; moving it sets the parameter, lets the product recompute
// its graphs and redraws the side's charts; releasing it writes the side's active memory live
// (without an instrument the product is read back into the parameter array). The tick box and
// the radio buttons write at once. A write the instrument refuses is reported with the coded
// device message and the screen returns to what the instrument holds.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "screens.h"

class QAbstractSlider;
class QCheckBox;
class QLabel;
class QRadioButton;
class QScrollBar;
class QSlider;
struct IParameter;
struct IProduct2;

namespace corvane {

class TFittingFrm;
class DeviceSession;

inline constexpr int kTalvorTags = 97;     // tags 0..96 may hold a slider
inline constexpr int kTalvorTextRows = 96; // value texts of tags 0..95

// What tells the members of the family apart.
struct TalvorFamily {
    const char* name;
    // Tag -> index in the product's IntParameters.
    std::array<std::uint16_t, kTalvorTags> ControlParamMap;
    int HighCutOrderIndex;
    int FEModeIndex;
    // The binaural pages that "expand controls" shows and hides.
    std::vector<int> ExpandedPages;
    // The KX2104 has the equaliser pages, the KX2117 the dynamics pages.
    bool Equaliser;
};

const TalvorFamily& KX2104Family();
const TalvorFamily& KX2117Family();

// A slider of an inverted tag shows the largest value at its top: below 2, or 24 to 65.
bool TalvorInvertedTag(int tag);

// The state and handlers one Talvor screen shares with its family, on either view.
class TalvorControls : public QObject {
public:
    TalvorControls(TDeviceScreen& screen, TFittingFrm& window, const TalvorFamily& family,
                   bool monaural);

    // The designed controls: the pages go into `pages`.
    void BuildBinaural(QTabWidget* pages);
    void BuildMonaural(QWidget* screen);

    void FormCreate();
    void FormShow();
    // Throws what a failing product call raises.
    void LoadControls();
    // LoadControls with a failure reported.
    void Reload();
    void ChartNudge(int x, int& lastX);
    void ApplyExpandedPages(bool expanded);

    // The design's handlers.
    void SliderChange(QAbstractSlider* sender);
    void SliderMouseUp();
    void cbctrl_Click(QCheckBox* sender);
    void rb_inputClick(QRadioButton* sender);
    void pg_ctrlMouseDown();
    void pg_ctrlMouseMove();

    const TalvorFamily& Family() const { return family_; }
    bool Prepared() const { return prepared_; }
    QAbstractSlider* Slider(int tag) const;
    QLabel* ValueLabel(int tag) const;
    const std::vector<std::string>& ValueTexts(int tag) const;
    QCheckBox* HighCutOrderBox() const { return hc2ndord_; }
    QRadioButton* OmniButton() const { return rb_omni_; }
    QRadioButton* TelecoilButton() const { return rb_tc_; }
    QTabWidget* PageControl() const { return pg_ctrl_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DeviceSession* Device() const;
    IProduct2* Product() const;
    int Side() const { return screen_.Side(); }
    int View() const { return monaural_ ? 1 : 0; }
    void SelectSide();
    void Draw();
    void BindControls(QWidget* parent);
    void BuildSliderTexts(int tag, int min, int max, IParameter* parameter);
    // Sets the slider to the value and its label to the text of its position.
    void ShowValue(int tag, QAbstractSlider* slider, long value);
    // Writes the side's active memory; false when the instrument refused it (then the screen
    // shows what the instrument holds).
    bool WriteLive();
    // The product back at the memory's values in the parameter array, the controls with it.
    void ShowHeld();
    // A failing product call in a handler: reported, then the held values shown.
    void Report(const std::exception& e);

    // Widget makers of the design.
    QScrollBar* Scroll(const char* name, int tag, Qt::Orientation orientation);
    QSlider* Track(const char* name, int tag, Qt::Orientation orientation);
    QWidget* FirstPage();
    QWidget* IoPage();
    QWidget* EqualiserFilters(int first, int last);
    QWidget* DynamicsPage();
    QWidget* BeepsPage();
    void WireSlider(QAbstractSlider* slider);

    TDeviceScreen& screen_;
    TFittingFrm& window_;
    const TalvorFamily& family_;
    const bool monaural_;
    bool prepared_ = false;

    std::array<QLabel*, kTalvorTags> valueLabels_{};
    std::array<QScrollBar*, kTalvorTags> scrollSliders_{};
    std::array<QSlider*, kTalvorTags> trackSliders_{};
    std::array<std::vector<std::string>, kTalvorTextRows> valueTexts_{};

    QTabWidget* pg_ctrl_ = nullptr;
    QTabWidget* pg_eq_ = nullptr;
    QTabWidget* pg_dyn_ = nullptr;
    QWidget* tb_0_ = nullptr;
    QWidget* tb_20_ = nullptr;
    QCheckBox* hc2ndord_ = nullptr;
    QRadioButton* rb_omni_ = nullptr;
    QRadioButton* rb_tc_ = nullptr;
};

// The binaural and monaural bases of the family.
class TTalvorBin : public TCtrlGenBin {
    Q_OBJECT

public:
    TTalvorBin(int side, TFittingFrm& window, const TalvorFamily& family);
    TalvorControls& Controls() { return controls_; }

    void ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY) override;
    void LoadControls() override;
    void ApplyExpandedPages(bool expanded) override;

protected:
    void FormShow() override;

private:
    TalvorControls controls_;
};

class TTalvorMon : public TCtrlGenMon {
    Q_OBJECT

public:
    TTalvorMon(int side, TFittingFrm& window, const TalvorFamily& family);
    TalvorControls& Controls() { return controls_; }

    void ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY) override;
    void LoadControls() override;

protected:
    void FormShow() override;

private:
    TalvorControls controls_;
};

class TKX2104Bin : public TTalvorBin {
    Q_OBJECT

public:
    TKX2104Bin(int side, TFittingFrm& window);
};

class TKX2104Mon : public TTalvorMon {
    Q_OBJECT

public:
    TKX2104Mon(int side, TFittingFrm& window);
};

class TKX2117Bin : public TTalvorBin {
    Q_OBJECT

public:
    TKX2117Bin(int side, TFittingFrm& window);
};

class TKX2117Mon : public TTalvorMon {
    Q_OBJECT

public:
    TKX2117Mon(int side, TFittingFrm& window);
};

// The creators: ScreenLoading set, the screen made (child of the window, hidden) for the side,
// CurrentSide the side.
TDeviceScreen* CreateKX2104BinScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateKX2104MonScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateKX2117BinScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateKX2117MonScreen(int side, TFittingFrm& window);

} // namespace corvane
