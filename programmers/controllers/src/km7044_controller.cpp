/*
 * Reads, writes, burns and switches the memories of a chip through three-byte command words. Init
 * must come first: it times the link, learns the chip version, reads the control block and fills
 * the caches that the later operations compare against. Read and WriteBurn follow one path: load
 * the requests, enter quiet mode or bypass if needed, send one command per request, handle the
 * memory's parameters, then undo the opening steps in Close. Payload bytes travel in the chip's
 * bit order, and Reverse converts them wherever a number is needed.
 */
#include "controllers/km7044_controller.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "com/errorinfo.h"
#include "command_word.h"
#include "families.h"
#include "programmer/errors.h"
#include "programmer/parameters.h"
#include "requests.h"

namespace controllers {

using namespace km7044;
using programmer::E_PROG_INVALID;
using programmer::E_PROG_RANGE;
using programmer::E_PROG_STATIC;
using programmer::E_PROGRAMMER;
namespace text = programmer::text;

namespace km7044 {

// The address field is 14 bits wide, the same limit that kAddressMax states. Complete checks
// request addresses against it before they get here.
std::array<std::uint8_t, 3> CommandWord(int code, int address) {
    return PackCommandWord(code, address, 14, 0x0D);
}

// Gives the payload size in bytes of a command class. The 0 for other values doubles as the
// validity test: Complete refuses a request whose class has no length, so classes 1, 5, 9 and 13
// are never sent for a request.
int ClassLength(int cls) {
    switch (cls) {
    case 0:
    case 2:
        return 8;
    case 3:
    case 11:
        return 4;
    case 4:
    case 6:
        return 32;
    case 7:
    case 15:
        return 1;
    case 8:
    case 10:
        return 16;
    case 12:
    case 14:
        return 64;
    default:
        return 0;
    }
}

// Picks the highest step that does not exceed the given speed, so the order of the tests matters:
// 200000 fails the first two and gives 5. Init asks only from 32000 up, so the final 0 does not
// reach the chip from there.
int SpeedCode(long bps) {
    if (bps >= 512000)
        return 7;
    if (bps >= 256000)
        return 6;
    if (bps >= 128000)
        return 5;
    if (bps >= 64000)
        return 4;
    if (bps >= 32000)
        return 3;
    return 0;
}

// Mirrors the bits of a byte: 0x01 becomes 0x80 and 0x60 becomes 0x06. Applying it twice gives the
// original byte, which is why the same function serves for reading and for writing the control
// block.
std::uint8_t Reverse(std::uint8_t byte) {
    std::uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (byte & (1u << k))
            r = static_cast<std::uint8_t>(r | (0x80u >> k));
    return r;
}

} // namespace km7044

namespace {

// The chip answers the command word with these three bytes, ahead of any data. Both transfer
// methods compare them to tell whether the expected model is on the line.
constexpr std::uint8_t kSignature[3] = {0xD2, 0x22, 0x22};
constexpr int kWordBytes = 3;
// Room for the command word plus the largest payload, which is why both transfer methods refuse an
// n above kMaxRequestBytes.
constexpr int kBufferBytes = kWordBytes + kMaxRequestBytes;
constexpr int kAddressMax = 0x3FFF;
constexpr int kStatusBytes = 4;
constexpr int kProbeBytes = 16;
constexpr int kSerialBytes = 8;
constexpr int kValidWordBytes = 8;
constexpr int kValidityBytes = 16;
constexpr int kKQ91ProbeByte = 7;
// Compared after Reverse, so the byte on the wire is 0x60.
constexpr std::uint8_t kKQ91Probe = 6;
constexpr int kSpeedCheck = 32000;

// The validity blocks a burn writes: version-1 chips, the other versions, an invalid memory.
constexpr std::array<std::uint8_t, kValidityBytes> kValidVersion1{
    0xD1, 0xC0, 0x40, 0x40, 0xC0, 0x00, 0x80, 0x80, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Bit 0 of the first byte is set here and in the version-1 block, and clear in an all-zero block.
// That is the bit ReadValidWord tests.
constexpr std::array<std::uint8_t, kValidityBytes> kValidOther{
    0xB1, 0xC0, 0x40, 0x40, 0xC0, 0x00, 0x80, 0x80, 0x40, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00};

// Control memory rows beyond the 12 of layout variant 0, in the descriptor's row order.
constexpr int kVariant0Rows = 12;
constexpr int kVariant1Extra = 7;
// Follows directly after the two groups before it: 12 + 7 = 19. A row added to either group moves
// this index too.
constexpr int kIsKM7053Row = 19;

// True for classes 0, 4, 8 and 12 among those with a length. Their addresses carry a memory
// number, and WriteRequests accepts them only for a burn.
bool MemoryClass(int cls) {
    return (cls & 3) == 0;
}
bool Register7(int cls) {
    return cls == 7 || cls == 15;
}
bool Program(SHORT memoryno) {
    return memoryno >= 0 && memoryno <= 3;
}
// Selects classes 2, 6, 10 and 14 at sub-addresses 1 to 11. One such request in the list is enough
// to put the whole operation into quiet mode or bypass.
bool QuietArea(const RequestFields& f) {
    return (f.address & 3) == 2 && f.subAddress >= 1 && f.subAddress <= 11;
}
// Swaps bits 0 and 2 of a three-bit value and leaves bit 1: 4 (100) becomes 1 (001), 6 (110)
// becomes 3 (011).
int Reverse3(int s) {
    return ((s & 1) << 2) | (s & 2) | ((s >> 2) & 1);
}
// Bytes past the end of the request's data count as 0, so a short request is padded with zeros up
// to its class length instead of being refused.
std::uint8_t DataByte(const RequestFields& f, std::size_t i) {
    return i < f.data.size() ? f.data[i] : 0;
}

// The result of the lookup is dropped on purpose of a plain value: if it leaves v alone, the
// caller gets 0.
LONG Param(IParameters* params, std::u16string_view name) {
    LONG v = 0;
    programmer::GetParameterValue(params, name, &v);
    return v;
}

// Loads all requests before anything is sent on their behalf. The two vectors stay parallel, so
// items[i] is the object behind fields[i]. A count of zero or less gives empty vectors and needs
// no request list; a failure partway leaves the earlier entries in place.
HRESULT ReadAll(IRequests* requests, LONG count, std::vector<ComPtr<IRequest>>& items,
                std::vector<RequestFields>& fields) {
    if (count > 0 && requests == nullptr)
        return E_POINTER;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRequest> r;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, kMaxRequestBytes, &r, &f); FAILED(hr))
            return hr;
        items.push_back(std::move(r));
        fields.push_back(std::move(f));
    }
    return S_OK;
}

} // namespace

