/*
 * Reads, writes and burns the memories and identity of a chip over a bit-level transport and
 * switches its running program. Read and WriteBurn walk the caller's requests, RequestCommand
 * turns a request into a code and a 15-bit address, and ExchangeCommand or WriteCommand frames it
 * with a CRC-16 and checks the signature that comes back. Init goes first: it sets the speed,
 * reads the identity and caches the serial number that WriteBurn can compare. Shared state also
 * covers the last known validity of four memories and whether a request left the access open.
 */
#include "controllers/km7046_controller.h"

#include <algorithm>

#include "families.h"
#include "programmer/errors.h"
#include "programmer/parameters.h"
#include "requests.h"

namespace controllers {

using namespace km7046;
using programmer::E_PROG_INVALID;
using programmer::E_PROG_RANGE;
using programmer::E_PROG_STATIC;
using programmer::E_PROGRAMMER;
namespace text = programmer::text;

namespace {

// These two bytes open a reply and are tested before anything else in it is used.
constexpr std::uint8_t kSignature0 = 0xD2;
constexpr std::uint8_t kSignature1 = 0x02;
constexpr int kCrcBytes = 2;
constexpr int kReplyHead = 3; // signature and status
// Fifteen address bits fit into a command word. An absolute address has two more on top, which
// number the memory.
constexpr int kCommandAddressMax = 0x7FFF;
constexpr int kAbsoluteAddressMax = 0x1FFFF;
constexpr int kSpaceMax = 3;
// Of the 14 bytes read, WriteBurn compares the first four.
constexpr int kSerialBytes = 14;
constexpr std::uint8_t kValidBit = 0x01;
constexpr std::uint8_t kStaticBit = 0x10;

// Pairs a register word with the memory word through which a write to it is verified. Registers
// may share one, as 144, 145, 140 and 141 share word 112, so the table can't be searched
// backwards.
constexpr std::array<std::pair<int, int>, 30> kRegisterMirrorTable{{
    {178, 0},   {158, 4},   {176, 10},  {172, 17},  {182, 22},  {184, 25},  {174, 28},  {160, 32},
    {162, 42},  {164, 52},  {166, 64},  {168, 74},  {170, 84},  {156, 96},  {144, 112}, {145, 112},
    {140, 112}, {141, 112}, {146, 113}, {147, 113}, {142, 113}, {143, 113}, {148, 114}, {149, 114},
    {1, 128},   {5, 160},   {3, 182},   {4, 183},   {6, 192},   {7, 224},
}};

// Requests on these words of space 1 work with the access closed.
bool ExtendedWindow(LONG space, int address) {
    // The mask drops the low six bits, which hold a count, and bit 14. So 0x2E85 falls into the
    // window at 0x2E80.
    const int a = address & 0x3FC0;
    return space == 1 && (a == 0x2E80 || a == 0x3100 || a == 0x3180 || a == 0x3200);
}

// A value from 0x80000000 up comes out negative. The cached serial number has the same signed
// form, so the two can still be compared.
std::int32_t BigEndian32(const std::uint8_t* b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 24 |
                                     static_cast<std::uint32_t>(b[1]) << 16 |
                                     static_cast<std::uint32_t>(b[2]) << 8 | b[3]);
}

// No sign is carried here: the result runs from 0 to 65535.
LONG BigEndian16(const std::uint8_t* b) {
    return static_cast<LONG>(b[0] << 8 | b[1]);
}

} // namespace

