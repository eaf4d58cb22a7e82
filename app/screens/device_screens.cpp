/*
 * Fills the fitting window's registry of screen creators: a circuit number with false gets the Bin
 * creator of its family and with true the Mon creator, so circuits 1 and 2 share one KX2160 pair.
 */
#include "device_screens.h"

#include "fittingfrm.h"
#include "kx2160_screens.h"
#include "quenta_screens.h"
#include "session_state.h"
#include "sonnik_screens.h"
#include "talvor_screens.h"

namespace corvane {

void RegisterDeviceScreens() {
    for (int circuit : {1, 2}) {
        RegisterScreenCreator(circuit, false, CreateKX2160BinScreen);
        RegisterScreenCreator(circuit, true, CreateKX2160MonScreen);
    }
    for (int circuit : {5, 6}) {
        RegisterScreenCreator(circuit, false, CreateKX2117BinScreen);
        RegisterScreenCreator(circuit, true, CreateKX2117MonScreen);
    }
    for (int circuit : {7, 8}) {
        RegisterScreenCreator(circuit, false, CreateKX2104BinScreen);
        RegisterScreenCreator(circuit, true, CreateKX2104MonScreen);
    }
    // These two families are registered under one circuit each, so they need no loop.
    RegisterScreenCreator(kSonnikCircuit, false, CreateQelSonnikBinScreen);
    RegisterScreenCreator(kSonnikCircuit, true, CreateQelSonnikMonScreen);
    RegisterScreenCreator(kSdkCircuit, false, CreateQuentaScreen);
    RegisterScreenCreator(kSdkCircuit, true, CreateQuentaMonScreen);
}

} // namespace corvane