// Chip version, cached ids and memory validity are not set here but by Init, from what the chip
// reports.
KM7044Controller::KM7044Controller(const programmer::ControllerDescriptor& descriptor,
                                   const programmer::ControllerContext& context)
    : ChipController(descriptor, context) {}

// ---------------------------------------------------------------- chip commands

HRESULT KM7044Controller::ExchangeCommand(int code, int address, std::uint8_t* out, LONG n) {
    if (n < 0 || n > kMaxRequestBytes)
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    std::uint8_t command[kBufferBytes] = {};
    std::uint8_t reply[kBufferBytes] = {};
    const auto w = CommandWord(code & 0x0F, address);
    std::copy(w.begin(), w.end(), command);
    if (HRESULT hr = Transport().ExchangeBits(Ear(), command, reply, 24, 8 * n + 24); FAILED(hr))
        return hr;
    if (!std::equal(std::begin(kSignature), std::end(kSignature), reply))
        return Fail(E_PROGRAMMER, text::kOtherModel);
    if (out != nullptr)
        std::copy_n(reply + kWordBytes, n, out);
    return S_OK;
}

// Sends a command word followed by n payload bytes. Unlike ExchangeCommand it passes the code on
// uncut, so the caller must already have added the write or burn bit. With n = 0 and null data it
// sends a bare command, as used for bypass, switching and the burn bracket.
HRESULT KM7044Controller::WriteCommand(int code, int address, const std::uint8_t* data, LONG n) {
    if (n < 0 || n > kMaxRequestBytes || (n > 0 && data == nullptr))
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    std::uint8_t buffer[kBufferBytes] = {};
    std::uint8_t reply[kBufferBytes] = {};
    const auto w = CommandWord(code, address);
    std::copy(w.begin(), w.end(), buffer);
    if (n > 0)
        std::copy_n(data, n, buffer + kWordBytes);
    if (HRESULT hr = Transport().WriteBits(Ear(), buffer, reply, 24, 8 * n + 24, false,
                                           programmer::kNoChipType);
        FAILED(hr))
        return hr;
    if (!std::equal(std::begin(kSignature), std::end(kSignature), reply))
        return Fail(E_PROGRAMMER, text::kOtherModel);
    // A burn takes the chip a while; a box that cannot tell gets the time here.
    bool pause = false;
    // Waits only after a burn, and only if the query succeeds and asks for it. Up to 32 bytes get
    // 15 ms, longer payloads 25 ms.
    if ((code & kCodeBurn) && SUCCEEDED(Transport().QueryBoxFlag(&pause)) && pause)
        Sleep(n <= 32 ? 15 : 25);
    return S_OK;
}

bool KM7044Controller::ProbeKQ91() {
    bool isKQ91 = false;
    programmer::KeepError keep; // the probe never fails the identification
    ProbeKQ91(&isKQ91);
    return isKQ91;
}

// A link that cannot be timed or a chip that does not answer properly counts as "no" and still
// returns S_OK; only a null pointer is an error.
HRESULT KM7044Controller::ProbeKQ91(bool* isKQ91) {
    if (isKQ91 == nullptr)
        return E_POINTER;
    *isKQ91 = false;
    // The probe drops the initialised state, so Init has to run again before a burn, a write, a
    // switch or a read of memories 0 to 3.
    SetInitialised(false);
    LONG clock = 0;
    if (FAILED(Timing(&clock)))
        return S_OK;
    std::uint8_t probe[kProbeBytes] = {};
    if (FAILED(ExchangeCommand(kProbeBlock, 0, probe, kProbeBytes)))
        return S_OK;
    *isKQ91 = Reverse(probe[kKQ91ProbeByte]) == kKQ91Probe;
    return S_OK;
}

// The command carries no payload; on and off differ only in the code.
HRESULT KM7044Controller::Bypass(bool on) {
    return WriteCommand(on ? kBypassOn : kBypassOff, kBypassAddress, nullptr, 0);
}

