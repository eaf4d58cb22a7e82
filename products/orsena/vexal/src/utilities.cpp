// The device utilities: commands and reads through the caller's programmer for one ear.
#include <algorithm>
#include <chrono>
#include <vector>

#include "bits/bitvector.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "programmer/parameters.h"
#include "timing/clock.h"
#include "vexal/encoding.h"
#include "vexal/vexal.h"

namespace vexal {
namespace {

// Each call builds a queue of requests in an empty KM7049 memory, hands it to the caller's
// programmer to write, read or burn, and decodes any replies from that same queue. OpenQueue comes
// first. QueueCommand or QueueRead then adds requests, whose order fixes the index later given to
// Reply. Results go to the caller, except for two values kept in the object: the live polar value
// and the privacy code, which ReadPrivacyCode must store before BurnPrivacyCode can use it.
constexpr SHORT kRawMemory = 100;
constexpr SHORT kAbsoluteMemory = -1;
constexpr LONG kPageRead = 38;
constexpr LONG kPageWrite = 6;
constexpr LONG kLevelRead = 34;
constexpr LONG kMuteRequest = 18;
constexpr int kReplyHeader = 3;
constexpr auto kPause = std::chrono::milliseconds(192);

using Command = std::vector<std::uint8_t>;

// An empty KM7049 memory of the ear and its queue.
struct Queue {
    ComPtr<IMemory> memory;
    ComPtr<IRequests> requests;
};

// The null check here covers each caller that does not test prg itself. The requests are reached
// through IMemory2, so a memory without that interface fails here before anything is sent.
HRESULT OpenQueue(IProgrammer2* prg, EarConstants ear, Queue& q) {
    if (prg == nullptr)
        return E_POINTER;
    com::Bstr name("KM7049");
    if (HRESULT hr = prg->GetEmpty(ear, 0, name.get(), q.memory.put()); FAILED(hr))
        return hr;
    ComPtr<IMemory2> m2;
    if (HRESULT hr = q.memory->QueryInterface(IMemory2::iid, m2.put_void()); FAILED(hr))
        return hr;
    return m2->get_Requests(q.requests.put());
}

// The command travels as request data with address and sub-address 0. The const_cast is there
// because AddRequest takes a non-const pointer.
HRESULT QueueCommand(Queue& q, const Command& bytes) {
    return q.requests->AddRequest(0, 0, VARIANT_TRUE, static_cast<LONG>(bytes.size()),
                                  const_cast<unsigned char*>(bytes.data()));
}

// A request with an address but no data. Mute also uses it for a write, where the address pair
// alone carries the command.
HRESULT QueueRead(Queue& q, LONG address, LONG subAddress) {
    return q.requests->AddRequest(address, subAddress, VARIANT_TRUE, 0, nullptr);
}

// ReadEx into the queue's own memory.
HRESULT ReadInto(IProgrammer2* prg, EarConstants ear, SHORT memoryno, Queue& q) {
    // ReadEx takes the memory by pointer to pointer. A local copy is passed so that q keeps its
    // own reference, and the replies are then found in q.requests.
    IMemory* mem = q.memory.get();
    return prg->ReadEx(ear, memoryno, &mem);
}

// The data of request `index` of the queue; 38 when it holds fewer than n bytes.
HRESULT Reply(Queue& q, LONG index, int n, std::vector<std::uint8_t>& out) {
    ComPtr<IRequest> request;
    if (HRESULT hr = q.requests->get_Item(index, request.put()); FAILED(hr))
        return hr;
    out.assign(64, 0);
    LONG actual = 0;
    if (HRESULT hr = request->GetData(64, out.data(), &actual); FAILED(hr))
        return hr;
    // The reported length is clamped to the buffer before the resize, so a negative or oversized
    // count cannot stretch the result past the 64 bytes fetched.
    out.resize(static_cast<std::size_t>(std::clamp<LONG>(actual, 0, 64)));
    if (static_cast<int>(out.size()) < n)
        return RaiseMessage(38, E_VEXAL);
    return S_OK;
}

// Both ends are inclusive and bit 0 is the top bit of the first byte: for bytes 00 80, bits 1 to 8
// read as 1. The caller must supply kPageBytes readable bytes, even for a short field.
std::uint64_t Bits(const std::uint8_t* bytes, int first, int last) {
    bits::BitVector v;
    bits::UnpackBits(v, bytes, kPageBytes);
    return bits::ReadField(bits::BitField(v, first, last));
}

void Pause() {
    timing::sleep_for(kPause);
}

// WhichChip must name the KM7049 and Init's HybridID be one of the two given.
HRESULT CheckDevice(IProgrammer2* prg, EarConstants ear, LONG hybridA, LONG hybridB) {
    if (prg == nullptr)
        return E_POINTER;
    ComPtr<IControllerInfo> info;
    com::Bstr none("");
    if (HRESULT hr = prg->WhichChip(ear, none.get(), info.put()); FAILED(hr))
        return hr;
    com::Bstr name;
    if (info)
        info->get_Name(name.put());
    if (name.Utf8() != "KM7049")
        return RaiseMessage(54, E_VEXAL);
    ComPtr<IMemory> control;
    LONG result = 0;
    if (HRESULT hr = prg->Init(ear, control.put(), &result); FAILED(hr))
        return hr;
    ComPtr<IParameters> params;
    if (control)
        control->get_Parameters(params.put());
    // A missing parameter set or an unreadable HybridID is treated like a wrong hybrid.
    LONG hybrid = -1;
    if (!params || FAILED(programmer::GetParameterValue(params.get(), u"HybridID", &hybrid)) ||
        (hybrid != hybridA && hybrid != hybridB))
        return RaiseMessage(54, E_VEXAL);
    return S_OK;
}

} // namespace

// The first word goes out alone and the other two follow in one write, with a pause after each
// write, so a call takes at least 384 ms.
HRESULT Vexal::EnableToneGenerator(IProgrammer2* prg, EarConstants ear, bool enabled) {
    Queue q;
    HRESULT hr = OpenQueue(prg, ear, q);
    if (FAILED(hr))
        return hr;
    const Command first = enabled ? Command{0x71, 0x2A, 0x0B} : Command{0x71, 0x1A, 0x0B};
    const Command second = enabled ? Command{0x69, 0x14, 0x0B} : Command{0x6B, 0x14, 0x0B};
    const Command third = enabled ? Command{0x71, 0x5A, 0x0B} : Command{0x71, 0x6A, 0x0B};
    hr = QueueCommand(q, first);
    if (SUCCEEDED(hr))
        hr = prg->Write(ear, kRawMemory, q.memory.get());
    Pause();
    // Without the clear, the first command would still be in the queue and go out again with the
    // second write.
    HRESULT step = q.requests->Clear();
    if (SUCCEEDED(step))
        step = QueueCommand(q, second);
    if (SUCCEEDED(step))
        step = QueueCommand(q, third);
    hr = SUCCEEDED(step) ? prg->Write(ear, kRawMemory, q.memory.get()) : step;
    Pause();
    return hr;
}

// The two states differ only in the middle byte, 0x20 for on and 0x60 for off.
HRESULT Vexal::EnableADMFreeze(IProgrammer2* prg, EarConstants ear, bool enabled) {
    Queue q;
    if (HRESULT hr = OpenQueue(prg, ear, q); FAILED(hr))
        return hr;
    if (HRESULT hr =
            QueueCommand(q, {0xFE, static_cast<std::uint8_t>(enabled ? 0x20 : 0x60), 0x0B});
        FAILED(hr))
        return hr;
    return prg->Write(ear, kRawMemory, q.memory.get());
}

HRESULT Vexal::Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enableMute) {
    Queue q;
    if (HRESULT hr = OpenQueue(prg, ear, q); FAILED(hr))
        return hr;
    // Only VARIANT_TRUE, which is -1, mutes. Any other value takes the unmute path.
    const bool mute = enableMute == VARIANT_TRUE;
    // These two hybrid values mute by a command word through raw memory. The others use a request
    // at address 18, where sub-address 43 mutes and 42 unmutes.
    if (hybridVal_ == 31 || hybridVal_ == 32) {
        if (HRESULT hr =
                QueueCommand(q, {0x7B, 0x00, static_cast<std::uint8_t>(mute ? 0x1B : 0x0B)});
            FAILED(hr))
            return hr;
        return prg->Write(ear, kRawMemory, q.memory.get());
    }
    if (HRESULT hr = QueueRead(q, kMuteRequest, mute ? 43 : 42); FAILED(hr))
        return hr;
    return prg->Write(ear, kAbsoluteMemory, q.memory.get());
}

