// The fitting screens of the Qel instruments (circuit 4): the binaural `TQelSonnikBin` and the
// monaural `TQelSonnikMon`.
#pragma once

#include "screens.h"

namespace corvane {

class TFittingFrm;

class TQelSonnikBin : public TCtrlGenBin {
    Q_OBJECT

public:
    TQelSonnikBin(int side, TFittingFrm& window);
};

class TQelSonnikMon : public TCtrlGenMon {
    Q_OBJECT

public:
    TQelSonnikMon(int side, TFittingFrm& window);
};

TDeviceScreen* CreateQelSonnikBinScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateQelSonnikMonScreen(int side, TFittingFrm& window);

} // namespace corvane