namespace km7046 {

// The highest limit has to be tested first, since a rate above it meets the lower one too. A rate
// of 100000 misses 256000, meets 64000 and gives 0x0C.
std::uint8_t SpeedByte(LONG bitsPerSecond) {
    if (bitsPerSecond >= 256000)
        return 0x18;
    if (bitsPerSecond >= 64000)
        return 0x0C;
    return 0x00;
}

// Packs six code bits and 15 address bits from the top down and leaves the last three bits zero.
// Code 0x12 with address 0x2E80 gives 0x49, 0x74, 0x00. Wider values are cut off silently, which
// is why RequestCommand checks the ranges first.
std::array<std::uint8_t, 3> CommandWord(int code, int address) {
    return {static_cast<std::uint8_t>((code & 0x3F) << 2 | ((address >> 13) & 3)),
            static_cast<std::uint8_t>((address >> 5) & 0xFF),
            static_cast<std::uint8_t>((address & 0x1F) << 3)};
}

// A word outside the table gives no value, and WriteRequests then reports an invalid address.
std::optional<int> MirrorWord(int registerWord) {
    for (const auto& [reg, mem] : kRegisterMirrorTable)
        if (reg == registerWord)
            return mem;
    return std::nullopt;
}

// Fills the table with the CRC of each single byte for polynomial 0x8005, top bit first. For entry
// 1, seven rounds shift 0x0100 up to 0x8000, and the eighth pushes that bit out and leaves 0x8005.
Crc16::Crc16() {
    for (int i = 0; i < 256; ++i) {
        auto crc = static_cast<std::uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        table_[static_cast<std::size_t>(i)] = crc;
    }
}

// The CRC starts at 0, so an empty span gives 0. A message followed by its own CRC, high byte
// first, also gives 0, and ExchangeCommand checks replies that way.
std::uint16_t Crc16::Compute(std::span<const std::uint8_t> bytes) const {
    std::uint16_t crc = 0;
    for (const std::uint8_t b : bytes)
        crc = static_cast<std::uint16_t>(crc << 8 ^ table_[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

} // namespace km7046

KM7046Controller::KM7046Controller(const programmer::ControllerDescriptor& descriptor,
                                   const programmer::ControllerContext& context)
    : ChipController(descriptor, context) {}

// Reads two bytes without knowing the length, so the caller's buffer must hold at least those.
HRESULT KM7046Controller::CheckSignature(const std::uint8_t* reply) {
    if (reply[0] != kSignature0 || reply[1] != kSignature1)
        return Fail(E_PROGRAMMER, text::kOtherModel);
    return S_OK;
}

// Reads n bytes in two steps: the command is announced with a CRC, then sent again in the fetch
// form. The output is written once signature and CRC have passed, so a failure leaves it as it
// was.
HRESULT KM7046Controller::ExchangeCommand(int code, int address, std::uint8_t* out, LONG n) {
    if (n < 0 || (n > 0 && out == nullptr))
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    // Announce: the command word and its CRC.
    std::array<std::uint8_t, 5> announce{};
    const auto word = CommandWord(code, address);
    std::copy(word.begin(), word.end(), announce.begin());
    const std::uint16_t crc = crc_.Compute(std::span(announce.data(), 3));
    announce[3] = static_cast<std::uint8_t>(crc >> 8);
    announce[4] = static_cast<std::uint8_t>(crc);
    std::array<std::uint8_t, 5> echo{};
    // The 40 bits are the 24 of the command word and the 16 of its CRC. Of the echo just the
    // signature is used.
    if (HRESULT hr = Transport().WriteBits(Ear(), announce.data(), echo.data(), 24, 40, false,
                                           programmer::kNoChipType);
        FAILED(hr))
        return hr;
    if (HRESULT hr = CheckSignature(echo.data()); FAILED(hr))
        return hr;
    Sleep(10);

    // Fetch: the same word in the fetch form, no CRC; the reply carries the data and its CRC.
    const auto fetch = CommandWord(code | kFetch, address);
    // With n = 2 the reply takes 3 + 2 + 2 = 7 bytes, which matches the 8 * 2 + 40 = 56 bits asked
    // for below.
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(n) + kReplyHead + kCrcBytes, 0);
    if (HRESULT hr = Transport().ExchangeBits(Ear(), fetch.data(), reply.data(), 24, 8 * n + 40);
        FAILED(hr))
        return hr;
    // The signature has to be tested before the CRC, because a reply of nothing but zeros would
    // pass the CRC test.
    if (HRESULT hr = CheckSignature(reply.data()); FAILED(hr))
        return hr;
    if (crc_.Compute(reply) != 0)
        return Fail(E_PROGRAMMER, text::kCrcFailed);
    std::copy_n(reply.begin() + kReplyHead, n, out);
    Sleep(2);
    return S_OK;
}

// Sends command word, data and CRC in one frame. With n = 0 the data pointer may be null, which
// suits commands whose word says it all, such as access and switch.
HRESULT KM7046Controller::WriteCommand(int code, int address, const std::uint8_t* data, LONG n) {
    if (n < 0 || (n > 0 && data == nullptr))
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    // Words 5 to 7 of the memory space are reserved except on memory 3.
    const int word = address & 0x7FC0;
    // Bits 4 and 5 of the code hold the space and the low two bits the memory, as RequestCommand
    // builds them. Word 5 starts at 5 * 64 = 320, and word 7 ends at 511.
    if ((code & 0x30) == 0 && (code & 3) != 3 && word >= 320 && word <= 511)
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(n) + 3 + kCrcBytes, 0);
    const auto w = CommandWord(code, address);
    std::copy(w.begin(), w.end(), buffer.begin());
    std::copy_n(data, n, buffer.begin() + 3);
    // The CRC covers the command word as well as the data, so damage to the code or address shows
    // up too.
    const std::uint16_t crc =
        crc_.Compute(std::span(buffer.data(), static_cast<std::size_t>(n) + 3));
    buffer[static_cast<std::size_t>(n) + 3] = static_cast<std::uint8_t>(crc >> 8);
    buffer[static_cast<std::size_t>(n) + 4] = static_cast<std::uint8_t>(crc);
    Sleep(50);
    std::vector<std::uint8_t> reply(buffer.size(), 0);
    if (HRESULT hr = Transport().WriteBits(Ear(), buffer.data(), reply.data(), 24, 8 * n + 40,
                                           false, programmer::kNoChipType);
        FAILED(hr)) {
        Sleep(2);
        return hr;
    }
    if (HRESULT hr = CheckSignature(reply.data()); FAILED(hr))
        return hr;
    Sleep(2);
    return S_OK;
}

// The address alone says whether the access opens or closes, so there is no data.
HRESULT KM7046Controller::Access(int address) {
    return WriteCommand(kAccess, address, nullptr, 0);
}

// Open and close differ in the third byte. WriteBurn puts this pair around burns and around writes
// to the control memory.
HRESULT KM7046Controller::Window(bool open) {
    const std::array<std::uint8_t, 4> words = {0x00, 0x06,
                                               static_cast<std::uint8_t>(open ? 0x00 : 0x0C), 0x00};
    return WriteCommand(kWindow, kWindowAddress, words.data(), static_cast<LONG>(words.size()));
}

// Builds code and address for one request. An absolute address brings its own memory number and
// memoryno is ignored: space 1 with 0x12345 gives memory 2, address 0x2345 and code 0x12. The
// outputs are left alone on failure.
HRESULT KM7046Controller::RequestCommand(SHORT memoryno, LONG space, LONG subAddress, bool absolute,
                                         int* code, int* address) {
    // A number outside 0 to 3 doesn't fit the two memory bits of the code, so such a call needs
    // absolute requests.
    if (!absolute && (memoryno < 0 || memoryno > 3))
        return Fail(E_PROGRAMMER, text::kNeedAbsolute);
    // Anything wider would reach the chip as another command.
    if (space < 0 || space > kSpaceMax || subAddress < 0 ||
        subAddress > (absolute ? kAbsoluteAddressMax : kCommandAddressMax))
        return Fail(E_PROGRAMMER, text::kInvalidAddress);
    int memory = memoryno & 3;
    *address = static_cast<int>(subAddress);
    if (absolute) {
        memory = (*address >> 15) & 3;
        *address &= kCommandAddressMax;
    }
    *code = static_cast<int>(space) * 16 | memory;
    return S_OK;
}

// Records that a request itself opened or closed the access. Other addresses leave the flag alone,
// so it outlasts the call, and later calls leave the access open until a request closes it.
void KM7046Controller::FollowAddress(int address) {
    const int a = address & 0x3FC0;
    if (a == kAccessOpenAddress)
        openByRequest_ = true;
    else if (a == kAccessCloseAddress)
        openByRequest_ = false;
}

// Carries out the requests in order and stops at the first failure. Requests answered before it
// keep their data.
HRESULT KM7046Controller::ReadRequests(SHORT memoryno, IRequests* requests, LONG requestCount) {
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, kRequestBytes, &request, &f); FAILED(hr))
            return hr;
        int code = 0;
        int address = 0;
        if (HRESULT hr =
                RequestCommand(memoryno, f.address, f.subAddress, f.absolute, &code, &address);
            FAILED(hr))
            return hr;
        // The low six bits of an address count 16-bit words, so 0x2345 asks for 5 words, which is
        // 10 bytes.
        const LONG n = 2 * (address & 0x3F);
        // SetData below takes kRequestBytes, so the buffer must have at least that size. After a
        // shorter read the rest stays zero, and the tail of a longer one isn't handed back.
        std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max<LONG>(n, kRequestBytes)),
                                       0);
        if (HRESULT hr = ExchangeCommand(code, address, data.data(), n); FAILED(hr))
            return hr;
        if (HRESULT hr = request->SetData(kRequestBytes, data.data()); FAILED(hr))
            return hr;
        // The last request alone decides here, while WriteRequests follows each one.
        if (i == requestCount - 1)
            FollowAddress(address);
    }
    return S_OK;
}

