// Controller information, memories and their device-request queues. The core stores
// addresses and bytes without interpreting them: what they mean is settled between the
// product library that makes a request and the controller that executes it.
#include <algorithm>
#include <vector>

#include "com/collections.h"
#include "com/enum.h"
#include "objects.h"

namespace brovik {

namespace {

// Implements controller descriptions, memories and the requests queued on them. A memory holds the
// controller information, parameters and type it is given, and makes its own request queue while
// it is being constructed. The queue holds references, so a request object added by a caller
// remains shared with that caller, while the two AddRequest forms build the object themselves.
// Copying a memory duplicates its parameters and, on demand, its requests, but shares the
// controller information. NewControllerInfo and NewMemory are the ways in from the core.
class ControllerInfo : public com::ComObject<ControllerInfo, IControllerInfo, ISupportErrorInfo> {
public:
    ControllerInfo(com::Bstr name, INT count) : name_(std::move(name)), count_(count) {}

    HRESULT get_Name(BSTR* out) override { return name_.CopyTo(out); }
    // Keeps the low 16 bits of the count: 70000 reads as 4464, and 40000 as -25536.
    HRESULT get_MemoryCount(SHORT* out) override {
        if (!out)
            return E_POINTER;
        *out = static_cast<SHORT>(static_cast<uint16_t>(count_ & 0xFFFF));
        return S_OK;
    }

private:
    com::Bstr name_;
    INT count_;
};

class Request : public com::ComObject<Request, IRequest, ISupportErrorInfo> {
public:
    Request(LONG address, LONG subAddress, VARIANT_BOOL absolute)
        : address_(address), subAddress_(subAddress), absolute_(absolute) {}

    HRESULT get_Address(LONG* out) override { return Get(out, address_); }
    HRESULT get_SubAddress(LONG* out) override { return Get(out, subAddress_); }
    HRESULT get_AbsoluteAddress(VARIANT_BOOL* out) override { return Get(out, absolute_); }

    // Copies as many bytes as both sides allow: with 10 stored, a max of 4 gives 4 and a max of 20
    // gives 10. The count in actual is what was copied, so it does not reveal that more are
    // stored. data may be null when there is nothing to copy.
    HRESULT GetData(LONG max, unsigned char* data, LONG* actual) override {
        if (!actual)
            return E_POINTER;
        // A negative max is caught before the cast, which would turn it into a huge size.
        const size_t n = max > 0 ? std::min(bytes_.size(), static_cast<size_t>(max)) : 0;
        if (n > 0 && !data)
            return E_POINTER;
        std::copy_n(bytes_.begin(), n, data);
        *actual = static_cast<LONG>(n);
        return S_OK;
    }
    // A count of zero or less empties the request whatever data is. A positive count with null
    // data is refused and leaves the old bytes in place.
    HRESULT SetData(LONG n, unsigned char* data) override {
        if (n <= 0) {
            bytes_.clear();
            return S_OK;
        }
        if (!data)
            return E_POINTER;
        // Cleared before the new bytes are copied, so if the copy runs out of memory the request
        // is left empty and does not keep the old content.
        bytes_.clear();
        return com::Guarded([&] { bytes_.assign(data, data + n); });
    }
    HRESULT GetDataSafe(LONG max, SAFEARRAY** data) override {
        const size_t n = max > 0 ? std::min(bytes_.size(), static_cast<size_t>(max)) : 0;
        return com::WriteArrayOut(std::span<const uint8_t>(bytes_.data(), n), data);
    }
    HRESULT SetDataSafe(SAFEARRAY** data, LONG n) override {
        // No array means no change, unlike SetData with a count of 0, which empties the request.
        if (!data || !*data)
            return S_OK;
        // The array is read into a local buffer first, so one that is refused leaves the stored
        // bytes as they were.
        std::vector<uint8_t> in;
        const HRESULT hr = com::ReadArrayIn(*data, n, in);
        if (FAILED(hr))
            return hr;
        // Passes the number of bytes actually read, not n. An array that yields none therefore
        // empties the request.
        return SetData(static_cast<LONG>(in.size()), in.data());
    }
    // The copy has its own byte buffer, so a later SetData on either request does not touch the
    // other. If copying the bytes throws, the ComPtr releases the unfinished request and out stays
    // null.
    HRESULT Copy(IRequest** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return com::Guarded([&] {
            ComPtr<Request> copy;
            const HRESULT hr = Create(copy, address_, subAddress_, absolute_);
            if (FAILED(hr))
                return hr;
            copy->bytes_ = bytes_;
            *out = copy.Detach();
            return S_OK;
        });
    }

private:
    LONG address_;
    LONG subAddress_;
    VARIANT_BOOL absolute_;
    std::vector<uint8_t> bytes_;
};

class Requests : public com::ComObject<Requests, IRequests, ISupportErrorInfo> {
public:
    HRESULT Add(IRequest* req) override {
        if (!req)
            return E_POINTER;
        return com::Guarded([&] { items_.Add(req); });
    }
    HRESULT AddRequest(LONG address, LONG subAddress, VARIANT_BOOL absolute, LONG n,
                       unsigned char* data) override {
        ComPtr<Request> req;
        const HRESULT hr = Request::Create(req, address, subAddress, absolute);
        if (FAILED(hr))
            return hr;
        // The request goes into the queue whatever setting its bytes answered.
        req->SetData(n, data);
        // Making the request and queueing it decide the result. A call with n of 4 and null data
        // still queues a request, with no bytes in it.
        return Add(req.get());
    }
    HRESULT AddRequestSafe(LONG address, LONG subAddress, VARIANT_BOOL absolute, SAFEARRAY** data,
                           LONG n) override {
        ComPtr<Request> req;
        const HRESULT hr = Request::Create(req, address, subAddress, absolute);
        if (FAILED(hr))
            return hr;
        // A refused array leaves the request without bytes and its error object installed.
        req->SetDataSafe(data, n);
        return Add(req.get());
    }
    HRESULT Clear() override {
        items_.Clear();
        return S_OK;
    }
    HRESULT get_Count(LONG* out) override { return items_.Count(out); }
    HRESULT get_Item(LONG index, IRequest** out) override { return items_.Item(index, out); }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }

