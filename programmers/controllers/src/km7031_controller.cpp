/*
 * Drives two parts: KM7031Controller extends KM7049Controller with trimmer and identity pages,
 * while KQ91FPGAController moves numbered bit blocks. Init has to succeed before ordinary reads
 * and writes; control memory can be read earlier because both Init methods do so themselves. In
 * KM7031Controller, request lists run inside Communicated, which opens access before the work and
 * closes it afterwards, except on the raw channel. Trimmers and identity travel as pages whose
 * fields are bit spans, and a cached serial lets WriteBurn refuse a different part when that
 * option is on.
 */
#include "controllers/km7031_controller.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "command_word.h"
#include "families.h"
#include "programmer/errors.h"
#include "programmer/parameters.h"
#include "requests.h"

namespace controllers {

using namespace km7031;
using programmer::E_PROG_RANGE;
using programmer::E_PROGRAMMER;
namespace text = programmer::text;

namespace {

constexpr int kCodePage = km7049::kCodePage;
constexpr int kCodeRead = km7049::kCodeRead;
constexpr int kCodeRelative = km7049::kCodeRelative;
constexpr int kRawMemory = km7049::kRawMemory;
constexpr int kControlMemory = km7049::kControlMemory;
constexpr int kMaxRequestBytes = km7049::kMaxRequestBytes;
// HasTrimmerRows asks the descriptor for this layout variant and no other, so a memory described
// without it gets no trimmer handling.
constexpr int kTrimmerVariant = 1;
constexpr int kRawWordBytes = 3;
// Command word and trimmer page leave in a single buffer, hence the sum.
constexpr int kTrimmerWriteBytes = kRawWordBytes + pelagon::kDataBytes;

using Span = km7049::PageSpan;
using km7049::PageField;
using km7049::SetPageField;

// Identity page.
constexpr Span kHybrid{0, 7};
// Both ends of a span count, so this one is ten bits wide. The identity spans follow each other
// from bit 0 to bit 73 without a gap.
constexpr Span kMan{8, 17};
// The 16-bit library number is split: its low byte sits here and its high byte after the serial,
// so both spans have to be handled together.
constexpr Span kLibraryLow{18, 25};
constexpr Span kProduct{26, 33};
constexpr Span kSerial{34, 65};
constexpr Span kLibraryHigh{66, 73};
// Configuration page.
constexpr Span kSpeed{14, 17};
constexpr Span kCrcEnable{175, 175};

using Page = std::array<std::uint8_t, pelagon::kDataBytes>;

// The memory number with its 8 bits in reverse order, and its two low bits reversed.
std::uint8_t Rev8(int n) {
    // Bit k moves to bit 7 - k: memory 1 gives 0x80, 2 gives 0x40 and 3 gives 0xC0.
    std::uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
        r |= static_cast<std::uint8_t>(((n >> k) & 1) << (7 - k));
    return r;
}
std::uint8_t Rev2(int n) {
    // Swaps 1 and 2 and leaves 0 and 3 as they are; higher bits of n are dropped.
    return static_cast<std::uint8_t>(((n & 1) << 1) | ((n >> 1) & 1));
}

bool Program(SHORT memoryno) {
    // The four numbers are those that fit the two bits SwitchToMemory compares and sends.
    return memoryno >= 0 && memoryno <= 3;
}

// A request that reaches the trimmers: a register command (bit 1 without the page bit) to one
// of the first 22 addresses of a memory.
bool TrimmerRequest(const RequestFields& f) {
    // The mask removes the memory number, which CompleteRelative places from bit 7 up. Subaddress
    // 0x181 counts as offset 1 and matches; 0x96 counts as offset 22 and does not.
    return (f.address & 2) && !(f.address & 4) && (f.subAddress & 0x7F) < 22;
}

// Position matters: entry k is paired with TrimmerSpan(k) on reading and writing, so reordering
// the names would move values between trimmers.
constexpr const char16_t* kTrimmerNames[8] = {u"R1", u"R2", u"R3", u"R4",
                                              u"R5", u"R6", u"R7", u"R8"};

Span TrimmerSpan(int k) {
    // Four bits per trimmer: k = 0 covers bits 0 to 3 and k = 7 covers bits 28 to 31.
    return Span{4 * k, 4 * k + 3};
}

} // namespace

KM7031Controller::KM7031Controller(const programmer::ControllerDescriptor& descriptor,
                                   const programmer::ControllerContext& context)
    : KM7049Controller(descriptor, context) {}

// Ten address bits leave the last byte to the tail.
std::array<std::uint8_t, 3> KM7031Controller::CommandWord(int code, int address) const {
    // Code 1 with address 5 packs to 0x06, 0x80 and the tail: the code gives 0x04, address bit 0
    // adds 0x02, and address bit 2 becomes the top bit of the second byte. Address bits from 10 up
    // are not sent.
    return PackCommandWord(code, address, 10, kWordTail);
}

// ---------------------------------------------------------------- communication

HRESULT KM7031Controller::Communication(bool hasRequests, bool trimmer, int controlAddress,
                                        int trimmerAddress) {
    // The open or close command needs both a request and a zero command modifier. The trimmer
    // command below does not depend on the modifier being zero; it merely carries it.
    if (hasRequests && CommandModifier() == 0) {
        if (HRESULT hr = Control(controlAddress); FAILED(hr))
            return hr;
    }
    if (trimmer)
        return WriteCommand(kControl | CommandModifier(), trimmerAddress, nullptr, nullptr, 0,
                            false);
    return S_OK;
}

HRESULT KM7031Controller::BeginCommunication(bool hasRequests, bool trimmerWithLowGain,
                                             bool trimmerWithoutLowGain) {
    return Communication(hasRequests, trimmerWithLowGain || trimmerWithoutLowGain,
                         km7049::kOpenAddress, kTrimmerOnAddress);
}

HRESULT KM7031Controller::EndCommunication(bool hasRequests, bool trimmerWithLowGain,
                                           bool trimmerWithoutLowGain) {
    return Communication(hasRequests, trimmerWithLowGain || trimmerWithoutLowGain,
                         km7049::kCloseAddress, kTrimmerOffAddress);
}

HRESULT KM7031Controller::BeginCommunication(bool hasRequests, bool lowGain) {
    // One flag is enough here, because the longer form joins its two trimmer flags with "or".
    return BeginCommunication(hasRequests, lowGain, false);
}

HRESULT KM7031Controller::EndCommunication(bool hasRequests, bool lowGain) {
    return EndCommunication(hasRequests, lowGain, false);
}

HRESULT KM7031Controller::FlagsOf(IRequests* requests, LONG requestCount, Flags* flags) {
    *flags = Flags{};
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, 0, &request, &f); FAILED(hr))
            return hr;
        // One matching request anywhere in the list is enough; the loop still goes on, so an
        // unreadable later request fails the call before anything is opened.
        flags->trimmers = flags->trimmers || TrimmerRequest(f);
    }
    const bool quiet = Options().enableQuietMode;
    // At most one of the two flags is set, chosen by quiet mode. Communication receives them
    // joined, so either one leads to the same trimmer command.
    flags->a = flags->trimmers && quiet;
    flags->b = flags->trimmers && !quiet;
    return S_OK;
}

