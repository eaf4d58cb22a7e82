// The memory map of the KM7031: the core and its controller info, the scratch pages, memory
// images with change detection against the previous image, full reads and decoding.
#include <algorithm>
#include <array>
#include <cmath>

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "page_codec.h"
#include "programmer/parameters.h"
#include "rundle/device.h"
#include "rundle/errors.h"
#include "rundle/numerics.h"
#include "rundle/rundle.h"

namespace rundle {
namespace {

constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x800A0005);

// romOnly keeps a page from being sent to the registers; required makes DecodeMemory refuse a
// memory that lacks it.
struct PageRow {
    int page;
    bool romOnly;
    bool required;
    MemoryConstants kind;
};

// Rows are grouped by kind and RowsOf cuts the groups out by fixed offsets, so a new row means
// changing the array size and the spans together. Row order is also the order of requests in an
// image, on which the comparison by position in Changed depends. Page 11 is the one row that may
// be absent when decoding.
constexpr std::array<PageRow, 15> kPageTable{{
    {1, false, true, fResistor},
    {2, false, true, fResistor},
    {3, false, true, fResistor},
    {4, false, true, fResistor},
    {5, false, true, fResistor},
    {6, false, true, fResistor},
    {7, false, true, fResistor},
    {8, false, true, fResistor},
    {9, false, true, fResistor},
    {11, true, false, fResistor},
    {0, false, true, fControl},
    {10, false, true, fControl},
    {63, true, true, fControl},
    {62, true, true, fControl},
    {61, true, true, fStorage},
}};

// A scratch memory has no fixed rows and gets the empty span, so decoding one demands no
// particular page.
std::span<const PageRow> RowsOf(MemoryConstants kind) {
    switch (kind) {
    case fResistor:
        return std::span(kPageTable).subspan(0, 10);
    case fControl:
        return std::span(kPageTable).subspan(10, 4);
    case fStorage:
        return std::span(kPageTable).subspan(14, 1);
    default:
        return {};
    }
}

bool ValidKind(MemoryConstants kind) {
    return kind >= fResistor && kind <= fScratch;
}

HRESULT RequestsOf(IMemory* memory, ComPtr<IRequests>* out) {
    ComPtr<IMemory2> m2;
    if (HRESULT hr = memory->QueryInterface(IMemory2::iid, m2.put_void()); FAILED(hr))
        return hr;
    return m2->get_Requests(out->put());
}

// A page is addressed as page * 2, which the readers undo with / 2. Null bytes queue a request
// without data, as GetFull does for its reads; otherwise the bytes go through a local copy, which
// gives the call a writable pointer.
HRESULT AddRequest(IRequests* requests, LONG address, int page, bool absolute,
                   const PageBytes* bytes) {
    PageBytes copy{};
    if (bytes)
        copy = *bytes;
    return requests->AddRequest(address, page * 2, absolute ? VARIANT_TRUE : VARIANT_FALSE,
                                bytes ? kPageBytes : 0, bytes ? copy.data() : nullptr);
}

PageBytes Pack(const Page& p) {
    PageBytes b{};
    bits::PackBits(p, b.data(), kPageBytes);
    return b;
}

// One request of a memory: its page and at most a page of data (what it says of its length
// is not trusted beyond that).
struct Read {
    LONG subAddress = 0;
    std::vector<std::uint8_t> data;
};

HRESULT ReadRequest(IRequests* requests, LONG index, Read* out) {
    ComPtr<IRequest> r;
    if (HRESULT hr = requests->get_Item(index, r.put()); FAILED(hr))
        return hr;
    if (HRESULT hr = r->get_SubAddress(&out->subAddress); FAILED(hr))
        return hr;
    out->data.assign(kPageBytes, 0);
    LONG actual = 0;
    if (HRESULT hr = r->GetData(kPageBytes, out->data.data(), &actual); FAILED(hr))
        return hr;
    // The reported length is clamped before the resize: -1 gives an empty read, and a length above
    // kPageBytes a full page. Callers recognise a short page by a size below kPageBytes.
    out->data.resize(static_cast<std::size_t>(std::clamp<LONG>(actual, 0, kPageBytes)));
    return S_OK;
}

// Whether a produced page differs from the request at the same position of the comparison
// source.
HRESULT Changed(IRequests* source, LONG position, int page, const PageBytes& bytes, bool* changed) {
    *changed = true;
    if (!source)
        return S_OK;
    LONG count = 0;
    if (HRESULT hr = source->get_Count(&count); FAILED(hr))
        return hr;
    // A position past the end, another page there or a short read counts as changed, so a doubtful
    // comparison leads to the page being sent, not skipped.
    if (position >= count)
        return S_OK;
    Read r;
    if (HRESULT hr = ReadRequest(source, position, &r); FAILED(hr))
        return hr;
    if (r.subAddress / 2 != page || r.data.size() < kPageBytes)
        return S_OK;
    *changed = !std::equal(bytes.begin(), bytes.end(), r.data.begin());
    return S_OK;
}

} // namespace