HRESULT KM7046Controller::ReadIdentityBlock(IdentityBlock* block) {
    return ExchangeCommand(kIdentityCode, kIdentityAddress, block->data(),
                           static_cast<LONG>(block->size()));
}

// Both exchanges come before the first parameter is set, so a failed read leaves params untouched.
// The block is big-endian: four bytes of serial number, one each for HybridID and ManID, then
// three 16-bit values.
HRESULT KM7046Controller::ReadIdentity(IParameters* params) {
    IdentityBlock block{};
    if (HRESULT hr = ReadIdentityBlock(&block); FAILED(hr))
        return hr;
    std::array<std::uint8_t, 2> version{};
    if (HRESULT hr = ExchangeCommand(kAlgorithm, kAlgorithmAddress, version.data(), 2); FAILED(hr))
        return hr;
    programmer::SetParameterValue(params, u"SerialID", BigEndian32(&block[0]));
    programmer::SetParameterValue(params, u"HybridID", block[4]);
    programmer::SetParameterValue(params, u"ManID", block[5]);
    programmer::SetParameterValue(params, u"LibraryID", BigEndian16(&block[6]));
    programmer::SetParameterValue(params, u"LibraryVer", BigEndian16(&block[8]));
    programmer::SetParameterValue(params, u"ProductID", BigEndian16(&block[10]));
    programmer::SetParameterValue(params, u"BimraAlgorithmVersion", BigEndian16(&version[0]));
    return S_OK;
}

