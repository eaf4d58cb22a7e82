#include "virtualcontrollers/virtual_analog.h"

#include <algorithm>

namespace simcontrollers {

namespace {

constexpr std::uint8_t kKP2938Signature = 0x35;
constexpr std::uint8_t kKP2931Signature = 0x09;
constexpr std::uint8_t kKR6604Nibble = 0x7; // reply bits 0-3

int Bit(std::span<const std::uint8_t> bytes, int position) {
    const auto i = static_cast<std::size_t>(position / 8);
    if (i >= bytes.size())
        return 0;
    return (bytes[i] >> (7 - position % 8)) & 1;
}

void SetBit(std::span<std::uint8_t> bytes, int position, int value) {
    const auto i = static_cast<std::size_t>(position / 8);
    if (i >= bytes.size())
        return;
    const auto mask = static_cast<std::uint8_t>(0x80 >> (position % 8));
    if (value)
        bytes[i] |= mask;
    else
        bytes[i] &= static_cast<std::uint8_t>(~mask);
}

// Bits first..first+width-1 read as a number, the first most significant.
std::uint64_t Field(std::span<const std::uint8_t> bytes, int first, int width) {
    std::uint64_t v = 0;
    for (int k = 0; k < width; ++k)
        v = (v << 1) | static_cast<std::uint64_t>(Bit(bytes, first + k));
    return v;
}

void PutField(std::span<std::uint8_t> bytes, int first, int width, std::uint64_t v) {
    for (int k = 0; k < width; ++k)
        SetBit(bytes, first + k, static_cast<int>((v >> (width - 1 - k)) & 1));
}

int Reverse3(int v) {
    return ((v & 1) << 2) | (v & 2) | ((v >> 2) & 1);
}

std::uint64_t Mask(int width) {
    return width >= 64 ? ~0ull : ((1ull << width) - 1);
}

} // namespace

VirtualAnalogChip::VirtualAnalogChip(AnalogChipKind kind, AnalogConfig config)
    : kind_(kind), clock_hz_(config.clock_hz) {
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
        if ((byte0 & 0x0F) == 0x06)
            c.memory = (byte0 >> 4) & 3;
        write_form = (byte0 & 0x80) != 0;
        c.burn = (byte0 & 0xC0) == 0xC0;
        break;
    case AnalogChipKind::KR6604:
        c.memory = Reverse3((byte0 >> 4) & 7);
        c.burn = (byte0 & 0x80) != 0;
        break;
    }
    if (c.memory >= memory_count())
        c.memory = -1;
    if (c.memory < 0) {
        c.burn = false;
        return c;
    }
    c.write = write_form && sent_bits >= command_bits() + data_bits(c.memory);
    if (!c.write)
        c.burn = false;
    return c;
}

std::optional<AnalogFaultKind> VirtualAnalogChip::TakeFault(const AnalogCommand& command) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->when && !it->when(command))
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        const AnalogFaultKind kind = it->kind;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return kind;
    }
    return std::nullopt;
}

bool VirtualAnalogChip::Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                                 std::span<std::uint8_t> reply, int reply_bits) {
    std::lock_guard lk(m_);
    sent_bits = std::clamp(sent_bits, 0, static_cast<int>(sent.size()) * 8);
    reply_bits = std::clamp(reply_bits, 0, static_cast<int>(reply.size()) * 8);
    const auto sent_bytes = sent.first(static_cast<std::size_t>((sent_bits + 7) / 8));
    // Bits the host did not drive read as 0.
    std::vector<std::uint8_t> line(sent_bytes.begin(), sent_bytes.end());
    for (int p = sent_bits; p < static_cast<int>(line.size()) * 8; ++p)
        SetBit(line, p, 0);

    AnalogExchangeRecord rec;
    rec.at = timing::now();
    rec.sent = line;
    rec.sent_bits = sent_bits;
    rec.reply_bits = reply_bits;
    rec.command = Decode(line, sent_bits);
    rec.fault = TakeFault(rec.command);
    if (rec.fault == AnalogFaultKind::NoReply) {
        log_.push_back(std::move(rec));
        return false;
    }

    // The whole exchange as the chip sends it, then cut to what the host reads.
    const int memory = rec.command.memory;
    const int cbits = command_bits();
    const int dbits = data_bits(memory);
    std::vector<std::uint8_t> out(static_cast<std::size_t>((cbits + 40 + 7) / 8), 0);
    switch (kind_) {
    case AnalogChipKind::KP2938:
        out[0] = kKP2938Signature;
        break;
    case AnalogChipKind::KP2931:
        out[0] = kKP2931Signature;
        break;
    case AnalogChipKind::KR6604: {
        const auto echo = static_cast<std::uint8_t>(~Field(line, 4, 8));
        PutField(out, 0, 4, kKR6604Nibble);
        PutField(out, 4, 8, echo);
        break;
    }
    }
    if (memory >= 0)
        PutField(out, cbits, dbits, live_[static_cast<std::size_t>(memory)]);
    if (rec.fault == AnalogFaultKind::WrongSignature) {
        if (kind_ == AnalogChipKind::KR6604)
            PutField(out, 4, 8, Field(out, 4, 8) ^ 0xFF);
        else
            out[0] ^= 0xFF;
    }
    if (rec.fault == AnalogFaultKind::CorruptReply && memory >= 0)
        SetBit(out, cbits + dbits - 1, Bit(out, cbits + dbits - 1) ^ 1);

    if (rec.command.write && rec.fault != AnalogFaultKind::IgnoresWrite) {
        const std::uint64_t data = Field(line, cbits, dbits);
        live_[static_cast<std::size_t>(memory)] = data;
        if (rec.command.burn)
            burned_[static_cast<std::size_t>(memory)] = data;
    }

    const auto n = static_cast<std::size_t>((reply_bits + 7) / 8);
    std::fill(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n), 0);
    for (int p = 0; p < reply_bits && p < static_cast<int>(out.size()) * 8; ++p)
        SetBit(reply, p, Bit(out, p));
    rec.reply.assign(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n));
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
