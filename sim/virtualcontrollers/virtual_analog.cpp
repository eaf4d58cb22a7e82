/*
 * Simulates three analog controller chips behind a single bit-level exchange, keeping live
 * contents apart from burned ones. An exchange trims and decodes the sent bits, picks an injected
 * fault, builds the reply from the live contents, then applies any write and logs the result.
 * Writes change the live copy, burns change both, and a power cycle reloads live from burned. One
 * mutex guards the contents, faults and logs, so the public calls that touch them can come from
 * different threads.
 */
#include "virtualcontrollers/virtual_analog.h"

#include <algorithm>

#include "bits/bitvector.h"

namespace simcontrollers {

namespace {

constexpr std::uint8_t kKP2938Signature = 0x35;
constexpr std::uint8_t kKP2931Signature = 0x09;
constexpr std::uint8_t kKR6604Nibble = 0x7; // reply bits 0-3
// The longest exchange is 44 bits; a bit vector holds far more.
constexpr int kMaxBits = bits::kBitVectorCells;

// Cells first..first+width-1 of a vector.
bits::BitField Cells(bits::BitVector& v, int first, int width) {
    // BitField takes an inclusive last index, hence the -1: first 8, width 36 covers cells 8 to
    // 43.
    return bits::BitField(v, first, first + width - 1);
}

// Swaps bits 0 and 2 and keeps bit 1, for memory numbers sent in reversed bit order: 1 becomes 4,
// 3 becomes 6.
int Reverse3(int v) {
    return ((v & 1) << 2) | (v & 2) | ((v >> 2) & 1);
}

// A shift by 64 is undefined in C++, so full width is handled apart. Width 0 gives 0.
std::uint64_t Mask(int width) {
    return width >= 64 ? ~0ull : ((1ull << width) - 1);
}

} // namespace

VirtualAnalogChip::VirtualAnalogChip(AnalogChipKind kind, AnalogConfig config)
    : kind_(kind), clock_hz_(config.clock_hz) {
    // The configured contents may be shorter or longer than the chip: missing memories start at 0,
    // extra entries are ignored, and bits beyond a memory's width are dropped.
    const auto n = static_cast<std::size_t>(memory_count());
    burned_.assign(n, 0);
    for (std::size_t m = 0; m < n && m < config.burned.size(); ++m)
        burned_[m] = config.burned[m] & Mask(data_bits(static_cast<int>(m)));
    live_ = burned_;
}

VirtualAnalogChip::~VirtualAnalogChip() = default;

int VirtualAnalogChip::memory_count() const {
    switch (kind_) {
    case AnalogChipKind::KP2938:
        return 6;
    case AnalogChipKind::KP2931:
        return 2;
    case AnalogChipKind::KR6604:
        return 5;
    }
    return 0;
}

// Gives 0 for a memory out of range, so Exchange can ask for the width of an unrecognized
// command's memory.
int VirtualAnalogChip::data_bits(int memory) const {
    if (memory < 0 || memory >= memory_count())
        return 0;
    switch (kind_) {
    case AnalogChipKind::KP2938:
        return 36;
    case AnalogChipKind::KP2931:
        return memory == 0 ? 15 : 34;
    case AnalogChipKind::KR6604:
        return 28;
    }
    return 0;
}

int VirtualAnalogChip::command_bits() const {
    return kind_ == AnalogChipKind::KR6604 ? 12 : 8;
}

// Only KP2931 marks a write in the command byte; for the others length alone separates a write
// from a read. KP2938 byte 0x9A has field 1, reversed to memory 4, with the burn bit set.
AnalogCommand VirtualAnalogChip::Decode(std::span<const std::uint8_t> sent, int sent_bits) const {
    AnalogCommand c;
    const int byte0 = sent.empty() ? 0 : sent[0];
    bool write_form = true;
    switch (kind_) {
    case AnalogChipKind::KP2938:
        if ((byte0 & 0x0F) == 0x0A)
            c.memory = Reverse3((byte0 >> 4) & 7);
        c.burn = (byte0 & 0x80) != 0;
        break;
    case AnalogChipKind::KP2931:
        // Bits 7-6: 00 read, 10 write, 11 burn; 01 is no command of the chip.
        if ((byte0 & 0x0F) == 0x06 && (byte0 & 0xC0) != 0x40)
            c.memory = (byte0 >> 4) & 3;
        write_form = (byte0 & 0x80) != 0;
        c.burn = (byte0 & 0xC0) == 0xC0;
        break;
    case AnalogChipKind::KR6604:
        c.memory = Reverse3((byte0 >> 4) & 7);
        c.burn = (byte0 & 0x80) != 0;
        break;
    }
    // The field can name more memories than the chip has: KP2938 byte 0x3A has field 3, reversed
    // to 6, while its memories end at 5.
    if (c.memory >= memory_count())
        c.memory = -1;
    if (c.memory < 0) {
        c.burn = false;
        return c;
    }
    // A write must bring all its data bits. KP2938 needs 8 + 36 = 44; with 43 the command is a
    // read and loses its burn flag.
    c.write = write_form && sent_bits >= command_bits() + data_bits(c.memory);
    if (!c.write)
        c.burn = false;
    return c;
}

// Returns the first fault that matches and has no skips left. A matching fault still skipping uses
// up one skip and lets later ones be tried, so one exchange can count down several. An empty
// condition matches every command.
std::optional<AnalogFaultKind> VirtualAnalogChip::TakeFault(const AnalogCommand& command) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->when && !it->when(command))
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        const AnalogFaultKind kind = it->kind;
        // Only a positive count runs down; a negative one stays until ClearFaults.
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return kind;
    }
    return std::nullopt;
}

