/*
 * Reads and writes the small memories of three analog chips as single bit exchanges:
 * AnalogController holds the shared sequence, and each chip adds its command byte, reply check and
 * field tables. A read puts the command into a buffer, exchanges it, checks the signature or echo
 * in the reply and stores the table's fields as parameters by name; a write fills a buffer from
 * the same tables, then adds the command. Init has to come first: until it succeeds, only the
 * control memory can be read and nothing can be written. On the KR6604 that control read also
 * supplies the byte needed to address the other memories.
 */
#include "controllers/analog_controllers.h"

#include <array>
#include <memory>

#include "bits/bitvector.h"
#include "families.h"
#include "programmer/errors.h"
#include "programmer/parameters.h"

namespace controllers {

using programmer::E_PROG_RANGE;
using programmer::E_PROG_TIMING;
namespace text = programmer::text;

namespace analog {

namespace {

// The KP2938 and KP2931 signatures fill reply byte 0 alone, so the data begins at position 8.
constexpr std::uint8_t kKP2938Signature = 0x35;
constexpr std::uint8_t kKP2931Signature = 0x09;
// The KR6604 answers this in positions 4 to 11 for its control memory; for the other memories it
// answers the manufacturer byte learned from the control read.
constexpr std::uint8_t kKR6604ControlEcho = 0x80;

// The position of a bit of a buffer byte. D1 to D5 (KR6604: B1 to B4) are bytes 1 to 5; the
// KR6604's B1 is the low nibble of byte 1.
constexpr int D(int byte, int bit) {
    // Positions count from the most significant bit of byte 0, in transmission order: D(1, 7) = 8
    // is the first bit after the command byte, and D(5, 4) = 40 + 7 - 4 = 43 is the last bit of a
    // 44-bit exchange.
    return 8 * byte + 7 - bit;
}
constexpr auto B = D;

// Each entry is name, first position, width and whether the lowest bit is sent first. The entries
// run without a gap from 8 to 43, so changing one width moves every field after it.
constexpr std::array<Field, 10> kKP2938Resistor{{
    {u"R1", D(1, 7), 4, true},
    {u"R2", D(1, 3), 4, true},
    {u"R3", D(2, 7), 4, true},
    {u"R4", D(2, 3), 4, true},
    {u"R5", D(3, 7), 4, true},
    {u"R6", D(3, 3), 4, true},
    {u"R7", D(4, 7), 5, true},
    {u"R8", D(4, 2), 5, true},
    {u"S", D(5, 5), 1, false},
    {u"Valid", D(5, 4), 1, false},
}};
constexpr std::array<Field, 6> kKP2938Control{{
    {u"MS", D(1, 7), 1, false},
    {u"SO", D(1, 6), 1, false},
    {u"ManID", D(1, 5), 7, false},
    {u"HybridCode", D(2, 6), 4, false},
    {u"DeviceID", D(2, 2), 22, false},
    {u"Valid", D(5, 4), 1, false},
}};
constexpr std::array<Field, 2> kKP2938Storage{{
    {u"XB", D(1, 7), 16, false},
    {u"SerialID", D(3, 7), 20, false},
}};

constexpr std::array<Field, 1> kKP2931Control{{
    {u"ManID", D(1, 7), 6, false},
}};
// Fields may cross a byte boundary: R2 starts at D(1, 2) = 13 and takes positions 13 to 16, the
// last of them in byte 2.
constexpr std::array<Field, 9> kKP2931Resistor{{
    {u"S", D(1, 7), 1, false},
    {u"R1", D(1, 6), 4, false},
    {u"R2", D(1, 2), 4, false},
    {u"R3", D(2, 6), 4, false},
    {u"R4", D(2, 2), 4, false},
    {u"R5", D(3, 6), 4, false},
    {u"R6", D(3, 2), 4, false},
    {u"R7", D(4, 6), 5, false},
    {u"R8", D(4, 1), 4, false},
}};

// The order is the chip's, not numeric: R1 follows R4, and R6 comes before R5. Data starts at
// position 12, behind the 12 bits of command and echo.
constexpr std::array<Field, 9> kKR6604Resistor{{
    {u"S1", B(1, 3), 1, false},
    {u"S2", B(1, 2), 1, false},
    {u"R2", B(1, 1), 4, true},
    {u"R3", B(2, 5), 4, true},
    {u"R4", B(2, 1), 4, true},
    {u"R1", B(3, 5), 4, true},
    {u"R6", B(3, 1), 4, true},
    {u"R5", B(4, 5), 5, true},
    {u"Valid", B(4, 0), 1, false},
}};
constexpr std::array<Field, 4> kKR6604Control{{
    {u"Baud", B(1, 3), 2, true},
    {u"MSS", B(1, 1), 1, false},
    {u"ManID", B(2, 7), 8, true},
    {u"DeviceID", B(3, 7), 15, true},
}};
// These two cells are the gaps the control fields leave: position 15, between MSS and ManID, is
// sent as 0, and position 39, after DeviceID, as 1.
constexpr std::array<FixedBit, 2> kKR6604ControlFixed{{{B(1, 0), 0}, {B(4, 0), 1}}};

// The fields of a memory (empty for a memory number the chip does not have).
std::span<const Field> KP2938Fields(int memoryno) {
    if (memoryno >= 0 && memoryno <= 3)
        return kKP2938Resistor;
    if (memoryno == 4)
        return kKP2938Control;
    if (memoryno == 5)
        return kKP2938Storage;
    return {};
}

// The numbering differs from the other two chips: the control memory is 0 and the single resistor
// memory is 1.
std::span<const Field> KP2931Fields(int memoryno) {
    if (memoryno == 0)
        return kKP2931Control;
    if (memoryno == 1)
        return kKP2931Resistor;
    return {};
}

std::span<const Field> KR6604Fields(int memoryno) {
    if (memoryno >= 0 && memoryno <= 3)
        return kKR6604Resistor;
    if (memoryno == 4)
        return kKR6604Control;
    return {};
}

std::span<const FixedBit> KR6604FixedBits(int memoryno) {
    if (memoryno == 4)
        return kKR6604ControlFixed;
    return {};
}

// A field's cells in a vector of the buffer.
bits::BitField Cells(bits::BitVector& v, const Field& f) {
    // BitField takes an inclusive last position, hence the - 1: a 4-bit field at 8 covers 8 to 11.
    return bits::BitField(v, f.first, f.first + f.width - 1);
}

// The fields' values into the buffer, each cut to its field's width, then the fixed bits.
void PutFields(std::span<const Field> fields, const LONG* values, std::span<const FixedBit> fixed,
               std::uint8_t* buffer, int bytes) {
    // The buffer is unpacked first so that bits outside the fields survive the repacking. values
    // needs at least as many entries as fields.
    bits::BitVector v;
    bits::UnpackBits(v, buffer, bytes);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto value = static_cast<std::uint32_t>(values[i]);
        if (fields[i].reversed)
            bits::WriteFieldLsbFirst(Cells(v, fields[i]), value);
        else
            bits::WriteField(Cells(v, fields[i]), value);
    }
    for (const FixedBit& b : fixed)
        bits::WriteField(bits::BitField(v, b.position, b.position), static_cast<unsigned>(b.value));
    bits::PackBits(v, buffer, bytes);
}

LONG GetField(bits::BitVector& v, const Field& f) {
    const std::uint64_t raw = bits::ReadField(Cells(v, f));
    if (!f.reversed)
        return static_cast<LONG>(raw);
    // The field's first cell is the value's lowest bit.
    std::uint64_t value = 0;
    // ReadField takes the first cell as the highest bit, so the order is turned round here: cells
    // 1, 1, 0, 1 give raw 13 and the value 1 + 2 + 8 = 11.
    for (int k = 0; k < f.width; ++k)
        value |= ((raw >> (f.width - 1 - k)) & 1) << k;
    return static_cast<LONG>(value);
}

} // namespace

} // namespace analog

