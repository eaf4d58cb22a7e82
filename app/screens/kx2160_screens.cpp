#include "kx2160_screens.h"

#include "fittingfrm.h"

namespace corvane {

TKX2160Bin::TKX2160Bin(int side, TFittingFrm& window) : TCtrlGenBin(side, &window.Main(), &window) {
    setObjectName("KX2160Bin");
}

TKX2160Mon::TKX2160Mon(int side, TFittingFrm& window) : TCtrlGenMon(side, &window.Main(), &window) {
    setObjectName("KX2160Mon");
}

TDeviceScreen* CreateKX2160BinScreen(int side, TFittingFrm& window) {
    return new TKX2160Bin(side, window);
}

TDeviceScreen* CreateKX2160MonScreen(int side, TFittingFrm& window) {
    return new TKX2160Mon(side, window);
}

} // namespace corvane