bool VirtualAnalogChip::Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                                 std::span<std::uint8_t> reply, int reply_bits) {
    std::lock_guard lk(m_);
    // Clamping to the buffer and to the vector's cells keeps the later indexing in bounds.
    sent_bits = std::clamp(sent_bits, 0, std::min(static_cast<int>(sent.size()) * 8, kMaxBits));
    reply_bits = std::clamp(reply_bits, 0, std::min(static_cast<int>(reply.size()) * 8, kMaxBits));
    const int sent_bytes = (sent_bits + 7) / 8;
    // Bits the host did not drive read as 0.
    bits::BitVector line;
    bits::UnpackBits(line, sent.data(), sent_bytes);
    std::fill(line.cells.begin() + sent_bits, line.cells.end(), std::uint8_t{0});

    AnalogExchangeRecord rec;
    rec.at = timing::now();
    rec.sent.resize(static_cast<std::size_t>(sent_bytes));
    bits::PackBits(line, rec.sent.data(), sent_bytes);
    rec.sent_bits = sent_bits;
    rec.reply_bits = reply_bits;
    rec.command = Decode(rec.sent, sent_bits);
    rec.fault = TakeFault(rec.command);
    // Returns before the write step, so memory and the caller's reply buffer stay untouched, but
    // the exchange is still logged.
    if (rec.fault == AnalogFaultKind::NoReply) {
        log_.push_back(std::move(rec));
        return false;
    }

    // The whole exchange as the chip sends it, then cut to what the host reads.
    const int memory = rec.command.memory;
    const int cbits = command_bits();
    const int dbits = data_bits(memory);
    bits::BitVector out;
    // Byte 0, or the KR6604's 0111 and echo: the signature a wrong one inverts.
    const bits::BitField signature =
        kind_ == AnalogChipKind::KR6604 ? Cells(out, 4, 8) : Cells(out, 0, 8);
    switch (kind_) {
    case AnalogChipKind::KP2938:
        bits::WriteField(signature, kKP2938Signature);
        break;
    case AnalogChipKind::KP2931:
        bits::WriteField(signature, kKP2931Signature);
        break;
    case AnalogChipKind::KR6604:
        bits::WriteField(Cells(out, 0, 4), kKR6604Nibble);
        bits::WriteField(signature, ~bits::ReadField(Cells(line, 4, 8)));
        break;
    }
    // Filled before the write is applied, so a writing exchange returns the previous contents.
    if (memory >= 0)
        bits::WriteField(Cells(out, cbits, dbits), live_[static_cast<std::size_t>(memory)]);
    if (rec.fault == AnalogFaultKind::WrongSignature)
        bits::WriteField(signature, bits::ReadField(signature) ^ 0xFF);
    // Flips the last data bit only; the signature stays right.
    if (rec.fault == AnalogFaultKind::CorruptReply && memory >= 0)
        out.cells[static_cast<std::size_t>(cbits + dbits - 1)] ^= 1;

    // A wrong signature or corrupt reply spoils only the answer; the write still takes effect.
    if (rec.command.write && rec.fault != AnalogFaultKind::IgnoresWrite) {
        const std::uint64_t data = bits::ReadField(Cells(line, cbits, dbits));
        live_[static_cast<std::size_t>(memory)] = data;
        if (rec.command.burn)
            burned_[static_cast<std::size_t>(memory)] = data;
    }

    // Clears the unused tail of the last byte; reply bytes beyond it are not written.
    std::fill(out.cells.begin() + reply_bits, out.cells.end(), std::uint8_t{0});
    const int n = (reply_bits + 7) / 8;
    bits::PackBits(out, reply.data(), n);
    rec.reply.assign(reply.begin(), reply.begin() + n);
    log_.push_back(std::move(rec));
    return true;
}

