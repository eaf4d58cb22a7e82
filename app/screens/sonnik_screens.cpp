#include "sonnik_screens.h"

#include "fittingfrm.h"

namespace corvane {

TQelSonnikBin::TQelSonnikBin(int side, TFittingFrm& window)
    : TCtrlGenBin(side, &window.Main(), &window) {
    setObjectName("QelSonnikBin");
}

TQelSonnikMon::TQelSonnikMon(int side, TFittingFrm& window)
    : TCtrlGenMon(side, &window.Main(), &window) {
    setObjectName("QelSonnikMon");
}

TDeviceScreen* CreateQelSonnikBinScreen(int side, TFittingFrm& window) {
    return new TQelSonnikBin(side, window);
}

TDeviceScreen* CreateQelSonnikMonScreen(int side, TFittingFrm& window) {
    return new TQelSonnikMon(side, window);
}

} // namespace corvane