    ULONG EnumCount() const { return items_.EnumCount(); }
    HRESULT EnumItem(ULONG i, VARIANT* v) const { return items_.EnumItem(i, v); }

private:
    IndexedItems<IRequest> items_;
};

class Memory : public com::ComObject<Memory, IMemory, IMemory2, ISupportErrorInfo> {
public:
    Memory(IControllerInfo* info, IParameters* parameters, MemoryConstants type)
        : info_(info), parameters_(parameters), type_(type) {}
    // Done here and not in the constructor because making the queue can fail and a constructor
    // cannot return an HRESULT. A finished memory thus has a queue, and Copy uses requests_
    // without testing it.
    HRESULT FinalConstruct() {
        ComPtr<Requests> q;
        const HRESULT hr = Requests::Create(q);
        requests_ = q;
        return hr;
    }

    HRESULT get_Parameters(IParameters** out) override { return parameters_.CopyTo(out); }
    HRESULT get_ControllerInfo(IControllerInfo** out) override { return info_.CopyTo(out); }
    HRESULT get_Type(MemoryConstants* out) override { return Get(out, type_); }
    HRESULT get_Requests(IRequests** out) override { return requests_.CopyTo(out); }

    // Any failed step throws and abandons the whole copy: the ComPtrs release what was built, and
    // out stays null because it is set last.
    HRESULT Copy(VARIANT_BOOL includerequests, IMemory** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return com::Guarded([&] {
            // A memory without a collection gets a copy without one.
            ComPtr<IParameters> params;
            if (parameters_) {
                ComPtr<ICreateParameters> builder;
                // The new collection is filled through ICreateParameters, which has Add, and is
                // then asked for its IParameters side, the one a memory keeps.
                com::ThrowIfFailed(NewParameters(builder.put()));
                LONG count = 0;
                com::ThrowIfFailed(parameters_->get_Count(&count));
                for (LONG i = 0; i < count; ++i) {
                    com::Variant index(i);
                    ComPtr<IParameter> p;
                    com::ThrowIfFailed(parameters_->get_Item(&index, p.put()));
                    ComPtr<IParameter2> p2;
                    // Copy is called through IParameter2, so a single parameter without that
                    // interface makes the whole copy fail.
                    com::ThrowIfFailed(p.As(p2));
                    ComPtr<IParameter2> copy;
                    com::ThrowIfFailed(p2->Copy(copy.put()));
                    com::ThrowIfFailed(builder->Add(copy.get()));
                }
                com::ThrowIfFailed(builder.As(params));
            }
            ComPtr<Memory> mem;
            // The controller information is passed on by reference, so both memories point to the
            // same object. The new memory starts with an empty queue of its own.
            com::ThrowIfFailed(Create(mem, info_.get(), params.get(), type_));
            // Testing against VARIANT_FALSE accepts any other value as true, including the 1 that
            // some callers pass instead of -1.
            if (includerequests != VARIANT_FALSE) {
                LONG count = 0;
                com::ThrowIfFailed(requests_->get_Count(&count));
                for (LONG i = 0; i < count; ++i) {
                    ComPtr<IRequest> req;
                    com::ThrowIfFailed(requests_->get_Item(i, req.put()));
                    ComPtr<IRequest> copy;
                    // Each request is duplicated before it is queued; adding req itself would let
                    // a change of bytes in one memory appear in the other.
                    com::ThrowIfFailed(req->Copy(copy.put()));
                    com::ThrowIfFailed(mem->requests_->Add(copy.get()));
                }
            }
            *out = static_cast<IMemory2*>(mem.Detach());
        });
    }

private:
    ComPtr<IControllerInfo> info_;
    ComPtr<IParameters> parameters_;
    ComPtr<IRequests> requests_;
    MemoryConstants type_;
};

} // namespace

// The name is copied before the object is made, so running out of memory can be reported here. A
// null name is allowed and stays null.
HRESULT NewControllerInfo(BSTR name, INT memoryCount, IControllerInfo** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    com::Bstr copy = com::Bstr::Copy(name);
    if (name && copy.IsNull())
        return E_OUTOFMEMORY;
    return Hand<ControllerInfo>(out, std::move(copy), memoryCount);
}

// Neither info nor parameters is tested for null here; a memory without parameters is a case that
// Memory::Copy handles.
HRESULT NewMemory(IControllerInfo* info, IParameters* parameters, MemoryConstants type,
                  IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<Memory> mem;
    const HRESULT hr = Memory::Create(mem, info, parameters, type);
    // Detach passes the creating reference to the caller, who must release it. The cast to
    // IMemory2 gives one definite path to IMemory.
    if (SUCCEEDED(hr))
        *out = static_cast<IMemory2*>(mem.Detach());
    return hr;
}

} // namespace brovik