// All six levels are read whatever max is, and only the first max of them are copied. data may be
// null when max is zero or negative, and actual is left untouched on failure.
HRESULT Vexal::ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG max, double* data,
                                  LONG* actual) {
    if (actual == nullptr || (max > 0 && data == nullptr))
        return E_POINTER;
    Queue q;
    HRESULT hr = OpenQueue(prg, ear, q);
    // The order here fixes the reply indexes used below: 50 is reply 0, 51 is reply 1 and 65 is
    // reply 2.
    for (LONG sub : {50, 51, 65}) {
        if (SUCCEEDED(hr))
            hr = QueueRead(q, kLevelRead, sub);
    }
    if (SUCCEEDED(hr))
        hr = ReadInto(prg, ear, kAbsoluteMemory, q);
    if (FAILED(hr))
        return hr;
    std::array<double, 6> levels{};
    std::vector<std::uint8_t> reply;
    // The field is 23 bits wide but full scale is 2^19 - 1, so 524287 gives 1.0 and larger
    // readings exceed 1.
    for (LONG i = 0; i < 2; ++i) {
        if (hr = Reply(q, i, kPageBytes, reply); FAILED(hr))
            return hr;
        levels[static_cast<std::size_t>(i)] =
            static_cast<double>(Bits(reply.data(), 1, 23)) / ((1 << 19) - 1);
    }
    if (hr = Reply(q, 2, kPageBytes, reply); FAILED(hr))
        return hr;
    // The last four levels are unscaled bytes from 0 to 255, starting one bit into the page: bits
    // 1 to 8, 9 to 16, 17 to 24 and 25 to 32.
    for (int k = 0; k < 4; ++k)
        levels[static_cast<std::size_t>(2 + k)] =
            static_cast<double>(Bits(reply.data(), 1 + 8 * k, 8 + 8 * k));
    const LONG n = std::clamp<LONG>(max, 0, 6);
    std::copy_n(levels.begin(), n, data);
    *actual = n;
    return S_OK;
}

