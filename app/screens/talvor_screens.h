// The fitting screens of the Talvor products: `TKX2104Bin` and `TKX2104Mon` (circuits 7 and 8),
// `TKX2117Bin` and `TKX2117Mon` (circuits 5 and 6).
#pragma once

#include "screens.h"

namespace corvane {

class TFittingFrm;

class TKX2104Bin : public TCtrlGenBin {
    Q_OBJECT

public:
    TKX2104Bin(int side, TFittingFrm& window);
};

class TKX2104Mon : public TCtrlGenMon {
    Q_OBJECT

public:
    TKX2104Mon(int side, TFittingFrm& window);
};

class TKX2117Bin : public TCtrlGenBin {
    Q_OBJECT

public:
    TKX2117Bin(int side, TFittingFrm& window);
};

class TKX2117Mon : public TCtrlGenMon {
    Q_OBJECT

public:
    TKX2117Mon(int side, TFittingFrm& window);
};

TDeviceScreen* CreateKX2104BinScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateKX2104MonScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateKX2117BinScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateKX2117MonScreen(int side, TFittingFrm& window);

} // namespace corvane
