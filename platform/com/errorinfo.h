// Error objects: the text, source and interface that travel with a failing HRESULT.
//
// Semantics callers rely on:
// - Each thread has one slot. SetErrorInfo(0, p) puts p there (a counted reference;
//   null empties the slot). GetErrorInfo(0, &p) takes the object out and empties the
//   slot: S_OK with the object, or S_FALSE with null when the slot was empty. So an
//   error object is read once, by the first caller that looks.
// - A method that fails with a text creates an error object and installs it just before
//   it returns (com::ReportError does both in one call). A caller asks
//   ISupportErrorInfo::InterfaceSupportsErrorInfo first when it wants to be sure the
//   object in the slot came from the method it called.
// - Error objects live in this library, so one created by a component stays valid
//   after that component's library is unloaded.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "com/bstr.h"
#include "com/types.h"
#include "com/unknown.h"

struct IErrorInfo : IUnknown {
    static constexpr IID iid = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
    using base_interface = IUnknown;
    // The interface that defined the error (GUID_NULL when none).
    virtual HRESULT GetGUID(GUID* guid) = 0;
    // Each text getter hands out a new BSTR copy (null when the text was never set).
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    static constexpr IID iid = MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
    using base_interface = IUnknown;
    // Each setter copies what it is given; a null text clears that text.
    virtual HRESULT SetGUID(const GUID& guid) = 0;
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr IID iid = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    using base_interface = IUnknown;
    // S_OK when methods of riid install error objects, else S_FALSE.
    virtual HRESULT InterfaceSupportsErrorInfo(const IID& riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

// A new, empty error object (all texts null, GUID_NULL, help context 0).
PLATFORM_API HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Installs p for the calling thread (reserved must be 0, else E_INVALIDARG).
PLATFORM_API HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* p);
// Takes the calling thread's error object: S_OK with it, S_FALSE with null when none.
PLATFORM_API HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** out);

namespace com {

// What an error object says, in UTF-8.
struct ErrorDetails {
    GUID iid{};
    std::string source;
    std::string description;
    std::string helpFile;
    DWORD helpContext = 0;
};

// Installs an error object with the description, interface id and source for the calling
// thread and returns hr, so a failing method ends with
//     return com::ReportError(E_FAIL, "Index out of bounds.");
// An empty source stays null; helpContext is the object's help context. If no object can be
// made the slot is emptied and hr is still returned.
PLATFORM_API HRESULT ReportError(HRESULT hr, std::string_view description,
                                 const IID& iid = GUID_NULL, std::string_view source = {},
                                 DWORD helpContext = 0) noexcept;
// Empties the calling thread's slot; a method that fails without text calls it so that a
// stale object is not mistaken for its own.
PLATFORM_API void ClearErrorInfo();
// Takes the calling thread's error object and reads it; nullopt when there is none.
PLATFORM_API std::optional<ErrorDetails> TakeErrorInfo();
// Takes the calling thread's error object and returns its description ("" when none).
PLATFORM_API std::string TakeErrorDescription();
// Reads an error object without touching the thread's slot.
PLATFORM_API ErrorDetails ReadErrorInfo(IErrorInfo* info);

// The exception a component throws inside its own library to fail with a text; the
// border helper com::Guarded (com/object.h) turns it into the HRESULT and error object.
class PLATFORM_API Error : public std::exception {
public:
    explicit Error(HRESULT hr, std::string description = {}, const IID& iid = GUID_NULL,
                   std::string source = {});
    ~Error() override;
    const char* what() const noexcept override;

    HRESULT hr() const { return hr_; }
    const std::string& description() const { return description_; }
    const IID& iid() const { return iid_; }
    const std::string& source() const { return source_; }

private:
    HRESULT hr_;
    std::string description_;
    IID iid_;
    std::string source_;
};

// Throws com::Error(hr) when hr is a failure; keeps the error object another component
// installed, so the text still reaches the caller.
PLATFORM_API void ThrowIfFailed(HRESULT hr);

// Turns the exception in flight (call it only inside a catch block) into an HRESULT with
// an error object: com::Error keeps its code and texts (an Error without a description,
// as ThrowIfFailed throws, leaves the slot as it was), std::bad_alloc gives E_OUTOFMEMORY,
// any other std::exception E_FAIL with what() as the description, anything else
// E_UNEXPECTED with "Unexpected exception.". iid fills in an Error without an interface.
PLATFORM_API HRESULT HresultFromCurrentException(const IID& iid = GUID_NULL) noexcept;

} // namespace com