HRESULT Vexal::ReadLevelDetectorsSafe(IProgrammer2* prg, EarConstants ear, LONG max,
                                      SAFEARRAY** array) {
    // An array already held by the caller is refused rather than overwritten.
    if (array == nullptr || *array != nullptr)
        return com::ReportError(E_VEXAL_ARGUMENT, "The array must be empty.");
    // Six levels at most come back: a larger maximum needs no larger buffer.
    std::vector<double> levels(static_cast<std::size_t>(std::clamp<LONG>(max, 0, 6)));
    LONG actual = 0;
    if (HRESULT hr = ReadLevelDetectors(prg, ear, max, levels.data(), &actual); FAILED(hr))
        return hr;
    levels.resize(static_cast<std::size_t>(actual));
    return com::WriteArrayOut(std::span<const double>(levels), array);
}

// The value is the last of the six levels, bits 25 to 32 of the third reply, so all six must be
// asked for.
HRESULT Vexal::ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* value) {
    if (value == nullptr)
        return E_POINTER;
    std::array<double, 6> levels{};
    LONG actual = 0;
    if (HRESULT hr = ReadLevelDetectors(prg, ear, 6, levels.data(), &actual); FAILED(hr))
        return hr;
    *value = levels[5];
    return S_OK;
}

// A command word is written first, then the queue is cleared and reused for the read. The result
// is a signed 16-bit number with 14 fraction bits: 0x3000 is 12288 / 16384 = 0.75 and 0xE000 is
// -0.5.
HRESULT Vexal::ReadLiveParameter(IProgrammer2* prg, EarConstants ear, double* value) {
    if (value == nullptr)
        return E_POINTER;
    Queue q;
    if (HRESULT hr = OpenQueue(prg, ear, q); FAILED(hr))
        return hr;
    HRESULT hr = QueueCommand(q, {0xFE, 0x00, 0x0B});
    if (SUCCEEDED(hr))
        hr = prg->Write(ear, kRawMemory, q.memory.get());
    HRESULT step = q.requests->Clear();
    if (SUCCEEDED(step))
        step = QueueCommand(q, {0x80, 0x00, 0x0B});
    if (FAILED(step))
        return step;
    hr = ReadInto(prg, ear, kAbsoluteMemory, q);
    if (FAILED(hr))
        return hr;
    std::vector<std::uint8_t> reply;
    if (hr = Reply(q, 0, kPageBytes, reply); FAILED(hr))
        return hr;
    *value = DecodeSigned(static_cast<std::uint32_t>(Bits(reply.data(), 0, 15)), 16, 14, 0);
    return S_OK;
}

