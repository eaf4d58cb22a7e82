// The layer's trimmer read, configuration state, device lock and low-battery tone operations.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "rundle/config_load.h"
#include "rundle/device.h"
#include "rundle/errors.h"
#include "rundle/rundle.h"
#include "timing/clock.h"

namespace rundle {
namespace {

// Register page 0 bit 183: the fast low-battery rate, stored inverted; page 8 bit 157: the
// external volume control.
constexpr int kPage0Register = 1, kPage8Register = 17, kTrimmerLevelsRegister = 193;
constexpr int kPage0Address = 0, kPage8Address = 16;
constexpr int kReadRegister = 34, kWriteRegister = 2;
constexpr int kReadPage = 33, kWritePage = 1;
constexpr int kVectorPageAddress = 510, kSecondVectorPageAddress = 34;
constexpr int kSecondVectorPageInUse = 39, kSecondVectorPageInUseAddress = 2;
constexpr auto kTrimmerSettle = std::chrono::milliseconds(150);

bool Bit(const PageBytes& p, int i) {
    return (p[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
}
void SetBit(PageBytes& p, int i, bool on) {
    const auto mask = static_cast<std::uint8_t>(1u << (7 - i % 8));
    auto& b = p[static_cast<std::size_t>(i / 8)];
    b = static_cast<std::uint8_t>(on ? (b | mask) : (b & ~mask));
}

// A reply as a page; a short reply is an error, never read past.
HRESULT AsPage(const std::vector<std::vector<std::uint8_t>>& replies, std::size_t i, PageBytes* out,
               const char* progId) {
    if (i >= replies.size() || replies[i].size() < out->size())
        return Error(Code::NotEnoughData, E_RUNDLE_DEVICE, progId);
    std::copy_n(replies[i].begin(), out->size(), out->begin());
    return S_OK;
}

// Pages read in one ReadEx, a request each, in order; each reply goes to its page.
using PageRead = std::pair<int, PageBytes*>;
HRESULT ReadPages(ControlMemory& m, int command, std::initializer_list<PageRead> pages,
                  const char* progId) {
    for (const auto& [address, page] : pages)
        if (HRESULT hr = m.Add(command, address, true); FAILED(hr))
            return hr;
    std::vector<std::vector<std::uint8_t>> replies;
    if (HRESULT hr = m.Read(&replies); FAILED(hr))
        return hr;
    std::size_t i = 0;
    for (const auto& [address, page] : pages)
        if (HRESULT hr = AsPage(replies, i++, page, progId); FAILED(hr))
            return hr;
    return S_OK;
}

// The side's control memory opened, and its vector page read.
HRESULT OpenWithVectorPage(ControlMemory& m, IProgrammer2* prg, EarConstants ear,
                           PageBytes* vectors, const char* progId) {
    if (HRESULT hr = m.Open(prg, ear); FAILED(hr))
        return hr;
    return ReadPages(m, kReadPage, {{kVectorPageAddress, vectors}}, progId);
}

} // namespace

HRESULT Rundle::ReadTrimmerLevels(IProgrammer2* prg, EarConstants ear, LONG max, INT* data,
                                  LONG* actual) {
    if (!data || !actual)
        return E_POINTER;
    *actual = 0;
    ControlMemory m;
    if (HRESULT hr = m.Open(prg, ear); FAILED(hr))
        return hr;
    PageBytes a{}, b{};
    if (HRESULT hr =
            ReadPages(m, kReadRegister, {{kPage0Register, &a}, {kPage8Register, &b}}, progId_);
        FAILED(hr))
        return hr;
    const PageBytes oldA = a, oldB = b;

    // The fast low-battery rate off (its inverted bit clear) and the external volume control
    // on while the levels are read.
    if (HRESULT hr = m.Clear(); FAILED(hr))
        return hr;
    const bool changeA = Bit(a, fields::kFastLowBatteryRateInverted);
    const bool changeB = !Bit(b, kExternalVolumeControlBit);
    if (changeA) {
        SetBit(a, fields::kFastLowBatteryRateInverted, false);
        if (HRESULT hr = m.AddPage(kWriteRegister, kPage0Address, true, a); FAILED(hr))
            return hr;
    }
    if (changeB) {
        SetBit(b, kExternalVolumeControlBit, true);
        if (HRESULT hr = m.AddPage(kWriteRegister, kPage8Address, true, b); FAILED(hr))
            return hr;
    }
    if (HRESULT hr = m.Write(); FAILED(hr))
        return hr;
    if (changeA || changeB)
        timing::sleep_for(kTrimmerSettle);

    if (HRESULT hr = m.Clear(); FAILED(hr))
        return hr;
    PageBytes levels{};
    if (HRESULT hr = ReadPages(m, kReadRegister, {{kTrimmerLevelsRegister, &levels}}, progId_);
        FAILED(hr))
        return hr;
    // Six 8-bit levels from bit 1 on; the device reports the first and the sixth swapped.
    std::array<INT, 6> six{};
    for (int k = 0; k < 6; ++k) {
        int v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 1) | (Bit(levels, 1 + 8 * k + i) ? 1 : 0);
        six[static_cast<std::size_t>(k)] = v;
    }
    std::swap(six[0], six[5]);
    const LONG n = std::clamp<LONG>(max, 0, 6);
    std::copy_n(six.begin(), n, data);
    *actual = n;

    if (HRESULT hr = m.Clear(); FAILED(hr))
        return hr;
    if (changeA)
        if (HRESULT hr = m.AddPage(kWriteRegister, kPage0Address, true, oldA); FAILED(hr))
            return hr;
    if (changeB)
        if (HRESULT hr = m.AddPage(kWriteRegister, kPage8Address, true, oldB); FAILED(hr))
            return hr;
    return m.Write();
}

HRESULT Rundle::ApplyConfiguration(const ProductConfiguration& cfg, bool locked) {
    switch (cfg.header[0]) {
    case 3:
        own_.SetFlag(0, fields::kDetectorFlag1, true);
        break;
    case 4:
    case 7:
        own_.SetFlag(0, fields::kDetectorFlag1, false);
        break;
    case 8:
        own_.SetFlag(0, fields::kDetectorFlag1, false);
        own_.SetFlag(0, fields::kDetectorFlag2, true);
        break;
    case 9:
    case 10:
        own_.SetFlag(0, fields::kDetectorFlag1, true);
        own_.SetFlag(0, fields::kDetectorFlag2, true);
        break;
    default:
        break;
    }
    const bool fastRate = cfg.header[2] == 1;
    own_.SetFlag(0, fields::kFastLowBatteryRateInverted, !fastRate);
    own_.SetUnsigned(fields::kLowBatterySmoothing,
                     LowBatterySmoothingWord(lowBatterySecond_, fastRate));
    own_.SetFlag(0, 25, false);
    own_.SetUnsigned({0, 171, 172}, 0);
    own_.SetFlag(62, fields::kLocked, locked);
    return S_OK;
}

HRESULT Rundle::UnlockDevice(IProgrammer2* prg, EarConstants ear) {
    // Cleared first: a programmer failure below leaves the layer unlocked.
    own_.SetFlag(62, fields::kKeyAssigned, false);
    own_.SetFlag(62, fields::kLocked, false);
    ControlMemory m;
    if (HRESULT hr = m.Open(prg, ear); FAILED(hr))
        return hr;
    std::vector<std::vector<std::uint8_t>> replies;
    if (HRESULT hr = m.Add(kSecondVectorPageInUse, kSecondVectorPageInUseAddress, true); FAILED(hr))
        return hr;
    if (HRESULT hr = m.Read(&replies); FAILED(hr))
        return hr;
    if (replies.empty() || replies[0].empty())
        return Error(Code::NotEnoughData, E_RUNDLE_DEVICE, progId_);
    const bool second = replies[0][0] != 0;

    if (HRESULT hr = m.Clear(); FAILED(hr))
        return hr;
    PageBytes vectors{}, secondPage{};
    if (HRESULT hr = second ? ReadPages(m, kReadPage,
                                        {{kVectorPageAddress, &vectors},
                                         {kSecondVectorPageAddress, &secondPage}},
                                        progId_)
                            : ReadPages(m, kReadPage, {{kVectorPageAddress, &vectors}}, progId_);
        FAILED(hr))
        return hr;
    for (int e : {2, 3, 6, 7, 8, 9, 10, 11, 12, 13})
        SetVectorEntry(vectors, e, kEmptyVectorEntry);

    if (HRESULT hr = m.Clear(); FAILED(hr))
        return hr;
    if (HRESULT hr = m.AddPage(kWritePage, kVectorPageAddress, true, vectors); FAILED(hr))
        return hr;
    if (second && secondPage[12] == 28 && secondPage[13] == 26) {
        secondPage[13] = 18;
        if (HRESULT hr = m.AddPage(kWritePage, kSecondVectorPageAddress, true, secondPage);
            FAILED(hr))
            return hr;
    }
    return m.Burn(true);
}

HRESULT Rundle::VBatEnable(IProgrammer2* prg, EarConstants ear, bool on,
                           const ProductConfiguration& cfg) {
    const std::optional<int> value = LowBatteryToneValue(cfg);
    if (!value)
        return Error(Code::LowBatteryUnsupported, E_RUNDLE_DEVICE, progId_);
    ControlMemory m;
    PageBytes vectors{};
    if (HRESULT hr = OpenWithVectorPage(m, prg, ear, &vectors, progId_); FAILED(hr))
        return hr;
    SetVectorEntry(vectors, kLowBatteryToneEntry,
                   on ? SetVectorEntryOf(*value) : kEmptyVectorEntry);
    if (HRESULT hr = m.Clear(); FAILED(hr))
        return hr;
    if (HRESULT hr = m.AddPage(kWritePage, kVectorPageAddress, true, vectors); FAILED(hr))
        return hr;
    return m.Burn(true);
}

HRESULT Rundle::IsVBatEnabled(IProgrammer2* prg, EarConstants ear, bool* enabled) {
    if (!enabled)
        return E_POINTER;
    *enabled = false;
    ControlMemory m;
    PageBytes vectors{};
    if (HRESULT hr = OpenWithVectorPage(m, prg, ear, &vectors, progId_); FAILED(hr))
        return hr;
    *enabled = vectors[2 * kLowBatteryToneEntry] != kEmptyVectorEntry[0];
    return S_OK;
}

bool Rundle::VBatIDExists(const ProductConfiguration& cfg) {
    for (const auto& e : cfg.ids)
        if (e.id == kLowBatteryToneId)
            return true;
    return false;
}

LONG Rundle::ConfiguredLibrary() const {
    return static_cast<LONG>(own_.Unsigned(fields::kConfiguredLibrary));
}
LONG Rundle::ConfiguredProduct() const {
    return static_cast<LONG>(own_.Unsigned(fields::kConfiguredProduct));
}
LONG Rundle::ConfiguredMaker() const {
    return static_cast<LONG>(own_.Unsigned(fields::kConfiguredMaker));
}
void Rundle::SetConfiguredWith(LONG library, LONG product, LONG maker) {
    own_.SetUnsigned(fields::kConfiguredLibrary, static_cast<std::uint64_t>(library));
    own_.SetUnsigned(fields::kConfiguredProduct, static_cast<std::uint64_t>(product));
    own_.SetUnsigned(fields::kConfiguredMaker, static_cast<std::uint64_t>(maker));
}

} // namespace rundle
