// The fitting window's top panels: the side's product text, memory buttons A to D, the
// setting-set buttons "1" and "2", the undo, read, autofit, advisor, write and memory buttons,
// the "Autofit To:" lookup, and the response, input-output and audiogram charts.
//
// `TFTopBin` is a side's panel of the binaural view (its charts on pages); `TFitTopMono` the
// one panel of the monaural view (its charts side by side), set up again for the side shown.
// What the panels ask of the windows around them goes through TopPanelCalls. GUI thread only.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "charts.h"
#include "dataset/dataset.h"
#include "fitting_charts.h"
#include "fitting_session.h"
#include "state.h"
#include "utilities.h"

namespace corvane {

class DeviceSession;

// What a top panel calls on the fitting window and the main window; each may stay empty.
struct TopPanelCalls {
    // A click of the main window's side button of the side (toolbar button 2 + side).
    std::function<void(int side)> SelectSide;
    std::function<void()> SetSessionChanged;
    std::function<void()> UndoStep;    // TFittingFrm.UndoStep
    std::function<void()> AutofitSide; // TFittingFrm.AutofitSide
    std::function<void()> ShowAdvisor; // TFittingFrm.ShowAdvisor
    std::function<void(int side)> ShowMemoryManager;
    // The side's device screen of the panel's view reloads its controls.
    std::function<void(int side)> LoadControls;
    // The side's device screen follows a drag on the response chart.
    std::function<void(int side, int x, int y, int topRow, int bottomRow, ChartDragStart& start)>
        ChartNudge;
    // The fitting window's cursor timer (Timer7).
    std::function<void()> StartCursorTimer;
    std::function<void()> StopCursorTimer;
    // TMainFrm.ApplySideSkin.
    std::function<void(QWidget* panel, int side)> ApplySideSkin;
};

// Fills an "autofit to" lookup with the active items of that type in the current language, in
// their sort order, and their item codes; returns the item cursor behind the lookup (null
// without the data module's item table).
std::unique_ptr<dataset::Dataset> FillAutofitToLookup(QComboBox& lookup,
                                                      std::vector<std::int32_t>& itemCodes);

class TFitTopPanel : public QWidget {
    Q_OBJECT

public:
    ~TFitTopPanel() override;

    bool Binaural() const { return binaural_; }
    // The side the panel was last set up for (kNoSide before).
    int ShownSide() const { return side_; }
    void ShowSide(int side);
    // Memory buttons B, C, D visible when the side's highest memory index is 1, 2, 3 or more.
    void ShowMemoryButtons();
    // The three target curves from the side's gain targets.
    void DrawTargets();

    // Checks the button of a memory (0 to 3) without its click.
    void PressMemoryButton(int memory);
    int PressedMemory() const;
    // The input-output page is shown (TFTopBin); always false on TFitTopMono.
    bool ShowsInputOutputPage() const;
    // The panel's series as the fitting window registers them in a chart slot.
    ChartSlot Series() const;
    void SetCalls(TopPanelCalls calls) { calls_ = std::move(calls); }
    TopPanelCalls& Calls() { return calls_; }

    // Controls, by their form names.
    charts::Chart* RespChart() const { return respChart_; }
    charts::Chart* IoChart() const { return ioChart_; }
    charts::Chart* AudioChart() const { return audioChart_; }
    QTabWidget* Pages() const { return pages_; }
    QRadioButton* MemoryButton(int memory) const { return memoryButtons_.at(memory); }
    QToolButton* SetButton(int set) const { return set == 2 ? viewSet2_ : viewSet1_; }
    QToolButton* UndoButton() const { return undo_; }
    QToolButton* ReadButton() const { return read_; }
    QToolButton* AutofitButton() const { return autofit_; }
    QToolButton* AdvisorButton() const { return wizard_; }
    QToolButton* WriteButton() const { return write_; }
    QToolButton* MemoryManagerButton() const { return memManage_; }
    QComboBox* AutofitLookup() const { return lookup_; }
    QLabel* ProductLabel() const { return product_; }
    QLabel* SimulationLabel() const { return sim_; }
    QLabel* AutofitLabel() const { return autofitLabel_; }
    // The active "autofit to" items of the language, in their sort order (null when the
    // lookup is switched off).
    dataset::Dataset* AutofitItems() const { return items_.get(); }
    // Shows the item of that name in the lookup.
    void SetAutofitToKey(const std::string& name);
    // The "simulation" label (DeviceSession::ShowSimulationLabelHook).
    void ShowSimulationLabel(bool visible) { sim_->setVisible(visible); }
    ChartDragStart& DragStart() { return drag_; }
    ScaleFactors StoredScale() const { return scale_; }

