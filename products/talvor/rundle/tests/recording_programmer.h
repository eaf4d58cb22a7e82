// A programmer double for the layer's device operations: it hands out empty KM7031 memories
// from an in-process core, keeps every Write, Burn and ReadEx with its requests, answers reads
// from a function of the request, and fails a chosen call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "brovik/core.h"
#include "brovik/programmer.h"
#include "com/bstr.h"
#include "com/object.h"
#include "memory_text.h"

namespace rundle_test {

// Stands in for a programmer, so that tests can see what the layer sends without any hardware.
// Write, Burn and ReadEx all go through Record, which copies the requests of the memory they are
// given into a list of calls in the order of arrival. ReadEx then fills the same requests from the
// reply function, while GetEmpty keeps its own list and has its own failure switch. Tests set the
// reply and failure members before running the layer and read the lists afterwards.
struct SentRequest {
    LONG address = 0, subAddress = 0;
    bool absolute = false;
    std::vector<std::uint8_t> data;
    // Gives address, subaddress, addressing mode and byte count, such as "12 0 rel 32". The bytes
    // are left out, so requests that differ only in content share a key and need a look at data.
    std::string Key() const {
        return std::to_string(address) + " " + std::to_string(subAddress) +
               (absolute ? " abs " : " rel ") + std::to_string(data.size());
    }
};

struct Call {
    std::string kind; // "Write", "Burn", "ReadEx"
    EarConstants ear = fLeft;
    SHORT memory = 0;
    // Only Burn can set this; Write and ReadEx record false.
    bool verify = false;
    std::vector<SentRequest> requests;
    std::vector<std::string> Keys() const {
        std::vector<std::string> out;
        for (const auto& r : requests)
            out.push_back(r.Key());
        return out;
    }
};

class RecordingProgrammer
    : public com::ComObject<RecordingProgrammer, IProgrammer, IProgrammer2, ISupportErrorInfo> {
public:
    using Reply = std::function<std::vector<std::uint8_t>(LONG address, LONG subAddress)>;

    explicit RecordingProgrammer(ICore* core) : core_(core) {}
    HRESULT SetCoreConnection(ICore*) override { return S_OK; }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Version(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Title(BSTR*) override { return E_NOTIMPL; }
    HRESULT Open(LONG) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT WhichChip(EarConstants, BSTR, IControllerInfo**) override { return E_NOTIMPL; }
    HRESULT GetEmpty(EarConstants, SHORT memoryno, BSTR controller, IMemory** out) override {
        // Logged before the failure switch is tested, so a refused request still shows up in the
        // list.
        empties.push_back(std::to_string(memoryno) + " " + com::Bstr(controller).Utf8());
        if (FAILED(failEmpty))
            return failEmpty;
        ComPtr<IControllerInfo> info;
        if (HRESULT hr = core_->CreateControllerInfo(controller, 5, info.put()); FAILED(hr))
            return hr;
        return core_->CreateMemory(info.get(), nullptr, fControl, out);
    }
    HRESULT Init(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT Timing(EarConstants, LONG*) override { return E_NOTIMPL; }
    HRESULT Read(EarConstants, SHORT, IMemory**) override { return E_NOTIMPL; }
    HRESULT Write(EarConstants ear, SHORT memoryno, IMemory* values) override {
        return Record("Write", ear, memoryno, false, values);
    }
    HRESULT Burn(EarConstants ear, SHORT memoryno, IMemory* values, VARIANT_BOOL verify) override {
        return Record("Burn", ear, memoryno, verify != VARIANT_FALSE, values);
    }
    HRESULT get_Controllers(IControllers**) override { return E_NOTIMPL; }
    HRESULT InitEx(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT ReadEx(EarConstants ear, SHORT memoryno, IMemory** values) override {
        // The caller must pass in an existing memory: its requests say what to read and receive
        // the data.
        if (!values || !*values)
            return E_POINTER;
        // Recorded before the reply is written, so the log holds the data as the caller sent it.
        // On a chosen failure the requests are left unfilled.
        if (HRESULT hr = Record("ReadEx", ear, memoryno, false, *values); FAILED(hr))
            return hr;
        ComPtr<IRequests> requests = RequestsOf(*values);
        LONG n = 0;
        requests->get_Count(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IRequest> r;
            requests->get_Item(i, r.put());
            LONG address = 0, sub = 0;
            r->get_Address(&address);
            r->get_SubAddress(&sub);
            std::vector<std::uint8_t> data =
                reply ? reply(address, sub) : std::vector<std::uint8_t>(32, 0);
            r->SetData(static_cast<LONG>(data.size()), data.empty() ? nullptr : data.data());
        }
        return S_OK;
    }
    HRESULT SwitchToMemory(EarConstants, SHORT) override { return E_NOTIMPL; }

    std::vector<std::string> Kinds() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(c.kind);
        return out;
    }

    std::vector<std::string> empties;
    std::vector<Call> calls;
    Reply reply;
    // Separate from failKind, because GetEmpty does not go through Record.
    HRESULT failEmpty = S_OK;
    // The call of this kind fails with failResult (none when empty).
    std::string failKind;
    // The cast is needed because the literal has its top bit set, as failing HRESULTs do, and does
    // not fit a positive signed value.
    HRESULT failResult = static_cast<HRESULT>(0x800405EFu);

private:
    HRESULT Record(const char* kind, EarConstants ear, SHORT memoryno, bool verify,
                   IMemory* values) {
        Call call{kind, ear, memoryno, verify, {}};
        ComPtr<IRequests> requests = RequestsOf(values);
        // A memory without a request list fails here and leaves no entry in calls.
        if (!requests)
            return E_FAIL;
        LONG n = 0;
        requests->get_Count(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IRequest> r;
            requests->get_Item(i, r.put());
            SentRequest s;
            VARIANT_BOOL absolute = VARIANT_FALSE;
            unsigned char data[256];
            LONG actual = 0;
            r->get_Address(&s.address);
            r->get_SubAddress(&s.subAddress);
            r->get_AbsoluteAddress(&absolute);
            r->GetData(256, data, &actual);
            s.absolute = absolute != VARIANT_FALSE;
            // A negative length is taken as 0, which keeps the end of the copied range from lying
            // before its start.
            s.data.assign(data, data + std::max<LONG>(actual, 0));
            call.requests.push_back(std::move(s));
        }
        // Stored before the result is chosen, so a call made to fail is still recorded. An empty
        // failKind matches no kind, and every call then succeeds.
        calls.push_back(std::move(call));
        return failKind == kind ? failResult : S_OK;
    }

    ComPtr<ICore> core_;
};

} // namespace rundle_test
