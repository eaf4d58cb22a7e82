/*
 * Programs a chip whose memory is organised in pages with fields at bit positions. A page is read
 * in two exchanges, a load command and a fetch of the loaded page, while a write sends command and
 * data together. StartUp learns from the status which command modifier applies and whether replies
 * carry a CRC, and later exchanges depend on both. Init then sets the speed and reads the control
 * memory, which fills the cached serial number, hybrid number and validity bits. WriteBurn uses
 * these to refuse another device and to complete validity and identity pages.
 */
#include "controllers/km7049_controller.h"

#include <algorithm>
#include <vector>

#include "bits/bitvector.h"
#include "com/errorinfo.h"
#include "command_word.h"
#include "programmer/errors.h"
#include "programmer/parameters.h"
#include "requests.h"

namespace controllers {

using namespace km7049;
using programmer::E_PROG_INVALID;
using programmer::E_PROG_RANGE;
using programmer::E_PROGRAMMER;
namespace text = programmer::text;

namespace {

// The flags follow the two signature bytes of a reply.
constexpr int kFlagByte = 2;
constexpr std::uint8_t kFlagMode = 0x80;
constexpr std::uint8_t kFlagCrc = 0x20;
constexpr std::uint8_t kFlagFurther = 0x10;
// Command, a 35-byte raw command and the two bytes clocked out while a CRC is read.
constexpr int kBufferBytes = 3 + kMaxRequestBytes + 2;
constexpr int kCodeMax = 0x3F;
// A raw request carries at least the command word.
constexpr int kRawMinBytes = 3;

using Span = PageSpan;
// Identity page positions.
constexpr Span kSerial{154, 185};
// Positions count bits over the whole page and include both ends, so this field has 8 bits and the
// serial number above has 32.
constexpr Span kHybrid{186, 193};
constexpr Span kLibrary{194, 208};
constexpr Span kProduct{209, 216};
constexpr Span kMan{217, 224};
constexpr Span kExtra{233, 240};
constexpr Span kSignature{241, 248};
// This position and the next belong to the configuration page that Init rewrites, not to the
// identity page.
constexpr Span kSpeed{15, 18};
constexpr int kCrcEnablePosition = 33;

// First and last are equal because a span includes both its ends.
Span Position(int p) {
    return Span{p, p};
}

bool Between(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

// The bytes of an exchange with `bits` bits.
int Bytes(int bits) {
    // Rounds up, so 33 bits take 5 bytes.
    return (bits + 7) / 8;
}

// A raw command that is clocked out whole (see the controller's notes on raw commands).
bool LongRawCommand(const std::uint8_t* raw, LONG n) {
    // Guards the reads of the first three bytes below.
    if (n < 3)
        return false;
    const int code = raw[0] >> 2;
    const int v = ((raw[0] & 3) * 4096 + raw[1] * 16 + (raw[2] & 0xF0)) & 0x3FFF;
    // Mirrors the 14 bits, so bit 0 moves to bit 13. The mask 0x87 in the result therefore asks
    // for bits 13, 12, 11 and 6 of v.
    int reversed = 0;
    for (int k = 0; k < 14; ++k)
        reversed |= ((v >> k) & 1) << (13 - k);
    return (code & 0x0D) == 0x0D && (reversed & 0x87) == 0x87;
}

// Whether a request reaches the Vomex or Pyrrhon registers.
bool AddressesRegisters(const RequestFields& f) {
    // The bit that marks a register depends on the kind of code: 0x10 for page codes, 0x02 for the
    // others.
    if (f.address & kCodePage)
        return (f.subAddress & 0x10) != 0;
    return (f.subAddress & 0x02) != 0;
}

} // namespace

// Unpacks the whole page to single bits first, so a field needn't start or end on a byte border.
// The library field, for one, has 15 bits.
std::uint64_t km7049::PageField(const std::array<std::uint8_t, pelagon::kDataBytes>& page,
                                PageSpan s) {
    bits::BitVector v;
    bits::UnpackBits(v, page.data(), pelagon::kDataBytes);
    return bits::ReadField(bits::BitField(v, s.first, s.last));
}

// Unpacks the page, changes the span and packs it again, which keeps the bits around the field.
// Callers use this to change one value in a page they have loaded.
void km7049::SetPageField(std::array<std::uint8_t, pelagon::kDataBytes>& page, PageSpan s,
                          std::uint64_t value) {
    bits::BitVector v;
    bits::UnpackBits(v, page.data(), pelagon::kDataBytes);
    bits::WriteField(bits::BitField(v, s.first, s.last), value);
    bits::PackBits(v, page.data(), pelagon::kDataBytes);
}

KM7049Controller::KM7049Controller(const programmer::ControllerDescriptor& descriptor,
                                   const programmer::ControllerContext& context)
    : ChipController(descriptor, context), crc_(0x07, 8, 0x80) {}

bool KM7049Controller::ClocksWholeRawCommand(const std::uint8_t* raw, LONG n) const {
    return LongRawCommand(raw, n);
}

std::array<std::uint8_t, 3> KM7049Controller::CommandWord(int code, int address) const {
    return PackCommandWord(code, address, 14, 0x0B);
}

HRESULT KM7049Controller::CheckSignature(const std::uint8_t* reply) {
    if (reply[0] != pelagon::kSignature0 || reply[1] != ReplyKind())
        return Fail(E_PROGRAMMER, text::kOtherModel);
    return S_OK;
}

// Sends a command and reads n bytes. A raw request brings its own command word, so code and
// address go unused and n counts the three head bytes; otherwise n counts data alone. The output
// may be null if just success matters.
HRESULT KM7049Controller::ExchangeCommand(int code, int address, const std::uint8_t* rawCommand,
                                          std::uint8_t* out, LONG n, bool raw) {
    // The upper limit keeps the copies below within the fixed buffers.
    if (n < 0 || n > kMaxRequestBytes || (raw && (rawCommand == nullptr || n < kRawMinBytes)))
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    std::uint8_t command[kBufferBytes] = {};
    std::uint8_t reply[kBufferBytes] = {};
    LONG transfer = 0;
    LONG commandBits = 24;
    if (raw) {
        std::copy_n(rawCommand, n, command);
        transfer = n;
        // Otherwise 24 bits go out as the command, whatever the length of the raw data.
        if (ClocksWholeRawCommand(rawCommand, n))
            commandBits = 8 * transfer;
    } else {
        const auto w = CommandWord(code, address);
        std::copy(w.begin(), w.end(), command);
        transfer = n + 3;
    }
    // A plain read of 4 bytes clocks 4 + 3 = 7 bytes, so 56 bits, plus the CRC bits once CRC is
    // on.
    const LONG replyBits = 8 * transfer + (crcEnabled_ ? ReplyCrcBits() : 0);
    if (HRESULT hr = Transport().ExchangeBits(Ear(), command, reply, commandBits, replyBits);
        FAILED(hr))
        return hr;
    if (HRESULT hr = CheckSignature(reply); FAILED(hr))
        return hr;
    // The reply's own flag also has to announce a CRC; without it the extra bits are ignored.
    if (crcEnabled_ && (reply[kFlagByte] & kFlagCrc)) {
        // The CRC check takes a command buffer as well as the reply. Behind the command word that
        // buffer is given the bytes that came back, CRC included.
        std::copy(reply + 3, reply + Bytes(replyBits), command + 3);
        if (HRESULT hr = CheckReplyCrc(command, reply, transfer); FAILED(hr))
            return hr;
    }
    // A raw caller gets the reply from its first byte, signature and flags included. Others get
    // just the data behind them.
    if (out != nullptr)
        std::copy_n(reply + (raw ? 0 : 3), n, out);
    return S_OK;
}

// The answer is the three head bytes of the reply themselves, so no data bytes are clocked after
// them.
HRESULT KM7049Controller::ReadStatus(std::uint8_t* out, LONG n) {
    std::uint8_t command[8] = {};
    std::uint8_t reply[8] = {};
    const auto w = CommandWord(kStatus, 0);
    std::copy(w.begin(), w.end(), command);
    const LONG replyBits = 24 + (crcEnabled_ ? ReplyCrcBits() : 0);
    if (HRESULT hr = Transport().ExchangeBits(Ear(), command, reply, 24, replyBits); FAILED(hr))
        return hr;
    if (HRESULT hr = CheckSignature(reply); FAILED(hr))
        return hr;
    if (crcEnabled_ && (reply[kFlagByte] & kFlagCrc)) {
        if (HRESULT hr = CheckReplyCrc(command, reply, 3); FAILED(hr))
            return hr;
    }
    // A negative n copies nothing. A larger n than 3 still copies 3 bytes and leaves the rest of
    // the output untouched.
    if (out != nullptr)
        std::copy_n(reply, std::clamp<LONG>(n, 0, 3), out);
    return S_OK;
}

// Sends command word and data in one transfer. A raw write takes the word from the first three
// bytes of its data, and code and address go unused. The reply is handed back if an output is
// given, which RawRequest relies on.
HRESULT KM7049Controller::WriteCommand(int code, int address, const std::uint8_t* data,
                                       std::uint8_t* out, LONG n, bool raw) {
    if (n < 0 || n > kMaxRequestBytes || (n > 0 && data == nullptr) || (raw && n < kRawMinBytes))
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    std::uint8_t buffer[kBufferBytes] = {};
    std::uint8_t reply[kBufferBytes] = {};
    LONG transfer = 0;
    if (raw) {
        std::copy_n(data, n, buffer);
        transfer = n;
    } else {
        const auto w = CommandWord(code, address);
        std::copy(w.begin(), w.end(), buffer);
        if (n > 0)
            std::copy_n(data, n, buffer + 3);
        transfer = n + 3;
    }
    const LONG bits = 8 * transfer + (crcEnabled_ ? ReplyCrcBits() : 0);
    if (HRESULT hr =
            Transport().WriteBits(Ear(), buffer, reply, 24, bits, false, programmer::kNoChipType);
        FAILED(hr))
        return hr;
    if (HRESULT hr = CheckSignature(reply); FAILED(hr))
        return hr;
    // The buffer already holds the data that was sent, so it goes into the CRC check as it is,
    // unlike in ExchangeCommand.
    if (crcEnabled_ && (reply[kFlagByte] & kFlagCrc)) {
        if (HRESULT hr = CheckReplyCrc(buffer, reply, transfer); FAILED(hr))
            return hr;
    }
    if (out != nullptr)
        std::copy_n(reply + (raw ? 0 : 3), n, out);
    return S_OK;
}

// n counts the bytes in front of the CRC, command word included. Both buffers must hold two more
// bytes behind them.
HRESULT KM7049Controller::CheckReplyCrc(const std::uint8_t* commandBuffer,
                                        const std::uint8_t* reply, LONG n) {
    const std::size_t size = static_cast<std::size_t>(n) + 2;
    if (!pelagon::ReplyCrcMatches(crc_, std::span(commandBuffer, size), std::span(reply, size),
                                  static_cast<int>(n)))
        return Fail(E_PROGRAMMER, text::kCrcFailed);
    return S_OK;
}

// Names no page itself and fetches the one chosen by the last load command, so it has to follow
// that load directly.
HRESULT KM7049Controller::ReadSdaPage(PageBytes& page) {
    return ExchangeCommand(kReadSdaPage, 0, nullptr, page.data(), pelagon::kDataBytes, false);
}

// The first exchange names the page and brings no data, the second brings the data. If either
// fails, page is left as it was.
HRESULT KM7049Controller::LoadPage(int code, int address, PageBytes& page) {
    if (HRESULT hr = ExchangeCommand(code, address, nullptr, nullptr, 0, false); FAILED(hr))
        return hr;
    return ReadSdaPage(page);
}

// Sends a full page. To change one field, load the page first, as WriteBurn does for a validity
// bit.
HRESULT KM7049Controller::WritePage(int code, int address, const PageBytes& page) {
    return WriteCommand(code, address, page.data(), nullptr, pelagon::kDataBytes, false);
}

HRESULT KM7049Controller::Control(int address) {
    return WriteCommand(kControl, address, nullptr, nullptr, 0, false);
}

// The control step of a boot-mode part with requests, then low gain on or off and its pause.
HRESULT KM7049Controller::Communication(bool hasRequests, bool lowGain, int controlAddress,
                                        int gainAddress) {
    // A modifier of 0 stands for boot mode, as StartUp sets it.
    if (hasRequests && commandModifier_ == 0) {
        if (HRESULT hr = Control(controlAddress); FAILED(hr))
            return hr;
    }
    // Low gain needs both the caller's wish and a hybrid that QuietHybrid accepts; otherwise the
    // command and its pause are left out.
    if (lowGain && QuietHybrid()) {
        if (HRESULT hr =
                WriteCommand(kLowGain | commandModifier_, gainAddress, nullptr, nullptr, 0, false);
            FAILED(hr))
            return hr;
        Sleep(192);
    }
    return S_OK;
}

// Has to be paired with EndCommunication, given the same two arguments, or low gain stays on.
HRESULT KM7049Controller::BeginCommunication(bool hasRequests, bool lowGain) {
    return Communication(hasRequests, lowGain, kOpenAddress, kLowGainOnAddress);
}

HRESULT KM7049Controller::EndCommunication(bool hasRequests, bool lowGain) {
    return Communication(hasRequests, lowGain, kCloseAddress, kLowGainOffAddress);
}

// Works on a local value, so a null result is allowed and a failure leaves the caller's value as
// it was.
HRESULT KM7049Controller::TimingInto(LONG* result) {
    LONG clock = 0;
    if (HRESULT hr = Timing(&clock); FAILED(hr))
        return hr;
    if (result != nullptr)
        *result = clock;
    return S_OK;
}

// Has to run before other commands, because the modifier and the CRC setting found here shape
// them.
HRESULT KM7049Controller::StartUp(LONG* result) {
    SetInitialised(false);
    if (HRESULT hr = TimingInto(result); FAILED(hr))
        return hr;
    // Whether the part sends a CRC isn't known yet, so the first status is read without CRC bits.
    crcEnabled_ = false;
    std::uint8_t status[3] = {};
    if (HRESULT hr = ReadStatus(status, 3); FAILED(hr))
        return hr;
    // A flag byte of 0xA0 has both bits set: the modifier becomes 0 and CRC is switched on. With
    // 0x00 the part is in normal mode without CRC.
    commandModifier_ = (status[kFlagByte] & kFlagMode) ? 0 : kModifierNormal;
    crcEnabled_ = (status[kFlagByte] & kFlagCrc) != 0;
    if (crcEnabled_)
        Sleep(20);
    if (commandModifier_ == 0)
        return Control(kOpenAddress);
    return S_OK;
}

// Takes both numbers from the parameters that Read has filled, replacing the hybrid number Init
// found in its first look at the page.
void KM7049Controller::FinishInit(IParameters* params) {
    LONG serial = 0;
    LONG hybrid = 0;
    programmer::GetParameterValue(params, u"SerialID", &serial);
    programmer::GetParameterValue(params, u"HybridID", &hybrid);
    cachedSerialId_ = static_cast<std::int32_t>(serial);
    cachedHybridId_ = static_cast<std::int16_t>(hybrid);
    SetInitialised(true);
}

HRESULT KM7049Controller::Init(IParameters* params, IRequests* requests, LONG requestCount,
                               LONG* result) {
    if (HRESULT hr = StartUp(result); FAILED(hr))
        return hr;

    // The identity page is read before the speed is set, because the hybrid number decides how
    // that is done.
    PageBytes page{};
    if (HRESULT hr = LoadPage(kEepromRead | commandModifier_, kIdentityCheckAddress, page);
        FAILED(hr))
        return hr;
    // Without the signature the page isn't taken for an identity. The number is then 0, which
    // counts as configured below.
    cachedHybridId_ = PageField(page, kSignature) == kIdentitySignature
                          ? static_cast<std::int16_t>(PageField(page, kHybrid))
                          : 0;

    const int id = cachedHybridId_;
    const bool configured = id == 0 || id == 1 || id == 15 || id == 16;
    PageBytes config{};
    if (id == 9)
        return S_OK; // such a part takes no further set-up
    // These parts hold the speed in a configuration page. It is loaded whole, so that writing it
    // back changes just the speed and the CRC field.
    if (configured) {
        if (HRESULT hr = LoadPage(kConfigRead | commandModifier_, kConfigReadAddress, config);
            FAILED(hr))
            return hr;
    } else if (commandModifier_ == 0) {
        // The remaining parts get their speed by a command, which isn't attempted in boot mode.
        return Fail(E_PROGRAMMER, text::kInvalidMode);
    }

    HRESULT readResult = S_OK;
    // At most two passes. Each sets the speed afresh, so a failed read gets one more chance after
    // a pause.
    for (int attempt = 0; attempt < 2; ++attempt) {
        LONG bps = 0;
        if (HRESULT hr = Transport().GetTopSpeed(&bps); FAILED(hr))
            return hr;
        // The code goes into the configuration field or, on the other parts, into the address of
        // the speed command: code 3 gives 8 * 3 + 1 = 25.
        const int s = pelagon::ClockCodeFor(bps);
        if (configured) {
            SetPageField(config, kSpeed, static_cast<std::uint64_t>(s));
            SetPageField(config, Position(kCrcEnablePosition), 0);
            if (HRESULT hr =
                    WritePage(kConfigWrite | commandModifier_, kConfigWriteAddress, config);
                FAILED(hr))
                return hr;
            // Cleared after the write and not before, because the write itself still runs with the
            // old CRC setting.
            crcEnabled_ = false;
        } else if (HRESULT hr = WriteCommand(kSetSpeed, 8 * s + 1, nullptr, nullptr, 0, false);
                   FAILED(hr)) {
            return hr;
        }
        // Closes what StartUp opened in boot mode.
        if (commandModifier_ == 0) {
            if (HRESULT hr = Control(kCloseAddress); FAILED(hr))
                return hr;
        }
        if (HRESULT hr = TimingInto(result); FAILED(hr))
            return hr;
        // The controller isn't initialised yet, but Read accepts the control memory. The result is
        // held back because a first failure leads to another pass.
        readResult = Read(kControlMemory, params, requests, requestCount);
        if (SUCCEEDED(readResult))
            break;
        if (attempt == 1)
            return readResult; // the part stays uninitialised
        // Lower clock codes wait longer before the second pass: half a second above 4, three
        // seconds for 3 and 4, five below that.
        Sleep(s > 4 ? 500 : (s >= 3 ? 3000 : 5000));
        if (HRESULT hr = TimingInto(result); FAILED(hr))
            return hr;
    }

    FinishInit(params);
    return readResult;
}

// Adds the memory number that a relative request leaves open. In a page address with bit 3 set it
// goes in from bit 9 up, so address 8 on memory 3 becomes 8 + 1536 = 1544.
void KM7049Controller::CompleteRelative(SHORT memoryno, bool forRead, int* code,
                                        int* address) const {
    if ((*code & kCodePage) && (*address & 8))
        *address |= memoryno << 9;
    // Reads alone get the relative code; a relative write keeps its own.
    if (forRead)
        *code += kCodeRelative;
}

// Changes code and address in place. The range check has to come last, so that it tests the
// completed values.
HRESULT KM7049Controller::CompleteRequest(SHORT memoryno, bool forRead, int* code, int* address,
                                          bool absolute) {
    const bool program = memoryno >= 0 && memoryno <= 3;
    if (!absolute) {
        if (!program)
            return Fail(E_PROGRAMMER, text::kNeedAbsolute);
        CompleteRelative(memoryno, forRead, code, address);
    }
    // Page codes are refused in boot mode, where the modifier is 0.
    if ((*code & kCodePage) && commandModifier_ == 0)
        return Fail(E_PROGRAMMER, text::kIncompatibleCommand);
    // The command word has room for 6 code bits and AddressMax; more would reach the part as
    // another command. Raw requests carry their command in their data.
    if (memoryno != kRawMemory &&
        (*code < 0 || *code > kCodeMax || *address < 0 || *address > AddressMax()))
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    return S_OK;
}

// A raw write hands its reply back just as a raw read does. The request's data is replaced by the
// whole reply, head bytes included and as long as what was sent; a failed exchange leaves it
// alone.
HRESULT KM7049Controller::RawRequest(IRequest* request, const RequestFields& f, bool write) {
    std::uint8_t reply[kMaxRequestBytes] = {};
    const LONG n = static_cast<LONG>(f.data.size());
    const HRESULT hr = write ? WriteCommand(0, 0, f.data.data(), reply, n, true)
                             : ExchangeCommand(0, 0, f.data.data(), reply, n, true);
    if (FAILED(hr))
        return hr;
    return request->SetData(n, reply);
}

// A full page is compared, so the written data must be at least that long.
HRESULT KM7049Controller::VerifyPage(int code, int address, const std::uint8_t* written) {
    PageBytes back{};
    if (HRESULT hr = LoadPage(code, address, back); FAILED(hr))
        return hr;
    if (!std::equal(back.begin(), back.end(), written))
        return Fail(E_PROGRAMMER, text::kBurnVerify);
    return S_OK;
}

HRESULT KM7049Controller::ReadRequests(SHORT memoryno, IRequests* requests, LONG requestCount) {
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, kMaxRequestBytes, &request, &f); FAILED(hr))
            return hr;
        int code = static_cast<int>(f.address);
        int address = static_cast<int>(f.subAddress);
        if (HRESULT hr = CompleteRequest(memoryno, true, &code, &address, f.absolute); FAILED(hr))
            return hr;
        if (memoryno == kRawMemory) {
            if (HRESULT hr = RawRequest(request.get(), f, false); FAILED(hr))
                return hr;
            continue;
        }
        // The modifier comes in after the range check, which looks at the request's own code.
        code |= commandModifier_;
        PageBytes page{};
        // A request that already has the read form gets a flag and not a page: the command is
        // sent, the status is read, and byte 0 becomes 0x80 or 0. Other requests get the read form
        // added and return the loaded page.
        if (code & kCodeRead) {
            if (HRESULT hr = ExchangeCommand(code, address, nullptr, nullptr, 0, false); FAILED(hr))
                return hr;
            std::uint8_t status[3] = {};
            if (HRESULT hr = ReadStatus(status, 3); FAILED(hr))
                return hr;
            // The status's further flag, for a caller that asked for it.
            page[0] = (status[kFlagByte] & kFlagFurther) ? 0x80 : 0;
        } else if (HRESULT hr = LoadPage(code | kCodeRead, address, page); FAILED(hr)) {
            return hr;
        }
        if (HRESULT hr = request->SetData(pelagon::kDataBytes, page.data()); FAILED(hr))
            return hr;
    }
    return S_OK;
}

