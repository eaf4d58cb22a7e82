#include "rundle/device.h"

#include <algorithm>

#include "com/bstr.h"

namespace rundle {

HRESULT ControlMemory::Open(IProgrammer2* prg, EarConstants ear) {
    if (!prg)
        return E_POINTER;
    prg_ = prg;
    ear_ = ear;
    memory_ = {};
    requests_ = {};
    if (HRESULT hr = prg->GetEmpty(ear, 0, com::Bstr("KM7031").get(), memory_.put()); FAILED(hr))
        return hr;
    ComPtr<IMemory2> m2;
    if (HRESULT hr = memory_.As(m2); FAILED(hr))
        return hr;
    return m2->get_Requests(requests_.put());
}

HRESULT ControlMemory::Add(LONG address, LONG subAddress, bool absolute,
                           const std::vector<std::uint8_t>& data) {
    if (!requests_)
        return E_UNEXPECTED;
    auto bytes = data;
    return requests_->AddRequest(address, subAddress, absolute ? VARIANT_TRUE : VARIANT_FALSE,
                                 static_cast<LONG>(bytes.size()),
                                 bytes.empty() ? nullptr : bytes.data());
}

HRESULT ControlMemory::AddPage(LONG address, LONG subAddress, bool absolute,
                               const PageBytes& data) {
    return Add(address, subAddress, absolute, std::vector<std::uint8_t>(data.begin(), data.end()));
}

HRESULT ControlMemory::Clear() {
    return requests_ ? requests_->Clear() : E_UNEXPECTED;
}

HRESULT ControlMemory::Write() {
    return prg_ ? prg_->Write(ear_, -1, memory_.get()) : E_UNEXPECTED;
}

HRESULT ControlMemory::Burn(bool verify) {
    return prg_ ? prg_->Burn(ear_, -1, memory_.get(), verify ? VARIANT_TRUE : VARIANT_FALSE)
                : E_UNEXPECTED;
}

HRESULT ControlMemory::Read(std::vector<std::vector<std::uint8_t>>* replies) {
    if (!prg_)
        return E_UNEXPECTED;
    // The programmer fills the memory in place; one that hands back another keeps it owned.
    IMemory* raw = memory_.get();
    if (HRESULT hr = prg_->ReadEx(ear_, -1, &raw); FAILED(hr))
        return hr;
    if (raw != memory_.get()) {
        memory_ = ComPtr<IMemory>::Attach(raw);
        ComPtr<IMemory2> m2;
        if (HRESULT hr = memory_.As(m2); FAILED(hr))
            return hr;
        if (HRESULT hr = m2->get_Requests(requests_.put()); FAILED(hr))
            return hr;
    }
    return RequestData(memory_.get(), replies);
}

HRESULT RequestData(IMemory* memory, std::vector<std::vector<std::uint8_t>>* out) {
    out->clear();
    if (!memory)
        return E_POINTER;
    ComPtr<IMemory2> m2;
    if (HRESULT hr = ComPtr<IMemory>(memory).As(m2); FAILED(hr))
        return hr;
    ComPtr<IRequests> requests;
    if (HRESULT hr = m2->get_Requests(requests.put()); FAILED(hr))
        return hr;
    LONG count = 0;
    if (HRESULT hr = requests->get_Count(&count); FAILED(hr))
        return hr;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRequest> r;
        if (HRESULT hr = requests->get_Item(i, r.put()); FAILED(hr))
            return hr;
        std::vector<std::uint8_t> data(256);
        LONG actual = 0;
        if (HRESULT hr = r->GetData(static_cast<LONG>(data.size()), data.data(), &actual);
            FAILED(hr))
            return hr;
        data.resize(static_cast<std::size_t>(std::max<LONG>(actual, 0)));
        out->push_back(std::move(data));
    }
    return S_OK;
}

} // namespace rundle
