#include "fit_top_panels.h"

#include <QHBoxLayout>

namespace corvane {

TFitTopMono::TFitTopMono(QWidget* parent) : QWidget(parent) {
    setObjectName("TopMonoPanel");
    hide();
}

void TFitTopMono::ShowSide(int side) {
    side_ = static_cast<int>(side);
}

void TFitTopMono::DrawTargets() {
    update();
}

TFitTopBin::TFitTopBin(int side, QWidget* parent) : QWidget(parent) {
    setObjectName(side == kSideRight ? "TopBinR" : "TopBinL");
    auto* row = new QHBoxLayout(this);
    static const char* const names[] = {"A", "B", "C", "D"};
    for (int m = 0; m < kMemories; ++m) {
        auto* b = new QPushButton(names[m], this);
        b->setObjectName(QString("btn_mem") + names[m]);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        row->addWidget(b);
        memoryButtons_[m] = b;
    }
}

void TFitTopBin::PressMemoryButton(int memory) {
    if (memory >= 0 && memory < kMemories)
        memoryButtons_[memory]->setChecked(true);
}

int TFitTopBin::PressedMemory() const {
    for (int m = 0; m < kMemories; ++m)
        if (memoryButtons_[m]->isChecked())
            return m;
    return -1;
}

void DrawTopBinTargets(TFitTopBin& panel) {
    panel.update();
}

} // namespace corvane