HRESULT KM7031Controller::Communicated(SHORT memoryno, IRequests* requests, LONG requestCount,
                                       const std::function<HRESULT()>& body) {
    // The raw channel runs the body alone: no flags are gathered and no open, close or trimmer
    // command is sent around it.
    if (memoryno == kRawMemory)
        return body();
    Flags flags;
    if (HRESULT hr = FlagsOf(requests, requestCount, &flags); FAILED(hr))
        return hr;
    // With an empty list this is false and the trimmer flags stay clear, so opening and closing
    // send nothing and only the body acts.
    const bool has = requestCount > 0;
    HRESULT hr = BeginCommunication(has, flags.a, flags.b);
    if (SUCCEEDED(hr))
        hr = body();
    // Reached also when opening itself failed, since it may have got halfway. The result of this
    // close is dropped so that the caller sees the first error.
    if (FAILED(hr)) {
        // Never leave the configuration open or the trimmers reachable after a failure.
        programmer::KeepError keep;
        EndCommunication(has, flags.a, flags.b);
        return hr;
    }
    // A failed close is reported even though the body succeeded.
    return EndCommunication(has, flags.a, flags.b);
}

HRESULT KM7031Controller::LoadFixed(std::uint8_t b0, std::uint8_t b1, PageBytes& page) {
    // Sends a ready-made word instead of one built by CommandWord, then fetches the page as a
    // second step; the page belongs to the command sent just before.
    const std::uint8_t command[kRawWordBytes] = {b0, b1, kWordTail};
    if (HRESULT hr = ExchangeCommand(0, 0, command, nullptr, kRawWordBytes, true); FAILED(hr))
        return hr;
    return ReadSdaPage(page);
}

