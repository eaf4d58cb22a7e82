// TPelagonFbcModulePsl: the FBC module as command 95, with the bulk delay of the calibration;
// it keeps no record in the profile table.
#include "psl/fbc/fbc_psl.h"

#include "modules/fbc/fbc_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/feature_psl.h"

namespace marlix {
namespace {

// The bulk delay of an instrument whose calibration has none.
constexpr LONG DEFAULT_BULK_DELAY = 6;

// Adds one word to those its base puts in the command: the bulk delay, looked up in the
// calibration whenever the words are built. The constants name the command, parent and firmware
// module that belong to this class. It keeps no copy of the delay, so the lookup is repeated for
// each command.
class TPelagonFbcModulePsl final
    : public TPelagonFeaturePsl<TPelagonModuleControlBaseProfilePsl, TPelagonFbcModulePsl,
                                IPelagonFbcModulePsl, IQuentaFBCModule> {
public:
    static constexpr const char* kProgId = PROGID_PelagonFbcModulePsl;
    static constexpr CLSID kClsid = CLSID_PelagonFbcModulePsl;
    static constexpr CLSID kParent = CLSID_QuentaFBCModule;
    static constexpr LONG kClassCode = CC_FBC_PSL;
    static constexpr LONG kFirmwareId = PELAGON_FIRMID_FBC;
    static constexpr LONG kRecordId = PELAGON_RECORD_FBCMODULE;
    static constexpr LONG kCommand = gcFBCConfig;
    static constexpr LONG kRecordItems = -1;

    LONG getWord2_BulkDelay() {
        ComPtr<IIntegerList> list;
        CheckHr(getCalibration()->Find(PELAGON_CALID_FBC_BULK_DELAY, list.put()));
        // n stays 0 when no list comes back, so a missing item and an empty one both give the
        // default of 6; a stored 0 is a real value and is returned as it is.
        LONG n = 0;
        if (list)
            CheckHr(list->get_Count(&n));
        if (n == 0)
            return DEFAULT_BULK_DELAY;
        LONG v = 0;
        // Only the first value counts: a list of {8, 9} gives 8.
        CheckHr(list->get_Items(0, &v));
        return v;
    }

protected:
    LONG DoGetDLLUpdateMax() override { return 2; }
    void AppendWords(IQuentaFBCModule& /*m*/, std::vector<LONG>& words) override {
        // Goes behind the words already in the list, so its position depends on what was put there
        // before.
        words.push_back(getWord2_BulkDelay());
    }
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_PelagonFbcModulePsl,
                                    &TPelagonFbcModulePsl::CreateInstance,
                                    PROGID_PelagonFbcModulePsl, LIBID_MarlixPelagonFbcModulePsl),
    },
    {},
    nullptr,
    {{IPelagonFbcModulePsl::iid, "IPelagonFbcModulePsl"}},
    {LIBID_MarlixPelagonFbcModulePsl, "1.0", "MarlixPelagonFbcModulePsl"}};

} // namespace
} // namespace marlix

static const CLSID kPslOrder[] = {CLSID_PelagonFbcModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
