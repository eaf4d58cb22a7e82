/*
 * Simulates the chip behind a serial data line. Exchange takes the lock, decodes the three-byte
 * command word, lets TakeFault pick an injected fault, hands the command to Process and builds the
 * reply from the signature plus whatever data Process returned. Non-volatile cells, live registers
 * and the stored registers of the four memories sit in separate maps, and a memory switch copies
 * stored registers over the live ones. Control bytes are held raw and pass through ReverseBits on
 * the way to and from the logical fields. The private helpers take no lock themselves, so they
 * rely on the caller holding m_.
 */
#include "virtualcontrollers/virtual_km7044.h"

#include <algorithm>
#include <cstdio>

#include "word_fields.h"

namespace simcontrollers {

namespace {

constexpr int kAddressBits = 14;
constexpr int kWordBytes = 3;
// Address step from one memory to the next in a switch command.
constexpr int kCellsPerMemory = 2048;
constexpr int kBypassAddress = 13;
constexpr int kSwitchCode = 63;
constexpr int kBracketCode = 41;

// Data bytes a read of the class returns; 0 for a class that reads nothing.
int Length(int cls) {
    // No length exceeds 64, so n bytes always fit in a Cell. Classes 1, 5, 9 and 13 fall to 0,
    // which Process takes as a class it does not serve.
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

bool MemoryClass(int cls) {
    return (cls & 3) == 0;
}

std::string Name(const char* what, int address) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %d", what, address);
    return buf;
}

} // namespace

// Bit k moves to bit 7 - k, so 0x50 becomes 0x0A. Applying it twice gives the byte back, so the
// same function serves both directions.
std::uint8_t ReverseBits(std::uint8_t byte) {
    std::uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (byte & (1u << k))
            r = static_cast<std::uint8_t>(r | (0x80u >> k));
    return r;
}

// Packs the fields into logical bytes. The masks keep an oversized value from spilling into its
// neighbour. With the defaults, current 5 gives byte 0 = 0x50 and battery 2 gives byte 1 = 0x40.
ControlBlock KM7044Control::Logical() const {
    ControlBlock b{};
    b[0] = static_cast<std::uint8_t>((mss ? 1 : 0) | (baud & 7) << 1 | (current & 15) << 4);
    b[1] = static_cast<std::uint8_t>((osc & 31) | (battery & 3) << 5 | (invalid ? 0x80 : 0));
    b[2] = byte2;
    b[3] = static_cast<std::uint8_t>(serial >> 24);
    b[4] = static_cast<std::uint8_t>(serial >> 16);
    b[5] = static_cast<std::uint8_t>(serial >> 8);
    b[6] = static_cast<std::uint8_t>(serial);
    b[7] = hybrid;
    b[8] = man;
    b[9] = static_cast<std::uint8_t>(library >> 8);
    b[10] = static_cast<std::uint8_t>(library);
    b[11] = static_cast<std::uint8_t>(library_ver >> 8);
    b[12] = static_cast<std::uint8_t>(library_ver);
    b[13] = static_cast<std::uint8_t>(product >> 8);
    b[14] = static_cast<std::uint8_t>(product);
    b[15] = features;
    // One bit of byte 16 has a field, so bits 0 to 6 come out as zero even if the block given to
    // FromLogical had them set.
    b[16] = km7053 ? 0x80 : 0;
    std::copy(tail.begin(), tail.end(), b.begin() + 17);
    return b;
}

// Undoes Logical and expects logical bytes, so raw chip bytes must go through ReverseBits first.
KM7044Control KM7044Control::FromLogical(const ControlBlock& b) {
    KM7044Control c;
    c.mss = (b[0] & 1) != 0;
    c.baud = static_cast<std::uint8_t>((b[0] >> 1) & 7);
    c.current = static_cast<std::uint8_t>(b[0] >> 4);
    c.osc = static_cast<std::uint8_t>(b[1] & 31);
    c.battery = static_cast<std::uint8_t>((b[1] >> 5) & 3);
    c.invalid = (b[1] & 0x80) != 0;
    c.byte2 = b[2];
    c.serial = static_cast<std::uint32_t>(b[3]) << 24 | static_cast<std::uint32_t>(b[4]) << 16 |
               static_cast<std::uint32_t>(b[5]) << 8 | b[6];
    c.hybrid = b[7];
    c.man = b[8];
    c.library = static_cast<std::uint16_t>(b[9] << 8 | b[10]);
    c.library_ver = static_cast<std::uint16_t>(b[11] << 8 | b[12]);
    c.product = static_cast<std::uint16_t>(b[13] << 8 | b[14]);
    c.features = b[15];
    c.km7053 = (b[16] & 0x80) != 0;
    std::copy(b.begin() + 17, b.end(), c.tail.begin());
    return c;
}

namespace {

ControlBlock Raw(const ControlBlock& logical) {
    ControlBlock r{};
    std::transform(logical.begin(), logical.end(), r.begin(), ReverseBits);
    return r;
}

} // namespace

// The cells are keyed by exact address and do not overlap: the valid word of memory 0 at address
// 32 is a cell of its own, although cell 0 is 64 bytes long.
VirtualKM7044::VirtualKM7044(KM7044Config config) : config_(std::move(config)) {
    const ControlBlock raw = Raw(config_.control.Logical());
    Cell& control = memory_[0];
    std::copy(raw.begin(), raw.end(), control.begin());
    // Live and stored control bytes start equal; codes 33 and 35 can make them differ later.
    live_ = raw;
    for (int m = 0; m < 4; ++m)
        memory_[ValidWordAddress(m)][0] = config_.valid[static_cast<std::size_t>(m)] ? 1 : 0;
    current_ = config_.current_memory & 3;
    volume_ = config_.volume;
}

std::optional<double> VirtualKM7044::MeasureClock() {
    std::lock_guard lk(m_);
    return config_.clock_hz;
}

void VirtualKM7044::InjectFault(KM7044Fault fault) {
    std::lock_guard lk(m_);
    faults_.push_back(std::move(fault));
}

void VirtualKM7044::ClearFaults() {
    std::lock_guard lk(m_);
    faults_.clear();
}

// Applies at most one fault to an exchange, the first in injection order that matches and has no
// skips left. With skip 1 and count 2, the first matching exchange passes, the next two are hit
// and the fault is then removed. A count of zero or below is never used up. An exchange without a
// command word arrives as code 0, address 0.
VirtualKM7044::Taken VirtualKM7044::TakeFault(int code, int address) {
    Taken t;
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->when && !it->when(code, address))
            continue;
        if (it->skip > 0) {
            // The search goes on after a skip, so one exchange can count down several faults and
            // still be hit by a later one.
            --it->skip;
            continue;
        }
        switch (it->kind) {
        case KM7044FaultKind::NoReply:
            t.answered = false;
            break;
        case KM7044FaultKind::WrongSignature:
            t.foreign = true;
            break;
        case KM7044FaultKind::CorruptData:
            t.corrupt = it->mask;
            t.corrupt_at = it->at;
            break;
        case KM7044FaultKind::IgnoreSwitch:
            t.ignore_switch = true;
            break;
        }
        // Erasing invalidates the iterator, so the loop has to end right after it.
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        break;
    }
    return t;
}