namespace {

constexpr int kBufferBytes = 8; // the longest exchange is 44 bits
using Buffer = std::array<std::uint8_t, kBufferBytes>;

// Swaps bits 0 and 2 of a three-bit number: 1 becomes 4, 3 becomes 6, while 2 and 5 stay as they
// are.
int Reverse3(int v) {
    return ((v & 1) << 2) | (v & 2) | ((v >> 2) & 1);
}

} // namespace

// ---- shared order of the operations

HRESULT AnalogController::OtherModel() const {
    // A wrong signature carries the timing error code; only the text tells it apart from other
    // failures with that code.
    return Fail(E_PROG_TIMING, text::kOtherModel);
}

HRESULT AnalogController::Timing(LONG* result) {
    if (!result)
        return E_POINTER;
    return Transport().MeasureTiming(Ear(), result);
}

HRESULT AnalogController::Init(IParameters* params, IRequests* requests, LONG requestCount,
                               LONG* result) {
    // Cleared before anything can fail, so a failed repeat of Init also leaves the controller
    // uninitialised.
    SetInitialised(false);
    LONG clock = 0;
    const HRESULT timing = Timing(&clock);
    // The clock is handed out before the failure check, and through a local so that callers may
    // pass a null result.
    if (result != nullptr)
        *result = clock;
    if (FAILED(timing))
        return timing;
    Sleep(InitPauseMs());
    if (HRESULT hr = Read(ControlMemory(), params, requests, requestCount); FAILED(hr))
        return hr;
    if (HRESULT hr = FinishInit(result); FAILED(hr))
        return hr;
    SetInitialised(true);
    return S_OK;
}

