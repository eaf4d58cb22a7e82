// A programmer for the layer's tests: it hands out empty KM7031 memories, keeps every request
// each Write, Burn and ReadEx carried as "address sub abs|rel bytes" with its data, and answers
// a ReadEx from a function of the request or else with the replies queued for it, in request
// order. A chosen call can fail.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "brovik/core.h"
#include "brovik/programmer.h"
#include "com/bstr.h"
#include "com/object.h"

namespace rundle_test {

class RecordingProgrammer
    : public com::ComObject<RecordingProgrammer, IProgrammer, IProgrammer2, ISupportErrorInfo> {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Reply = std::function<Bytes(LONG address, LONG subAddress)>;
    struct Call {
        std::string what; // "Write", "Burn", "ReadEx"
        EarConstants ear;
        SHORT memory;
        std::vector<std::string> requests;
        std::vector<Bytes> data; // of each request
        bool verify = false;     // of a Burn
    };
    explicit RecordingProgrammer(ICore* core) : core_(core) {}

    HRESULT SetCoreConnection(ICore*) override { return S_OK; }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Version(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Title(BSTR*) override { return E_NOTIMPL; }
    HRESULT Open(LONG) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT WhichChip(EarConstants, BSTR, IControllerInfo**) override { return E_NOTIMPL; }
    HRESULT GetEmpty(EarConstants, SHORT memoryno, BSTR controller, IMemory** out) override {
        empties.push_back(std::to_string(memoryno) + " " + com::Bstr(controller).Utf8());
        if (FAILED(emptyResult))
            return emptyResult;
        ComPtr<IControllerInfo> info;
        if (HRESULT hr = core_->CreateControllerInfo(controller, 5, info.put()); FAILED(hr))
            return hr;
        return core_->CreateMemory(info.get(), nullptr, fControl, out);
    }
    HRESULT Init(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT Timing(EarConstants, LONG*) override { return E_NOTIMPL; }
    HRESULT Read(EarConstants, SHORT, IMemory**) override { return E_NOTIMPL; }
    HRESULT Write(EarConstants ear, SHORT memoryno, IMemory* values) override {
        return Record("Write", ear, memoryno, values, false, writeResult);
    }
    HRESULT Burn(EarConstants ear, SHORT memoryno, IMemory* values, VARIANT_BOOL verify) override {
        return Record("Burn", ear, memoryno, values, verify != VARIANT_FALSE, burnResult);
    }
    HRESULT get_Controllers(IControllers**) override { return E_NOTIMPL; }
    HRESULT InitEx(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT ReadEx(EarConstants ear, SHORT memoryno, IMemory** mem) override {
        if (!mem || !*mem)
            return E_POINTER;
        if (HRESULT hr = Record("ReadEx", ear, memoryno, *mem, false, readResult); FAILED(hr))
            return hr;
        ComPtr<IRequests> requests = RequestsOf(*mem);
        LONG n = 0;
        requests->get_Count(&n);
        for (LONG i = 0; i < n && (reply || !replies.empty()); ++i) {
            ComPtr<IRequest> r;
            requests->get_Item(i, r.put());
            Bytes data;
            if (reply) {
                LONG address = 0, sub = 0;
                r->get_Address(&address);
                r->get_SubAddress(&sub);
                data = reply(address, sub);
            } else {
                data = replies.front();
                replies.pop_front();
            }
            r->SetData(static_cast<LONG>(data.size()), data.empty() ? nullptr : data.data());
        }
        return S_OK;
    }
    HRESULT SwitchToMemory(EarConstants, SHORT) override { return E_NOTIMPL; }

    static ComPtr<IRequests> RequestsOf(IMemory* memory) {
        ComPtr<IMemory2> m2;
        ComPtr<IRequests> requests;
        if (memory && SUCCEEDED(memory->QueryInterface(IMemory2::iid, m2.put_void())))
            m2->get_Requests(requests.put());
        return requests;
    }
    // "address sub abs|rel bytes" of every request of a memory, and (data) their bytes.
    static std::vector<std::string> Describe(IMemory* memory, std::vector<Bytes>* data = nullptr) {
        std::vector<std::string> out;
        ComPtr<IRequests> requests = RequestsOf(memory);
        if (!requests)
            return out;
        LONG n = 0;
        requests->get_Count(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IRequest> r;
            requests->get_Item(i, r.put());
            LONG address = 0, sub = 0, actual = -1;
            VARIANT_BOOL absolute = VARIANT_FALSE;
            unsigned char bytes[256];
            r->get_Address(&address);
            r->get_SubAddress(&sub);
            r->get_AbsoluteAddress(&absolute);
            r->GetData(256, bytes, &actual);
            out.push_back(std::to_string(address) + " " + std::to_string(sub) +
                          (absolute ? " abs " : " rel ") + std::to_string(actual));
            if (data)
                data->emplace_back(bytes, bytes + std::max<LONG>(actual, 0));
        }
        return out;
    }

    std::vector<std::string> Kinds() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(c.what);
        return out;
    }

    std::vector<std::string> empties;
    std::vector<Call> calls;
    std::deque<Bytes> replies;
    Reply reply; // when set, answers every read in place of the queue
    HRESULT emptyResult = S_OK;
    HRESULT writeResult = S_OK;
    HRESULT burnResult = S_OK;
    HRESULT readResult = S_OK;

private:
    HRESULT Record(const char* what, EarConstants ear, SHORT memoryno, IMemory* values, bool verify,
                   HRESULT result) {
        if (!values)
            return E_POINTER;
        Call call{what, ear, memoryno, {}, {}, verify};
        call.requests = Describe(values, &call.data);
        calls.push_back(std::move(call));
        return result;
    }
    ComPtr<ICore> core_;
};

} // namespace rundle_test
