#include "talvor_screens.h"

#include "fittingfrm.h"

namespace corvane {

TKX2104Bin::TKX2104Bin(int side, TFittingFrm& window) : TCtrlGenBin(side, &window.Main(), &window) {
    setObjectName("KX2104Bin");
}

TKX2104Mon::TKX2104Mon(int side, TFittingFrm& window) : TCtrlGenMon(side, &window.Main(), &window) {
    setObjectName("KX2104Mon");
}

TKX2117Bin::TKX2117Bin(int side, TFittingFrm& window) : TCtrlGenBin(side, &window.Main(), &window) {
    setObjectName("KX2117Bin");
}

TKX2117Mon::TKX2117Mon(int side, TFittingFrm& window) : TCtrlGenMon(side, &window.Main(), &window) {
    setObjectName("KX2117Mon");
}

TDeviceScreen* CreateKX2104BinScreen(int side, TFittingFrm& window) {
    return new TKX2104Bin(side, window);
}

TDeviceScreen* CreateKX2104MonScreen(int side, TFittingFrm& window) {
    return new TKX2104Mon(side, window);
}

TDeviceScreen* CreateKX2117BinScreen(int side, TFittingFrm& window) {
    return new TKX2117Bin(side, window);
}

TDeviceScreen* CreateKX2117MonScreen(int side, TFittingFrm& window) {
    return new TKX2117Mon(side, window);
}

} // namespace corvane