// An address not used before gets a zero-filled cell here, so reading it returns zeros.
Cell& VirtualKM7044::MemoryCell(int address) {
    return memory_[address];
}

Cell& VirtualKM7044::RegisterCell(int address) {
    return registers_[address];
}

// The live bytes are already raw, while memory number and version are reversed here to match. The
// version sits in logical bits 3 to 7: version 2 gives 0x10, sent as 0x08.
std::vector<std::uint8_t> VirtualKM7044::Status() const {
    return {live_[0], live_[1], ReverseBits(static_cast<std::uint8_t>(current_ & 7)),
            ReverseBits(static_cast<std::uint8_t>((config_.version & 31) << 3))};
}

// Returns the text for the log and fills out for reads. Special codes are tested before the
// general class handling, since several of them would otherwise be taken for a write or an unknown
// class.
std::string VirtualKM7044::Process(int code, int address, const std::vector<std::uint8_t>& data,
                                   std::vector<std::uint8_t>& out, bool ignore_switch) {
    const int cls = code & 0x0F;
    if (code < 0x10) {
        // Has to come before the length test, because class 5 has length 0 and would end as an
        // unknown read.
        if (code == 5 && address == kBypassAddress) {
            bypass_ = false;
            return "bypass off";
        }
        const int n = Length(cls);
        if (n == 0)
            return Name("unknown read", address);
        if (cls == 3 && address == 0) {
            out = Status();
            return "status block";
        }
        // The volume is a single value, so the address plays no part here.
        if (cls == 7 || cls == 15) {
            out = {volume_};
            return "register 7 read";
        }
        const Cell& cell = MemoryClass(cls) ? MemoryCell(address) : RegisterCell(address);
        out.assign(cell.begin(), cell.begin() + n);
        return Name(MemoryClass(cls) ? "memory read" : "register read", address);
    }
    if (code == kSwitchCode) {
        const int block = address / kCellsPerMemory;
        // On a version other than 1, address 8192 is block 4 and selects memory 0, and 14336
        // selects memory 3. Version 1 reaches memory 3 at 6144.
        const int target = config_.version == 1 ? block : block - 4;
        if (target < 0 || target > 3 || address % kCellsPerMemory != 0)
            return Name("bad switch", address);
        // The live byte decides, not the stored one, so a code 35 write can block or allow
        // switching without a burn.
        if (ignore_switch || (live_[0] & 0x80) != 0) // MSS, raw bit 7
            return Name("switch ignored", target);
        current_ = target;
        // Registers never burned for the target memory keep their present live values, and so does
        // the volume below.
        for (const auto& [a, cell] : stored_registers_[static_cast<std::size_t>(target)])
            registers_[a] = cell;
        if (auto v = stored_volume_[static_cast<std::size_t>(target)])
            volume_ = *v;
        return Name("switch memory", target);
    }
    if (code == kBracketCode) {
        // One code both opens and closes, so sending it twice restores the earlier state. The
        // bracket affects burns on version 1 alone.
        bracket_ = !bracket_;
        return bracket_ ? "burn bracket open" : "burn bracket close";
    }
    if (code == 37 && address == kBypassAddress) {
        bypass_ = true;
        return "bypass on";
    }
    // With fewer than two data bytes or another address, code 35 drops through and is handled as
    // an ordinary class 3 register write.
    if (code == 35 && address == 0 && data.size() >= 2) {
        // The data arrive raw and stay raw. Cell 0 is not touched, so a later burn of cell 0
        // replaces these live values.
        live_[0] = data[0];
        live_[1] = data[1];
        return "speed and trim bytes";
    }
    if (code == 33 && address == 0 && !data.empty()) {
        live_[15] = data[0];
        return "feature byte";
    }
    // Bits 4 and 5 of the code choose the action and the low four bits the class: 28 is 0x1C, a
    // burn of class 12. With both bits set the command is unknown.
    const bool burn = (code & 0x30) == 0x10;
    const bool write = (code & 0x30) == 0x20;
    // Data beyond the class length are ignored, and shorter data leave the rest of the cell as it
    // was.
    const int n = std::min<int>(Length(cls), static_cast<int>(data.size()));
    if ((!burn && !write) || Length(cls) == 0)
        return Name("unknown command", code);
    if (burn && !Burns())
        return Name("burn outside bracket", address);
    if (cls == 7 || cls == 15) {
        if (data.empty())
            return "register 7 without data";
        // A burn also takes effect live, in addition to the copy kept for the current memory.
        volume_ = data[0];
        if (burn)
            stored_volume_[static_cast<std::size_t>(current_)] = data[0];
        return burn ? "register 7 burn" : "register 7 write";
    }
    if (MemoryClass(cls)) {
        if (!burn)
            return Name("memory write refused", address);
        Cell& cell = MemoryCell(address);
        std::vector<std::uint8_t> bytes(data.begin(), data.begin() + n);
        // A version-1 chip takes byte 32 of a row last.
        if (cls == 12 && config_.version == 1 && n == 64) {
            // Moves the last byte received to index 32 and shifts the bytes from 32 to 62 up by
            // one, so received byte 63 lands in cell byte 32 and received byte 32 in cell byte 33.
            std::rotate(bytes.begin() + 32, bytes.begin() + 63, bytes.end());
        }
        std::copy(bytes.begin(), bytes.end(), cell.begin());
        // Reloads the whole live block from the cell, even after a short burn, so unburned changes
        // to bytes 0, 1 and 15 are lost.
        if (address == 0)
            std::copy_n(cell.begin(), live_.size(), live_.begin());
        return Name(cls == 4 && address == 0 ? "control block burn" : "memory burn", address);
    }
    Cell& cell = RegisterCell(address);
    std::copy_n(data.begin(), n, cell.begin());
    if (burn) {
        // The copy belongs to the memory running now. Bytes beyond those sent are zero in a cell
        // stored for the first time.
        Cell& stored = stored_registers_[static_cast<std::size_t>(current_)][address];
        std::copy_n(data.begin(), n, stored.begin());
    }
    return Name(burn ? "register burn" : "register write", address);
}

