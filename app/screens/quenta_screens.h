// The screens of a Pelagon side (circuit 99): `TfQuenta` in the binaural view and `TfQuentaMon`
// in the monaural view. The in-situ page's handlers and the stimulus tones are in
// quenta_insitu.cpp.
#pragma once

#include "quenta_support.h"
#include "screens.h"

namespace corvane {

class TFittingFrm;

class TfQuenta : public TDeviceScreen, public QuentaScreen {
    Q_OBJECT

public:
    TfQuenta(int side, TFittingFrm& window);

    // QuentaScreen.
    void InitSide(int side) override;
    void LoadValues(int page) override;
    void Autofit() override;
    void ShowMemoryButtons() override;
    int ShownPage() const override;
    bool Visible() const override { return isVisible(); }
    QComboBox* AutofitToLookup() const override;
    dataset::Dataset* AutofitToItems() const override;
    // QuentaTargetScreen.
    void Edit() override;
    std::int32_t Field(QuentaPointKind kind, int channel) const override;
    void SetField(QuentaPointKind kind, int channel, std::int32_t value) override;
    bool Ticked(QuentaPointKind kind, int channel) const override;
    void SetTicked(QuentaPointKind kind, int channel, bool ticked) override;

    void LoadControls() override;

private:
    PlainQuentaTargets targets_;
};

class TfQuentaMon : public TDeviceScreen, public QuentaScreen {
    Q_OBJECT

public:
    TfQuentaMon(int side, TFittingFrm& window);

    void InitSide(int side) override;
    void LoadValues(int page) override;
    void Autofit() override;
    int ShownPage() const override;
    bool Visible() const override { return isVisible(); }
    QComboBox* AutofitToLookup() const override;
    dataset::Dataset* AutofitToItems() const override;
    void Edit() override;
    std::int32_t Field(QuentaPointKind kind, int channel) const override;
    void SetField(QuentaPointKind kind, int channel, std::int32_t value) override;
    bool Ticked(QuentaPointKind kind, int channel) const override;
    void SetTicked(QuentaPointKind kind, int channel, bool ticked) override;

    void LoadControls() override;

private:
    PlainQuentaTargets targets_;
};

TDeviceScreen* CreateQuentaScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateQuentaMonScreen(int side, TFittingFrm& window);

} // namespace corvane
