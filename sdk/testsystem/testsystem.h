// The test-box object model of the type library MarlixTestSystemControl (which imports the core
// library MARLIX): a test box with a name, a list of test boxes, a test-box measurement, and an
// automated measurement that chooses among the available boxes; and the Frye Fonix measurement
// of MarlixFryeFonix_mBrovik. Dual interfaces; members in vtable order after IDispatch, dispids
// beside them.
//
// MarlixTestSystemControl serves TestBox and TestBoxList; MarlixFryeFonix_mBrovik serves
// FryeFonix. TestBoxMeasurement and AutomatedTestBoxMeasurement are abstract: no library
// serves them. Failures are SDK errors (common/marlix_common_const.h) of CC_TEST_BOX_LIST
// (the list) and CC_TEST_BOX (the measurements).
#pragma once

#include "com/dispatch.h"
#include "com/types.h"
#include "com/unknown.h"
#include "core/lists/lists.h"

inline constexpr GUID LIBID_MarlixTestSystemControl =
    MakeGuid("{AF7217C5-F2D2-4653-862D-8EB214454903}");
inline constexpr GUID LIBID_MarlixFryeFonix_mBrovik =
    MakeGuid("{EEF4AB6C-8795-4D05-9A9F-83DCDE6099BF}");

struct ITestBox : IDispatch {
    static constexpr IID iid = MakeGuid("{29B437FF-8B0A-4BA2-A008-D41407E8E83C}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0; // 0xC9
    virtual HRESULT put_Name(BSTR value) = 0;

protected:
    ~ITestBox() = default;
};

// A cursor list of test boxes (the cursor rules of IBaseList). Items read outside the list
// give no item and no error; FindByName ignores letter case.
struct ITestBoxList : IBaseList {
    static constexpr IID iid = MakeGuid("{7203BFEF-8A39-4B96-B319-3BF88734D34A}");
    using base_interface = IBaseList;
    virtual HRESULT get_FirstItem(ITestBox** out) = 0;          // 0x12D
    virtual HRESULT put_FirstItem(ITestBox* value) = 0;         // 0x12D
    virtual HRESULT get_Item(ITestBox** out) = 0;               // 0x12E
    virtual HRESULT put_Item(ITestBox* value) = 0;              // 0x12E
    virtual HRESULT get_Items(LONG index, ITestBox** out) = 0;  // 0x12F
    virtual HRESULT put_Items(LONG index, ITestBox* value) = 0; // 0x12F
    virtual HRESULT get_LastItem(ITestBox** out) = 0;           // 0x130
    virtual HRESULT put_LastItem(ITestBox* value) = 0;          // 0x130
    virtual HRESULT get_NextItem(ITestBox** out) = 0;           // 0x131
    virtual HRESULT put_NextItem(ITestBox* value) = 0;          // 0x131
    virtual HRESULT get_PriorItem(ITestBox** out) = 0;          // 0x132
    virtual HRESULT put_PriorItem(ITestBox* value) = 0;         // 0x132
    virtual HRESULT Add(ITestBox* item) = 0;                    // 0x133
    virtual HRESULT Remove(LONG index, ITestBox** removed) = 0; // 0x135
    virtual HRESULT FindByName(BSTR name, ITestBox** item) = 0; // 0x137

protected:
    ~ITestBoxList() = default;
};

struct ITestBoxMeasurement : IDispatch {
    static constexpr IID iid = MakeGuid("{B1E83A81-898F-4DD9-B2CF-253E31FD60FF}");
    using base_interface = IDispatch;
    virtual HRESULT get_Enabled(VARIANT_BOOL* out) = 0; // 0xCA
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    // Plays each (frequency, level) tone of ToneData and measures it: a new list of
    // (measured frequency, measured level) pairs, both rounded.
    virtual HRESULT AcquireMeasurements(IHearingData* ToneData, IHearingData** result) = 0; // 0xCB
    virtual HRESULT SetMagneticFieldMode(VARIANT_BOOL Enabled) = 0;                         // 0xC9

protected:
    ~ITestBoxMeasurement() = default;
};

struct IAutomatedTestBoxMeasurement : ITestBoxMeasurement {
    static constexpr IID iid = MakeGuid("{216BA0B5-3403-4613-B88A-896319EA911F}");
    using base_interface = ITestBoxMeasurement;
    virtual HRESULT get_TestBox(ITestBox** out) = 0; // 0x12F
    virtual HRESULT put_TestBox(ITestBox* value) = 0;
    // Read: a new list holding copies of the available boxes; write: copies the given list in.
    virtual HRESULT get_AvailableTestBoxes(ITestBoxList** out) = 0; // 0x130
    virtual HRESULT put_AvailableTestBoxes(ITestBoxList* value) = 0;

protected:
    ~IAutomatedTestBoxMeasurement() = default;
};

struct IFryeFonix : IAutomatedTestBoxMeasurement {
    static constexpr IID iid = MakeGuid("{896B2C6F-0FF9-475A-8A5B-95DCB1D7C0CC}");
    using base_interface = IAutomatedTestBoxMeasurement;

protected:
    ~IFryeFonix() = default;
};

inline constexpr CLSID CLSID_TestBox = MakeGuid("{D4D8F350-C637-4DE2-B1ED-1E909A661E3C}");
inline constexpr CLSID CLSID_TestBoxList = MakeGuid("{C74D8B43-EEE0-42E3-91AE-86E73DD6FE24}");
inline constexpr CLSID CLSID_TestBoxMeasurement =
    MakeGuid("{B133D467-74F7-40D8-BB40-328FFFD52C85}");
inline constexpr CLSID CLSID_AutomatedTestBoxMeasurement =
    MakeGuid("{67E2B214-DC3A-4784-8CE5-155CDCF0855F}");
inline constexpr CLSID CLSID_FryeFonix = MakeGuid("{A38C095F-57E1-45C6-BF98-4CE637EDCFBE}");

inline constexpr const char* PROGID_TestBox = "MarlixTestSystemControl.TestBox";
inline constexpr const char* PROGID_TestBoxList = "MarlixTestSystemControl.TestBoxList";
inline constexpr const char* PROGID_FryeFonix = "MarlixFryeFonix_mBrovik.FryeFonix";