HRESULT AnalogController::Read(SHORT memoryno, IParameters* params, IRequests* /*requests*/,
                               LONG /*requestCount*/) {
    // The control memory is exempt because Init reads it through this method before the flag is
    // set.
    if (!Initialised() && memoryno != ControlMemory())
        return Fail(E_PROG_RANGE, text::kNotInitialized);
    if (!InRange(memoryno))
        return Fail(E_PROG_RANGE, text::kOutOfRange);
    Buffer command{};
    Buffer reply{};
    PutCommand(memoryno, false, false, command.data());
    if (HRESULT hr = Transport().ExchangeBits(Ear(), command.data(), reply.data(), CommandBits(),
                                              ExchangeBitsOf(memoryno));
        FAILED(hr))
        return hr;
    if (!ReplyMatches(memoryno, reply.data()))
        return OtherModel();
    // With null params the read ends after the reply check: no field is stored and AfterRead does
    // not run.
    if (params == nullptr)
        return S_OK;
    bits::BitVector v;
    bits::UnpackBits(v, reply.data(), static_cast<int>(reply.size()));
    for (const analog::Field& f : Fields(memoryno))
        programmer::SetParameterValue(params, f.name, analog::GetField(v, f));
    AfterRead(memoryno, reply.data());
    return S_OK;
}

HRESULT AnalogController::BuildData(SHORT memoryno, IParameters* params, std::uint8_t* buffer) {
    const std::span<const analog::Field> fields = Fields(memoryno);
    // Ten slots match the longest table, the KP2938 resistor fields. A longer table needs a larger
    // array, since PutFields indexes it by the table's size.
    std::array<LONG, 10> values{};
    for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i)
        programmer::GetParameterValue(params, fields[i].name, &values[i]);
    analog::PutFields(fields, values.data(), FixedBits(memoryno), buffer, kBufferBytes);
    return S_OK;
}