void KM7049Controller::ReadIdentity(IParameters* params, const PageBytes& page) {
    programmer::SetParameterValue(params, u"SerialID", static_cast<LONG>(PageField(page, kSerial)));
    programmer::SetParameterValue(params, u"HybridID", static_cast<LONG>(PageField(page, kHybrid)));
    programmer::SetParameterValue(params, u"LibraryID",
                                  static_cast<LONG>(PageField(page, kLibrary)));
    programmer::SetParameterValue(params, u"ProductID",
                                  static_cast<LONG>(PageField(page, kProduct)));
    programmer::SetParameterValue(params, u"ManID", static_cast<LONG>(PageField(page, kMan)));
    // This byte has no parameter, so it is held here until RebuildIdentity puts it back.
    identityExtraByte_ = static_cast<std::uint8_t>(PageField(page, kExtra));
}

HRESULT KM7049Controller::Read(SHORT memoryno, IParameters* params, IRequests* requests,
                               LONG requestCount) {
    // Init reads the control memory before the controller counts as initialised, so that read has
    // to be let through.
    if (!Initialised() && memoryno != kControlMemory && memoryno != kRawMemory)
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    if (requestCount > 0 && requests == nullptr)
        return E_POINTER;
    if (HRESULT hr = ReadRequests(memoryno, requests, requestCount); FAILED(hr))
        return hr;

    // Validity comes from the cache and costs no exchange. It is as recent as the last
    // control-memory read, burn or checked switch.
    if (memoryno >= 0 && memoryno <= 3) {
        programmer::SetParameterValue(params, u"Valid",
                                      memoryValid_[static_cast<std::size_t>(memoryno)]);
        return S_OK;
    }
    if (memoryno != kControlMemory)
        return S_OK;

    // The validity and identity pages: from a request that read them, else afresh.
    std::optional<PageBytes> validity;
    std::optional<PageBytes> identity;
    // ReadRequests has stored its answers in the requests, so this second walk finds the pages
    // just read. If two requests name the same page, the later one counts.
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, kMaxRequestBytes, &request, &f); FAILED(hr))
            return hr;
        // Bits 5 to 10 number the page: addresses 992 to 1023 give 0x1F, and 2016 to 2047 give
        // 0x3F.
        const int page = (f.subAddress >> 5) & 0x3F;
        PageBytes data{};
        // Copies no more than either side holds; what a short request lacks stays zero.
        std::copy_n(f.data.begin(), std::min<std::size_t>(f.data.size(), data.size()),
                    data.begin());
        if (page == 0x1F)
            validity = data;
        else if (page == 0x3F)
            identity = data;
    }
    if (!validity) {
        PageBytes page{};
        if (HRESULT hr = LoadPage(kPageLoad | commandModifier_, kValidityAddress, page); FAILED(hr))
            return hr;
        validity = page;
    }
    // The bits run backwards from position 255 for memory 0 to 252 for memory 3.
    for (int n = 0; n < 4; ++n)
        memoryValid_[static_cast<std::size_t>(n)] =
            static_cast<std::int32_t>(PageField(*validity, Position(255 - n)));
    if (!identity) {
        PageBytes page{};
        if (HRESULT hr = LoadPage(kPageLoad | commandModifier_, kIdentityAddress, page); FAILED(hr))
            return hr;
        identity = page;
    }
    ReadIdentity(params, *identity);
    return S_OK;
}