HRESULT KM7046Controller::Init(IParameters* params, IRequests* requests, LONG requestCount,
                               LONG* result) {
    // Cleared first and set again as the last step, so a failure on the way leaves the controller
    // uninitialised.
    SetInitialised(false);
    if (HRESULT hr = Timing(result); FAILED(hr))
        return hr;
    LONG top = 0;
    if (HRESULT hr = Transport().GetTopSpeed(&top); FAILED(hr))
        return hr;
    const std::array<std::uint8_t, 2> speed = {0x00, SpeedByte(top)};
    if (HRESULT hr = WriteCommand(kSpeed, kSpeedAddress, speed.data(), 2); FAILED(hr))
        return hr;
    // Timing runs again now that the speed has been written.
    if (HRESULT hr = Timing(result); FAILED(hr))
        return hr;
    // Read accepts the control memory while uninitialised. It also sets the SerialID that is
    // fetched from params below.
    if (HRESULT hr = Read(kControlMemory, params, requests, requestCount); FAILED(hr))
        return hr;
    LONG serial = 0;
    programmer::GetParameterValue(params, u"SerialID", &serial);
    cachedSerialId_ = static_cast<std::int32_t>(serial);
    // -1 equals neither 0 nor 1, so a first burn writes the validity flag unless a Read has filled
    // in the slot before.
    memoryValid_.fill(-1);
    SetInitialised(true);
    return S_OK;
}

// Sets the access once for the whole call, carries out the requests, then adds what belongs to the
// memory itself: validity for a program, identity for the control memory.
HRESULT KM7046Controller::Read(SHORT memoryno, IParameters* params, IRequests* requests,
                               LONG requestCount) {
    if (!Initialised() && memoryno != kControlMemory)
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    if (requestCount > 0 && requests == nullptr)
        return E_POINTER;

    bool extended = false;
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, 0, &request, &f); FAILED(hr))
            return hr;
        // One such request closes the access for the whole call, so they are all looked at before
        // the first is carried out.
        extended = extended || ExtendedWindow(f.address, static_cast<int>(f.subAddress));
    }
    if (HRESULT hr = Access(extended ? kAccessCloseAddress : kAccessOpenAddress); FAILED(hr))
        return hr;
    if (HRESULT hr = ReadRequests(memoryno, requests, requestCount); FAILED(hr))
        return hr;

    if (memoryno >= 0 && memoryno <= 3) {
        std::array<std::uint8_t, 2> flag{};
        if (HRESULT hr = ExchangeCommand(memoryno, kValidAddress, flag.data(), 2); FAILED(hr))
            return hr;
        // The flag sits in the second byte of the word. It is kept so that WriteBurn can skip
        // writing an unchanged one.
        const std::int32_t valid = flag[1] & kValidBit;
        programmer::SetParameterValue(params, u"Valid", valid);
        memoryValid_[static_cast<std::size_t>(memoryno)] = valid;
    } else if (memoryno == kControlMemory) {
        if (HRESULT hr = ReadIdentity(params); FAILED(hr))
            return hr;
    }

    // With extended set the access is closed already, and an access that a request opened stays
    // open for the caller.
    if (!openByRequest_ && !extended)
        return Access(kAccessCloseAddress);
    return S_OK;
}