HRESULT Rundle::SetCore(ICore* core) {
    if (!core)
        return E_POINTER;
    // Obtained before a member is touched, so a failure leaves the earlier core and controller in
    // place.
    ComPtr<IControllerInfo> info;
    if (HRESULT hr = core->CreateControllerInfo(com::Bstr("KM7031").get(), 5, info.put());
        FAILED(hr))
        return hr;
    core_ = ComPtr<ICore>(core);
    controller_ = std::move(info);
    initialised_ = true;
    return S_OK;
}

HRESULT Rundle::AddScratchPage(int page) {
    if (page < 0 || page >= kPages)
        return Error(Code::InvalidPage, E_RUNDLE, progId_);
    // Pages 12 to 59 are open to scratch use; page 5 is reported as reserved, page -1 as invalid.
    // A page added twice is kept twice and yields two requests.
    if (page < 12 || page > 59)
        return Error(Code::ReservedPage, E_RUNDLE, progId_);
    if (scratchPages_.size() >= static_cast<std::size_t>(kPages))
        return Error(Code::ScratchSpace, E_RUNDLE, progId_);
    scratchPages_.push_back(page);
    return S_OK;
}

HRESULT Rundle::NewMemory(MemoryConstants kind, IMemory** out) const {
    // Resistor and control memories carry the KM7031's rows; the others an empty list.
    ComPtr<IParameters> params;
    if (HRESULT hr = programmer::BuildMemoryParametersOfKind(core_.get(), programmer::Chip::KM7031,
                                                             kind, params.put());
        FAILED(hr))
        return hr;
    return core_->CreateMemory(controller_.get(), params.get(), kind, out);
}