HRESULT AnalogController::WriteBurn(SHORT memoryno, IParameters* params, IRequests* /*requests*/,
                                    LONG /*requestCount*/, bool burn, bool /*verify*/) {
    if (!Initialised())
        return Fail(E_PROG_RANGE, text::kNotInitialized);
    if (!InRange(memoryno))
        return Fail(E_PROG_RANGE, text::kOutOfRange);
    // Without parameters every field would go out as 0.
    if (params == nullptr)
        return E_POINTER;
    // This hook runs before any data is built or sent, so its failure leaves the chip's memory
    // unwritten.
    if (HRESULT hr = BeforeWrite(memoryno, burn); FAILED(hr))
        return hr;
    // Zeroed, so a position that no field, fixed bit or BuildData override fills goes out as 0.
    Buffer buffer{};
    Buffer reply{};
    if (HRESULT hr = BuildData(memoryno, params, buffer.data()); FAILED(hr))
        return hr;
    PutCommand(memoryno, true, burn, buffer.data());
    const HRESULT hr = Transport().WriteBits(Ear(), buffer.data(), reply.data(), CommandBits(),
                                             ExchangeBitsOf(memoryno), burn, ControllerIdOf());
    if (FAILED(hr))
        return hr;
    // The reply is checked after the bits have gone out, so an error here does not mean that
    // nothing was written.
    if (!ReplyMatches(memoryno, reply.data()))
        return OtherModel();
    return AfterWrite(memoryno, burn, hr);
}

// Nothing is switched by a command of its own: the memory is read and its reply checked, with the
// same range and initialisation rules as Read.
HRESULT AnalogController::SwitchToMemory(SHORT memoryno, LONG /*reserved*/) {
    return Read(memoryno, nullptr, nullptr, 0);
}

// ---- KP2938

std::uint8_t KP2938Controller::Command(SHORT memoryno, bool burn) {
    // Bit 7 marks a burn and bits 6 to 4 carry the memory number lowest bit first: memory 1 gives
    // 0x40 | 0x0A = 0x4A, or 0xCA as a burn. A read and a write without burn send the same byte.
    return static_cast<std::uint8_t>((burn ? 0x80 : 0) | Reverse3(memoryno & 7) << 4 | 0x0A);
}

void KP2938Controller::PutCommand(SHORT memoryno, bool /*write*/, bool burn,
                                  std::uint8_t* buffer) const {
    buffer[0] = Command(memoryno, burn);
}

bool KP2938Controller::ReplyMatches(SHORT /*memoryno*/, const std::uint8_t* reply) const {
    return reply[0] == analog::kKP2938Signature;
}

std::span<const analog::Field> KP2938Controller::Fields(SHORT memoryno) const {
    return analog::KP2938Fields(memoryno);
}

// ---- KP2931

std::uint8_t KP2931Controller::Command(SHORT memoryno, bool write, bool burn) {
    // Unlike the KP2938, this chip has separate forms for read, write and burn, and the memory
    // number is not reversed: memory 1 gives 0x16, 0x96 and 0xD6. burn takes precedence over
    // write.
    const int form = burn ? 0xC0 : (write ? 0x80 : 0);
    return static_cast<std::uint8_t>(((memoryno & 3) * 16 + 6) | form);
}

void KP2931Controller::PutCommand(SHORT memoryno, bool write, bool burn,
                                  std::uint8_t* buffer) const {
    buffer[0] = Command(memoryno, write, burn);
}

bool KP2931Controller::ReplyMatches(SHORT /*memoryno*/, const std::uint8_t* reply) const {
    return reply[0] == analog::kKP2931Signature;
}

std::span<const analog::Field> KP2931Controller::Fields(SHORT memoryno) const {
    return analog::KP2931Fields(memoryno);
}

// A burn is preceded by a fresh timing measurement and a pause; the measured clock is dropped, and
// a failed measurement stops the burn. Plain writes skip both.
HRESULT KP2931Controller::BeforeWrite(SHORT /*memoryno*/, bool burn) {
    if (!burn)
        return S_OK;
    LONG clock = 0;
    if (HRESULT hr = Timing(&clock); FAILED(hr))
        return hr;
    Sleep(20);
    return S_OK;
}