// Saves the volume register, writes a quiet value over it and turns bypass on. The caller passes
// the saved byte back to LeaveQuietMode later.
HRESULT KM7044Controller::EnterQuietMode(std::uint8_t* saved) {
    // Cleared first and set only once the register has been read. Close relies on it: if a later
    // step here fails, the volume can still be restored, but if the read failed there is nothing
    // to put back.
    quietSaved_ = false;
    if (saved == nullptr)
        return E_POINTER;
    if (HRESULT hr = ExchangeCommand(kRegister7, 0, saved, 1); FAILED(hr))
        return hr;
    quietSaved_ = true;
    // Clears bit 1 and sets the upper four bits, leaving bits 0, 2 and 3 as they were: 0x03
    // becomes 0xF1.
    const std::uint8_t v = static_cast<std::uint8_t>((*saved & 0xFD) | 0xF0);
    if (HRESULT hr = WriteCommand(kRegister7Write, 0, &v, 1); FAILED(hr))
        return hr;
    if (*saved & 0x02) {
        if (HRESULT hr = WriteCommand(kRegister7Write, 0, &v, 1); FAILED(hr))
            return hr;
    }
    return Bypass(true);
}

// Undoes EnterQuietMode in reverse order: bypass goes off first, then the register gets its byte.
// With burn set the byte is stored permanently, otherwise it is only live. If bypass cannot be
// turned off, the register is not written.
HRESULT KM7044Controller::LeaveQuietMode(std::uint8_t saved, bool burn) {
    if (HRESULT hr = Bypass(false); FAILED(hr))
        return hr;
    return WriteCommand(burn ? kRegister7Burn : kRegister7Write, 0, &saved, 1);
}

// Delivers the bytes in the chip's bit order. Callers must run them through Reverse before taking
// numbers from them.
HRESULT KM7044Controller::ReadControlBlock(Block& raw) {
    return ExchangeCommand(kControlBlock, 0, raw.data(), static_cast<LONG>(raw.size()));
}

// Reads from the address where WriteBurn puts the validity block. On failure *valid keeps its old
// value.
HRESULT KM7044Controller::ReadValidWord(SHORT memoryno, bool* valid) {
    std::uint8_t word[kValidWordBytes] = {};
    if (HRESULT hr =
            ExchangeCommand(kValidWord, kMemoryStride * memoryno + 32, word, kValidWordBytes);
        FAILED(hr))
        return hr;
    *valid = (word[0] & 1) != 0;
    return S_OK;
}

// The number sits mirrored in the top three bits of raw byte 2: 0xC0 reversed is 0x03, so memory 3
// is running. The mask lets values up to 7 through, so callers compare with the wanted number and
// do not index with it.
HRESULT KM7044Controller::ReadCurrentMemory(int* current) {
    std::uint8_t status[kStatusBytes] = {};
    if (HRESULT hr = ExchangeCommand(kStatusBlock, 0, status, kStatusBytes); FAILED(hr))
        return hr;
    *current = Reverse(status[2]) & 7;
    return S_OK;
}

// ---------------------------------------------------------------- requests

namespace {

// The class, its length and the complete address of a request, or the failure text.
struct Target {
    int cls = 0;
    int length = 0;
    int address = 0;
};

// Turns a request into class, length and chip address. An empty result means success; otherwise it
// is the failure text, and *t may be only partly filled.
std::string_view Complete(const RequestFields& f, SHORT memoryno, Target* t) {
    if (f.address < 0 || f.address > 15 || ClassLength(static_cast<int>(f.address)) == 0)
        return text::kInvalidAddress;
    t->cls = static_cast<int>(f.address);
    t->length = ClassLength(t->cls);
    long address = f.subAddress;
    // Only relative requests of the memory classes get the memory number. Sub-addresses 0 to 31
    // are row numbers and move up by 6 bits; larger ones are taken as they are. Row 3 of memory 2
    // gives 3 << 6 = 192 plus 2 << 11 = 4096, so 4288.
    if (!f.absolute && MemoryClass(t->cls)) {
        if (address >= 0 && address <= 31)
            address <<= 6;
        address |= static_cast<long>(memoryno) << 11;
    }
    // More than 14 address bits would reach the chip as another command.
    if (address < 0 || address > kAddressMax)
        return text::kInvalidAddress;
    t->address = static_cast<int>(address);
    return {};
}

} // namespace

