/*
 * Carries error details beside an HRESULT by keeping at most one error object per thread.
 * ReportError fills a new ErrorObject through its writing interface, then stores its reading
 * interface in the thread's slot. TakeErrorInfo empties that slot and copies the fields into plain
 * UTF-8 details. HresultFromCurrentException feeds the same path from C++ exceptions. Details must
 * therefore be fetched on the thread that failed, and before another report or clear replaces
 * them.
 */
#include "com/errorinfo.h"

#include <new>

#include "com/object.h"

namespace {

class ErrorObject final : public com::ComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT GetGUID(GUID* guid) override {
        if (!guid)
            return E_POINTER;
        *guid = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return source_.CopyTo(out); }
    HRESULT GetDescription(BSTR* out) override { return description_.CopyTo(out); }
    HRESULT GetHelpFile(BSTR* out) override { return helpFile_.CopyTo(out); }
    HRESULT GetHelpContext(DWORD* out) override {
        if (!out)
            return E_POINTER;
        *out = helpContext_;
        return S_OK;
    }

    HRESULT SetGUID(const GUID& guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR s) override { return Set(source_, s); }
    HRESULT SetDescription(LPOLESTR s) override { return Set(description_, s); }
    HRESULT SetHelpFile(LPOLESTR s) override { return Set(helpFile_, s); }
    HRESULT SetHelpContext(DWORD context) override {
        helpContext_ = context;
        return S_OK;
    }

private:
    static HRESULT Set(com::Bstr& field, LPOLESTR s) {
        // SysAllocString also gives null for a null s, so a null copy means failure only when s is
        // set. A null s thus stores a null text, and on failure the field keeps its old value.
        BSTR copy = SysAllocString(s);
        if (s && !copy)
            return E_OUTOFMEMORY;
        field = com::Bstr::Attach(copy);
        return S_OK;
    }

    GUID guid_{};
    com::Bstr source_;
    com::Bstr description_;
    com::Bstr helpFile_;
    DWORD helpContext_ = 0;
};

// The calling thread's error object; released when the thread ends.
thread_local ComPtr<IErrorInfo> t_error;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return ErrorObject::CreateInstance(nullptr, ICreateErrorInfo::iid,
                                       reinterpret_cast<void**>(out));
}

HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* p) {
    if (reserved != 0)
        return E_INVALIDARG;
    // Taking the new reference first keeps p alive if it is the object being replaced.
    ComPtr<IErrorInfo> next(p);
    // After the swap next holds the previous object and releases it on return, when the slot
    // already has its new content. A null p empties the slot.
    t_error.swap(next);
    return S_OK;
}

HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // This check comes before the Detach, so a rejected call leaves the stored error in place.
    if (reserved != 0)
        return E_INVALIDARG;
    *out = t_error.Detach();
    // The slot's own reference has moved to the caller, so a second call in a row gets null and
    // S_FALSE.
    return *out ? S_OK : S_FALSE;
}

namespace com {

HRESULT ReportError(HRESULT hr, std::string_view description, const IID& iid,
                    std::string_view source, DWORD helpContext) noexcept {
    // Never throws: it runs in error paths and inside HresultFromCurrentException.
    ComPtr<IErrorInfo> info;
    try {
        ComPtr<ICreateErrorInfo> create;
        if (SUCCEEDED(CreateErrorInfo(create.put()))) {
            const std::u16string text = Utf8ToUtf16(description);
            const std::u16string src = Utf8ToUtf16(source);
            const bool filled =
                SUCCEEDED(create->SetDescription(const_cast<LPOLESTR>(text.c_str()))) &&
                SUCCEEDED(create->SetGUID(iid)) &&
                (source.empty() ||
                 SUCCEEDED(create->SetSource(const_cast<LPOLESTR>(src.c_str())))) &&
                SUCCEEDED(create->SetHelpContext(helpContext));
            if (filled)
                create.As(info);
        }
    } catch (...) {
        info = nullptr;
    }
    // If creating or filling failed, info is null here and the slot is emptied, so hr is never
    // paired with the text of an earlier error.
    SetErrorInfo(0, info.get());
    return hr;
}

void ClearErrorInfo() {
    SetErrorInfo(0, nullptr);
}

ErrorDetails ReadErrorInfo(IErrorInfo* info) {
    ErrorDetails d;
    if (!info)
        return d;
    // One holder serves all three texts, as put() frees the previous one before each call.
    Bstr text;
    info->GetGUID(&d.iid);
    if (SUCCEEDED(info->GetSource(text.put())))
        d.source = text.Utf8();
    if (SUCCEEDED(info->GetDescription(text.put())))
        d.description = text.Utf8();
    if (SUCCEEDED(info->GetHelpFile(text.put())))
        d.helpFile = text.Utf8();
    info->GetHelpContext(&d.helpContext);
    return d;
}

std::optional<ErrorDetails> TakeErrorInfo() {
    ComPtr<IErrorInfo> info;
    // S_FALSE counts as success, so SUCCEEDED would let an empty slot through.
    if (GetErrorInfo(0, info.put()) != S_OK)
        return std::nullopt;
    return ReadErrorInfo(info.get());
}

std::string TakeErrorDescription() {
    auto d = TakeErrorInfo();
    return d ? d->description : std::string();
}

Error::Error(HRESULT hr, std::string description, const IID& iid, std::string source)
    : hr_(hr), description_(std::move(description)), iid_(iid), source_(std::move(source)) {}

Error::~Error() = default;

const char* Error::what() const noexcept {
    return description_.empty() ? "component call failed" : description_.c_str();
}

void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr))
        throw Error(hr);
}

// Call this only inside a catch block: the bare throw ends the process when no exception is being
// handled.
HRESULT HresultFromCurrentException(const IID& iid) noexcept {
    try {
        throw;
    } catch (const Error& e) {
        // Without a text the slot is left untouched, so an error object that a failed call stored
        // earlier still reaches the caller.
        if (e.description().empty())
            return e.hr();
        return ReportError(e.hr(), e.description(), e.iid() == GUID_NULL ? iid : e.iid(),
                           e.source());
    } catch (const std::bad_alloc&) {
        // Must precede the std::exception handler, which would catch bad_alloc too and turn it
        // into E_FAIL.
        return ReportError(E_OUTOFMEMORY, "Out of memory.", iid);
    } catch (const std::exception& e) {
        return ReportError(E_FAIL, e.what(), iid);
    } catch (...) {
        return ReportError(E_UNEXPECTED, "Unexpected exception.", iid);
    }
}

} // namespace com