    // Event handlers, as the controls run them.
    void rb_memClick(int memory);
    void btn_viewsetClick(int set);
    void btn_undoClick();
    void btn_readClick();
    void btn_autofitClick();
    void btn_wizardClick();
    void btn_writeClick();
    void btn_memmanageClick();
    // The lookup was closed on the item at index.
    void lu_autofittoCloseUp(int index);
    void pg_ctrlChange();
    void RespChartMouseDown(int x, int y);
    void RespChartMouseMove(int x, int y, bool leftButton);
    void RespChartMouseUp();
    // The panel follows the main window's new scale factors.
    void FormResize(ScaleFactors now);

protected:
    TFitTopPanel(bool binaural, QWidget* parent, FittingSession* session, TopPanelCalls calls);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildCharts();
    void FillAutofitItems();
    void SelectOwnSide();
    DeviceSession* Device() const;
    int View() const;

    bool binaural_;
    FittingSession* session_;
    TopPanelCalls calls_;
    int side_ = kNoSide;
    ChartDragStart drag_;
    ScaleFactors scale_{};

    QFrame* sPanel1_ = nullptr;
    QToolButton* viewSet1_ = nullptr;
    QToolButton* viewSet2_ = nullptr;
    QLabel* sLabel_ = nullptr;
    QLabel* product_ = nullptr;
    QToolButton* undo_ = nullptr;
    QToolButton* read_ = nullptr;
    QToolButton* autofit_ = nullptr;
    QToolButton* wizard_ = nullptr;
    QToolButton* write_ = nullptr;
    QToolButton* memManage_ = nullptr;
    QLabel* autofitLabel_ = nullptr;
    QComboBox* lookup_ = nullptr;
    QLabel* sim_ = nullptr;
    QTabWidget* pages_ = nullptr;
    charts::Chart* respChart_ = nullptr;
    charts::Chart* ioChart_ = nullptr;
    charts::Chart* audioChart_ = nullptr;
    std::array<QRadioButton*, kMemories> memoryButtons_{};
    std::unique_ptr<dataset::Dataset> items_;
    std::vector<std::int32_t> itemCodes_;
};

// A side's panel of the binaural view.
class TFTopBin : public TFitTopPanel {
    Q_OBJECT

public:
    TFTopBin(int side, QWidget* parent, FittingSession* session = nullptr,
             TopPanelCalls calls = {});
};

// The panel of the monaural view.
class TFitTopMono : public TFitTopPanel {
    Q_OBJECT

public:
    explicit TFitTopMono(QWidget* parent, FittingSession* session = nullptr,
                         TopPanelCalls calls = {});
};

// The earlier name of the binaural panel.
using TFitTopBin = TFTopBin;

// Creates the side's binaural panel into the reference when it is empty, then sets it up for
// the side.
void CreateTopBinPanel(int side, QPointer<TFTopBin>& reference, QWidget* parent,
                       FittingSession* session, TopPanelCalls calls);
// Creates the monaural panel into the reference when it is empty.
void CreateTopMonoPanel(QPointer<TFitTopMono>& reference, QWidget* parent, FittingSession* session,
                        TopPanelCalls calls);
void DrawTopBinTargets(TFTopBin& panel);

} // namespace corvane