bool VirtualKM7044::Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                             std::span<std::uint8_t> reply, int reply_bits) {
    std::lock_guard lk(m_);
    KM7044Exchange rec;
    rec.at = timing::now();
    rec.sent_bits = sent_bits;
    rec.reply_bits = reply_bits;
    // Bit counts round up to whole bytes, and the buffer size caps them: 25 bits make 4 bytes if
    // the buffer holds that many.
    const std::size_t sent_bytes =
        std::min(sent.size(), static_cast<std::size_t>((sent_bits + 7) / 8));
    const std::size_t reply_bytes =
        std::min(reply.size(), static_cast<std::size_t>((reply_bits + 7) / 8));
    // Reply bytes that get no answer data read as zero.
    std::fill(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(reply_bytes), 0);

    // The fixed pattern 1101 fills the low half of the third byte. Without it the exchange counts
    // as identification and returns the signature without data.
    bool command = sent_bytes >= kWordBytes && (sent[2] & 0x0F) == 0x0D;
    if (command) {
        const words::Word w = words::Decode(sent.data(), kAddressBits);
        rec.code = w.code;
        rec.address = w.address;
        rec.data.assign(sent.begin() + kWordBytes,
                        sent.begin() + static_cast<std::ptrdiff_t>(sent_bytes));
    }
    // Runs before Process, so a command lost to a no-reply fault changes no chip state, though it
    // is logged and uses up the fault.
    const Taken fault = TakeFault(rec.code, rec.address);
    if (!fault.answered) {
        rec.answered = false;
        rec.command = "no reply";
        log_.push_back(std::move(rec));
        return false;
    }
    std::vector<std::uint8_t> out;
    rec.command = command ? Process(rec.code, rec.address, rec.data, out, fault.ignore_switch)
                          : "identification";
    std::vector<std::uint8_t> answer(config_.signature.begin(), config_.signature.end());
    if (fault.foreign)
        answer = {0xD2, 0x42, 0x42};
    // The index counts from the first byte after the signature. A reply without that byte passes
    // unchanged, and without a corruption fault the mask is 0, which alters nothing.
    if (fault.corrupt_at < out.size())
        out[fault.corrupt_at] ^= fault.corrupt;
    answer.insert(answer.end(), out.begin(), out.end());
    // A status reply needs 3 + 4 = 7 bytes; a shorter request cuts it off.
    std::copy_n(answer.begin(), std::min(answer.size(), reply_bytes), reply.begin());
    log_.push_back(std::move(rec));
    return true;
}

