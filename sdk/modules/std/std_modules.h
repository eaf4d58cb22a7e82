// The device-wide modules of a Pelagon device that are not signal-processing blocks, library
// MarlixPelagonStdModules: the device configuration (beeps, profile switching, battery watch,
// reset, communications unlock key) and the global profile data (available profiles, the
// automatic-switch profile and, in the newer variant, the start-up delay). Include as
// "modules/std/std_modules.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

// Declared with the core's object model; no library registers their coclasses.
struct IDeviceConfig : IBaseModule {
    static constexpr IID iid = MakeGuid("{E5468C32-256C-4A62-AD76-8D669025341A}");
    using base_interface = IBaseModule;

protected:
    // The destructor is protected and non-virtual, so delete through an interface pointer does not
    // compile; a holder gives up its reference instead.
    ~IDeviceConfig() = default;
};

// Callers reach these methods by their position, so the declaration order is part of the binary
// contract. The availability pairs run 1, 2, 0, 3; sorting them by profile number would send
// already built callers to the wrong method.
struct IGlobalProfileData : IBaseModule {
    static constexpr IID iid = MakeGuid("{050414DC-1C97-417E-83C4-B213B0DF0053}");
    using base_interface = IBaseModule;
    virtual HRESULT get_AutoSwitchProfile(LONG* out) = 0;          // 401
    virtual HRESULT put_AutoSwitchProfile(LONG value) = 0;         // 401
    virtual HRESULT get_Profile1Available(VARIANT_BOOL* out) = 0;  // 402
    virtual HRESULT put_Profile1Available(VARIANT_BOOL value) = 0; // 402
    virtual HRESULT get_Profile2Available(VARIANT_BOOL* out) = 0;  // 403
    virtual HRESULT put_Profile2Available(VARIANT_BOOL value) = 0; // 403
    virtual HRESULT get_Profile0Available(VARIANT_BOOL* out) = 0;  // 404
    virtual HRESULT put_Profile0Available(VARIANT_BOOL value) = 0; // 404
    virtual HRESULT get_Profile3Available(VARIANT_BOOL* out) = 0;  // 405
    virtual HRESULT put_Profile3Available(VARIANT_BOOL value) = 0; // 405

protected:
    ~IGlobalProfileData() = default;
};

// IDeviceConfig adds no methods of its own, so these follow directly on those of IBaseModule. A
// put outside the limits at the end of this header returns a failure and leaves the stored value
// as it was.
struct IPelagonDeviceConfig : IDeviceConfig {
    static constexpr IID iid = MakeGuid("{452F5A96-1DB7-43E9-B8B5-5F4448817DEC}");
    using base_interface = IDeviceConfig;
    // Whole seconds, 1 to 3600; a new module holds 300, a check every five minutes.
    virtual HRESULT get_BatCheckIntSeconds(LONG* out) = 0;             // 501
    virtual HRESULT put_BatCheckIntSeconds(LONG value) = 0;            // 501
    // A LONG that takes the unsigned 16-bit range only: 65535 is accepted, while 65536 and -1 are
    // refused.
    virtual HRESULT get_ComUnlockKey(LONG* out) = 0;                   // 502
    virtual HRESULT put_ComUnlockKey(LONG value) = 0;                  // 502
    // The flags are stored as given, not normalised: a put of 1 reads back as 1, not as
    // VARIANT_TRUE (-1). Callers should test for non-zero rather than compare with VARIANT_TRUE.
    virtual HRESULT get_SingleProfileBeep(VARIANT_BOOL* out) = 0;      // 503
    virtual HRESULT put_SingleProfileBeep(VARIANT_BOOL value) = 0;     // 503
    virtual HRESULT get_FlatBatBeepLengthMilliSeconds(LONG* out) = 0;  // 504
    virtual HRESULT put_FlatBatBeepLengthMilliSeconds(LONG value) = 0; // 504
    // Tenths of a volt, so the default 11 means 1.1 V and the limits 1 and 15 mean 0.1 V and 1.5
    // V.
    virtual HRESULT get_FlatBatThreshTenthVolts(LONG* out) = 0;        // 505
    virtual HRESULT put_FlatBatThreshTenthVolts(LONG value) = 0;       // 505
    virtual HRESULT get_NumFlatBatBeeps(LONG* out) = 0;                // 506
    virtual HRESULT put_NumFlatBatBeeps(LONG value) = 0;               // 506
    virtual HRESULT get_ProfileBeepLengthMilliSeconds(LONG* out) = 0;  // 507
    virtual HRESULT put_ProfileBeepLengthMilliSeconds(LONG value) = 0; // 507
    virtual HRESULT get_ProfileBeepMaskMode(VARIANT_BOOL* out) = 0;    // 508
    virtual HRESULT put_ProfileBeepMaskMode(VARIANT_BOOL value) = 0;   // 508
    virtual HRESULT get_ProfileBeepsEnabled(VARIANT_BOOL* out) = 0;    // 509
    virtual HRESULT put_ProfileBeepsEnabled(VARIANT_BOOL value) = 0;   // 509
    // Takes the mode constants declared after this interface, 0 to 4; a new module holds
    // OneMomentary.
    virtual HRESULT get_SwitchingMode(LONG* out) = 0;                  // 510
    virtual HRESULT put_SwitchingMode(LONG value) = 0;                 // 510
    virtual HRESULT get_VolBeepEnabled(VARIANT_BOOL* out) = 0;         // 511
    virtual HRESULT put_VolBeepEnabled(VARIANT_BOOL value) = 0;        // 511
    virtual HRESULT get_ResetMode(LONG* out) = 0;                      // 512
    virtual HRESULT put_ResetMode(LONG value) = 0;                     // 512
    // Select2 comes before Select1 here, and that order has to stay for the same binary reason as
    // in the base interfaces.
    virtual HRESULT get_MemorySelect2IsPullup(VARIANT_BOOL* out) = 0;  // 513
    virtual HRESULT put_MemorySelect2IsPullup(VARIANT_BOOL value) = 0; // 513
    virtual HRESULT get_MemorySelect1IsPullup(VARIANT_BOOL* out) = 0;  // 514
    virtual HRESULT put_MemorySelect1IsPullup(VARIANT_BOOL value) = 0; // 514

protected:
    ~IPelagonDeviceConfig() = default;
};