// ---------------------------------------------------------------- Init

HRESULT KM7031Controller::Init(IParameters* params, IRequests* requests, LONG requestCount,
                               LONG* result) {
    if (HRESULT hr = StartUp(result); FAILED(hr))
        return hr;
    const bool boot = CommandModifier() == 0;
    PageBytes config{};
    // The configuration is read, changed in two fields and written back, so that its other bits
    // keep the values the part already had.
    if (HRESULT hr = LoadPage(kConfigRead | CommandModifier(), kConfigReadAddress, config);
        FAILED(hr))
        return hr;
    LONG bps = 0;
    if (HRESULT hr = Transport().GetTopSpeed(&bps); FAILED(hr))
        return hr;
    SetPageField(config, kSpeed, static_cast<std::uint64_t>(pelagon::ClockCodeFor(bps)));
    SetPageField(config, kCrcEnable, 0);
    if (HRESULT hr = WritePage(kConfigWrite | CommandModifier(), kConfigWriteAddress, config);
        FAILED(hr))
        return hr;
    // The controller's own CRC setting changes only after the part has accepted the page with its
    // CRC bit cleared; earlier, a failed write would leave the two in disagreement.
    SetCrcEnabled(false);
    if (boot) {
        if (HRESULT hr = Control(km7049::kCloseAddress); FAILED(hr))
            return hr;
    }
    if (HRESULT hr = TimingInto(result); FAILED(hr))
        return hr;
    // This runs before the part counts as initialised, which is why Read lets control memory
    // through its check.
    if (HRESULT hr = Read(kControlMemory, params, requests, requestCount); FAILED(hr))
        return hr;
    FinishInit(params);
    return S_OK;
}

// ---------------------------------------------------------------- requests

void KM7031Controller::CompleteRelative(SHORT memoryno, bool forRead, int* code,
                                        int* address) const {
    // The tests below need the code as it was given, because the read branch changes *code.
    const int given = *code;
    // Codes with bit 0 set carry the memory number above the seven offset bits: memory 3 with
    // offset 5 becomes 0x185.
    if (given & 1)
        *address |= memoryno << 7;
    if (forRead) {
        *code += kCodeRelative;
        if (given & 2)
            *address |= 1;
    }
}

