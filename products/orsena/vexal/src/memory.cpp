// Memory images of the KM7049: the page table, the requests of an image with change
// detection against the previous one, decoding images read from a device, and scratch pages.
#include <algorithm>
#include <cstring>

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "programmer/parameters.h"
#include "vexal/vexal.h"

namespace vexal {
namespace {

struct PageRow {
    std::int32_t page;
    std::int32_t bytes;
    std::int32_t significantBits;
    MemoryConstants kind;
};

// The row index, not the page number, is what rowEnabled_ and RowDecoded use: row 7 is page 63.
// RowRange and SetupRows rely on the seven resistor rows coming first and the four control rows
// after them. Row order is also the order of pages in the change log, so moving a row makes older
// logs mismatch.
constexpr std::array<PageRow, kPageRows> kPageTable = {{
    {0, 32, 256, fResistor},
    {1, 32, 256, fResistor},
    {2, 32, 256, fResistor},
    {3, 32, 256, fResistor},
    {4, 32, 256, fResistor},
    {5, 32, 256, fResistor},
    {6, 32, 256, fResistor},
    {63, 32, 154, fControl},
    {47, 32, 256, fControl},
    {31, 32, 252, fControl},
    {11, 32, 256, fControl},
}};

// Rows of a memory kind; none for storage and scratch.
std::pair<int, int> RowRange(MemoryConstants kind) {
    if (kind == fResistor)
        return {0, 6};
    if (kind == fControl)
        return {7, 10};
    return {0, -1};
}

constexpr LONG kPageAddress = 6;
constexpr LONG kControlReadAddress = 38;
constexpr LONG kLogAddress = 0;

// The offset is added to page * 32 and stays below 32, so sub / 32 still recovers the page: page 2
// in ROM is 2 * 32 + 8 = 72, and 72 / 32 is 2. RAM has offset 0.
LONG LocationOffset(LocationConstants location) {
    switch (location) {
    case fROM:
        return 8;
    case fRegisters:
        return 16;
    case fROMandRegisters:
        return 24;
    default:
        return 0;
    }
}

// On failure the pointer may be empty, so callers must look at *hr before using it.
ComPtr<IRequests> RequestsOf(IMemory* memory, HRESULT* hr) {
    ComPtr<IMemory2> m2;
    ComPtr<IRequests> requests;
    *hr = memory->QueryInterface(IMemory2::iid, m2.put_void());
    if (SUCCEEDED(*hr))
        *hr = m2->get_Requests(requests.put());
    return requests;
}

HRESULT Add(IRequests* requests, LONG address, LONG subAddress, bool absolute, LONG n,
            const std::uint8_t* data) {
    // The interface takes a non-const pointer, hence the cast. GetFull passes a length of 0 and no
    // data to ask for a page rather than to write one.
    return requests->AddRequest(address, subAddress, absolute ? VARIANT_TRUE : VARIANT_FALSE, n,
                                const_cast<unsigned char*>(data));
}

} // namespace

HRESULT Vexal::ReadRequestData(IRequest* request, LONG max, std::vector<std::uint8_t>& out) const {
    out.assign(static_cast<std::size_t>(std::max<LONG>(max, 0)), 0);
    LONG actual = 0;
    if (HRESULT hr = request->GetData(max, out.data(), &actual); FAILED(hr))
        return hr;
    // The reported length is clamped to the buffer, so a request that claims more than max bytes
    // cannot make the vector grow. Callers compare the final size to spot short data.
    out.resize(static_cast<std::size_t>(std::clamp<LONG>(actual, 0, max)));
    return S_OK;
}

HRESULT Vexal::Initialise(ICore* core) {
    if (core == nullptr)
        return E_POINTER;
    core_ = core;
    com::Bstr name("KM7049");
    controllerInfo_ = nullptr;
    const HRESULT hr = core->CreateControllerInfo(name.get(), 5, controllerInfo_.put());
    // The flag is set only once the controller information exists. NewMemory needs both it and the
    // core, which is why the entry points that build memories test the flag first.
    if (SUCCEEDED(hr))
        initialised_ = true;
    return hr;
}

HRESULT Vexal::AddScratchPage(int page) {
    // The PAL ignores Initialise's result and returns this one: a layer without a core
    // must not look ready.
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (page < 0 || page > 15)
        return RaiseMessage(22, E_VEXAL);
    // Pages 0 to 6 already have rows in the page table. What remains is 7 to 14, which stays
    // within the pages that DecodeRequests keeps in RawPages. A page added twice takes two of the
    // limited slots.
    if (page <= 6 || page == 15)
        return RaiseMessage(37, E_VEXAL);
    if (scratchCount_ >= static_cast<int>(scratchPages_.size()))
        return RaiseMessage(40, E_VEXAL);
    scratchPages_[static_cast<std::size_t>(scratchCount_++)] = page;
    return S_OK;
}

HRESULT Vexal::SetupRows(const std::array<std::int32_t, 7>& rows0to6,
                         const std::array<std::int32_t, 4>& rows7to10, std::int32_t samplingIndex,
                         std::int32_t deviceValue) {
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    // The arrays follow the rows of kPageTable, so the second one covers pages 63, 47, 31 and 11
    // in that order. The sampling index stored here also sets the sampling rate of the graphs.
    std::copy(rows0to6.begin(), rows0to6.end(), rowEnabled_.begin());
    std::copy(rows7to10.begin(), rows7to10.end(), rowEnabled_.begin() + 7);
    config_.SamplingSelect = samplingIndex;
    config_.DeviceValue = deviceValue;
    return S_OK;
}

HRESULT Vexal::SetHybridVal(std::int32_t value) {
    hybridVal_ = value;
    return S_OK;
}

// A memory of the kind: a copy of `since` without its requests, or a new one.
HRESULT Vexal::NewMemory(MemoryConstants kind, IMemory* since, IMemory** out) {
    if (since != nullptr) {
        ComPtr<IMemory2> m2;
        if (HRESULT hr = since->QueryInterface(IMemory2::iid, m2.put_void()); FAILED(hr))
            return hr;
        // The copy comes from the earlier memory itself, so `kind` is not consulted here; the
        // caller has to pass a matching one.
        return m2->Copy(VARIANT_FALSE, out);
    }
    if (kind < fResistor || kind > fScratch)
        return com::ReportError(E_VEXAL_ARGUMENT, "Invalid memory type.");
    // Resistor and control memories carry the KM7049's rows; the others an empty list.
    ComPtr<IParameters> params;
    if (HRESULT hr = programmer::BuildMemoryParametersOfKind(core_.get(), programmer::Chip::KM7049,
                                                             kind, params.put());
        FAILED(hr))
        return hr;
    return core_->CreateMemory(controllerInfo_.get(), params.get(), kind, out);
}

// Decides whether a page differs from the one logged at the same position last time. Without an
// old log every page with data counts as changed. `index` is a position in the old log, not a page
// number.
HRESULT Vexal::PageChanged(int page, int index, const std::uint8_t* bytes, int n, IRequests* newLog,
                           IRequests* oldLog, int significantBits, bool* changed) {
    if (changed == nullptr)
        return E_POINTER;
    *changed = false;
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (n <= 0)
        return S_OK;
    if (oldLog == nullptr) {
        *changed = true;
        return S_OK;
    }
    // The page is logged before it is compared, whether or not it changed, so the next call finds
    // a complete image with each page at its expected position.
    if (newLog != nullptr) {
        if (HRESULT hr = Add(newLog, kLogAddress, page * 32, false, n, bytes); FAILED(hr))
            return hr;
    }
    LONG count = 0;
    if (HRESULT hr = oldLog->get_Count(&count); FAILED(hr))
        return hr;
    // The old log ends before this position, for example because a scratch page was added since,
    // so the page must be sent.
    if (index >= count) {
        *changed = true;
        return S_OK;
    }
    ComPtr<IRequest> old;
    if (HRESULT hr = oldLog->get_Item(index, old.put()); FAILED(hr))
        return hr;
    LONG sub = 0;
    if (HRESULT hr = old->get_SubAddress(&sub); FAILED(hr))
        return hr;
    std::vector<std::uint8_t> before;
    if (HRESULT hr = ReadRequestData(old.get(), n, before); FAILED(hr))
        return hr;
    // The position holds another page, or too few bytes to compare. Dividing by 32 drops the
    // location offset, so a memory made for any location can serve as the old log.
    if (sub / 32 != page || static_cast<int>(before.size()) < n) {
        *changed = true;
        return S_OK;
    }
    const int b = std::clamp(significantBits, 0, 8 * n);
    if (b == 8 * n) {
        *changed = std::memcmp(before.data(), bytes, static_cast<std::size_t>(n)) != 0;
        return S_OK;
    }
    const int whole = b / 8;
    if (std::memcmp(before.data(), bytes, static_cast<std::size_t>(whole)) != 0) {
        *changed = true;
        return S_OK;
    }
    // Counts from the top bit of the first byte. For 154 bits, 19 whole bytes are compared and 2
    // bits remain: the mask 0xFF << 6 cut to a byte is 0xC0. Differences in the bits below are
    // ignored.
    if (const int rest = b % 8; rest > 0) {
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
        *changed = ((before[static_cast<std::size_t>(whole)] ^ bytes[whole]) & mask) != 0;
    }
    return S_OK;
}

// Builds the write requests for one kind of memory, leaving out pages that match `*since`. On
// success the caller's `*since` is swapped for a fresh log to pass next time. On failure `*since`
// still refers to the same memory, and no result is handed out.
HRESULT Vexal::GetControllerMemoryEx(LocationConstants location, MemoryConstants kind,
                                     IMemory** since, VexalSettings* settings, IMemory** result) {
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (kind == fScratch)
        return RaiseMessage(39, E_VEXAL);
    if (kind == fResistor && settings == nullptr)
        return E_POINTER;
    IMemory* sinceMemory = since != nullptr ? *since : nullptr;
    ComPtr<IMemory> memory;
    if (HRESULT hr = NewMemory(kind, sinceMemory, memory.put()); FAILED(hr))
        return hr;
    if (kind == fResistor) {
        // The pages are built from derived values, so the dynamics are computed and the settings
        // checked before the loop. Both work on the caller's settings. Control pages skip this.
        if (HRESULT hr = ComputeDynamics(false, settings); FAILED(hr))
            return hr;
        if (HRESULT hr = CheckSettings(settings); FAILED(hr))
            return hr;
    }
    HRESULT hr = S_OK;
    ComPtr<IRequests> send = RequestsOf(memory.get(), &hr);
    if (FAILED(hr))
        return hr;
    ComPtr<IRequests> oldLog;
    ComPtr<IMemory> logMemory;
    ComPtr<IRequests> newLog;
    if (sinceMemory != nullptr) {
        oldLog = RequestsOf(sinceMemory, &hr);
        if (FAILED(hr))
            return hr;
        ComPtr<IMemory2> m2;
        if (hr = sinceMemory->QueryInterface(IMemory2::iid, m2.put_void()); FAILED(hr))
            return hr;
        // The new log starts as a full copy of the previous memory and is emptied at once, so it
        // keeps the memory's other properties while its requests are rebuilt from this image.
        if (hr = m2->Copy(VARIANT_TRUE, logMemory.put()); FAILED(hr))
            return hr;
        newLog = RequestsOf(logMemory.get(), &hr);
        if (FAILED(hr))
            return hr;
        if (hr = newLog->Clear(); FAILED(hr))
            return hr;
    }

    VexalSettings scratchSettings; // control pages need none of the settings
    VexalSettings& s = settings != nullptr ? *settings : scratchSettings;
    const bool absolute = kind != fResistor;
    const LONG offset = LocationOffset(location);
    // k counts pages in log order, first the table rows and then the scratch pages. It advances
    // for unchanged pages too; otherwise later pages would be compared with the wrong entries.
    int k = 0;
    const auto [first, last] = RowRange(kind);
    for (int row = first; row <= last; ++row, ++k) {
        const PageRow& r = kPageTable[static_cast<std::size_t>(row)];
        PageImage bytes{};
        BuildPage(r.page, s, config_, steps_, bytes);
        bool changed = false;
        if (hr = PageChanged(r.page, k, bytes.data(), r.bytes, newLog.get(), oldLog.get(),
                             r.significantBits, &changed);
            FAILED(hr))
            return hr;
        // For RAM the pages are still built, compared and logged, but no request is added, so the
        // result has no writes from this loop.
        if (changed && location != fRAM) {
            if (hr = Add(send.get(), kPageAddress, r.page * 32 + offset, absolute, r.bytes,
                         bytes.data());
                FAILED(hr))
                return hr;
        }
    }
    if (kind == fResistor) {
        for (int i = 0; i < scratchCount_; ++i, ++k) {
            const int page = scratchPages_[static_cast<std::size_t>(i)];
            // Scratch pages have no builder. Their bytes are sent as they stand in RawPages, where
            // decoding puts the bytes it read, and all 256 bits are compared.
            const PageImage& bytes = s.RawPages[static_cast<std::size_t>(page)];
            bool changed = false;
            if (hr = PageChanged(page, k, bytes.data(), kPageBytes, newLog.get(), oldLog.get(),
                                 8 * kPageBytes, &changed);
                FAILED(hr))
                return hr;
            if (changed && (location == fROM || location == fROMandRegisters)) {
                if (hr = Add(send.get(), kPageAddress, page * 32 + 8, false, kPageBytes,
                             bytes.data());
                    FAILED(hr))
                    return hr;
            }
        }
    }
    // Reached only after every step has succeeded. The caller's reference to the old memory is
    // released here, and Detach hands over the new one without a further AddRef, so the caller
    // owns both `*since` and `*result`.
    if (sinceMemory != nullptr) {
        sinceMemory->Release();
        *since = logMemory.Detach();
    }
    *result = memory.Detach();
    return hr;
}

HRESULT Vexal::SetControllerMemoryEx(IMemory*, VexalSettings*) {
    return E_NOTIMPL;
}

// Builds read requests for a whole memory: each has no data, and the ROM offset of 8 is added to
// its page address. There is no change detection.
HRESULT Vexal::GetFull(MemoryConstants kind, IMemory** result) {
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    ComPtr<IMemory> memory;
    if (HRESULT hr = NewMemory(kind, nullptr, memory.put()); FAILED(hr))
        return hr;
    HRESULT hr = S_OK;
    ComPtr<IRequests> requests = RequestsOf(memory.get(), &hr);
    if (FAILED(hr))
        return hr;
    if (kind == fScratch) {
        for (int i = 0; i < userScratchCount_; ++i) {
            const auto& e = userScratch_[static_cast<std::size_t>(i)];
            // The pages come from the list that InitScratch sets up, not from the pages of
            // AddScratchPage, which belong to the resistor memory below.
            if (hr = Add(requests.get(), kControlReadAddress, e.page * 32 + 8, true, 0, nullptr);
                FAILED(hr))
                return hr;
        }
    } else {
        const auto [first, last] = RowRange(kind);
        const bool resistor = kind == fResistor;
        for (int row = first; row <= last; ++row) {
            // Rows switched off in SetupRows are not read. DecodeMemory skips the same rows when
            // it looks for missing pages, so both must see the same row flags.
            if (rowEnabled_[static_cast<std::size_t>(row)] == 0)
                continue;
            const int page = kPageTable[static_cast<std::size_t>(row)].page;
            // Control pages are read through an address of their own and flagged absolute, while
            // resistor pages use the same address for reading and writing.
            if (hr = Add(requests.get(), resistor ? kPageAddress : kControlReadAddress,
                         page * 32 + 8, !resistor, 0, nullptr);
                FAILED(hr))
                return hr;
        }
        if (resistor) {
            for (int i = 0; i < scratchCount_; ++i) {
                const int page = scratchPages_[static_cast<std::size_t>(i)];
                if (hr = Add(requests.get(), kPageAddress, page * 32 + 8, false, 0, nullptr);
                    FAILED(hr))
                    return hr;
            }
        }
    }
    *result = memory.Detach();
    return S_OK;
}

HRESULT Vexal::DecodeMemory(IMemory* memory, VexalSettings* settings) {
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (memory == nullptr || settings == nullptr)
        return E_POINTER;
    MemoryConstants kind = fResistor;
    if (HRESULT hr = memory->get_Type(&kind); FAILED(hr))
        return hr;
    HRESULT result = DecodeRequests(memory, settings);
    // E_VEXAL is held back, because it can stand for a short page and the row check below should
    // still run. Other failures end the decoding here.
    if (FAILED(result) && result != E_VEXAL)
        return result;
    const auto [first, last] = RowRange(kind);
    for (int row = first; row <= last; ++row) {
        const auto r = static_cast<std::size_t>(row);
        // An enabled row that has not been decoded makes the image incomplete. The flags are not
        // cleared in this method, so the state they have on entry counts.
        if (rowEnabled_[r] != 0 && settings->RowDecoded[r] == 0)
            result = RaiseMessage(38, E_VEXAL);
    }
    return result;
}

HRESULT Vexal::DecodeRequests(IMemory* memory, VexalSettings* settings) {
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (memory == nullptr || settings == nullptr)
        return E_POINTER;
    HRESULT hr = S_OK;
    ComPtr<IRequests> requests = RequestsOf(memory, &hr);
    if (FAILED(hr))
        return hr;
    LONG count = 0;
    if (hr = requests->get_Count(&count); FAILED(hr))
        return hr;
    HRESULT result = S_OK;
    // Page 0 is laid out by the front-end mode that page 1 carries: page 1 goes first.
    for (int pass = 0; pass < 2; ++pass) {
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IRequest> request;
            if (hr = requests->get_Item(i, request.put()); FAILED(hr))
                return hr;
            LONG sub = 0;
            if (hr = request->get_SubAddress(&sub); FAILED(hr))
                return hr;
            const int page = sub / 32;
            // True when the page does not belong to this pass: pass 0 takes only page 1, and pass
            // 1 takes all the others.
            if ((page == 1) != (pass == 0))
                continue;
            std::vector<std::uint8_t> data;
            if (hr = ReadRequestData(request.get(), kPageBytes, data); FAILED(hr))
                return hr;
            // A short page is skipped, but the remaining ones are still decoded, so the settings
            // may be partly filled when the call returns an error.
            if (static_cast<int>(data.size()) < kPageBytes) {
                result = RaiseMessage(38, E_VEXAL);
                continue;
            }
            PageImage bytes{};
            std::copy(data.begin(), data.end(), bytes.begin());
            DecodePage(page, *settings, config_, steps_, bytes);
            // The raw bytes are kept as well, since scratch pages are later written straight from
            // them. The limit of 14 keeps control pages such as 63 from running past the array.
            if (page >= 0 && page <= 14)
                settings->RawPages[static_cast<std::size_t>(page)] = bytes;
        }
    }
    return result;
}