HRESULT KP2931Controller::BuildData(SHORT memoryno, IParameters* params, std::uint8_t* buffer) {
    if (memoryno != 0)
        return AnalogController::BuildData(memoryno, params, buffer);
    // Only ManID belongs to the caller; the other bits of the memory are the device's.
    Buffer command{};
    Buffer device{};
    command[0] = Command(0, false, false);
    if (HRESULT hr = Transport().ExchangeBits(Ear(), command.data(), device.data(), CommandBits(),
                                              ExchangeBitsOf(0));
        FAILED(hr))
        return hr;
    if (device[0] != analog::kKP2931Signature)
        return OtherModel();
    LONG man = 0;
    programmer::GetParameterValue(params, u"ManID", &man);
    // ManID takes the upper six bits and the device keeps the lower two: ManID 42 with device byte
    // 0x57 gives 0xA8 | 0x03 = 0xAB. Values above 63 lose their higher bits.
    buffer[1] = static_cast<std::uint8_t>(((man & 0x3F) << 2) | (device[1] & 0x03));
    for (int i = 2; i <= 5; ++i)
        buffer[i] = device[static_cast<std::size_t>(i)];
    return S_OK;
}

// ---- KR6604

std::uint8_t KR6604Controller::EchoByte(SHORT memoryno) const {
    return memoryno == ControlMemory() ? analog::kKR6604ControlEcho : manufacturerByte_;
}

void KR6604Controller::PutCommand(SHORT memoryno, bool /*write*/, bool burn,
                                  std::uint8_t* buffer) const {
    // The command carries the complement of the byte the chip echoes, split over two bytes. For
    // memory 4 as the control memory, echo 0x80 becomes 0x7F, so byte 0 is 0x10 | 0x07 = 0x17
    // (0x97 as a burn) and the high nibble of byte 1 is F.
    const auto complement = static_cast<std::uint8_t>(~EchoByte(memoryno));
    buffer[0] = static_cast<std::uint8_t>((burn ? 0x80 : 0) | Reverse3(memoryno & 7) << 4 |
                                          complement >> 4);
    // The low nibble of byte 1 is B1, the first data bits.
    buffer[1] = static_cast<std::uint8_t>((complement & 0x0F) << 4 | (buffer[1] & 0x0F));
}

bool KR6604Controller::ReplyMatches(SHORT memoryno, const std::uint8_t* reply) const {
    // The echo comes back uncomplemented in positions 4 to 11, across the same two nibbles.
    const int echo = (reply[0] & 0x0F) << 4 | reply[1] >> 4;
    return echo == EchoByte(memoryno);
}

std::span<const analog::Field> KR6604Controller::Fields(SHORT memoryno) const {
    return analog::KR6604Fields(memoryno);
}

std::span<const analog::FixedBit> KR6604Controller::FixedBits(SHORT memoryno) const {
    return analog::KR6604FixedBits(memoryno);
}

void KR6604Controller::AfterRead(SHORT memoryno, const std::uint8_t* reply) {
    if (memoryno == ControlMemory())
        manufacturerByte_ = reply[2];
}

// After a burn of the control memory the timing is measured again and its outcome replaces the
// transport's, so a completed burn still reports failure when that measurement fails.
HRESULT KR6604Controller::AfterWrite(SHORT memoryno, bool burn, HRESULT transport) {
    if (!burn || memoryno != ControlMemory())
        return transport;
    Sleep(3);
    LONG clock = 0;
    return Timing(&clock);
}

HRESULT KR6604Controller::FinishInit(LONG* result) {
    Sleep(3);
    LONG clock = 0;
    const HRESULT hr = Timing(&clock);
    // The second clock replaces the one Init stored only when the measurement succeeds; a failure
    // here makes Init fail.
    if (SUCCEEDED(hr) && result != nullptr)
        *result = clock;
    return hr;
}

} // namespace controllers

namespace controllers::detail {

// A chip outside this family gives null, not an error.
Made MakeAnalogFamily(const programmer::ControllerDescriptor& chip,
                      const programmer::ControllerContext& context) {
    switch (chip.chip) {
    case programmer::Chip::KP2938:
        return std::make_unique<KP2938Controller>(chip, context);
    case programmer::Chip::KP2931:
        return std::make_unique<KP2931Controller>(chip, context);
    case programmer::Chip::KR6604:
        return std::make_unique<KR6604Controller>(chip, context);
    default:
        return nullptr;
    }
}

} // namespace controllers::detail
