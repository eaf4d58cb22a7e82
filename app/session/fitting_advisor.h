// The fitting advisor: the patient's complaints as a problem tree from the reference tables;
// applying one shifts the current side's targets from the response now shown and refits the
// side (a Quenta side: shifts its fitting prediction and applies it), and selects the problem's
// parameter deltas for the autofit. It undoes its own steps and cancels back to where it opened.
//
// Modal, frees itself when closed. GUI thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "gain_targets.h"
#include "session_record.h"
#include "state.h"

class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvane {

class DeviceSession;

// What the advisor needs of the fitting window; each may stay empty.
struct AdvisorCalls {
    // The window's autofit of CurrentSide, in its advisor mode (Tfitwiz::Current() is set).
    std::function<void()> AutofitSide;
    std::function<void()> UndoStep;
    std::function<void()> UpdateUndoButtons;
    // The side's visible binaural device screen, else its monaural one, reloads its controls.
    std::function<void(int side)> ReloadScreenControls;
    // The side's visible Quenta screen shows its targets page again.
    std::function<void(int side)> ReloadQuentaTargets;
    // The points (octave position, dB) of response series row (0-2: 40, 65, 90 dB input) of
    // the side's chart slot in the view shown; empty when no curve is drawn.
    std::function<std::vector<std::pair<double, double>>(int side, int row)> ResponseSeries;
    std::function<void(QWidget* dialog, int side)> ApplySideSkin;
};

// One leaf of the problem tree; -1 where the leaf has no problem or no detail.
struct TAdvisorNodeData {
    std::int32_t Category = 0;
    std::int32_t Item = -1;
    std::int32_t Detail = -1;
    bool operator==(const TAdvisorNodeData&) const = default;
};

// The grid points the starting targets are read at, in Hz: the audiometric grid, or the Qel
// library's own frequencies for circuit 4.
std::array<double, kTargetPoints> AdvisorGridHz(int circuit);

// The y of the series point at x within the tolerance; nothing when there is none.
std::optional<double> PointAt(const std::vector<std::pair<double, double>>& series, double x);

class Tfitwiz : public QDialog {
    Q_OBJECT

public:
    Tfitwiz(DeviceSession& session, AdvisorCalls calls, QWidget* parent = nullptr,
            ProgramState& state = Program());
    ~Tfitwiz() override;

    // The advisor that is open, nullptr when none.
    static Tfitwiz* Current();

    void FormShow();
    void btn_applyClick();
    void btn_undoClick();
    void btn_cancelClick();
    void btn_expandClick();
    void btn_collapseClick();
    void tv_Click();

    // The data of a tree node; nothing for a node that carries none.
    static std::optional<TAdvisorNodeData> NodeData(const QTreeWidgetItem* node);
    QTreeWidget* Tree() const { return tv_; }
    QToolButton* ApplyButton() const { return btn_apply; }
    QToolButton* UndoButton() const { return btn_undo; }
    QToolButton* CancelButton() const { return btn_cancel; }
    QPushButton* CloseButton() const { return btn_close; }
    QLabel* TopLabel() const { return lbl_top; }

    // The escape key and the title bar's close: a close like the close button, which keeps
    // the changes; only the cancel button undoes them and ends rejected.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Apply enabled exactly when the selected node carries data.
    void ApplyBySelection();
    void ApplyNode(const TAdvisorNodeData& node);

    DeviceSession& session_;
    AdvisorCalls calls_;
    ProgramState& state_;
    int side_;
    std::array<std::uint8_t, kSides> startSet_{};
    std::array<std::int16_t, kSides> startUndo_{};
    std::array<std::array<MemoryParameters, kMemories>, kSides> startCopy_{};
    bool shown_ = false;

    QLabel* lbl_top = nullptr;
    QToolButton* btn_expand = nullptr;
    QToolButton* btn_collapse = nullptr;
    QToolButton* btn_apply = nullptr;
    QToolButton* btn_undo = nullptr;
    QToolButton* btn_cancel = nullptr;
    QPushButton* btn_close = nullptr;
    QTreeWidget* tv_ = nullptr;
};

} // namespace corvane