std::optional<double> VirtualAnalogChip::MeasureClock() {
    std::lock_guard lk(m_);
    clock_measurements_.push_back(timing::now());
    return clock_hz_;
}

std::uint64_t VirtualAnalogChip::live(int memory) const {
    std::lock_guard lk(m_);
    if (memory < 0 || memory >= memory_count())
        return 0;
    return live_[static_cast<std::size_t>(memory)];
}

std::uint64_t VirtualAnalogChip::burned(int memory) const {
    std::lock_guard lk(m_);
    if (memory < 0 || memory >= memory_count())
        return 0;
    return burned_[static_cast<std::size_t>(memory)];
}

void VirtualAnalogChip::set_live(int memory, std::uint64_t bits) {
    std::lock_guard lk(m_);
    if (memory >= 0 && memory < memory_count())
        live_[static_cast<std::size_t>(memory)] = bits & Mask(data_bits(memory));
}

// Leaves the live copy alone, so the new value shows in replies only after PowerCycle.
void VirtualAnalogChip::set_burned(int memory, std::uint64_t bits) {
    std::lock_guard lk(m_);
    if (memory >= 0 && memory < memory_count())
        burned_[static_cast<std::size_t>(memory)] = bits & Mask(data_bits(memory));
}

void VirtualAnalogChip::PowerCycle() {
    std::lock_guard lk(m_);
    live_ = burned_;
}

void VirtualAnalogChip::set_clock(std::optional<double> hz) {
    std::lock_guard lk(m_);
    clock_hz_ = hz;
}

std::vector<timing::TimePoint> VirtualAnalogChip::clock_measurements() const {
    std::lock_guard lk(m_);
    return clock_measurements_;
}

void VirtualAnalogChip::InjectFault(AnalogFault fault) {
    std::lock_guard lk(m_);
    // A count of 0 is dropped because TakeFault would never use it up.
    if (fault.count != 0)
        faults_.push_back(std::move(fault));
}

void VirtualAnalogChip::ClearFaults() {
    std::lock_guard lk(m_);
    faults_.clear();
}

std::vector<AnalogExchangeRecord> VirtualAnalogChip::log() const {
    std::lock_guard lk(m_);
    return log_;
}

void VirtualAnalogChip::ClearLog() {
    std::lock_guard lk(m_);
    log_.clear();
}

// Burns are included, since Decode keeps the burn flag only on writes.
std::vector<AnalogExchangeRecord> VirtualAnalogChip::writes() const {
    std::lock_guard lk(m_);
    std::vector<AnalogExchangeRecord> out;
    for (const auto& r : log_) {
        if (r.command.write && r.fault != AnalogFaultKind::IgnoresWrite)
            out.push_back(r);
    }
    return out;
}

} // namespace simcontrollers