// Reads each request in order and stops at the first failure, so earlier items may already hold
// new data. Relative requests need one of the memories 0 to 3; for the control memory they must be
// absolute.
HRESULT KM7044Controller::ReadRequests(SHORT memoryno, const std::vector<ComPtr<IRequest>>& items,
                                       const std::vector<RequestFields>& fields, bool quiet) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const RequestFields& f = fields[i];
        if (!f.absolute && !Program(memoryno))
            return Fail(E_PROGRAMMER, text::kNeedAbsolute);
        Target t;
        if (std::string_view bad = Complete(f, memoryno, &t); !bad.empty())
            return Fail(E_PROGRAMMER, bad);
        std::array<std::uint8_t, kMaxRequestBytes> block{};
        // In quiet mode the register holds the quiet value, so the chip is not asked.
        if (Register7(t.cls) && quiet) {
            block[0] = savedQuietByte_; // the volume as it was before quiet mode
        } else if (HRESULT hr = ExchangeCommand(t.cls, t.address, block.data(), t.length);
                   FAILED(hr)) {
            return hr;
        }
        // Each item receives the full kMaxRequestBytes, with zeros behind the bytes of its class.
        if (HRESULT hr = items[i]->SetData(kMaxRequestBytes, block.data()); FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Unpacks the control block into named parameters; WriteControlBlock packs the same layout, so a
// change here needs its counterpart there. A logical first byte of 0x57 gives MSS 1, BaudRate 3
// and CurrentTrim 5.
void KM7044Controller::ReadControlParameters(IParameters* params, const Block& raw) {
    Block b{};
    std::transform(raw.begin(), raw.end(), b.begin(), Reverse);
    auto set = [&](std::u16string_view name, LONG v) {
        programmer::SetParameterValue(params, name, v);
    };
    set(u"MSS", b[0] & 1);
    set(u"BaudRate", (b[0] >> 1) & 7);
    set(u"CurrentTrim", b[0] >> 4);
    set(u"OscTrim", b[1] & 31);
    set(u"BatteryTrim", (b[1] >> 5) & 3);
    set(u"Invalid", b[1] >> 7);
    // The first byte is the highest: 01 02 03 04 gives 0x01020304. The widening casts keep the top
    // byte's shift in unsigned arithmetic.
    const std::uint32_t serial = static_cast<std::uint32_t>(b[3]) << 24 |
                                 static_cast<std::uint32_t>(b[4]) << 16 |
                                 static_cast<std::uint32_t>(b[5]) << 8 | b[6];
    set(u"SerialID", static_cast<LONG>(static_cast<std::int32_t>(serial)));
    set(u"HybridID", b[7]);
    set(u"ManID", b[8]);
    // The chip keeps its multi-byte identity fields high byte first, as the serial.
    set(u"LibraryID", b[9] << 8 | b[10]);
    set(u"LibraryVer", b[11] << 8 | b[12]);
    set(u"ProductID", b[13] << 8 | b[14]);

    const programmer::MemoryParameterDefinition* rows =
        Descriptor().Memory(kControlMemory, 2)->rows;
    // The seven extra parameters are set only if the caller's set passes the check for those rows,
    // so a smaller set is left without them. The single row below is handled the same way.
    if (SUCCEEDED(
            programmer::CheckMemoryParameters(rows + kVariant0Rows, params, kVariant1Extra))) {
        set(u"ADCurrentTrim", b[15] & 7);
        set(u"MemChangeTone", (b[15] >> 3) & 1);
        set(u"MemChangeMultiBeep", (b[15] >> 4) & 1);
        set(u"PORTone", (b[15] >> 5) & 1);
        set(u"P3Switch", (b[15] >> 6) & 1);
        set(u"MemDOnly", b[15] >> 7);
        set(u"ControllerVersion", chipVersion_);
    }
    if (SUCCEEDED(programmer::CheckMemoryParameters(rows + kIsKM7053Row, params, 1)))
        set(u"IsKM7053", b[16] >> 7);
}

// ---------------------------------------------------------------- operations

HRESULT KM7044Controller::Init(IParameters* params, IRequests* requests, LONG requestCount,
                               LONG* result) {
    SetInitialised(false);
    LONG clock = 0;
    if (HRESULT hr = Timing(&clock); FAILED(hr))
        return hr;
    if (result != nullptr)
        *result = clock;

    std::uint8_t status[kStatusBytes] = {};
    if (HRESULT hr = ExchangeCommand(kStatusBlock, 0, status, kStatusBytes); FAILED(hr))
        return hr;
    LONG bps = 0;
    if (HRESULT hr = Transport().GetTopSpeed(&bps); FAILED(hr))
        return hr;
    // Below this speed the chip keeps its present rate. Otherwise only the rate bits change: for
    // 64000 the code 4 is mirrored to 1 and lands as 0x10, so a status byte of 0xF1 goes back as
    // 0x91.
    if (bps >= kSpeedCheck) {
        // The baud rate sits in raw bits 4-6, in the chip's own bit order.
        const std::uint8_t speed[2] = {
            static_cast<std::uint8_t>((status[0] & 0x8F) | Reverse3(SpeedCode(bps)) << 4),
            status[1]};
        if (HRESULT hr = WriteCommand(kSpeedAndTrim, 0, speed, 2); FAILED(hr))
            return hr;
        // The rate has just changed, so the first timing no longer holds, and the caller gets the
        // new clock.
        if (HRESULT hr = Timing(&clock); FAILED(hr))
            return hr;
        if (result != nullptr)
            *result = clock;
    }
    // The version is in the low five raw bits, mirrored: raw 0x10 reverses to 0x08, which gives
    // version 1. It has to be set before the Read below, which reports it as ControllerVersion.
    chipVersion_ = Reverse(status[3]) >> 3;

    // Read accepts the control memory before initialisation, which makes this call possible. The
    // ids cached next come from the parameters it fills.
    if (HRESULT hr = Read(kControlMemory, params, requests, requestCount); FAILED(hr))
        return hr;
    cachedSerialId_ = static_cast<std::int32_t>(Param(params, u"SerialID"));
    cachedHybridId_ = static_cast<std::int32_t>(Param(params, u"HybridID"));
    staticMode_ = static_cast<std::int16_t>(Param(params, u"MSS"));
    // -1 means not known yet. It differs from both 0 and 1, so the first burn of a memory writes
    // its validity block unless a Read has filled the slot.
    memoryValid_.fill(-1);
    SetInitialised(true);
    return S_OK;
}

// Reads the requests first and then what belongs to the memory: its validity for 0 to 3, the
// parameters for the control memory. Another number reads only its absolute requests.
HRESULT KM7044Controller::Read(SHORT memoryno, IParameters* params, IRequests* requests,
                               LONG requestCount) {
    if (!Initialised() && memoryno != kControlMemory)
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    const programmer::ProgrammerOptionValues options = Options();
    const bool q = options.enableQuietMode;
    const bool b = options.enableBypassDuringRead;

    std::vector<ComPtr<IRequest>> items;
    std::vector<RequestFields> fields;
    if (HRESULT hr = ReadAll(requests, requestCount, items, fields); FAILED(hr))
        return hr;
    const bool quietAreas = std::any_of(fields.begin(), fields.end(), QuietArea);

    // Opening, and its mirror at the end whatever happened in between.
    bool quietEntered = false;
    bool bypassOn = false;
    HRESULT hr = S_OK;
    // Quiet mode is chosen if a request needs it and the option allows it. Bypass is the fallback
    // for such requests, and also applies to a read without them if its own option is set. Each
    // flag is set before the call, so that Close undoes even an opening that failed halfway.
    if (quietAreas && q) {
        quietEntered = true;
        hr = EnterQuietMode(&savedQuietByte_);
    } else if (quietAreas || b) {
        bypassOn = true;
        hr = Bypass(true);
    }
    if (SUCCEEDED(hr))
        hr = ReadRequests(memoryno, items, fields, quietAreas && q);
    if (SUCCEEDED(hr) && Program(memoryno)) {
        bool valid = false;
        hr = ReadValidWord(memoryno, &valid);
        if (SUCCEEDED(hr)) {
            // WriteBurn compares against this slot and skips the validity block when it already
            // matches.
            memoryValid_[static_cast<std::size_t>(memoryno)] = valid ? 1 : 0;
            programmer::SetParameterValue(params, u"Valid", valid ? 1 : 0);
        }
    } else if (SUCCEEDED(hr) && memoryno == kControlMemory) {
        Block raw{};
        hr = ReadControlBlock(raw);
        if (SUCCEEDED(hr))
            ReadControlParameters(params, raw);
    }
    return Close(hr, quietEntered, bypassOn, false, false);
}

// Takes back what the operation opened and picks the result: the operation's own failure wins,
// then the first failure while closing. The bracket is closed even if restoring the volume failed.
HRESULT KM7044Controller::Close(HRESULT hr, bool quietEntered, bool bypassOn, bool burn,
                                bool bracketOpen) {
    std::optional<programmer::KeepError> keep;
    if (FAILED(hr))
        keep.emplace(); // the operation's failure is what the caller reads
    HRESULT end = S_OK;
    // A volume that was never read is not written back.
    if (quietEntered && quietSaved_)
        end = LeaveQuietMode(savedQuietByte_, burn);
    else if (bypassOn || (quietEntered && !quietSaved_))
        end = Bypass(false);
    // The bracket comes last, so a volume burned just above still falls inside it. The command is
    // the same one that opened it.
    if (bracketOpen) {
        const HRESULT closed = WriteCommand(kBurnBracket, 0, nullptr, 0);
        if (SUCCEEDED(end))
            end = closed;
    }
    return FAILED(hr) ? hr : end;
}

// Refuses settings that the connected hybrid does not accept, judged by the id cached in Init. It
// looks at relative requests only; absolute ones pass unchecked. Missing bytes count as 0 and so
// never cause a refusal.
HRESULT KM7044Controller::CheckConfiguration(const std::vector<RequestFields>& fields) {
    const int id = cachedHybridId_;
    const bool lowBitsRefused = id == 2 || id == 4 || id == 6 || id == 8;
    const bool byte16Refused = id == 3 || id == 4 || id == 5 || id == 6 || id == 8;
    for (const RequestFields& f : fields) {
        if (f.absolute)
            continue;
        const std::uint8_t d0 = DataByte(f, 0);
        const std::uint8_t d2 = DataByte(f, 2);
        const std::uint8_t d16 = DataByte(f, 16);
        // Bits 2 and 3 must both be set: 0x0C is caught, 0x08 is not. The pair sits in byte 0 of a
        // class 7 request and in byte 2 of the others at sub-address 0.
        const bool lowBits = (f.address == 7 && (d0 & 0x0C) == 0x0C) ||
                             (f.address != 7 && f.subAddress == 0 && (d2 & 0x0C) == 0x0C);
        if (lowBits && lowBitsRefused)
            return Fail(E_PROG_STATIC, text::kIncompatibleConfig);
        // Compares the top three bits as a number: 0x5F masks to 0x40 and passes, 0x60 is refused.
        if (f.subAddress == 3 && (d16 & 0xE0) > 0x40 && byte16Refused)
            return Fail(E_PROG_STATIC, text::kIncompatibleConfig);
    }
    return S_OK;
}

// Checks, sends and optionally verifies one request after the other. A refusal of the third
// request therefore comes after the first two have reached the chip.
HRESULT KM7044Controller::WriteRequests(SHORT memoryno, const std::vector<RequestFields>& fields,
                                        bool burn, bool verify, bool quietAreas, bool quiet) {
    // Decided once for the whole list: a single sub-address above 31 changes the code used for
    // every relative class 14 request on a version-1 chip.
    const bool wide =
        chipVersion_ != 1 || std::any_of(fields.begin(), fields.end(),
                                         [](const RequestFields& f) { return f.subAddress > 31; });
    for (const RequestFields& f : fields) {
        const int cls = static_cast<int>(f.address);
        // A plain write is possible only to the register classes; classes 0, 4, 8 and 12 go to
        // memory and need a burn.
        if (!burn && f.address >= 0 && f.address <= 15 && MemoryClass(cls))
            return Fail(E_PROG_RANGE, text::kBurnOnly);
        if (!f.absolute && !(memoryno >= 0 && memoryno <= kControlMemory))
            return Fail(E_PROGRAMMER, text::kNeedAbsolute);
        Target t;
        if (std::string_view bad = Complete(f, memoryno, &t); !bad.empty())
            return Fail(E_PROGRAMMER, bad);
        // Writing the register now would end the quiet, so the byte only replaces the saved one.
        // The request is neither sent nor verified here.
        if (Register7(t.cls) && quietAreas && quiet) {
            savedQuietByte_ = DataByte(f, 0); // restored (and burned) when quiet mode ends
            continue;
        }
        const int n = t.length;
        std::array<std::uint8_t, kMaxRequestBytes> data{};
        if (t.cls == 12 && chipVersion_ == 1) {
            // Version-1 chips take byte 32 of a row last.
            for (int k = 0; k < 32; ++k)
                data[static_cast<std::size_t>(k)] = DataByte(f, static_cast<std::size_t>(k));
            // Bytes 33 to 63 move down one place to 32 to 62, which frees the last place for byte
            // 32.
            for (int k = 33; k < 64; ++k)
                data[static_cast<std::size_t>(k - 1)] = DataByte(f, static_cast<std::size_t>(k));
            data[63] = DataByte(f, 32);
        } else {
            for (int k = 0; k < n; ++k)
                data[static_cast<std::size_t>(k)] = DataByte(f, static_cast<std::size_t>(k));
        }
        const int code = (!f.absolute && t.cls == 14 && !wide)
                             ? kWideClass14Write
                             : t.cls | (burn ? kCodeBurn : kCodeWrite);
        // The other bytes are read from the chip right before the burn and sent back, so the burn
        // does not change them.
        if ((t.cls & 2) == 0 && (code & kCodeBurn) && t.address == 0) {
            // The start of the control area: only byte 2 is the request's to change.
            std::array<std::uint8_t, kMaxRequestBytes> device{};
            if (HRESULT hr = ExchangeCommand(t.cls, 0, device.data(), n); FAILED(hr))
                return hr;
            if (n > 1)
                data[0] = device[0];
            if (n > 2)
                data[1] = device[1];
            for (int k = 3; k < n; ++k)
                data[static_cast<std::size_t>(k)] = device[static_cast<std::size_t>(k)];
        }
        if (HRESULT hr = WriteCommand(code, t.address, data.data(), n); FAILED(hr))
            return hr;
        if (!verify)
            continue;
        std::array<std::uint8_t, kMaxRequestBytes> back{};
        if (HRESULT hr = ExchangeCommand(t.cls, t.address, back.data(), n); FAILED(hr))
            return hr;
        // What the chip reads back in natural order.
        std::array<std::uint8_t, kMaxRequestBytes> sent = data;
        // The data was sent in a changed order but comes back in the normal one, so the comparison
        // uses the request's bytes and not the rearranged buffer.
        if (t.cls == 12 && chipVersion_ == 1)
            for (int k = 0; k < 64; ++k)
                sent[static_cast<std::size_t>(k)] = DataByte(f, static_cast<std::size_t>(k));
        // Narrows the comparison to the bytes that are expected to match. For the volume register
        // only the low four bits count, so 0x35 sent and 0xF5 read back agree. Sub-address 1
        // leaves out byte 0, and sub-address 11 bytes 0 and 1.
        int from = 0;
        int to = n;
        bool lowNibble = false;
        if (!f.absolute && (t.cls & 2)) {
            if (t.cls == kRegister7)
                lowNibble = true;
            else if (f.subAddress == 1)
                from = 1;
            else if (f.subAddress == 11)
                from = 2;
        } else if ((t.cls & 2) == 0 && t.address == 0) {
            // Only byte 2 came from the request here, so only byte 2 is compared.
            from = 2;
            to = std::min(n, 3);
        }
        bool same = true;
        for (int k = from; k < to; ++k) {
            const std::uint8_t mask = (lowNibble && k == 0) ? 0x0F : 0xFF;
            if ((back[static_cast<std::size_t>(k)] & mask) !=
                (sent[static_cast<std::size_t>(k)] & mask))
                same = false;
        }
        if (!same)
            return Fail(E_PROGRAMMER, text::kBurnVerify);
    }
    return S_OK;
}

// Builds the new control block from the parameters and sends the parts that need it. The present
// block is read first, both to keep the bytes that no parameter covers and to skip burns that
// would change nothing.
HRESULT KM7044Controller::WriteControlBlock(IParameters* params, bool burn) {
    Block current{};
    if (HRESULT hr = ReadControlBlock(current); FAILED(hr))
        return hr;
    // Filled in normal bit order with the layout that ReadControlParameters unpacks, and reversed
    // as a whole afterwards. Each value is masked to its field, so an oversized one cannot spill
    // into its neighbour.
    Block logical{};
    const LONG mss = Param(params, u"MSS") & 1;
    logical[0] = static_cast<std::uint8_t>(mss | (Param(params, u"BaudRate") & 7) << 1 |
                                           (Param(params, u"CurrentTrim") & 15) << 4);
    logical[1] = static_cast<std::uint8_t>((Param(params, u"OscTrim") & 31) |
                                           (Param(params, u"BatteryTrim") & 3) << 5 |
                                           (Param(params, u"Invalid") & 1) << 7);
    const std::uint32_t serial = static_cast<std::uint32_t>(Param(params, u"SerialID"));
    logical[3] = static_cast<std::uint8_t>(serial >> 24);
    logical[4] = static_cast<std::uint8_t>(serial >> 16);
    logical[5] = static_cast<std::uint8_t>(serial >> 8);
    logical[6] = static_cast<std::uint8_t>(serial);
    logical[7] = static_cast<std::uint8_t>(Param(params, u"HybridID"));
    logical[8] = static_cast<std::uint8_t>(Param(params, u"ManID"));
    auto put16 = [&](std::size_t at, std::u16string_view name) {
        const LONG v = Param(params, name);
        logical[at] = static_cast<std::uint8_t>(v >> 8);
        logical[at + 1] = static_cast<std::uint8_t>(v);
    };
    put16(9, u"LibraryID");
    put16(11, u"LibraryVer");
    put16(13, u"ProductID");
    const programmer::MemoryParameterDefinition* rows =
        Descriptor().Memory(kControlMemory, 2)->rows;
    if (SUCCEEDED(programmer::CheckMemoryParameters(rows + kVariant0Rows, params, kVariant1Extra)))
        logical[15] = static_cast<std::uint8_t>(
            (Param(params, u"ADCurrentTrim") & 7) | (Param(params, u"MemChangeTone") & 1) << 3 |
            (Param(params, u"MemChangeMultiBeep") & 1) << 4 | (Param(params, u"PORTone") & 1) << 5 |
            (Param(params, u"P3Switch") & 1) << 6 | (Param(params, u"MemDOnly") & 1) << 7);
    if (SUCCEEDED(programmer::CheckMemoryParameters(rows + kIsKM7053Row, params, 1)))
        logical[16] = static_cast<std::uint8_t>((Param(params, u"IsKM7053") & 1) << 7);
    Block raw{};
    std::transform(logical.begin(), logical.end(), raw.begin(), Reverse);
    // Byte 2 and everything from byte 17 on have no parameter, so they are carried over in raw
    // form. Without this a burn would clear them.
    raw[2] = current[2];
    std::copy(current.begin() + 17, current.end(), raw.begin() + 17);
    if (cachedHybridId_ == 6)
        raw[7] = current[7];
    // SwitchTo consults this value, so it has to follow the new setting.
    staticMode_ = static_cast<std::int16_t>(mss);

    // A plain write always sends the two bytes; a burn sends them only if they differ. They
    // contain the baud rate, so the link is timed again before the next command.
    if (!burn || raw[0] != current[0] || raw[1] != current[1]) {
        if (HRESULT hr = WriteCommand(kSpeedAndTrim, 0, raw.data(), 2); FAILED(hr))
            return hr;
        LONG clock = 0;
        if (HRESULT hr = Timing(&clock); FAILED(hr))
            return hr;
    }
    if ((!burn || raw[15] != current[15]) && chipVersion_ != 1) {
        if (HRESULT hr = WriteCommand(kFeatureByte, 0, &raw[15], 1); FAILED(hr))
            return hr;
    }
    // The whole block is burned at once, and not at all if it equals what the chip already holds.
    if (burn && raw != current) {
        if (HRESULT hr = WriteCommand(kControlBlockBurn, 0, raw.data(), 32); FAILED(hr))
            return hr;
    }
    // Only a burn stores the serial; a write leaves the part's own, which the check compares.
    if (burn) {
        Block stored{};
        // The raw bytes are reversed back so that the cache holds the serial in the form that
        // WriteBurn's check computes.
        std::transform(raw.begin() + 3, raw.begin() + 7, stored.begin(), Reverse);
        cachedSerialId_ =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(stored[0]) << 24 |
                                      static_cast<std::uint32_t>(stored[1]) << 16 |
                                      static_cast<std::uint32_t>(stored[2]) << 8 | stored[3]);
    }
    return S_OK;
}