// Reads the block, replaces the named fields and writes it back whole, since the fields can't be
// written one by one with this command.
HRESULT KM7046Controller::WriteIdentity(IParameters* params) {
    IdentityBlock block{};
    if (HRESULT hr = ReadIdentityBlock(&block); FAILED(hr))
        return hr;
    // A field whose parameter the memory lacks keeps what the part holds.
    auto field = [&](std::u16string_view name, int at, int bytes) {
        LONG v = 0;
        if (FAILED(programmer::GetParameterValue(params, name, &v)))
            return;
        // Unsigned, so the shifts act on the plain bits of a negative serial number. A two-byte
        // 0x1234 is stored as 0x12, 0x34, the order ReadIdentity expects.
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < bytes; ++k)
            block[static_cast<std::size_t>(at + k)] =
                static_cast<std::uint8_t>(u >> (8 * (bytes - 1 - k)));
    };
    field(u"SerialID", 0, 4);
    field(u"HybridID", 4, 1);
    field(u"ManID", 5, 1);
    field(u"LibraryID", 6, 2);
    field(u"LibraryVer", 8, 2);
    field(u"ProductID", 10, 2);
    if (HRESULT hr = WriteCommand(kIdentityWrite, kIdentityWriteAddress, block.data(),
                                  static_cast<LONG>(block.size()));
        FAILED(hr))
        return hr;
    // The serial check compares with what the part now carries.
    cachedSerialId_ = BigEndian32(&block[0]);
    return S_OK;
}

HRESULT KM7046Controller::WriteRequests(SHORT memoryno, IRequests* requests, LONG requestCount,
                                        bool burn, bool verify) {
    for (LONG i = 0; i < requestCount; ++i) {
        ComPtr<IRequest> request;
        RequestFields f;
        if (HRESULT hr = ReadRequest(requests, i, kRequestBytes, &request, &f); FAILED(hr))
            return hr;
        // Tested before anything is sent, so a RAM write to space 0 doesn't reach the chip.
        if (f.address == 0 && !burn)
            return Fail(E_PROG_RANGE, text::kBurnOnly);
        int code = 0;
        int address = 0;
        if (HRESULT hr =
                RequestCommand(memoryno, f.address, f.subAddress, f.absolute, &code, &address);
            FAILED(hr))
            return hr;
        // Adds the form of the write to space and memory. For reading back, code & 3 strips both
        // form and space and keeps the memory.
        code |= burn ? kBurnForm : kRamWriteForm;
        FollowAddress(address);
        const LONG n = static_cast<LONG>(f.data.size());
        if (HRESULT hr = WriteCommand(code, address, f.data.data(), n); FAILED(hr))
            return hr;
        if (!verify)
            continue;
        int readBack = address;
        // Other spaces are verified through space 0. Address 0x2783 is word 158 with count 3; the
        // table gives word 4, so 4 * 64 + 3 = 0x103 is read.
        if (f.address != 0) {
            const std::optional<int> mirror = MirrorWord((address >> 6) & 0x1FF);
            if (!mirror)
                return Fail(E_PROGRAMMER, text::kInvalidAddress);
            readBack = *mirror << 6 | (address & 0x3F);
        }
        std::vector<std::uint8_t> back(static_cast<std::size_t>(n), 0);
        if (HRESULT hr = ExchangeCommand(code & 3, readBack, back.data(), n); FAILED(hr))
            return hr;
        if (back != f.data)
            return Fail(E_PROGRAMMER, text::kBurnVerify);
    }
    return S_OK;
}

