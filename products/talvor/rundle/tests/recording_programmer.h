// A programmer for the layer's tests: it hands out empty KM7031 memories, keeps every request
// each Write, Burn and ReadEx carried as "address sub abs|rel bytes", and answers a ReadEx
// with the replies queued for it, in request order.
#pragma once

#include <deque>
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
    struct Call {
        std::string what; // "Write", "Burn", "ReadEx"
        EarConstants ear;
        SHORT memory;
        std::vector<std::string> requests;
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
        ComPtr<IControllerInfo> info;
        if (HRESULT hr = core_->CreateControllerInfo(controller, 5, info.put()); FAILED(hr))
            return hr;
        return core_->CreateMemory(info.get(), nullptr, fControl, out);
    }
    HRESULT Init(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT Timing(EarConstants, LONG*) override { return E_NOTIMPL; }
    HRESULT Read(EarConstants, SHORT, IMemory**) override { return E_NOTIMPL; }
    HRESULT Write(EarConstants ear, SHORT memoryno, IMemory* values) override {
        return Record("Write", ear, memoryno, values, writeResult);
    }
    HRESULT Burn(EarConstants ear, SHORT memoryno, IMemory* values, VARIANT_BOOL) override {
        return Record("Burn", ear, memoryno, values, S_OK);
    }
    HRESULT get_Controllers(IControllers**) override { return E_NOTIMPL; }
    HRESULT InitEx(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT ReadEx(EarConstants ear, SHORT memoryno, IMemory** mem) override {
        if (!mem || !*mem)
            return E_POINTER;
        if (HRESULT hr = Record("ReadEx", ear, memoryno, *mem, S_OK); FAILED(hr))
            return hr;
        if (FAILED(readResult))
            return readResult;
        ComPtr<IRequests> requests = RequestsOf(*mem);
        LONG n = 0;
        requests->get_Count(&n);
        for (LONG i = 0; i < n && !replies.empty(); ++i) {
            ComPtr<IRequest> r;
            requests->get_Item(i, r.put());
            std::vector<unsigned char> data = replies.front();
            replies.pop_front();
            r->SetData(static_cast<LONG>(data.size()), data.data());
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
    // "address sub abs|rel bytes" of every request of a memory.
    static std::vector<std::string> Describe(IMemory* memory) {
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
            unsigned char data[64];
            r->get_Address(&address);
            r->get_SubAddress(&sub);
            r->get_AbsoluteAddress(&absolute);
            r->GetData(64, data, &actual);
            out.push_back(std::to_string(address) + " " + std::to_string(sub) +
                          (absolute ? " abs " : " rel ") + std::to_string(actual));
        }
        return out;
    }

    std::vector<std::string> empties;
    std::vector<Call> calls;
    std::deque<std::vector<unsigned char>> replies;
    HRESULT writeResult = S_OK;
    HRESULT readResult = S_OK;

private:
    HRESULT Record(const char* what, EarConstants ear, SHORT memoryno, IMemory* values,
                   HRESULT result) {
        if (!values)
            return E_POINTER;
        calls.push_back({what, ear, memoryno, Describe(values)});
        return result;
    }
    ComPtr<ICore> core_;
};

} // namespace rundle_test
