// The user scratch area (pages 56 to 59) and the layer's simple device requests: tone
// generator, volume-control level, level detectors and reset.
#include <algorithm>
#include <vector>

#include "codec.h"
#include "rundle/device.h"
#include "rundle/errors.h"
#include "rundle/rundle.h"

namespace rundle {
namespace {

// A page's sub-address is twice its number, so page 56 is requested as 112 and page 59 as 118.
constexpr int kUserScratchFirst = 56;
constexpr int kUserScratchPages = kUserScratchBytes / kPageBytes;

} // namespace

HRESULT Rundle::InitScratch(LONG length) {
    if (length < 0 || length > kUserScratchPages * kPageBytes)
        return Error(Code::ScratchSpace, E_RUNDLE, progId_);
    // Rounds up to whole pages, since requests carry whole pages: with 32-byte pages, 33 becomes
    // 64. The limit checked above is itself a whole number of pages, so rounding cannot pass it. A
    // length of 0 stays 0 and still counts as initialised, because the other methods test for a
    // negative size.
    userScratchBytes_ = static_cast<int>((length + kPageBytes - 1) / kPageBytes * kPageBytes);
    return S_OK;
}

HRESULT Rundle::AddUserScratchReads(IRequests* requests) const {
    // A negative size means the scratch area was never initialised; it adds no reads here, whereas
    // the two array methods refuse it.
    for (int i = 0; i < std::max(userScratchBytes_, 0) / kPageBytes; ++i)
        if (HRESULT hr =
                requests->AddRequest(33, (kUserScratchFirst + i) * 2, VARIANT_TRUE, 0, nullptr);
            FAILED(hr))
            return hr;
    return S_OK;
}

HRESULT Rundle::ScratchArrayToMemory(const unsigned char* data, LONG n, IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The result pointer is already null at this point, so each failure from here on leaves the
    // caller without a memory.
    if (userScratchBytes_ < 0)
        return Error(Code::ScratchNotInitialised, E_RUNDLE, progId_);
    if (!initialised_)
        return Error(Code::NotInitialised, E_RUNDLE, progId_);
    // The bound is the rounded size, not the length given to InitScratch, so the padding of the
    // last page may be used too.
    if (n < 0 || n > userScratchBytes_)
        return Error(Code::PalScratchOverflow, E_RUNDLE, progId_);
    if (n > 0 && !data)
        return E_POINTER;
    // The smart pointer owns the new memory until Detach at the end, so an early return releases
    // it.
    ComPtr<IMemory> memory;
    if (HRESULT hr = NewMemory(fScratch, memory.put()); FAILED(hr))
        return hr;
    ComPtr<IMemory2> m2;
    ComPtr<IRequests> requests;
    if (HRESULT hr = memory.As(m2); FAILED(hr))
        return hr;
    if (HRESULT hr = m2->get_Requests(requests.put()); FAILED(hr))
        return hr;
    // The buffer covers the whole area, so pages and bytes beyond n are written as zeros instead
    // of keeping what the device held.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(userScratchBytes_), 0);
    std::copy(data, data + n, bytes.begin());
    for (int i = 0; i < userScratchBytes_ / kPageBytes; ++i)
        if (HRESULT hr = requests->AddRequest(1, (kUserScratchFirst + i) * 2, VARIANT_TRUE,
                                              kPageBytes, bytes.data() + i * kPageBytes);
            FAILED(hr))
            return hr;
    *out = memory.Detach();
    return S_OK;
}

HRESULT Rundle::MemoryToScratchArray(IMemory* memory, LONG max, unsigned char* data, LONG* actual) {
    // The data pointer may be null when max is zero or less. The read still runs and must be
    // complete, but no bytes are copied and actual is 0.
    if (!actual || !memory || (max > 0 && !data))
        return E_POINTER;
    *actual = 0;
    if (userScratchBytes_ < 0)
        return Error(Code::ScratchNotInitialised, E_RUNDLE, progId_);
    MemoryConstants kind = fResistor;
    if (HRESULT hr = memory->get_Type(&kind); FAILED(hr))
        return hr;
    // Checked before RequestData, so a memory of another kind is refused before its data is
    // requested.
    if (kind != fScratch)
        return Error(Code::ScratchMemoryType, E_RUNDLE, progId_);
    std::vector<std::vector<std::uint8_t>> replies;
    if (HRESULT hr = RequestData(memory, &replies); FAILED(hr))
        return hr;
    ComPtr<IMemory2> m2;
    ComPtr<IRequests> requests;
    if (HRESULT hr = ComPtr<IMemory>(memory).As(m2); FAILED(hr))
        return hr;
    if (HRESULT hr = m2->get_Requests(requests.put()); FAILED(hr))
        return hr;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(userScratchBytes_), 0);
    // One mark per page of the area. Pages are placed by their address, not by reply order, and
    // the marks reveal one that never came.
    std::vector<bool> filled(static_cast<std::size_t>(userScratchBytes_ / kPageBytes), false);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        ComPtr<IRequest> r;
        LONG sub = 0;
        if (HRESULT hr = requests->get_Item(static_cast<LONG>(i), r.put()); FAILED(hr))
            return hr;
        if (HRESULT hr = r->get_SubAddress(&sub); FAILED(hr))
            return hr;
        // Sub-address 116 gives 116 / 2 - 56 = 2, the third page. Requests outside the initialised
        // area are skipped, so the memory may hold others as well.
        const LONG slot = sub / 2 - kUserScratchFirst;
        if (sub < 0 || slot < 0 || slot >= static_cast<LONG>(filled.size()))
            continue;
        if (replies[i].size() < static_cast<std::size_t>(kPageBytes))
            return Error(Code::NotEnoughData, E_RUNDLE, progId_);
        std::copy_n(replies[i].begin(), kPageBytes, bytes.begin() + slot * kPageBytes);
        filled[static_cast<std::size_t>(slot)] = true;
    }
    // A missing page is an error, not a run of zeros. An area of size 0 has no marks and passes.
    if (std::find(filled.begin(), filled.end(), false) != filled.end())
        return Error(Code::NotEnoughData, E_RUNDLE, progId_);
    // A smaller max shortens the copy without an error; actual tells the caller how much arrived.
    const LONG n = std::min<LONG>(std::max<LONG>(max, 0), userScratchBytes_);
    std::copy_n(bytes.begin(), n, data);
    *actual = n;
    return S_OK;
}

