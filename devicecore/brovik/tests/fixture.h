// What the test programmer component and the test product library share with the tests:
// their class ids, catalog names, and a probe that shows which core they were handed.
#pragma once

#include "brovik/typelib.h"
#include "com/bstr.h"

inline constexpr CLSID CLSID_TestProgrammer = MakeGuid("{7D1C5A20-4E3B-4C1A-9F2E-1B0A3C4D5E60}");
inline constexpr CLSID CLSID_TestLibrary = MakeGuid("{7D1C5A20-4E3B-4C1A-9F2E-1B0A3C4D5E61}");
inline constexpr const char* kTestProgrammerName = "TestProgrammer";
inline constexpr const char* kTestProgrammerTitle = "Test Programmer Component";
inline constexpr const char* kTestLibraryName = "TestLibrary";
inline constexpr const char* kTestLibraryTitle = "Test Product Library";
inline constexpr SHORT kTestManId = 13;
inline constexpr SHORT kTestLibraryId = 77;

// A text property of the test components into out.
inline HRESULT CopyText(const char* text, BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = com::AllocBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

struct ICoreProbe : IUnknown {
    static constexpr IID iid = MakeGuid("{7D1C5A20-4E3B-4C1A-9F2E-1B0A3C4D5E6F}");
    using base_interface = IUnknown;
    // The core handed over by SetCoreConnection (null before it), and how often it came.
    virtual HRESULT GetCore(ICore** core, LONG* connections) = 0;

protected:
    ~ICoreProbe() = default;
};
