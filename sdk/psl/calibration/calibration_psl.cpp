// TPelagonCalibrationPsl: the Pelagon platform's answers to the calibration table's base.
#include "psl/calibration/calibration_psl.h"

#include "hal/pelagon/pelagon_protocol.h"
#include "psl/calibration/base_calibration_psl.h"
#include "psl/framework/psl_registration.h"

namespace marlix {
namespace {

// Supplies constants and one choice by item id, and leaves the transfer of the table to its base:
// which commands read and write it, how long it may be and which items are packed as bytes. It
// adds no state of its own. The class table and the export macro at the end make it creatable by
// class id.
class TPelagonCalibrationPsl final
    : public TBaseCalibrationPsl<TPelagonCalibrationPsl, IPelagonCalibrationPsl> {
public:
    static constexpr const char* kProgId = PROGID_PelagonCalibrationPsl;

protected:
    GUID DoGetGuid() override { return CLSID_PelagonCalibrationPsl; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_QUENTA; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_CALIBRATION; }

    // One byte per channel: the output and gain calibration.
    bool calItemIsCompressible(LONG id) override {
        // Sixteen values of such an item take 8 words, two to a word, where an item of any other
        // id takes 16.
        return id == PELAGON_CALID_OUTPUT || id == PELAGON_CALID_GAIN;
    }
    LONG getWriteCalCommandId() override { return gcWriteCalibrationTable; }
    LONG getReadCalCommandId() override { return gcReadCalibrationTable; }
    // With blocks of 16 words this is 96 words.
    LONG getMaximumCalibrationBlockLength() override { return 6 * CAL_BLOCK_WORDS; }
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(
            CLSID_PelagonCalibrationPsl, &TPelagonCalibrationPsl::CreateInstance,
            PROGID_PelagonCalibrationPsl, LIBID_MarlixPelagonCalibrationPsl),
    },
    {},
    nullptr,
    {
        {IPelagonCalibrationPsl::iid, "IPelagonCalibrationPsl"},
    },
    {LIBID_MarlixPelagonCalibrationPsl, "1.0", "MarlixPelagonCalibrationPsl"}};

} // namespace
} // namespace marlix

static const CLSID kPslOrder[] = {CLSID_PelagonCalibrationPsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
