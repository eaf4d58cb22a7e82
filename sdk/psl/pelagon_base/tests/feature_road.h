// The road of the feature module and PSL libraries' tests: PslRoad with the seven feature
// module libraries and their PSL libraries registered, on a chip whose firmware has the seven
// feature modules (the feedback canceller at update 2).
#pragma once

#include <string>

#include "modules/adm/adm_module.h"
#include "modules/afs/afs_module.h"
#include "modules/fbc/fbc_module.h"
#include "modules/fdm/fdm_module.h"
#include "modules/inr/inr_module.h"
#include "modules/mm/mm_module.h"
#include "modules/oc/oc_module.h"
#include "pelagon/feature_firmware.h"
#include "psl/adm/adm_psl.h"
#include "psl/afs/afs_psl.h"
#include "psl/fbc/fbc_psl.h"
#include "psl/fdm/fdm_psl.h"
#include "psl/inr/inr_psl.h"
#include "psl/mm/mm_psl.h"
#include "psl/oc/oc_psl.h"
#include "psl/pelagon_base/tests/pelagon_road.h"

namespace pslroad {

inline const char* const kFeatureLibraries[] = {
    "MarlixADMModule",
    "MarlixFDMModule",
    "MarlixMMModule",
    "MarlixOCModule",
    "MarlixINRModule",
    "MarlixAFSModule",
    "MarlixFBCModule",
    "MarlixPelagonAdmModulePsl",
    "MarlixPelagonFdmModulePsl",
    "MarlixPelagonMmModulePsl",
    "MarlixPelagonOcModulePsl",
    "MarlixPelagonInrModulePsl",
    "MarlixPelagonAFSModulePsl",
    "MarlixPelagonFbcModulePsl",
};

class FeatureRoad : public PslRoad {
protected:
    void SetUp() override {
        PslRoad::SetUp();
        for (size_t i = 0; i < std::size(kFeatureLibraries); ++i)
            RegisterInProcess(testsupport::BinDir() + "/lib" + kFeatureLibraries[i] + ".so",
                              features_[i]);
    }
    simpelagon::DspConfig Firmware(int channels, int revision) const override {
        return simpelagon::FeatureDsp(channels, revision, 2);
    }

    dynlib::Library features_[std::size(kFeatureLibraries)];
};

} // namespace pslroad
