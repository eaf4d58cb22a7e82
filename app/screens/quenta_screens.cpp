#include "quenta_screens.h"

#include "fittingfrm.h"

namespace corvane {

TfQuenta::TfQuenta(int side, TFittingFrm& window) : TDeviceScreen(side, &window.Main(), &window) {
    setObjectName("fQuenta");
}

void TfQuenta::InitSide(int side) {
    SetSide(side);
}

void TfQuenta::LoadValues(int) {
    ScreensUpdatingScope updating;
}

void TfQuenta::Autofit() {}

int TfQuenta::ShownPage() const {
    return 0;
}

QComboBox* TfQuenta::AutofitToLookup() const {
    return nullptr;
}

dataset::Dataset* TfQuenta::AutofitToItems() const {
    return nullptr;
}

void TfQuenta::Edit() {
    targets_.Edit();
}

std::int32_t TfQuenta::Field(QuentaPointKind kind, int channel) const {
    return targets_.Field(kind, channel);
}

void TfQuenta::SetField(QuentaPointKind kind, int channel, std::int32_t value) {
    targets_.SetField(kind, channel, value);
}

bool TfQuenta::Ticked(QuentaPointKind kind, int channel) const {
    return targets_.Ticked(kind, channel);
}

void TfQuenta::SetTicked(QuentaPointKind kind, int channel, bool ticked) {
    targets_.SetTicked(kind, channel, ticked);
}

void TfQuenta::LoadControls() {
    LoadValues(0);
    LoadValues(1);
}

TfQuentaMon::TfQuentaMon(int side, TFittingFrm& window)
    : TDeviceScreen(side, &window.Main(), &window) {
    setObjectName("fQuentaMon");
}

void TfQuentaMon::InitSide(int side) {
    SetSide(side);
}

void TfQuentaMon::LoadValues(int) {
    ScreensUpdatingScope updating;
}

void TfQuentaMon::Autofit() {}

int TfQuentaMon::ShownPage() const {
    return 0;
}

QComboBox* TfQuentaMon::AutofitToLookup() const {
    return nullptr;
}

dataset::Dataset* TfQuentaMon::AutofitToItems() const {
    return nullptr;
}

void TfQuentaMon::Edit() {
    targets_.Edit();
}

std::int32_t TfQuentaMon::Field(QuentaPointKind kind, int channel) const {
    return targets_.Field(kind, channel);
}

void TfQuentaMon::SetField(QuentaPointKind kind, int channel, std::int32_t value) {
    targets_.SetField(kind, channel, value);
}

bool TfQuentaMon::Ticked(QuentaPointKind kind, int channel) const {
    return targets_.Ticked(kind, channel);
}

void TfQuentaMon::SetTicked(QuentaPointKind kind, int channel, bool ticked) {
    targets_.SetTicked(kind, channel, ticked);
}

void TfQuentaMon::LoadControls() {
    LoadValues(0);
    LoadValues(1);
}

void TfQuenta::ShowMemoryButtons() {}

TDeviceScreen* CreateQuentaScreen(int side, TFittingFrm& window) {
    auto* screen = new TfQuenta(side, window);
    screen->InitSide(side);
    return screen;
}

TDeviceScreen* CreateQuentaMonScreen(int side, TFittingFrm& window) {
    auto* screen = new TfQuentaMon(side, window);
    screen->InitSide(side);
    return screen;
}

} // namespace corvane