// Builds a memory with just the pages that differ from *since or, without a previous image, those
// that have an address at this location. A previous image is replaced on success by a new memory
// listing the complete image, ready for the next call; a failure leaves *since as it was.
HRESULT Rundle::GetMemoryImage(LocationConstants location, MemoryConstants kind, IMemory** since,
                               DeviceState& state, IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!initialised_)
        return Error(Code::NotInitialised, E_RUNDLE, progId_);
    if (kind == fScratch)
        return Error(Code::ScratchKind, E_RUNDLE, progId_);
    if (!ValidKind(kind))
        return com::ReportError(kBadIndex, "Invalid memory type.", GUID_NULL, progId_);
    IMemory* source = since ? *since : nullptr;
    ComPtr<IMemory> memory;
    if (source) {
        ComPtr<IMemory2> m2;
        if (HRESULT hr = source->QueryInterface(IMemory2::iid, m2.put_void()); FAILED(hr))
            return hr;
        if (HRESULT hr = m2->Copy(VARIANT_FALSE, memory.put()); FAILED(hr))
            return hr;
    } else if (HRESULT hr = NewMemory(kind, memory.put()); FAILED(hr)) {
        return hr;
    }
    Quantities q;
    // Quantities are worked out and checked for resistor memories alone; control and storage pages
    // are encoded with the default-constructed q.
    if (kind == fResistor) {
        if (HRESULT hr = Quantify(state, Variant::MemoryImage, &q); FAILED(hr))
            return hr;
        if (HRESULT hr = RunChecks(state, q, progId_); FAILED(hr))
            return hr;
    }
    ComPtr<IRequests> send, compare, log;
    ComPtr<IMemory> logMemory;
    if (HRESULT hr = RequestsOf(memory.get(), &send); FAILED(hr))
        return hr;
    if (source) {
        if (HRESULT hr = RequestsOf(source, &compare); FAILED(hr))
            return hr;
        ComPtr<IMemory2> m2;
        if (HRESULT hr = source->QueryInterface(IMemory2::iid, m2.put_void()); FAILED(hr))
            return hr;
        if (HRESULT hr = m2->Copy(VARIANT_FALSE, logMemory.put()); FAILED(hr))
            return hr;
        if (HRESULT hr = RequestsOf(logMemory.get(), &log); FAILED(hr))
            return hr;
        // A copy without requests may still share the queue; start it empty.
        if (HRESULT hr = log->Clear(); FAILED(hr))
            return hr;
    }
    const bool absolute = kind != fResistor;
    LONG position = 0;
    // The position advances for each page, sent or not, because it must stay in step with the
    // requests of the previous image. The log likewise takes unchanged pages and those with
    // address 0; leaving one out would shift the later ones and make them compare against the
    // wrong page.
    auto emit = [&](int page, const PageBytes& bytes, LONG address) -> HRESULT {
        bool changed = true;
        if (HRESULT hr = Changed(compare.get(), position++, page, bytes, &changed); FAILED(hr))
            return hr;
        if (log)
            if (HRESULT hr = AddRequest(log.get(), 0, page, false, &bytes); FAILED(hr))
                return hr;
        if (!changed || address == 0)
            return S_OK;
        return AddRequest(send.get(), address, page, absolute, &bytes);
    };
    for (const PageRow& row : RowsOf(kind)) {
        Page p{};
        EncodePage(row.page, state, q, &p);
        LONG address = 0;
        // Address 1 selects the ROM, 2 the registers and 3 both. A romOnly page drops the register
        // part, so it gets 0 or 1; with address 0 it is still encoded and logged but not sent.
        switch (location) {
        case fROM:
            address = 1;
            break;
        case fRegisters:
            address = row.romOnly ? 0 : 2;
            break;
        case fROMandRegisters:
            address = row.romOnly ? 1 : 3;
            break;
        default:
            address = 0;
            break;
        }
        if (HRESULT hr = emit(row.page, Pack(p), address); FAILED(hr))
            return hr;
    }
    if (kind == fResistor) {
        // Scratch pages are packed straight from the state and go to the ROM alone, so fRegisters
        // gives them address 0. They follow the table rows, so a page added later lands at the end
        // and leaves the earlier positions unchanged.
        for (int page : scratchPages_) {
            const LONG address = location == fROM || location == fROMandRegisters ? 1 : 0;
            if (HRESULT hr =
                    emit(page, Pack(state.scratch[static_cast<std::size_t>(page)]), address);
                FAILED(hr))
                return hr;
        }
    }
    if (source) {
        // Reached after the last step that can fail. The caller's reference to the old image is
        // given up here and the one to the log takes its place.
        source->Release();
        *since = logMemory.Detach();
    }
    *out = memory.Detach();
    return S_OK;
}

// Queues reads for the whole of one kind, ROM-only pages included. Table rows come before scratch
// pages as in GetMemoryImage, so positions line up if the filled memory later serves as its
// *since.
HRESULT Rundle::GetFull(MemoryConstants kind, IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!initialised_)
        return Error(Code::NotInitialised, E_RUNDLE, progId_);
    if (!ValidKind(kind))
        return com::ReportError(kBadIndex, "Invalid memory type.", GUID_NULL, progId_);
    ComPtr<IMemory> memory;
    if (HRESULT hr = NewMemory(kind, memory.put()); FAILED(hr))
        return hr;
    ComPtr<IRequests> requests;
    if (HRESULT hr = RequestsOf(memory.get(), &requests); FAILED(hr))
        return hr;
    if (kind == fScratch) {
        for (int page : scratchPages_)
            if (HRESULT hr = AddRequest(requests.get(), 33, page, true, nullptr); FAILED(hr))
                return hr;
        // The user scratch area too, so that a full read of it gives what
        // MemoryToScratchArray takes.
        if (HRESULT hr = AddUserScratchReads(requests.get()); FAILED(hr))
            return hr;
    } else {
        const bool resistor = kind == fResistor;
        for (const PageRow& row : RowsOf(kind))
            if (HRESULT hr =
                    AddRequest(requests.get(), resistor ? 1 : 33, row.page, !resistor, nullptr);
                FAILED(hr))
                return hr;
        if (resistor)
            for (int page : scratchPages_)
                if (HRESULT hr = AddRequest(requests.get(), 1, page, false, nullptr); FAILED(hr))
                    return hr;
    }
    *out = memory.Detach();
    return S_OK;
}