// Writes live values or burns them, depending on burn. The order is: load and check the requests,
// compare the serial, open quiet mode or bypass, mark and select the memory, send the requests,
// then the control block. The body is a lambda so that every early return still passes through
// Close.
HRESULT KM7044Controller::WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests,
                                    LONG requestCount, bool burn, bool verify) {
    if (!Initialised())
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    std::vector<ComPtr<IRequest>> items;
    std::vector<RequestFields> fields;
    if (HRESULT hr = ReadAll(requests, requestCount, items, fields); FAILED(hr))
        return hr;
    const programmer::ProgrammerOptionValues options = Options();

    // The refusals that need no device come before anything is sent.
    if (HRESULT hr = CheckConfiguration(fields); FAILED(hr))
        return hr;
    if (memoryno == kControlMemory) {
        // A burn accepts rates 0 to 2 only, a live write 0 to 6.
        const LONG baud = Param(params, u"BaudRate");
        if (burn && (baud < 0 || baud > 2))
            return Fail(E_PROGRAMMER, text::kBurnBaud);
        if (!burn && (baud < 0 || baud > 6))
            return Fail(E_PROGRAMMER, text::kWriteBaud);
    }
    // Makes sure the part is still the one Init read. The serial occupies bytes 3 to 6, as in the
    // control block, and each byte is reversed before it is assembled. A mismatch stops the
    // operation before anything is written.
    if (options.checkSerialId) {
        std::uint8_t block[kSerialBytes] = {};
        if (HRESULT hr = ExchangeCommand(kSerialCheckBlock, 0, block, kSerialBytes); FAILED(hr))
            return hr;
        const std::uint32_t serial = static_cast<std::uint32_t>(Reverse(block[3])) << 24 |
                                     static_cast<std::uint32_t>(Reverse(block[4])) << 16 |
                                     static_cast<std::uint32_t>(Reverse(block[5])) << 8 |
                                     Reverse(block[6]);
        if (static_cast<std::int32_t>(serial) != cachedSerialId_)
            return Fail(E_PROGRAMMER, text::kNewDevice);
    }

    const bool quietAreas = std::any_of(fields.begin(), fields.end(), QuietArea);
    const bool register7 = std::any_of(fields.begin(), fields.end(), [](const RequestFields& f) {
        return f.address == 7 || f.address == 15;
    });
    const bool quiet = options.enableQuietMode;
    // Only burns on version-1 chips are enclosed by the bracket command.
    const bool bracket = burn && chipVersion_ == 1;

    bool quietEntered = false;
    bool bypassOn = false;
    bool bracketOpen = false;
    auto body = [&]() -> HRESULT {
        if (quietAreas) {
            if (quiet) {
                quietEntered = true;
                if (HRESULT hr = EnterQuietMode(&savedQuietByte_); FAILED(hr))
                    return hr;
            } else {
                bypassOn = true;
                if (HRESULT hr = Bypass(true); FAILED(hr))
                    return hr;
            }
        }
        if (bracket) {
            if (HRESULT hr = WriteCommand(kBurnBracket, 0, nullptr, 0); FAILED(hr))
                return hr;
            // Set after the command has succeeded, unlike the two flags above: one command serves
            // as opening and closing, so Close may send it only if the bracket is really open.
            bracketOpen = true;
        }
        if (burn && Program(memoryno)) {
            auto& slot = memoryValid_[static_cast<std::size_t>(memoryno)];
            const LONG valid = Param(params, u"Valid");
            // The block is burned only if the validity changes or is unknown (-1). A value of 0
            // sends all zeros, any other the pattern for the chip's version. The slot is updated
            // only after the burn succeeded.
            if (valid != slot) {
                std::array<std::uint8_t, kValidityBytes> block{};
                if (valid != 0)
                    block = chipVersion_ == 1 ? kValidVersion1 : kValidOther;
                if (HRESULT hr = WriteCommand(kValidityBlock, kMemoryStride * memoryno + 32,
                                              block.data(), kValidityBytes);
                    FAILED(hr))
                    return hr;
                slot = valid > 0 ? 1 : 0;
            }
            HRESULT sw = S_OK;
            // Register addresses carry no memory number, so the target memory has to be running
            // before its registers are burned. An invalid memory is refused for that reason.
            if (!fields.empty() && (quietAreas || register7)) {
                if (valid == 0)
                    return Fail(E_PROGRAMMER, text::kBurnRegistersInvalid);
                // The validity check is skipped because the mark has just been settled above.
                sw = SwitchTo(memoryno, true);
            } else if (fields.empty() && valid != 0 && chipVersion_ == 1) {
                sw = SwitchTo(memoryno, true);
            }
            // Replaces the code and text of the general switch refusal with the one for burns.
            if (sw == E_PROG_STATIC)
                return Fail(E_PROGRAMMER, text::kBurnStatic);
            if (FAILED(sw))
                return sw;
        }
        if (HRESULT hr = WriteRequests(memoryno, fields, burn, verify, quietAreas, quiet);
            FAILED(hr))
            return hr;
        if (memoryno == kControlMemory)
            return WriteControlBlock(params, burn);
        return S_OK;
    };
    const HRESULT hr = body();
    // After a failure the volume is only put back live: nothing of a failed burn is stored.
    return Close(hr, quietEntered, bypassOn, burn && SUCCEEDED(hr), bracketOpen);
}