KM7044Control VirtualKM7044::stored_control() const {
    std::lock_guard lk(m_);
    // The constructor creates cell 0, so at() finds it. A const method cannot use the inserting
    // lookup.
    const Cell& cell = memory_.at(0);
    ControlBlock logical{};
    std::transform(cell.begin(), cell.begin() + 32, logical.begin(), ReverseBits);
    return KM7044Control::FromLogical(logical);
}

ControlBlock VirtualKM7044::live_control() const {
    std::lock_guard lk(m_);
    ControlBlock logical{};
    std::transform(live_.begin(), live_.end(), logical.begin(), ReverseBits);
    return logical;
}

// Sets stored and live bytes together, as after a burn. Bytes 32 to 63 of cell 0 stay as they
// were.
void VirtualKM7044::set_stored_control(const KM7044Control& control) {
    std::lock_guard lk(m_);
    const ControlBlock raw = Raw(control.Logical());
    std::copy(raw.begin(), raw.end(), memory_[0].begin());
    live_ = raw;
}

Cell VirtualKM7044::memory_cell(int address) const {
    std::lock_guard lk(m_);
    auto it = memory_.find(address);
    // Returns zeros for an absent cell without creating it.
    return it == memory_.end() ? Cell{} : it->second;
}

// Setting cell 0 here leaves the live control bytes alone, unlike set_stored_control.
void VirtualKM7044::set_memory_cell(int address, const Cell& cell) {
    std::lock_guard lk(m_);
    memory_[address] = cell;
}