HRESULT Vexal::FinishDecode(VexalSettings* settings) {
    return RecoverDynamics(settings);
}

HRESULT Vexal::InitScratch(LONG length, int n, const std::int32_t* pages) {
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (n < 0 || n > static_cast<int>(userScratch_.size()) || (n > 0 && pages == nullptr) ||
        length < 0)
        return E_INVALIDARG;
    // Compared in 64 bits. Passing this test also means length is at most 32 * n, so the rounding
    // below cannot overflow and never gives more entries than pages.
    if (32LL * n < length)
        return RaiseMessage(40, E_VEXAL);
    for (int i = 0; i < n; ++i)
        userScratch_[static_cast<std::size_t>(i)].page = pages[i];
    // Rounds up to whole pages: 40 bytes take 71 / 32 = 2 entries, each with the full 32 bytes.
    // Pages given beyond that are stored but not counted, so they stay unused.
    const LONG entries = (length + 31) / 32;
    for (LONG i = 0; i < entries; ++i)
        userScratch_[static_cast<std::size_t>(i)].bytes = 32;
    userScratchCount_ = static_cast<int>(entries);
    scratchInitialised_ = true;
    return S_OK;
}

HRESULT Vexal::ScratchArrayToMemory(LONG n, const std::uint8_t* data, IMemory** result) {
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (!scratchInitialised_)
        return RaiseMessage(41, E_VEXAL);
    if (n > 0 && data == nullptr)
        return E_POINTER;
    ComPtr<IMemory> memory;
    if (HRESULT hr = NewMemory(fScratch, nullptr, memory.put()); FAILED(hr))
        return hr;
    HRESULT hr = S_OK;
    ComPtr<IRequests> requests = RequestsOf(memory.get(), &hr);
    if (FAILED(hr))
        return hr;
    // Stops at the end of the data or of the configured pages, whichever comes first. For 40 bytes
    // on two pages the parts are 32 and 8; bytes beyond the last configured page are left out of
    // the memory.
    for (int i = 0; i < userScratchCount_ && 32LL * i < n; ++i) {
        const LONG part = std::min<LONG>(32, n - 32 * i);
        if (hr = Add(requests.get(), kPageAddress,
                     userScratch_[static_cast<std::size_t>(i)].page * 32 + 8, true, part,
                     data + 32 * i);
            FAILED(hr))
            return hr;
    }
    *result = memory.Detach();
    return S_OK;
}

