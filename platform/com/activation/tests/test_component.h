// What the test programs know of the test component libraries: their interface, class
// ids, category and ProgIDs.
#pragma once

#include "com/unknown.h"

struct IWidget : IUnknown {
    static constexpr IID iid = MakeGuid("{5D0C7A51-3E2B-4C8F-9A61-2F7E0B4D1C90}");
    using base_interface = IUnknown;
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
    // Fails with kWidgetRefused and an error object: kRefusedText, kWidgetSource, IWidget.
    virtual HRESULT Refuse() = 0;

protected:
    ~IWidget() = default;
};

// Class ids chosen so that their text order differs from the order of the class table.
inline constexpr CLSID CLSID_TestWidget = MakeGuid("{F0A1B2C3-D4E5-4F60-8172-8394A5B6C7D8}");
inline constexpr CLSID CLSID_TestSprocket = MakeGuid("{1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9}");
inline constexpr CLSID CLSID_TestGadget = MakeGuid("{8B9CADBE-CFD0-41E2-83F4-05162738495A}");
// Registered nowhere, but a class id the widget library would be asked for.
inline constexpr CLSID CLSID_TestUnserved = MakeGuid("{00000000-1111-4222-8333-444455556666}");

inline constexpr CATID CATID_TestParts = MakeGuid("{C0FFEE00-0000-4000-8000-00000000CAFE}");
inline constexpr const char* kTestPartsDescription = "Corvane test parts";
inline constexpr GUID LIBID_TestWidgets = MakeGuid("{AB12CD34-EF56-4789-8ABC-DEF012345678}");
inline constexpr const char* kWidgetsTypeLibraryName = "Corvane Test Widgets 1.0 Type Library";

inline constexpr const char* kWidgetProgId = "CorvaneTest.Widget.1";
inline constexpr const char* kWidgetViProgId = "CorvaneTest.Widget";
inline constexpr const char* kGadgetProgId = "CorvaneTest.Gadget";

inline constexpr HRESULT kWidgetRefused = MakeHresult(0x80040209);
inline constexpr const char* kRefusedText = "The widget refuses to do this.";
inline constexpr const char* kWidgetSource = "CorvaneTest.Widget";

// The catalog list the widget library's own registration step writes (a key of the
// library's own, under a parent that unregistration keeps).
inline constexpr const char* kWidgetListKey = "SOFTWARE\\CorvaneTest\\Widgets";

// While HKCU\<kFailSwitchKey> holds the value kFailSwitchValue, the sprocket's own
// registration step (the last step of the widget library, on registration and on
// unregistration) fails with kSprocketRefusal.
inline constexpr const char* kFailSwitchKey = "Software\\CorvaneTest";
inline constexpr const char* kFailSwitchValue = "FailSprocket";
inline constexpr const char* kSprocketRefusal = "The sprocket was asked to fail.";