// This reports S_OK even when the read fails, and livePolar_ then keeps its previous value.
HRESULT Vexal::SetLivePolarPlotParams(IProgrammer2* prg, EarConstants ear) {
    double value = 0.0;
    if (SUCCEEDED(ReadLiveParameter(prg, ear, &value)))
        livePolar_ = value;
    return S_OK;
}

HRESULT Vexal::WriteLiveParameter(IProgrammer2* prg, EarConstants ear, double value) {
    Queue q;
    if (HRESULT hr = OpenQueue(prg, ear, q); FAILED(hr))
        return hr;
    // This is the inverse of the decoding in ReadLiveParameter: -0.25 x 16384 is -4096, or 0xF000,
    // sent high byte first as F0 00.
    const std::uint32_t code = EncodeFixed(value, 16, 14, Rounding::Round, 0);
    // Three command bytes and 32 data bytes. Those after the value go out as zeros.
    Command bytes(35, 0);
    bytes[0] = 0x3E;
    bytes[1] = 0x40;
    bytes[2] = 0x0B;
    bytes[3] = static_cast<std::uint8_t>(code >> 8);
    bytes[4] = static_cast<std::uint8_t>(code & 0xFF);
    if (HRESULT hr = QueueCommand(q, bytes); FAILED(hr))
        return hr;
    return prg->Write(ear, kRawMemory, q.memory.get());
}

// Both numbers share the first reply byte, major in the top two bits and minor in the low six:
// 0x47 gives 1 and 7.
HRESULT Vexal::ReadAlgVersion(IProgrammer2* prg, EarConstants ear, LONG* major, LONG* minor) {
    if (major == nullptr || minor == nullptr)
        return E_POINTER;
    Queue q;
    HRESULT hr = OpenQueue(prg, ear, q);
    if (SUCCEEDED(hr))
        hr = QueueRead(q, kPageRead, 6);
    if (SUCCEEDED(hr))
        hr = ReadInto(prg, ear, kAbsoluteMemory, q);
    if (FAILED(hr))
        return hr;
    std::vector<std::uint8_t> reply;
    if (hr = Reply(q, 0, 1, reply); FAILED(hr))
        return hr;
    *major = (reply[0] >> 6) & 3;
    *minor = reply[0] & 63;
    return S_OK;
}