HRESULT KM7031Controller::WriteRequests(SHORT memoryno, IRequests* requests, LONG requestCount,
                                        bool verify, bool burn) {
    const bool raw = memoryno == kRawMemory;
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, kMaxRequestBytes, &request, &f); FAILED(hr))
            return hr;
        int code = static_cast<int>(f.address);
        int address = static_cast<int>(f.subAddress);
        // Looks at the code as the request gave it, before completion. Requests earlier in the
        // list have already been sent when a later one is refused here.
        if (!burn && (code & 1) && !(code & kCodePage))
            return Fail(E_PROG_RANGE, text::kBurnOnly);
        // Only the local code and address are completed; f keeps the given values, which the raw
        // path below passes on.
        if (HRESULT hr = CompleteRequest(memoryno, false, &code, &address, f.absolute); FAILED(hr))
            return hr;
        const LONG n = static_cast<LONG>(f.data.size());
        if (raw) {
            // A raw request skips the command modifier, the clock refresh and the verification.
            if (HRESULT hr = RawRequest(request.get(), f, true); FAILED(hr))
                return hr;
            continue;
        }
        code |= CommandModifier();
        // The zero fill matters for verification: VerifyPage gets no length, so after a short
        // request it finds zeros and not stale bytes.
        std::array<std::uint8_t, kMaxRequestBytes> data{};
        std::copy(f.data.begin(), f.data.end(), data.begin());
        if (HRESULT hr = WriteCommand(code, address, data.data(), nullptr, n, false); FAILED(hr))
            return hr;
        if (address == 0 && (code & 2)) {
            // Register page 0 carries the clock setting.
            if (HRESULT hr = TimingInto(nullptr); FAILED(hr))
                return hr;
        }
        if (verify && !(code & kCodeRead)) {
            // Register commands are read back at the odd address, the same bit 0 that
            // CompleteRelative sets for reads.
            const int readBack = (code & 2) ? address | 1 : address;
            int readCode = code | kCodeRelative;
            // With both low bits set, bit 1 is dropped before the read bit goes in, so 11 turns
            // into 01, while 10 stays. The address above still follows the original code.
            if ((code & 3) == 3)
                readCode &= ~2;
            readCode |= kCodeRead;
            if (HRESULT hr = VerifyPage(readCode, readBack, data.data()); FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// ---------------------------------------------------------------- trimmers and identity

bool KM7031Controller::HasTrimmerRows(SHORT memoryno, IParameters* params) const {
    const programmer::MemoryDescriptor* d = Descriptor().Memory(memoryno, kTrimmerVariant);
    // No parameters, no such layout or an empty row list all mean "no trimmers", not an error.
    if (params == nullptr || d == nullptr || d->rowCount == 0)
        return false;
    // A memory of the other layout lacks the rows; that lookup's error is no failure.
    programmer::KeepError keep;
    return SUCCEEDED(programmer::CheckMemoryParameters(d->rows, params, d->rowCount));
}

HRESULT KM7031Controller::WriteTrimmers(SHORT memoryno, IParameters* params, bool burn) {
    Page page{};
    for (int k = 0; k < 8; ++k) {
        LONG v = 0;
        programmer::GetParameterValue(params, kTrimmerNames[k], &v);
        // Going through 32 unsigned bits keeps a negative LONG from spreading its sign over the
        // upper half of the 64-bit value.
        SetPageField(page, TrimmerSpan(k),
                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)));
    }
    std::uint8_t buffer[kTrimmerWriteBytes] = {};
    // The first two bytes depend on burn: burning memory 2 sends 0x31, 0x40, while a plain write
    // sends 0x3E, 0x00 and so names no memory.
    buffer[0] = burn ? 0x31 : 0x3E;
    buffer[1] = burn ? Rev8(memoryno) : 0x00;
    buffer[2] = kWordTail;
    std::copy(page.begin(), page.end(), buffer + kRawWordBytes);
    // Code and address are 0 because the buffer already starts with its own command word;
    // SwitchToMemory sends its word the same way.
    return WriteCommand(0, 0, buffer, nullptr, kTrimmerWriteBytes, true);
}

void KM7031Controller::ReadIdentity(IParameters* params, const PageBytes& page) {
    // High byte 0x12 and low byte 0x34 give 0x1234; WriteIdentity splits the number the same way.
    const LONG library =
        static_cast<LONG>(PageField(page, kLibraryHigh) << 8 | PageField(page, kLibraryLow));
    programmer::SetParameterValue(params, u"HybridID", static_cast<LONG>(PageField(page, kHybrid)));
    programmer::SetParameterValue(params, u"ManID", static_cast<LONG>(PageField(page, kMan)));
    programmer::SetParameterValue(params, u"LibraryID", library);
    programmer::SetParameterValue(params, u"ProductID",
                                  static_cast<LONG>(PageField(page, kProduct)));
    programmer::SetParameterValue(params, u"SerialID", static_cast<LONG>(PageField(page, kSerial)));
}

HRESULT KM7031Controller::WriteIdentity(IParameters* params) {
    auto value = [&](std::u16string_view name) {
        LONG v = 0;
        programmer::GetParameterValue(params, name, &v);
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v));
    };
    // The page starts as zeros and is not loaded from the part first, so bits outside the identity
    // spans are written as 0.
    Page page{};
    const std::uint64_t library = value(u"LibraryID");
    SetPageField(page, kHybrid, value(u"HybridID"));
    SetPageField(page, kMan, value(u"ManID"));
    SetPageField(page, kLibraryLow, library & 0xFF);
    SetPageField(page, kProduct, value(u"ProductID"));
    SetPageField(page, kSerial, value(u"SerialID"));
    SetPageField(page, kLibraryHigh, (library >> 8) & 0xFF);
    if (HRESULT hr = WritePage(kIdentityWrite | CommandModifier(), kIdentityAddress, page);
        FAILED(hr))
        return hr;
    // Updated only after a successful write; otherwise the serial check in WriteBurn would take
    // the same part for a new one. The value comes from the page, so it has the form that check
    // compares.
    SetCachedSerialID(static_cast<std::int32_t>(PageField(page, kSerial)));
    return S_OK;
}

