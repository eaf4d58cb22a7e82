// The fitting window's top panels: the monaural panel, one for the page, and each side's
// binaural panel with its memory buttons A to D.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <array>

#include "state.h"

namespace corvane {

// The monaural top panel: one for the page, set up for the side shown.
class TFitTopMono : public QWidget {
    Q_OBJECT

public:
    explicit TFitTopMono(QWidget* parent);
    void ShowSide(int side);
    void DrawTargets();
    int ShownSide() const { return side_; }

private:
    int side_ = kNoSide;
};

// A side's binaural top panel with its memory buttons A to D.
class TFitTopBin : public QWidget {
    Q_OBJECT

public:
    TFitTopBin(int side, QWidget* parent);
    // Presses the button of a memory (0 to 3).
    void PressMemoryButton(int memory);
    int PressedMemory() const;

private:
    std::array<QPushButton*, kMemories> memoryButtons_{};
};

void DrawTopBinTargets(TFitTopBin& panel);

} // namespace corvane