// The number is in bits 4 and 5 of the third reply byte, hence the minimum of three bytes, and
// ranges from 0 to 3.
HRESULT Vexal::ReadMemNo(IProgrammer2* prg, EarConstants ear, LONG* memoryNumber) {
    if (memoryNumber == nullptr)
        return E_POINTER;
    Queue q;
    HRESULT hr = OpenQueue(prg, ear, q);
    if (SUCCEEDED(hr))
        hr = QueueRead(q, kPageRead, 4);
    if (SUCCEEDED(hr))
        hr = ReadInto(prg, ear, kAbsoluteMemory, q);
    if (FAILED(hr))
        return hr;
    std::vector<std::uint8_t> reply;
    if (hr = Reply(q, 0, 3, reply); FAILED(hr))
        return hr;
    *memoryNumber = (reply[2] >> 4) & 3;
    return S_OK;
}

// Accepts hybrids 11 and 17 only. The code is kept in privacyCode_ for BurnPrivacyCode, and a
// failed read leaves the earlier one in place.
HRESULT Vexal::ReadPrivacyCode(IProgrammer2* prg, EarConstants ear) {
    if (HRESULT hr = CheckDevice(prg, ear, 11, 17); FAILED(hr))
        return hr;
    Queue q;
    if (HRESULT hr = OpenQueue(prg, ear, q); FAILED(hr))
        return hr;
    Command read(35, 0);
    read[0] = 0x80;
    read[2] = 0x0B;
    HRESULT hr = QueueCommand(q, {0xE4, 0x10, 0x0B});
    if (SUCCEEDED(hr))
        hr = QueueCommand(q, read);
    // The replies must land in these very requests: ReadEx fills the memory it is given.
    if (SUCCEEDED(hr))
        hr = ReadInto(prg, ear, kRawMemory, q);
    if (FAILED(hr))
        return hr;
    Pause();
    std::vector<std::uint8_t> reply;
    // Index 1 is the second command's reply. The page starts after a three-byte header, which is
    // skipped before bits are counted.
    if (hr = Reply(q, 1, kReplyHeader + kPageBytes, reply); FAILED(hr))
        return hr;
    privacyCode_ = static_cast<std::int32_t>(Bits(reply.data() + kReplyHeader, 4, 19));
    return S_OK;
}

// Accepts hybrids 12 and 18 only, so the code is read from one kind of device and burned into
// another.
HRESULT Vexal::BurnPrivacyCode(IProgrammer2* prg, EarConstants ear) {
    // Zero stands for no code held and is refused before the device is touched, so a code read as
    // zero cannot be burned either.
    if (privacyCode_ == 0)
        return RaiseMessage(55, E_VEXAL);
    if (HRESULT hr = CheckDevice(prg, ear, 12, 18); FAILED(hr))
        return hr;
    Queue q;
    HRESULT hr = OpenQueue(prg, ear, q);
    // The page is read first because a burn replaces it whole: one 16-bit field is changed and the
    // other bits go back as they came.
    if (SUCCEEDED(hr))
        hr = QueueRead(q, kPageRead, 11 * 32 + 8);
    if (SUCCEEDED(hr))
        hr = ReadInto(prg, ear, kAbsoluteMemory, q);
    if (FAILED(hr))
        return hr;
    Pause();
    std::vector<std::uint8_t> reply;
    if (hr = Reply(q, 0, kPageBytes, reply); FAILED(hr))
        return hr;
    bits::BitVector v;
    bits::UnpackBits(v, reply.data(), kPageBytes);
    // The default code has its own field at bits 18 to 33. Any other code goes to bits 2 to 17,
    // and the field not chosen keeps its contents.
    if (privacyCode_ == kDefaultPrivacyCodeB)
        bits::WriteField(bits::BitField(v, 18, 33), static_cast<std::uint64_t>(privacyCode_));
    else
        bits::WriteField(bits::BitField(v, 2, 17), static_cast<std::uint64_t>(privacyCode_));
    PageImage page{};
    bits::PackBits(v, page.data(), kPageBytes);
    if (hr = q.requests->AddRequest(kPageWrite, 11 * 32 + 8, VARIANT_TRUE, kPageBytes, page.data());
        FAILED(hr))
        return hr;
    return prg->Burn(ear, kAbsoluteMemory, q.memory.get(), VARIANT_FALSE);
}

} // namespace vexal