HRESULT Vexal::MemoryToScratchArray(IMemory* memory, LONG max, std::uint8_t* data, LONG* actual) {
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (!scratchInitialised_)
        return RaiseMessage(41, E_VEXAL);
    if (memory == nullptr || actual == nullptr || (max > 0 && data == nullptr))
        return E_POINTER;
    *actual = 0;
    HRESULT hr = S_OK;
    ComPtr<IRequests> requests = RequestsOf(memory, &hr);
    if (FAILED(hr))
        return hr;
    LONG count = 0;
    if (hr = requests->get_Count(&count); FAILED(hr))
        return hr;
    std::array<bool, 8> found{};
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRequest> request;
        if (hr = requests->get_Item(i, request.put()); FAILED(hr))
            return hr;
        LONG sub = 0;
        if (hr = request->get_SubAddress(&sub); FAILED(hr))
            return hr;
        std::vector<std::uint8_t> bytes;
        if (hr = ReadRequestData(request.get(), kPageBytes, bytes); FAILED(hr))
            return hr;
        // Each request is matched to its entry by page number, and the entry's position decides
        // where the bytes go. The requests may therefore come in any order, and pages outside the
        // list are ignored.
        for (int j = 0; j < userScratchCount_; ++j) {
            const auto& e = userScratch_[static_cast<std::size_t>(j)];
            if (e.page != sub / 32 || e.bytes <= 0 || static_cast<LONG>(bytes.size()) < e.bytes)
                continue;
            // Only what fits below the caller's maximum is copied.
            if (static_cast<long long>(max) >= 32LL * j + e.bytes) {
                std::copy_n(bytes.begin(), e.bytes, data + 32 * j);
                *actual += e.bytes;
            }
            // An entry counts as found even when its bytes did not fit below max. The final check
            // is about missing or short pages, not about the caller's space.
            found[static_cast<std::size_t>(j)] = true;
        }
    }
    for (int j = 0; j < userScratchCount_; ++j) {
        // The pages that were found have already been copied, so on this error the buffer and
        // *actual describe a partial result.
        if (!found[static_cast<std::size_t>(j)])
            return RaiseMessage(38, E_VEXAL);
    }
    return S_OK;
}