// Lays the parameters over the page. A field whose parameter can't be read keeps the page's bits,
// so the caller should pass a page that already holds usable values.
void KM7049Controller::RebuildIdentity(IParameters* params, PageBytes& page) {
    auto field = [&](std::u16string_view name, Span s) {
        LONG v = 0;
        // The value passes through an unsigned 32-bit type, so -1 becomes 0xFFFFFFFF and isn't
        // extended to 64 set bits.
        if (SUCCEEDED(programmer::GetParameterValue(params, name, &v)))
            SetPageField(page, s, static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)));
    };
    field(u"SerialID", kSerial);
    field(u"HybridID", kHybrid);
    field(u"LibraryID", kLibrary);
    field(u"ProductID", kProduct);
    field(u"ManID", kMan);
    SetPageField(page, kExtra, identityExtraByte_);
    // Init looks for this mark before it takes a hybrid number from the page.
    SetPageField(page, kSignature, kIdentitySignature);
    // The serial check compares with what the part now carries, wherever the serial came from.
    cachedSerialId_ = static_cast<std::int32_t>(PageField(page, kSerial));
}

// Hybrid numbers 6 to 8 are checked whatever the option says, 2 to 5 if it is set, and others not
// at all. The page loaded here goes back to WriteBurn, with ran telling whether there is one to
// reuse.
HRESULT KM7049Controller::CheckSerial(const programmer::ProgrammerOptionValues& options, bool* ran,
                                      PageBytes* identity) {
    *ran = false;
    const int id = cachedHybridId_;
    if (!(Between(id, 6, 8) || (Between(id, 2, 5) && options.checkSerialId)))
        return S_OK;
    if (HRESULT hr = LoadPage(kPageLoad | commandModifier_, kIdentityAddress, *identity);
        FAILED(hr))
        return hr;
    *ran = true;
    if (static_cast<std::int32_t>(PageField(*identity, kSerial)) != cachedSerialId_)
        return Fail(E_PROGRAMMER, text::kNewDevice);
    return S_OK;
}