// Makes the given memory the running one. Unless skipCheck is set, the memory must be marked
// valid. A memory that is already running counts as success even in static mode, because that
// refusal comes only when a switch would have to be sent.
HRESULT KM7044Controller::SwitchTo(SHORT memoryno, bool skipCheck) {
    if (!Initialised())
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    // Only the four memories can run; another number would go out as a foreign address.
    if (!Program(memoryno))
        return Fail(E_PROGRAMMER, text::kOutOfRange);
    if (!skipCheck) {
        bool valid = false;
        if (HRESULT hr = ReadValidWord(memoryno, &valid); FAILED(hr))
            return hr;
        if (!valid)
            return Fail(E_PROG_INVALID, text::kSwitchNeedsValid);
    }
    // No memory has this number, so the first loop test below always lets a round begin.
    int current = -1;
    // The current memory, then the switch command unless it is already there.
    auto round = [&](int address) -> HRESULT {
        if (HRESULT hr = ReadCurrentMemory(&current); FAILED(hr) || current == memoryno)
            return hr;
        if (staticMode_ != 0)
            return Fail(E_PROG_STATIC, text::kSwitchStatic);
        return WriteCommand(kSwitchMemory, address, nullptr, 0);
    };
    if (chipVersion_ == 1) {
        // Each round reads before it sends, so a switch sent in one round is confirmed by the read
        // at the start of the next. The loop ends as soon as the wanted memory is reported.
        for (int k = 0; k < 4 && current != memoryno; ++k)
            if (HRESULT hr = round(kMemoryStride * memoryno); FAILED(hr))
                return hr;
    } else {
        // These chips get one command, with 4 added to the memory number: memory 2 goes out as 6
        // strides. If the memory was already running, nothing is sent and the method ends here.
        if (HRESULT hr = round(kMemoryStride * (memoryno + 4)); FAILED(hr) || current == memoryno)
            return hr;
        // A failed read right after the switch is not taken as final: it is repeated once after a
        // second, and only the second failure is returned.
        if (FAILED(ReadCurrentMemory(&current))) {
            Sleep(1000);
            if (HRESULT hr = ReadCurrentMemory(&current); FAILED(hr))
                return hr;
        }
    }
    if (current != memoryno)
        return Fail(E_PROGRAMMER, text::kSwitchFailed);
    return S_OK;
}

// A nonzero reserved skips the validity check, so a memory marked invalid can be selected that
// way.
HRESULT KM7044Controller::SwitchToMemory(SHORT memoryno, LONG reserved) {
    return SwitchTo(memoryno, reserved != 0);
}

} // namespace controllers

namespace controllers::detail {

// The new controller still needs Init before it can write, burn or switch.
Made MakeKM7044Family(const programmer::ControllerDescriptor& chip,
                      const programmer::ControllerContext& context) {
    return std::make_unique<KM7044Controller>(chip, context);
}

} // namespace controllers::detail