// PelagonDeviceConfigSwitchingMode.
inline constexpr LONG OneMomentary = 0;
// The modes run without gaps from 0 to 4, which is why a plain range check can validate them. A
// further mode also needs a higher MAX_SWITCHING_MODE and a new upper limit in the error text.
inline constexpr LONG MomentaryPlusJump = 1;
inline constexpr LONG OneStatic = 2;
inline constexpr LONG TwoStatic = 3;
inline constexpr LONG StaticPlusJump = 4;

// The delay is appended after the inherited methods, so code that knows only IGlobalProfileData
// can use this variant unchanged.
struct IPelagonGlobalProfileData : IGlobalProfileData {
    static constexpr IID iid = MakeGuid("{D7190C3D-4645-4864-A863-422171AF7303}");
    using base_interface = IGlobalProfileData;
    // The number in the margin counts per interface: 501 here has nothing to do with 501 in
    // IPelagonDeviceConfig. The delay runs from 0, the default, to 60.
    virtual HRESULT get_StartupDelay(LONG* out) = 0;  // 501, seconds
    virtual HRESULT put_StartupDelay(LONG value) = 0; // 501

protected:
    ~IPelagonGlobalProfileData() = default;
};

// Adds no methods, but its own iid lets a caller ask for this variant by name. Lacking a start-up
// delay, it cannot fully receive a copy of the newer variant.
struct IPelagonGlobalProfileDataOriginal : IGlobalProfileData {
    static constexpr IID iid = MakeGuid("{04470AB3-4860-4172-B521-24A2B2B1A8A9}");
    using base_interface = IGlobalProfileData;

protected:
    ~IPelagonGlobalProfileDataOriginal() = default;
};

inline constexpr CLSID CLSID_DeviceConfig = MakeGuid("{9DBE1866-7EC6-4E08-87D8-81AF7DB7CA0B}");
inline constexpr CLSID CLSID_GlobalProfileData = MakeGuid("{CE8A6EBD-2A17-4B4F-950C-175D33820639}");
// Serves both to create the module and as the identity that its GetGuid returns.
inline constexpr CLSID CLSID_PelagonDeviceConfig =
    MakeGuid("{80ACE4AF-FD3E-4DAA-A108-ED639B06F2D1}");
inline constexpr CLSID CLSID_PelagonGlobalProfileData =
    MakeGuid("{F14D7168-2F51-4F75-89C5-855C52B81378}");
inline constexpr CLSID CLSID_PelagonGlobalProfileDataOriginal =
    MakeGuid("{9147D53E-D88A-4E33-96B8-7395C06CAD56}");
inline constexpr GUID LIBID_MarlixPelagonStdModules =
    MakeGuid("{287F1A5D-BED4-4FD8-80A8-428290D06C52}");

inline constexpr const char* PROGID_PelagonDeviceConfig =
    "MarlixPelagonStdModules.PelagonDeviceConfig";
inline constexpr const char* PROGID_PelagonGlobalProfileData =
    "MarlixPelagonStdModules.PelagonGlobalProfileData";
inline constexpr const char* PROGID_PelagonGlobalProfileDataOriginal =
    "MarlixPelagonStdModules.PelagonGlobalProfileDataOriginal";

namespace marlix {

// Limits of the device configuration and the global profile data (bounds included).
inline constexpr LONG MIN_FLATBATBEEPCHECKINT_s = 1;
inline constexpr LONG MAX_FLATBATBEEPCHECKINT_s = 3600;
inline constexpr LONG MIN_COMUNLOCKKEY = 0;
inline constexpr LONG MAX_COMUNLOCKKEY = 65535;
inline constexpr LONG MIN_FLATBATBEEPLEN_ms = 10;
inline constexpr LONG MAX_FLATBATBEEPLEN_ms = 10000;
inline constexpr LONG MIN_FLATBATTHRESH_dV = 1;
// In tenths of a volt like the property, so 15 is accepted and 16 refused.
inline constexpr LONG MAX_FLATBATTHRESH_dV = 15;
inline constexpr LONG MIN_NUMFLATBATBEEPS = 1;
inline constexpr LONG MAX_NUMFLATBATBEEPS = 100;
inline constexpr LONG MIN_SLOTBEEPLENGTH_ms = 10;
// The same 10 to 10000 ms as for the flat battery beep, yet a separate pair, because each property
// is checked on its own and fails with its own error code.
inline constexpr LONG MAX_SLOTBEEPLENGTH_ms = 10000;
inline constexpr LONG MIN_SWITCHING_MODE = 0;
inline constexpr LONG MAX_SWITCHING_MODE = 4;
inline constexpr LONG MIN_RESETMODE = 0;
// A new module starts at this upper bound, so lowering it would put the default out of range.
inline constexpr LONG MAX_RESETMODE = 3;
inline constexpr LONG MIN_DELAY = 0;
inline constexpr LONG MAX_DELAY = 60;

} // namespace marlix