HRESULT KM7046Controller::WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests,
                                    LONG requestCount, bool burn, bool verify) {
    if (!Initialised())
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    if (requestCount > 0 && requests == nullptr)
        return E_POINTER;
    // Decided once, so that the opening here and the closing near the end agree.
    const bool window = burn || memoryno == kControlMemory;
    if (HRESULT hr = Access(kAccessOpenAddress); FAILED(hr))
        return hr;
    if (window) {
        if (HRESULT hr = Window(true); FAILED(hr))
            return hr;
    }
    // Compared before any of the caller's data is written, so a device other than the one Init met
    // isn't overwritten.
    if (Options().checkSerialId) {
        std::array<std::uint8_t, kSerialBytes> serial{};
        if (HRESULT hr =
                ExchangeCommand(kIdentityCode, kSerialAddress, serial.data(), kSerialBytes);
            FAILED(hr))
            return hr;
        if (BigEndian32(serial.data()) != cachedSerialId_)
            return Fail(E_PROGRAMMER, text::kNewDevice);
    }
    if (burn && memoryno >= 0 && memoryno <= 3) {
        auto& slot = memoryValid_[static_cast<std::size_t>(memoryno)];
        LONG valid = 0;
        programmer::GetParameterValue(params, u"Valid", &valid);
        // An unchanged flag isn't burned again.
        if (valid != slot) {
            const std::array<std::uint8_t, 2> flag = {
                0x00, static_cast<std::uint8_t>(valid != 0 ? 1 : 0)};
            if (HRESULT hr = WriteCommand(memoryno | kBurnForm, kValidAddress, flag.data(), 2);
                FAILED(hr))
                return hr;
            slot = valid > 0 ? 1 : 0;
        }
        // A burn without requests just switches to the program. The 1 skips the validity check,
        // which the flag written or compared above has settled.
        if (requestCount == 0 && valid != 0) {
            if (HRESULT hr = SwitchToMemory(memoryno, 1); FAILED(hr)) {
                // Retold as a burn error, so the caller gets E_PROGRAMMER and not the code of a
                // plain switch.
                if (hr == E_PROG_STATIC)
                    return Fail(E_PROGRAMMER, text::kBurnStatic);
                return hr;
            }
        }
    }
    if (HRESULT hr = WriteRequests(memoryno, requests, requestCount, burn, verify); FAILED(hr))
        return hr;
    // The identity is written while the window is still open.
    if (memoryno == kControlMemory) {
        if (HRESULT hr = WriteIdentity(params); FAILED(hr))
            return hr;
    }
    if (window) {
        if (HRESULT hr = Window(false); FAILED(hr))
            return hr;
    }
    if (!openByRequest_)
        return Access(kAccessCloseAddress);
    return S_OK;
}

// A reserved value other than 0 skips the validity check, but the static check below still runs.
HRESULT KM7046Controller::SwitchToMemory(SHORT memoryno, LONG reserved) {
    if (!Initialised())
        return Fail(E_PROGRAMMER, text::kNotInitialized);
    // Only the four programs can run; the two low bits of any other number would pick one.
    if (memoryno < 0 || memoryno > 3)
        return Fail(E_PROGRAMMER, text::kOutOfRange);
    if (reserved == 0) {
        if (HRESULT hr = Access(kAccessOpenAddress); FAILED(hr))
            return hr;
        std::array<std::uint8_t, 2> flag{};
        if (HRESULT hr = ExchangeCommand(memoryno, kValidAddress, flag.data(), 2); FAILED(hr))
            return hr;
        if ((flag[1] & kValidBit) == 0)
            return Fail(E_PROG_INVALID, text::kSwitchNeedsValid);
    }
    std::array<std::uint8_t, 2> status{};
    if (HRESULT hr = ExchangeCommand(kStaticCode, kStaticAddress, status.data(), 2); FAILED(hr))
        return hr;
    if (status[1] & kStaticBit)
        return Fail(E_PROG_STATIC, text::kSwitchStatic);
    const HRESULT hr = WriteCommand(kSwitch | memoryno, 0, nullptr, 0);
    // The wait comes before the result is returned, so it follows a failed command as well.
    Sleep(600);
    return hr;
}

namespace detail {

Made MakeKM7046Family(const programmer::ControllerDescriptor& chip,
                      const programmer::ControllerContext& context) {
    return std::make_unique<KM7046Controller>(chip, context);
}

} // namespace detail

} // namespace controllers