HRESULT KM7049Controller::WriteRequests(SHORT memoryno, IParameters* params, IRequests* requests,
                                        LONG requestCount, bool burn, bool verify) {
    const bool raw = memoryno == kRawMemory;
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, kMaxRequestBytes, &request, &f); FAILED(hr))
            return hr;
        int code = static_cast<int>(f.address);
        int address = static_cast<int>(f.subAddress);
        const bool page = (code & kCodePage) != 0;
        // Judged by the request's own values, before completion changes them. Page address 40 with
        // an even code has 8 in its low five bits and so needs a burn.
        if (!burn && ((page && !(code & 1) && (address & 0x1F) == 8) ||
                      (!page && (code & 1) && !(code & 2))))
            return Fail(E_PROG_RANGE, text::kBurnOnly);
        if (HRESULT hr = CompleteRequest(memoryno, false, &code, &address, f.absolute); FAILED(hr))
            return hr;
        const LONG n = static_cast<LONG>(f.data.size());
        if (raw) {
            if (HRESULT hr = RawRequest(request.get(), f, true); FAILED(hr))
                return hr;
            continue;
        }
        // Kept without the added modifier for the special read-back cases below.
        const int requestCode = code;
        code |= commandModifier_;
        // Filled up with zeros, so the page copies and VerifyPage can read a full page even after
        // a short request.
        std::array<std::uint8_t, kMaxRequestBytes> data{};
        std::copy(f.data.begin(), f.data.end(), data.begin());
        // The validity bits come from the cache and not from the request, so an outdated page
        // can't undo them. In a burn WriteBurn has updated the memory's slot beforehand.
        if (page && Between(address, 992, 1023)) {
            PageBytes p{};
            std::copy_n(data.begin(), p.size(), p.begin());
            for (int m = 0; m < 4; ++m)
                SetPageField(p, Position(255 - m),
                             memoryValid_[static_cast<std::size_t>(m)] != 0 ? 1u : 0u);
            std::copy(p.begin(), p.end(), data.begin());
        } else if (page && Between(address, 2016, 2047) && memoryno != kControlMemory) {
            // The control memory is left out because a burn of it rewrites the identity page at
            // the end of WriteBurn.
            PageBytes p{};
            std::copy_n(data.begin(), p.size(), p.begin());
            RebuildIdentity(params, p);
            std::copy(p.begin(), p.end(), data.begin());
        }
        if (HRESULT hr = WriteCommand(code, address, data.data(), nullptr, n, false); FAILED(hr))
            return hr;
        if (verify && !(code & kCodeRead)) {
            int readBack = address;
            // With bits 3 and 4 both set, bit 4 is cleared for reading, so 0x18 is read back at
            // 0x08.
            if (page && (address & 0x18) == 0x18)
                readBack &= ~0x10;
            // On these hybrid numbers two targets are read back at addresses of their own, which
            // replace the one worked out above.
            if (Between(cachedHybridId_, 2, 4)) {
                const int base = requestCode & ~kModifierNormal;
                if (page && base == 6 && address == kIdentityAddress)
                    readBack = 1384;
                else if (!page && base == 1 && address == 16)
                    readBack = 1019;
            }
            // Compared with the data as sent, since validity or identity bits may have been
            // replaced since the request was read.
            if (HRESULT hr = VerifyPage(code | 0x30, readBack, data.data()); FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

HRESULT KM7049Controller::WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests,
                                    LONG requestCount, bool burn, bool verify) {
    if (!Initialised() && memoryno != kRawMemory)
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    if (requestCount > 0 && requests == nullptr)
        return E_POINTER;
    const programmer::ProgrammerOptionValues options = Options();
    bool serialChecked = false;
    PageBytes identity{};
    // Comes before the first write, so a part with another serial number is refused unchanged.
    if (HRESULT hr = CheckSerial(options, &serialChecked, &identity); FAILED(hr))
        return hr;

    bool registers = false;
    std::optional<std::vector<std::uint8_t>> identityRequest;
    // Looks through the requests before any is written, because a single register request decides
    // on the switch and on low gain for the whole call.
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, kMaxRequestBytes, &request, &f); FAILED(hr))
            return hr;
        registers = registers || AddressesRegisters(f);
        // If several requests fall into this range, the last one is kept as the base for the
        // identity.
        if (Between(static_cast<int>(f.subAddress), 2016, 2047))
            identityRequest = f.data;
    }

    if (burn && memoryno >= 0 && memoryno <= 3) {
        auto& slot = memoryValid_[static_cast<std::size_t>(memoryno)];
        LONG valid = 0;
        programmer::GetParameterValue(params, u"Valid", &valid);
        if (valid != slot) {
            // Set before the requests go out, because WriteRequests copies the cached bits into a
            // validity page.
            slot = valid > 0 ? 1 : 0;
            PageBytes page{};
            if (HRESULT hr = LoadPage(kPageLoad | commandModifier_, kValidityAddress, page);
                FAILED(hr))
                return hr;
            const Span at = Position(255 - memoryno);
            // The page is written just if the part's own bit differs, which spares a write. Having
            // loaded it keeps the bits of the other memories.
            if (static_cast<std::int32_t>(PageField(page, at)) != slot) {
                SetPageField(page, at, static_cast<std::uint64_t>(slot));
                if (HRESULT hr = WritePage(kPageWrite | commandModifier_, kValidityAddress, page);
                    FAILED(hr))
                    return hr;
            }
        }
        if (requestCount > 0) {
            if (registers) {
                // Register requests are written after a switch to their program, so a burn that
                // marks the program invalid can't have them.
                if (valid == 0)
                    return Fail(E_PROGRAMMER, text::kBurnRegistersInvalid);
                if (HRESULT hr = SwitchToMemory(memoryno, 1); FAILED(hr))
                    return hr;
            }
        } else if (valid != 0) {
            // With nothing to write, burning a valid program just switches to it. The 1 skips a
            // check that the flag above has settled.
            if (HRESULT hr = SwitchToMemory(memoryno, 1); FAILED(hr))
                return hr;
        }
    }

    const bool raw = memoryno == kRawMemory;
    // Fixed here, because beginning and ending must be given the same value.
    const bool quiet = registers || options.enableQuietMode;
    if (!raw) {
        if (HRESULT hr = BeginCommunication(requestCount > 0, quiet); FAILED(hr)) {
            // Low gain may have been switched on before the step that failed.
            programmer::KeepError keep;
            // The result of this call is dropped, so the caller is told of the first failure.
            EndCommunication(requestCount > 0, quiet);
            return hr;
        }
    }
    HRESULT hr = WriteRequests(memoryno, params, requests, requestCount, burn, verify);
    // Raw requests go out without the control step and low gain, so their result is tested after
    // this block.
    if (!raw) {
        if (FAILED(hr)) {
            // Never leave the instrument in low gain: restore it before the failure is told.
            programmer::KeepError keep;
            EndCommunication(requestCount > 0, quiet);
            return hr;
        }
        if (HRESULT end = EndCommunication(requestCount > 0, quiet); FAILED(end))
            return end;
    }
    if (FAILED(hr))
        return hr;

    // Runs after the communication has ended, so the identity is written with normal gain
    // restored.
    if (burn && memoryno == kControlMemory) {
        PageBytes page{};
        // The base page is the one a request brought, else the one the serial check loaded, else a
        // fresh load. The first two need checkSerialId, so without it the page is loaded again
        // even if the check ran.
        if (options.checkSerialId && identityRequest) {
            std::copy_n(identityRequest->begin(),
                        std::min<std::size_t>(identityRequest->size(), page.size()), page.begin());
        } else if (options.checkSerialId && serialChecked) {
            page = identity;
        } else if (HRESULT r = LoadPage(kPageLoad | commandModifier_, kIdentityAddress, page);
                   FAILED(r)) {
            return r;
        }
        // Also updates the cached serial number, so a later check expects the number in the page
        // written below.
        RebuildIdentity(params, page);
        if (HRESULT r = WritePage(kPageWrite | commandModifier_, kIdentityAddress, page); FAILED(r))
            return r;
    }
    return S_OK;
}