// ---------------------------------------------------------------- Read, WriteBurn, Switch

HRESULT KM7031Controller::Read(SHORT memoryno, IParameters* params, IRequests* requests,
                               LONG requestCount) {
    if (!Initialised() && memoryno != kControlMemory && memoryno != kRawMemory)
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    // A null list is accepted as long as the count is 0.
    if (requestCount > 0 && requests == nullptr)
        return E_POINTER;
    if (HRESULT hr = Communicated(memoryno, requests, requestCount,
                                  [&] { return ReadRequests(memoryno, requests, requestCount); });
        FAILED(hr))
        return hr;

    // Trimmers are read only for a whole-memory read; a call with requests gets just those
    // requests.
    if (Program(memoryno) && requestCount == 0) {
        PageBytes page{};
        if (HRESULT r = LoadFixed(0xFA, Rev8(memoryno), page); FAILED(r))
            return r;
        // The page has been fetched by now, so a failed transfer is reported even when the
        // parameters have no trimmer rows.
        if (HasTrimmerRows(memoryno, params)) {
            for (int k = 0; k < 8; ++k)
                programmer::SetParameterValue(params, kTrimmerNames[k],
                                              static_cast<LONG>(PageField(page, TrimmerSpan(k))));
        }
    } else if (memoryno == kControlMemory) {
        PageBytes page{};
        if (HRESULT r = LoadPage(kIdentityLoad | CommandModifier(), kIdentityAddress, page);
            FAILED(r))
            return r;
        ReadIdentity(params, page);
    }
    return S_OK;
}

HRESULT KM7031Controller::WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests,
                                    LONG requestCount, bool burn, bool verify) {
    if (!Initialised() && memoryno != kRawMemory)
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    if (requestCount > 0 && requests == nullptr)
        return E_POINTER;
    // An uninitialised part (the raw channel) has no serial to compare with.
    if (Options().checkSerialId && Initialised()) {
        // The serial is read afresh and compared before any request goes out, so a swapped part is
        // refused unwritten.
        PageBytes page{};
        if (HRESULT hr = LoadPage(kIdentityLoad | CommandModifier(), kIdentityAddress, page);
            FAILED(hr))
            return hr;
        if (static_cast<std::int32_t>(PageField(page, kSerial)) != CachedSerialID())
            return Fail(E_PROGRAMMER, text::kNewDevice);
    }
    if (HRESULT hr = Communicated(memoryno, requests, requestCount,
                                  [&] {
                                      HRESULT r = WriteRequests(memoryno, requests, requestCount,
                                                                verify, burn);
                                      // Trimmers are written only when no requests were given,
                                      // matching the condition in Read, and inside the same open
                                      // and close as the requests.
                                      if (SUCCEEDED(r) && Program(memoryno) && requestCount == 0 &&
                                          HasTrimmerRows(memoryno, params))
                                          r = WriteTrimmers(memoryno, params, burn);
                                      return r;
                                  });
        FAILED(hr))
        return hr;
    // Identity goes out after the requests have succeeded and access is closed again, and only on
    // a burn.
    if (burn && memoryno == kControlMemory)
        return WriteIdentity(params);
    return S_OK;
}

HRESULT KM7031Controller::SwitchToMemory(SHORT memoryno, LONG /*reserved*/) {
    PageBytes page{};
    if (HRESULT hr = LoadFixed(0xF8, 0x00, page); FAILED(hr))
        return hr;
    // Already on the wanted memory: no select command is sent. The masked value is 0 to 3, so a
    // number outside that range cannot match and reaches the check below.
    if ((page[0] & 3) == memoryno)
        return S_OK;
    if (!Program(memoryno))
        return Fail(E_PROGRAMMER, text::kOutOfRange);
    // The reversed number fills the top two bits of the second byte: memory 1 gives 0x80, memory 2
    // gives 0x40.
    const std::uint8_t select[kRawWordBytes] = {
        0xF4, static_cast<std::uint8_t>(Rev2(memoryno) << 6), kWordTail};
    return WriteCommand(0, 0, select, nullptr, kRawWordBytes, true);
}

