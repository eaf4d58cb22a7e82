// The outside test-box measurement API as MarlixFryeFonix_mBrovik imports it: the type library
// mBrovik2 with its core object mBrovikCore, as far as the test-box control calls it. Dual
// interfaces, members in vtable order after IDispatch (numbered from 1 as the API counts them).
//
// The core lists the acoustic test boxes (each with an analyser, the box's microphone side)
// and the signal sources (each a loudspeaker side) it finds; a box and its source share a
// name. A source plays a tone; the analyser measures the level at a frequency. Every member
// returns an HRESULT and sets an error object when it fails.
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/types.h"
#include "com/unknown.h"
#include "com/variant.h"

inline constexpr GUID LIBID_mBrovik2 = MakeGuid("{AF6196F3-6276-4892-B3B7-8ECD1C35BE7C}");
inline constexpr CLSID CLSID_mBrovikCore = MakeGuid("{63070409-3537-44E1-A08A-9E5C52779802}");
inline constexpr const char* PROGID_mBrovikCore = "mBrovik2.mBrovikCore";

// One measurement of an analyser.
struct ImBrovikMeasurement : IDispatch {
    static constexpr IID iid = MakeGuid("{C5FD3F21-D3F5-4354-82DA-E77E0B073309}");
    using base_interface = IDispatch;
    virtual HRESULT get_Time(double* seconds) = 0; // 1: clock time taken by the measurement
    virtual HRESULT get_Frequency(double* hz) = 0; // 2: the frequency measured at
    virtual HRESULT get_Unit(BSTR* unit) = 0;      // 3: "dB SPL"
    virtual HRESULT get_Level(double* level) = 0;  // 4: the measured level

protected:
    ~ImBrovikMeasurement() = default;
};

struct ImBrovikAnalyzer : IDispatch {
    static constexpr IID iid = MakeGuid("{CF752375-B34F-477D-9C4D-0F94807DA6B2}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;                                  // 1
    virtual HRESULT get_Enabled(VARIANT_BOOL* out) = 0;                       // 2
    virtual HRESULT get_MeasurementCount(LONG* out) = 0;                      // 3
    virtual HRESULT Enable() = 0;                                             // 4
    virtual HRESULT Measure(double frequency, ImBrovikMeasurement** out) = 0; // 5
    virtual HRESULT get_NoiseFloor(double* out) = 0;                          // 6
    virtual HRESULT Disable() = 0;                                            // 7

protected:
    ~ImBrovikAnalyzer() = default;
};

struct ImBrovikSource : IDispatch {
    static constexpr IID iid = MakeGuid("{6099A51B-F3CD-4CDA-87AE-612998FDB9CB}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;                    // 1
    virtual HRESULT get_Enabled(VARIANT_BOOL* out) = 0;         // 2
    virtual HRESULT get_Level(double* out) = 0;                 // 3: of the tone playing
    virtual HRESULT Enable() = 0;                               // 4
    virtual HRESULT Tone(double level, double frequency) = 0;   // 5
    virtual HRESULT get_Frequency(double* out) = 0;             // 6: of the tone playing
    virtual HRESULT Silence() = 0;                              // 7
    virtual HRESULT Disable() = 0;                              // 8
    virtual HRESULT put_MagneticFieldMode(VARIANT_BOOL on) = 0; // 9

protected:
    ~ImBrovikSource() = default;
};

// An entry of a collection: a box (Control answers ImBrovikAnalyzer) or a source
// (Control answers ImBrovikSource).
struct ImBrovikItem : IDispatch {
    static constexpr IID iid = MakeGuid("{7C8AE7F2-BC0A-4CA1-BD91-7DF0D41C7526}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;          // 1
    virtual HRESULT get_Serial(BSTR* out) = 0;        // 2
    virtual HRESULT get_Control(IDispatch** out) = 0; // 3

protected:
    ~ImBrovikItem() = default;
};

struct ImBrovikCollection : IDispatch {
    static constexpr IID iid = MakeGuid("{C713CA1C-5DC8-4117-876F-B4BA93892078}");
    using base_interface = IDispatch;
    virtual HRESULT get_Count(LONG* out) = 0;                        // 1
    virtual HRESULT get_Item(VARIANT index, ImBrovikItem** out) = 0; // 2: index 0..Count-1

protected:
    ~ImBrovikCollection() = default;
};

struct ImBrovikCore : IDispatch {
    static constexpr IID iid = MakeGuid("{07258F1F-0739-4519-A0E7-0EFB669DA37D}");
    using base_interface = IDispatch;
    virtual HRESULT get_Boxes(ImBrovikCollection** out) = 0;   // 1
    virtual HRESULT get_Sources(ImBrovikCollection** out) = 0; // 2

protected:
    ~ImBrovikCore() = default;
};