HRESULT Vexal::ScratchArrayToMemorySafe(SAFEARRAY* array, LONG n, IMemory** result) {
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (!scratchInitialised_)
        return RaiseMessage(41, E_VEXAL);
    std::vector<std::uint8_t> bytes;
    const HRESULT hr = com::ReadArrayIn(array, n, bytes);
    // This returns success with *result still null, so a caller has to test the pointer as well as
    // the code.
    if (hr == S_FALSE)
        return S_OK;
    if (FAILED(hr))
        return hr;
    return ScratchArrayToMemory(static_cast<LONG>(bytes.size()), bytes.data(), result);
}

HRESULT Vexal::MemoryToScratchArraySafe(IMemory* memory, LONG max, SAFEARRAY** array) {
    if (!initialised_)
        return RaiseMessage(0, E_VEXAL);
    if (!scratchInitialised_)
        return RaiseMessage(41, E_VEXAL);
    if (array == nullptr || *array != nullptr)
        return com::ReportError(E_VEXAL_ARGUMENT, "The array must be empty.");
    // Rounded up in 64 bits (a maximum near the top of LONG must not wrap), and no larger
    // than the eight entries can deliver.
    const long long rounded = (std::max<long long>(max, 0) + 31) / 32 * 32;
    // For a maximum of 40 the size is 64, because MemoryToScratchArray copies whole entries only;
    // with 40 the second page would not fit. The cap is 8 * 32 = 256 bytes.
    const auto size = static_cast<LONG>(
        std::min<long long>(rounded, 32LL * static_cast<long long>(userScratch_.size())));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size), 0);
    LONG actual = 0;
    if (HRESULT hr = MemoryToScratchArray(memory, size, buffer.data(), &actual); FAILED(hr))
        return hr;
    // Only the bytes counted as delivered go into the array, so it can be shorter than the
    // maximum. It can also be longer, since the maximum was rounded up to whole pages.
    buffer.resize(static_cast<std::size_t>(actual));
    return com::WriteArrayOut(std::span<const std::uint8_t>(buffer), array);
}

} // namespace vexal