// ---------------------------------------------------------------- KQ91FPGA

HRESULT KQ91FPGAController::BlockOf(LONG subAddress, int* block) {
    // Callers index kBlockBits with the result, so the range has to be settled here, before any
    // transfer.
    if (subAddress < 0 || subAddress >= kq91fpga::kBlocks)
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    *block = static_cast<int>(subAddress);
    return S_OK;
}

HRESULT KQ91FPGAController::Init(IParameters* params, IRequests* requests, LONG requestCount,
                                 LONG* /*result*/) {
    const HRESULT hr = Read(kControlMemory, params, requests, requestCount);
    // Set only after the first read succeeds; until then Read accepts control memory alone and
    // WriteBurn refuses everything.
    if (SUCCEEDED(hr))
        SetInitialised(true);
    return hr;
}

HRESULT KQ91FPGAController::Read(SHORT memoryno, IParameters* /*params*/, IRequests* requests,
                                 LONG requestCount) {
    // The memory number matters only for this check; the block comes from each request's
    // subaddress.
    if (!Initialised() && memoryno != kControlMemory)
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    if (requestCount > 0 && requests == nullptr)
        return E_POINTER;
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, 0, &request, &f); FAILED(hr))
            return hr;
        int block = 0;
        if (HRESULT hr = BlockOf(f.subAddress, &block); FAILED(hr))
            return hr;
        const std::uint8_t command = kq91fpga::ReadCommand(block);
        std::uint8_t reply[kq91fpga::kRequestBytes] = {};
        if (HRESULT hr =
                Transport().ExchangeBits(Ear(), &command, reply, 8, kq91fpga::kBlockBits[block]);
            FAILED(hr))
            return hr;
        // The request gets the full fixed size whatever the block's length; bytes the transfer did
        // not fill stay 0.
        if (HRESULT hr = request->SetData(kq91fpga::kRequestBytes, reply); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT KQ91FPGAController::WriteBurn(SHORT /*memoryno*/, IParameters* /*params*/,
                                      IRequests* requests, LONG requestCount, bool /*burn*/,
                                      bool /*verify*/) {
    if (!Initialised())
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    if (requestCount > 0 && requests == nullptr)
        return E_POINTER;
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, kq91fpga::kRequestBytes, &request, &f);
            FAILED(hr))
            return hr;
        int block = 0;
        if (HRESULT hr = BlockOf(f.subAddress, &block); FAILED(hr))
            return hr;
        // One byte more than the request data, for the command in front.
        std::uint8_t buffer[1 + kq91fpga::kRequestBytes] = {};
        std::uint8_t reply[1 + kq91fpga::kRequestBytes] = {};
        buffer[0] = kq91fpga::WriteCommand(block);
        // Data starts behind the command byte, and a shorter request leaves zeros after it.
        std::copy(f.data.begin(), f.data.end(), buffer + 1);
        // The block's length counts the command byte.
        if (HRESULT hr = Transport().WriteBits(Ear(), buffer, reply, 8, kq91fpga::kBlockBits[block],
                                               false, Descriptor().id);
            FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT KQ91FPGAController::SwitchToMemory(SHORT /*memoryno*/, LONG /*reserved*/) {
    // Reports success without sending anything, for whatever memory number is given.
    return S_OK;
}

// ---------------------------------------------------------------- factory

namespace detail {

Made MakeKM7031Family(const programmer::ControllerDescriptor& chip,
                      const programmer::ControllerContext& context) {
    if (chip.chip == programmer::Chip::KQ91FPGA)
        return std::make_unique<KQ91FPGAController>(chip, context);
    // Any kind other than KQ91FPGA ends up here, so a further chip routed to this family needs its
    // own test above.
    return std::make_unique<KM7031Controller>(chip, context);
}

} // namespace detail

} // namespace controllers