// The pages hold device-referred levels (the input level times its detector's gain); the
// state holds them as the configuration gives them, so the decoded levels lose those gains
// again, with the detector gains of the decoded state itself.
HRESULT Rundle::ReferToInput(const OwnPages& own, const std::bitset<kPages>& found,
                             DeviceState& s) const {
    // A gain of zero or less has no logarithm and takes nothing off. A gain of 0.5 is about -6.02
    // dB, so a stored level of -46.02 becomes -40.
    auto db = [](double gain) { return gain > 0 ? 20.0 * std::log10(gain) : 0.0; };
    BandSplit split;
    // Takes the sample rate from the decoded pages passed in, since own_ still holds the earlier
    // ones at this point.
    DesignBandSplit(s, SampleRate(own), &split);
    DetectorGains gains;
    if (HRESULT hr = ComputeDetectorGains(s, own, env_, split, &gains, progId_); FAILED(hr))
        return hr;
    for (std::size_t c = 0; c < 2; ++c) {
        // Channel 0 depends on page 5 and channel 1 on page 4. A channel whose page was not read
        // still has its levels from before decoding, already referred to the input, and taking the
        // gain off again would shift them.
        if (!found.test(c == 0 ? 5 : 4))
            continue;
        ChannelState& ch = s.channel[c];
        ch.lowerThreshold -= db(gains.channel[c]);
        ch.upperThreshold -= db(gains.channel[c]);
        if (ch.squelchOn)
            ch.squelchThreshold -= db(gains.squelch[c]);
    }
    // With a detector scale of 1 the gain is about 0.707, or -3.01 dB, so the level goes up by
    // 3.01.
    if (found.test(8) && s.agcoOn && env_.useCalibration)
        s.agcoLevel -= db(kInverseSqrt2 * DetectorScale(s.agcoSlowRelease - s.agcoSlowAttack));
    return S_OK;
}

HRESULT Rundle::DecodeMemory(IMemory* memory, DeviceState* state) {
    if (!initialised_)
        return Error(Code::NotInitialised, E_RUNDLE, progId_);
    if (!memory || !state)
        return E_POINTER;
    MemoryConstants kind = fResistor;
    if (HRESULT hr = memory->get_Type(&kind); FAILED(hr))
        return hr;
    ComPtr<IRequests> requests;
    if (HRESULT hr = RequestsOf(memory, &requests); FAILED(hr))
        return hr;
    LONG count = 0;
    if (HRESULT hr = requests->get_Count(&count); FAILED(hr))
        return hr;
    // Every request is checked before anything is decoded, so a refused memory changes
    // neither the state nor the layer's own pages.
    std::vector<Read> reads(static_cast<std::size_t>(std::max<LONG>(count, 0)));
    for (LONG i = 0; i < count; ++i) {
        Read& r = reads[static_cast<std::size_t>(i)];
        if (HRESULT hr = ReadRequest(requests.get(), i, &r); FAILED(hr))
            return hr;
        if (r.subAddress < 0 || r.subAddress / 2 >= kPages)
            return Error(Code::InvalidPage, E_RUNDLE, progId_);
        if (r.data.size() < kPageBytes)
            return Error(Code::NotEnoughData, E_RUNDLE, progId_);
    }
    // Decoding works on copies, so a missing page or a failure in ReferToInput leaves both the
    // state and own_ alone. Starting from *state also keeps the values of pages the memory does
    // not hold.
    DeviceState decoded = *state;
    OwnPages own = own_;
    std::bitset<kPages> found;
    for (const Read& r : reads) {
        const int page = static_cast<int>(r.subAddress / 2);
        Page p{};
        bits::UnpackBits(p, r.data.data(), kPageBytes);
        // A page is decoded into its fields and also kept raw in scratch; if two requests name the
        // same page, the later raw copy replaces the earlier.
        DecodeLayoutPage(page, p, decoded, own);
        decoded.scratch[static_cast<std::size_t>(page)] = p;
        decoded.present.set(static_cast<std::size_t>(page));
        found.set(static_cast<std::size_t>(page));
    }
    // Tested after the loop, because the requests may come in a different order from the table.
    for (const PageRow& row : RowsOf(kind))
        if (row.required && !found.test(static_cast<std::size_t>(row.page)))
            return Error(Code::NotEnoughData, E_RUNDLE, progId_);
    if (kind == fResistor)
        if (HRESULT hr = ReferToInput(own, found, decoded); FAILED(hr))
            return hr;
    *state = decoded;
    own_ = own;
    return S_OK;
}

} // namespace rundle