// A reserved value other than 0 skips the validity check, which WriteBurn uses once it has dealt
// with the flag itself.
HRESULT KM7049Controller::SwitchToMemory(SHORT memoryno, LONG reserved) {
    // Only the four programs can run; any other number would go out as a foreign command.
    if (memoryno < 0 || memoryno > 3)
        return Fail(E_PROGRAMMER, text::kOutOfRange);
    const bool skipCheck = reserved != 0;
    if (!skipCheck) {
        PageBytes page{};
        if (HRESULT hr = LoadPage(kPageLoad | commandModifier_, kValidityAddress, page);
            FAILED(hr)) {
            Sleep(600);
            return hr;
        }
        auto& slot = memoryValid_[static_cast<std::size_t>(memoryno)];
        // The cache takes the part's own bit even if the switch is then refused.
        slot = static_cast<std::int32_t>(PageField(page, Position(255 - memoryno)));
        if (slot == 0) {
            Sleep(600);
            return Fail(E_PROG_INVALID, text::kSwitchNeedsValid);
        }
    }
    // The memory number sits from bit 9 up, as in relative page addresses: memory 2 gives 512 * 2
    // + 4 = 1028.
    const HRESULT hr = WriteCommand(kSwitchMemory, 512 * memoryno + 4, nullptr, nullptr, 0, false);
    // Past the range check, each way out of this method waits these 600 ms, whether or not the
    // switch worked.
    Sleep(600);
    return hr;
}

} // namespace controllers
