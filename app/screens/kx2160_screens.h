// The fitting screens of the Orsena products (circuits 1 and 2): the binaural `TKX2160Bin` and
// the monaural `TKX2160Mon`.
#pragma once

#include "screens.h"

namespace corvane {

class TFittingFrm;

class TKX2160Bin : public TCtrlGenBin {
    Q_OBJECT

public:
    TKX2160Bin(int side, TFittingFrm& window);
};

class TKX2160Mon : public TCtrlGenMon {
    Q_OBJECT

public:
    TKX2160Mon(int side, TFittingFrm& window);
};

TDeviceScreen* CreateKX2160BinScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateKX2160MonScreen(int side, TFittingFrm& window);

} // namespace corvane
