/*
 * Drives a programming card through the MCARD32 library, turning packed bits into one cell per bit
 * for the library's raw transfer and the received cells back into bytes. Open binds the library
 * once and brings the card up; the chip operations refuse to run until it has succeeded. Library
 * codes become HRESULTs with their error text on the way out. The card's parameter block is state
 * shared between calls: SetChipType fills in the timing, and ReadBits rewrites the mode byte in
 * it. The ear is chosen by SelectEar alone, ahead of the transfers.
 */
#include "box_transport.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "com/variant.h"
#include "timing/clock.h"

namespace vrlmicrocard {
namespace {

// Low byte first, whatever the host's byte order: 14029 (0x36CD) at offset 10 puts 0xCD in byte 10
// and 0x36 in byte 11.
void Put16(ParamBlock& block, std::size_t offset, std::uint16_t value) {
    block.bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    block.bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The card's timing set per chip type: the read mode, the 16-bit values at 10, 18, 20 and 22
// and the byte at 28.
struct ChipTiming {
    std::uint8_t mode;
    std::uint16_t at10, at18, at20, at22;
    std::uint8_t at28;
};
constexpr ChipTiming kKR6604AndKP2938Timing{0, 14029, 1000, 10000, 1000, 2};
constexpr ChipTiming kKP2931Timing{1, 16000, 1500, 5000, 1000, 1};

constexpr programmer::ControllerId kKR6604 = 1;
constexpr programmer::ControllerId kKP2931 = 2;
constexpr programmer::ControllerId kKP2938 = 3;

// Chips of these types are never burned by the card's burn pulse (the DSP chips burn by
// command).
bool BurnsByPulse(programmer::ControllerId type) {
    // Any type but these three lets the caller's burn flag through.
    return type != 4 && type != 5 && type != 6;
}

constexpr std::size_t kReadCommandBits = 4;
// The library's code for a bit count it cannot take, for a count no call could carry.
constexpr std::int32_t kBadBitCount = 1016;

} // namespace

// For failures that have a text of the component's own instead of a library code.
HRESULT MicrocardBoxTransport::Text(int number) const {
    return Fail(programmer::E_PROGRAMMER, MicrocardTextOf(number));
}

// Zero is the library's success; any other code survives only as the error text, since the HRESULT
// is the same for all of them.
HRESULT MicrocardBoxTransport::Check(std::int32_t code) const {
    return code == 0 ? S_OK : Fail(programmer::E_PROGRAMMER, Mcard32ErrorText(code));
}

// Both are tested because the library stays bound after Close or a failed initialisation, while
// the box is not open.
HRESULT MicrocardBoxTransport::NeedOpen() const {
    return open_ && api_ ? S_OK : Fail(programmer::E_PROGRAMMER, programmer::text::kBoxNotOpen);
}

HRESULT MicrocardBoxTransport::GetTopSpeed(LONG* bitsPerSecond) {
    if (!bitsPerSecond)
        return E_POINTER;
    *bitsPerSecond = kTopSpeed;
    return S_OK;
}

HRESULT MicrocardBoxTransport::QueryBoxFlag(bool* needsPause) {
    if (!needsPause)
        return E_POINTER;
    *needsPause = true;
    return S_OK;
}

// Leaves a bound library in place. It also resets the use-existing choice to true, so a different
// choice has to be put after this call and before the first Open that binds.
HRESULT MicrocardBoxTransport::Initialize(ICore*) {
    open_ = false;
    useExisting_ = true;
    return S_OK;
}

// Can be repeated: a bound library is not bound again and an open card is not initialised again. A
// failed bind leaves api_ unset, so the next Open tries anew.
HRESULT MicrocardBoxTransport::Open(LONG) {
    if (!api_) {
        const BindResult bound = BindMcard32(useExisting_);
        if (bound.text != 0)
            return Text(bound.text);
        if (bound.code != 0)
            return Check(bound.code);
        api_ = bound.api;
    }
    if (!open_) {
        // The first failure is not reported: it starts a search for the card's port, and only if
        // the second initialisation fails too does its code reach the caller.
        if (api_->microcardInit() != 0) {
            std::int32_t port = 0;
            if (HRESULT hr = Check(api_->microcardSearchComPort(&port, kLastComPort)); FAILED(hr))
                return hr;
            if (HRESULT hr = Check(api_->microcardSetComPort(port, 1)); FAILED(hr))
                return hr;
            if (HRESULT hr = Check(api_->microcardInit()); FAILED(hr))
                return hr;
        }
        // The card needs the time to settle after its initialisation.
        timing::sleep_for(std::chrono::milliseconds(kOpenPauseMs));
    }
    // Every open sets the device ID again; the card answers nothing worth checking.
    api_->microcardDSDSetID(kDsdId);
    // Set last, so that a failure on the way leaves the box closed.
    open_ = true;
    return S_OK;
}

// Without a bound library there is nothing to close, and that counts as success. Otherwise the box
// counts as closed even when the library reports an error, which is still returned.
HRESULT MicrocardBoxTransport::Close() {
    if (!api_) {
        open_ = false;
        return S_OK;
    }
    const std::int32_t code = api_->microcardClose();
    open_ = false;
    return Check(code);
}

// The transfers ignore their own ear argument and act on the side set here.
HRESULT MicrocardBoxTransport::SelectEar(EarConstants ear) {
    if (HRESULT hr = NeedOpen(); FAILED(hr))
        return hr;
    return Check(api_->microcardSetSide(static_cast<std::int32_t>(ear), kSideMode));
}

// The library fills one received cell for each cell sent, so the buffer is sized to match before
// the call.
HRESULT MicrocardBoxTransport::Raw(const std::vector<std::uint8_t>& cells, bool burn,
                                   std::vector<std::uint8_t>* received) const {
    received->assign(cells.size(), 0);
    return Check(api_->microcardReadWriteRaw(static_cast<std::int32_t>(cells.size()), cells.data(),
                                             received->data(), burn ? 1 : 0));
}

// No cells is a success even with a null buffer. Cells that cannot be turned into bits give the
// component's own text.
HRESULT MicrocardBoxTransport::Deliver(const std::vector<std::uint8_t>& received,
                                       uint8_t* in) const {
    if (received.empty())
        return S_OK;
    if (!in)
        return E_POINTER;
    return BytesOfCells(received, in) ? S_OK : Text(kTextBadBits);
}

HRESULT MicrocardBoxTransport::MeasureTiming(EarConstants, LONG* clock) {
    if (HRESULT hr = NeedOpen(); FAILED(hr))
        return hr;
    // The count is asked for after a short transfer of four low and four read cells, which needs
    // no data from the caller.
    const std::vector<std::uint8_t> pattern{kCellLow,  kCellLow,  kCellLow,  kCellLow,
                                            kCellRead, kCellRead, kCellRead, kCellRead};
    std::vector<std::uint8_t> received;
    if (HRESULT hr = Raw(pattern, false, &received); FAILED(hr))
        return hr;
    std::uint16_t count = 0;
    if (HRESULT hr = Check(api_->microcardGetTiming(&count)); FAILED(hr))
        return hr;
    if (clock)
        *clock = static_cast<LONG>(static_cast<std::uint16_t>(count / 4));
    return S_OK;
}

// Sends the whole block back with only byte 0 changed, so the caller must have filled it from the
// card first; otherwise the other settings would be overwritten.
HRESULT MicrocardBoxTransport::WriteReadMode(ParamBlock& block, std::uint8_t mode) const {
    block.bytes[0] = mode;
    return Check(api_->microcardSetParamsEx(kParamSet, &block));
}

HRESULT MicrocardBoxTransport::SetChipType(EarConstants, programmer::ControllerId chipType) {
    if (HRESULT hr = NeedOpen(); FAILED(hr))
        return hr;
    // The block is read before it is changed, so bytes outside the timing set keep the card's
    // values.
    ParamBlock block{};
    if (HRESULT hr = Check(api_->microcardGetParamsEx(kParamSet, &block)); FAILED(hr))
        return hr;
    const ChipTiming* timing = chipType == kKR6604 || chipType == kKP2938 ? &kKR6604AndKP2938Timing
                               : chipType == kKP2931                      ? &kKP2931Timing
                                                                          : nullptr;
    if (timing) {
        block.bytes[0] = timing->mode;
        Put16(block, 10, timing->at10);
        Put16(block, 18, timing->at18);
        Put16(block, 20, timing->at20);
        Put16(block, 22, timing->at22);
        block.bytes[28] = timing->at28;
    } else {
        // Types without a timing set get the read mode only; the other values stay as the card has
        // them, including those of a chip type set earlier.
        block.bytes[0] = 0;
    }
    return Check(api_->microcardSetParamsEx(kParamSet, &block));
}

HRESULT MicrocardBoxTransport::ReadBits(EarConstants, uint8_t* in, LONG nbits) {
    if (HRESULT hr = NeedOpen(); FAILED(hr))
        return hr;
    if (nbits < 0)
        return Check(kBadBitCount);
    ParamBlock block{};
    if (HRESULT hr = Check(api_->microcardGetParamsEx(kParamSet, &block)); FAILED(hr))
        return hr;
    if (HRESULT hr = WriteReadMode(block, 0); FAILED(hr))
        return hr;
    const auto n = static_cast<std::size_t>(nbits);
    std::vector<std::uint8_t> cells(n, kCellRead);
    // The first four cells carry the command and the rest read: 12 bits give 4 low and 8 read
    // cells. The minimum keeps a read shorter than the command inside the buffer.
    std::fill_n(cells.begin(), std::min(n, kReadCommandBits), kCellLow);
    std::vector<std::uint8_t> received;
    if (HRESULT hr = Raw(cells, false, &received); FAILED(hr)) {
        // Some parts answer only in the other read mode.
        if (HRESULT mode = WriteReadMode(block, 1); FAILED(mode))
            return mode;
        if (HRESULT again = Raw(cells, false, &received); FAILED(again)) {
            // Both modes failed, so mode 0 is put back. Its result is ignored to let the read's
            // own error reach the caller. After a successful retry, mode 1 stays on the card.
            block.bytes[0] = 0;
            api_->microcardSetParamsEx(kParamSet, &block);
            return again;
        }
    }
    std::uint16_t unused = 0;
    // Value and code are both dropped, so this call cannot turn a good read into a failure.
    api_->microcardGetTiming(&unused);
    return Deliver(received, in);
}

HRESULT MicrocardBoxTransport::ExchangeBits(EarConstants, const uint8_t* out, uint8_t* in,
                                            LONG nOutBits, LONG nInBits) {
    if (HRESULT hr = NeedOpen(); FAILED(hr))
        return hr;
    if (nOutBits < 0 || nInBits < 0)
        return Check(kBadBitCount);
    // Only nInBits are clocked: the command's bits beyond them are not sent.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(nInBits), kCellRead);
    // With 8 bits out and 20 in, cells 0 to 7 carry the command and 8 to 19 read. The minimum also
    // keeps the copy below within the cells.
    const std::vector<std::uint8_t> sent = CellsOf(out, std::min(nOutBits, nInBits));
    std::copy(sent.begin(), sent.end(), cells.begin());
    std::vector<std::uint8_t> received;
    if (HRESULT hr = Raw(cells, false, &received); FAILED(hr))
        return hr;
    return Deliver(received, in);
}

HRESULT MicrocardBoxTransport::WriteBits(EarConstants, const uint8_t* out, uint8_t* in, LONG,
                                         LONG nbits, bool burn, programmer::ControllerId chipType) {
    if (HRESULT hr = NeedOpen(); FAILED(hr))
        return hr;
    if (nbits < 0)
        return Check(kBadBitCount);
    std::vector<std::uint8_t> received;
    // A burn for type 3 passes 1 to the library; for type 5 it passes 0, and the same bits go out
    // as a plain transfer.
    if (HRESULT hr = Raw(CellsOf(out, nbits), burn && BurnsByPulse(chipType), &received);
        FAILED(hr))
        return hr;
    return Deliver(received, in);
}

HRESULT MicrocardBoxTransport::EndOperation() {
    return S_OK;
}

HRESULT MicrocardBoxTransport::get_UseExistingMcard32(VARIANT_BOOL* out) const {
    if (!out)
        return E_POINTER;
    *out = ToVariantBool(useExisting_);
    return S_OK;
}

HRESULT MicrocardBoxTransport::put_UseExistingMcard32(VARIANT_BOOL use) {
    // Only VARIANT_TRUE (-1) turns it on; a plain 1 turns it off. Open reads the choice only while
    // no library is bound.
    useExisting_ = use == VARIANT_TRUE;
    return S_OK;
}

} // namespace vrlmicrocard