Cell VirtualKM7044::register_cell(int address) const {
    std::lock_guard lk(m_);
    auto it = registers_.find(address);
    return it == registers_.end() ? Cell{} : it->second;
}

// Changes the live value but no stored copy, so a switch to a memory that has this register burned
// overwrites it.
void VirtualKM7044::set_register_cell(int address, const Cell& cell) {
    std::lock_guard lk(m_);
    registers_[address] = cell;
}

std::optional<Cell> VirtualKM7044::stored_register_cell(int memory, int address) const {
    std::lock_guard lk(m_);
    if (memory < 0 || memory > 3)
        return std::nullopt;
    const auto& stored = stored_registers_[static_cast<std::size_t>(memory)];
    auto it = stored.find(address);
    // An empty result means this register was never burned for that memory, which differs from a
    // burned cell of zeros.
    if (it == stored.end())
        return std::nullopt;
    return it->second;
}

bool VirtualKM7044::valid(int memory) const {
    std::lock_guard lk(m_);
    auto it = memory_.find(ValidWordAddress(memory));
    // Tests bit 0 of the byte as stored, without reversing it. An absent word counts as not valid.
    return it != memory_.end() && (it->second[0] & 1) != 0;
}

int VirtualKM7044::current_memory() const {
    std::lock_guard lk(m_);
    return current_;
}

std::uint8_t VirtualKM7044::volume() const {
    std::lock_guard lk(m_);
    return volume_;
}

std::optional<std::uint8_t> VirtualKM7044::stored_volume(int memory) const {
    std::lock_guard lk(m_);
    if (memory < 0 || memory > 3)
        return std::nullopt;
    // Empty until register 7 is burned while that memory is current; the configured volume is live
    // only.
    return stored_volume_[static_cast<std::size_t>(memory)];
}

bool VirtualKM7044::bypass() const {
    std::lock_guard lk(m_);
    return bypass_;
}

bool VirtualKM7044::bracket_open() const {
    std::lock_guard lk(m_);
    return bracket_;
}

int VirtualKM7044::speed_code() const {
    std::lock_guard lk(m_);
    // Live byte 0 is raw, so it is reversed before bits 1 to 3 are taken: raw 0x60 is logical
    // 0x06, speed code 3.
    return (ReverseBits(live_[0]) >> 1) & 7;
}

std::vector<KM7044Exchange> VirtualKM7044::log() const {
    std::lock_guard lk(m_);
    return log_;
}

void VirtualKM7044::ClearLog() {
    std::lock_guard lk(m_);
    log_.clear();
}

} // namespace simcontrollers
