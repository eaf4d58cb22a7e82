// The device tests' PSL library (libmarlixdevice_testlib.so): a complete small profile, made
// of the core's own modules and two of its own, with PSLs that speak a protocol of test
// commands. Registered like a real PSL library (every PSL under the PSL category, in the
// order of kDevicePslOrder), so a HAL can also find and match them by firmware module id.
//
// clang-format off
// PSL (firmware id, subtype)     module                    record  submit sends
// DevAmpPsl (0x200, 1)           DevAmpModule (amplif.)    1       kCmdAmp [Value, gain adjust
//                                                                  per channel]
// DevConfigPsl (0x100, 9)        core ProfileConfig        7       kCmdConfig [BeepFrequency,
//                                                                  BeepLevel]
// DevFrontMicPsl (0x100, 3)      core FrontMicInputModule  3       kCmdFrontMic [Enabled]
// DevRearMicPsl (0x100, 8)       core RearMicInputModule   4       kCmdRearMic [Enabled]
// DevGroupAPsl (0x400, 0)        DevGroupAModule           9       kCmdGroupA [Enabled, Value]
// DevGroupBPsl (0x500, 0)        DevGroupBModule           12      kCmdGroupB [Enabled, Value]
// DevCalibrationPsl (0x100, 2)   core Calibration          -       (acquire) kCmdReadCal into
//                                                                  block 1
// DevBeepPsl (0x100, 12)         core BeepTestModule       -       kCmdBeep [NumBeeps]
// clang-format on
//
// Records: amplification [Value]; configuration [BeepFrequency, BeepLevel, VolumeHi,
// VolumeLo]; the two inputs store nothing (a record of length 0); group modules [Value].
// A record put decodes the same words back into the module.
// The group modules are both in compatibility group 3; DevGroupAModule is marked
// incompatible. The enabled group-A module adds its Value to channel 0 of the profile's gain
// adjustment on every submit (so the amplification words show what ran before them).
// Every PSL answers the HAL class id of PelagonHal, revision minimum 0, update maximum 255.
#pragma once

#include "core/model/interfaces.h"

inline constexpr CLSID CLSID_DevAmpModule = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C01}");
inline constexpr CLSID CLSID_DevGroupAModule = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C02}");
inline constexpr CLSID CLSID_DevGroupBModule = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C03}");
inline constexpr CLSID CLSID_DevAmpPsl = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C11}");
inline constexpr CLSID CLSID_DevConfigPsl = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C12}");
inline constexpr CLSID CLSID_DevFrontMicPsl = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C13}");
inline constexpr CLSID CLSID_DevRearMicPsl = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C14}");
inline constexpr CLSID CLSID_DevGroupAPsl = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C15}");
inline constexpr CLSID CLSID_DevGroupBPsl = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C16}");
inline constexpr CLSID CLSID_DevCalibrationPsl = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C17}");
inline constexpr CLSID CLSID_DevBeepPsl = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C18}");

inline constexpr const char* PROGID_DevAmpModule = "MarlixDeviceTest.DevAmpModule";
inline constexpr const char* PROGID_DevGroupAModule = "MarlixDeviceTest.DevGroupAModule";
inline constexpr const char* PROGID_DevGroupBModule = "MarlixDeviceTest.DevGroupBModule";

inline constexpr CLSID kDevicePslOrder[] = {
    CLSID_DevAmpPsl,    CLSID_DevConfigPsl, CLSID_DevFrontMicPsl,    CLSID_DevRearMicPsl,
    CLSID_DevGroupAPsl, CLSID_DevGroupBPsl, CLSID_DevCalibrationPsl, CLSID_DevBeepPsl,
};

inline constexpr LONG kCmdAmp = 510;
inline constexpr LONG kCmdConfig = 520;
inline constexpr LONG kCmdFrontMic = 530;
inline constexpr LONG kCmdRearMic = 531;
inline constexpr LONG kCmdGroupA = 540;
inline constexpr LONG kCmdGroupB = 541;
inline constexpr LONG kCmdReadCal = 550;
inline constexpr LONG kCmdBeep = 560;

inline constexpr LONG kRecordAmp = 1;
inline constexpr LONG kRecordConfig = 7;
inline constexpr LONG kRecordFrontMic = 3;
inline constexpr LONG kRecordRearMic = 4;
inline constexpr LONG kRecordGroupA = 9;
inline constexpr LONG kRecordGroupB = 12;

inline constexpr LONG kGroup = 3;

// The one setting of the amplification and group modules.
struct IDevValue : IDispatch {
    static constexpr IID iid = MakeGuid("{B0D1E2F3-0002-4A5B-8C9D-0E1F2A3B4C20}");
    using base_interface = IDispatch;
    virtual HRESULT get_Value(LONG* out) = 0;
    virtual HRESULT put_Value(LONG value) = 0;

protected:
    ~IDevValue() = default;
};
