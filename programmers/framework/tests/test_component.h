// The test component on the framework: its identity and its own interface.
#pragma once

#include "brovik/programmer.h"

inline constexpr CLSID CLSID_FakeProgrammer = MakeGuid("{5B0E3A71-2C44-4D8E-9A61-7F3C2B1D0E91}");
inline constexpr GUID LIBID_FakeProgrammer = MakeGuid("{5B0E3A71-2C44-4D8E-9A61-7F3C2B1D0E92}");
inline constexpr GUID APPID_FakeProgrammer = MakeGuid("{5B0E3A71-2C44-4D8E-9A61-7F3C2B1D0E93}");
inline constexpr const char* kFakeProgId = "FakeBox.Programmer.1";
inline constexpr const char* kFakeName = "FakeBox";
inline constexpr const char* kFakeTitle = "Fake Box Component";
inline constexpr const char* kFakeVersion = "1.2.3 [12/26/2026]";
inline constexpr const char* kFakeModule = "FAKEBOX.DLL";

struct IFakeProgrammer : IProgrammer2 {
    static constexpr IID iid = MakeGuid("{5B0E3A71-2C44-4D8E-9A61-7F3C2B1D0E94}");
    using base_interface = IProgrammer2;
    // Whether the box is open, as the programmer logic sees it.
    virtual HRESULT get_BoxOpen(VARIANT_BOOL* out) = 0;

protected:
    ~IFakeProgrammer() = default;
};
