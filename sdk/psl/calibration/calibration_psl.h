// The PSL library MarlixPelagonCalibrationPsl: PelagonCalibrationPsl, the PSL of the device's
// calibration store (firmware module 0x200, subtype 2). AcquireData reads the instrument's
// calibration table (command 76) into the store; SubmitData writes the store back (60).
// Include as "psl/calibration/calibration_psl.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonCalibrationPsl : IBasePSL {
    static constexpr IID iid = MakeGuid("{ACE9E96E-41A5-4FC5-AFC7-B8A21804F3B3}");
    using base_interface = IBasePSL;

protected:
    ~IPelagonCalibrationPsl() = default;
};

inline constexpr CLSID CLSID_PelagonCalibrationPsl =
    MakeGuid("{043F838C-1D6B-498F-85A5-19DDF5EFB9DD}");
inline constexpr GUID LIBID_MarlixPelagonCalibrationPsl =
    MakeGuid("{FFE6EC2C-20DC-538E-84EC-09EC8FA62452}");
inline constexpr const char* PROGID_PelagonCalibrationPsl =
    "MarlixPelagonCalibrationPsl.PelagonCalibrationPsl";