HRESULT Rundle::EnableToneGenerator(IProgrammer2* prg, EarConstants ear, bool on) {
    ControlMemory m;
    // Open must come first; Add then queues the request and Write sends it. A failure in either of
    // the first two returns before anything is written.
    if (HRESULT hr = m.Open(prg, ear); FAILED(hr))
        return hr;
    if (HRESULT hr = m.Add(18, on ? 162 : 163, true); FAILED(hr))
        return hr;
    return m.Write();
}

HRESULT Rundle::ResetDevice(IProgrammer2* prg, EarConstants ear) {
    ControlMemory m;
    if (HRESULT hr = m.Open(prg, ear); FAILED(hr))
        return hr;
    if (HRESULT hr = m.Add(63, 3, true); FAILED(hr))
        return hr;
    return m.Write();
}

HRESULT Rundle::ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* value) {
    if (!value)
        return E_POINTER;
    *value = 0;
    INT level = 0;
    LONG actual = 0;
    if (HRESULT hr = ReadTrimmerLevels(prg, ear, 1, &level, &actual); FAILED(hr))
        return hr;
    if (actual < 1)
        return Error(Code::NotEnoughData, E_RUNDLE, progId_);
    // A stored range of 0 would divide by zero, so 255 stands in. With range 200, level 100 gives
    // 0.5 and level 210 is capped at 1.0.
    double range = static_cast<double>(own_.Unsigned(fields::kVolumeControlRange));
    if (range < 1)
        range = 255;
    *value = std::min(static_cast<double>(level) / range, 1.0);
    return S_OK;
}

HRESULT Rundle::ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG max, double* data,
                                   LONG* actual) {
    if (!actual || (max > 0 && !data))
        return E_POINTER;
    *actual = 0;
    ControlMemory m;
    if (HRESULT hr = m.Open(prg, ear); FAILED(hr))
        return hr;
    // All six are requested even when max is smaller. Reply i answers sub-address 50 + i, which
    // the loop below relies on.
    for (LONG sub = 50; sub <= 55; ++sub)
        if (HRESULT hr = m.Add(34, sub, true); FAILED(hr))
            return hr;
    std::vector<std::vector<std::uint8_t>> replies;
    if (HRESULT hr = m.Read(&replies); FAILED(hr))
        return hr;
    // Fewer replies than requested reduce actual instead of failing the call.
    const LONG n = std::min<LONG>(
        {std::max<LONG>(max, 0), kLevelDetectors, static_cast<LONG>(replies.size())});
    for (LONG i = 0; i < n; ++i) {
        const auto& reply = replies[static_cast<std::size_t>(i)];
        // The first detector spans bits 1-32, the others bits 1-20.
        const int last = i == 0 ? 32 : 20;
        // Bits count from 0, so bit 32 lies in the fifth byte and bit 20 in the third. A short
        // reply ends the call with actual still 0, though earlier entries of data may already be
        // set.
        if (reply.size() < static_cast<std::size_t>(last / 8 + 1))
            return Error(Code::BitCount, E_RUNDLE_DEVICE, progId_);
        Page p{};
        bits::UnpackBits(p, reply.data(),
                         static_cast<int>(std::min<std::size_t>(reply.size(), 32)));
        // 524287 is 2^19 - 1, so that raw value reads as 1.0. The first detector's wider field has
        // the same divisor and can therefore exceed 1.0.
        data[i] = static_cast<double>(codec::Get(p, 1, last)) / 524287.0;
    }
    *actual = n;
    return S_OK;
}

} // namespace rundle
