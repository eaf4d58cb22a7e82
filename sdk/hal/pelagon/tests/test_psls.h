// The PSL libraries of the HAL's tests.
//
// marlixhal_matchpsl: PSLs that only answer their identity, for the firmware matching. In
// category order:
//   MatchQuenta3a (0x200, subtype 1, revisions from 3), MatchQuenta5a (from 5),
//   MatchQuenta5b (from 5), MatchQuenta3b (from 3), MatchForeign (0x200, subtype 1, another
//   HAL), MatchAdm (0x500, subtype 0, revisions from 10), MatchFramework (0x100, subtype 7).
//   Each accepts updates up to 9. A test removes from the category what it does not want.
//
// marlixhal_testpsl: a small working set for one device, all for the PelagonHal:
//   TestAmpModule (ITestAmpModule, an amplification module with four settings) and its
//     TestAmpPsl (0x200, subtype 1, record 1): submit sends gcMOL, gcComfort, gcAudibility,
//     gcMaxGain, each one word per channel: the setting (plus the channel's gain adjust for
//     the comfort); its record holds the four settings.
//   TestProfileConfigPsl for the core's ProfileConfig (0x100, subtype 9, record 7): submit
//     sends gcWriteSlotConfigData [BeepLevel, BeepFrequency, VolumeLo, VolumeHi, 0]; record
//     the same four values.
//   TestFrontMicPsl for the core's FrontMicInputModule (0x100, subtype 3, record 3, empty).
//   TestCalibrationPsl for the core's Calibration (0x100, subtype 2).
//   TestBeepPsl for the core's BeepTestModule (0x100, subtype 12): submit sends
//     gcTestBeeps with the beep count.
#pragma once

#include "core/model/interfaces.h"

inline constexpr CLSID CLSID_MatchQuenta3a = MakeGuid("{5E1A0001-7C2B-4D3E-9F10-A1B2C3D4E501}");
inline constexpr CLSID CLSID_MatchQuenta5a = MakeGuid("{5E1A0001-7C2B-4D3E-9F10-A1B2C3D4E502}");
inline constexpr CLSID CLSID_MatchQuenta5b = MakeGuid("{5E1A0001-7C2B-4D3E-9F10-A1B2C3D4E503}");
inline constexpr CLSID CLSID_MatchQuenta3b = MakeGuid("{5E1A0001-7C2B-4D3E-9F10-A1B2C3D4E504}");
inline constexpr CLSID CLSID_MatchForeign = MakeGuid("{5E1A0001-7C2B-4D3E-9F10-A1B2C3D4E505}");
inline constexpr CLSID CLSID_MatchAdm = MakeGuid("{5E1A0001-7C2B-4D3E-9F10-A1B2C3D4E506}");
inline constexpr CLSID CLSID_MatchFramework = MakeGuid("{5E1A0001-7C2B-4D3E-9F10-A1B2C3D4E507}");
// The HAL that MatchForeign names.
inline constexpr CLSID CLSID_OtherHal = MakeGuid("{5E1A0001-7C2B-4D3E-9F10-A1B2C3D4E5FF}");

inline constexpr CLSID CLSID_TestAmpModule = MakeGuid("{5E1A0002-7C2B-4D3E-9F10-A1B2C3D4E501}");
inline constexpr CLSID CLSID_TestAmpPsl = MakeGuid("{5E1A0002-7C2B-4D3E-9F10-A1B2C3D4E502}");
inline constexpr CLSID CLSID_TestProfileConfigPsl =
    MakeGuid("{5E1A0002-7C2B-4D3E-9F10-A1B2C3D4E503}");
inline constexpr CLSID CLSID_TestFrontMicPsl = MakeGuid("{5E1A0002-7C2B-4D3E-9F10-A1B2C3D4E504}");
inline constexpr CLSID CLSID_TestCalibrationPsl =
    MakeGuid("{5E1A0002-7C2B-4D3E-9F10-A1B2C3D4E505}");
inline constexpr CLSID CLSID_TestBeepPsl = MakeGuid("{5E1A0002-7C2B-4D3E-9F10-A1B2C3D4E506}");

struct ITestAmpModule : IAmplificationModule {
    static constexpr IID iid = MakeGuid("{5E1A0002-7C2B-4D3E-9F10-A1B2C3D4E510}");
    using base_interface = IAmplificationModule;
    virtual HRESULT get_Setting(LONG which, LONG* out) = 0; // 0 MOL, 1 comfort, 2 aud., 3 max
    virtual HRESULT put_Setting(LONG which, LONG value) = 0;

protected:
    ~ITestAmpModule() = default;
};
