/*
 * Simulates two chips that answer bit-stream exchanges from in-memory state, so host code can run
 * without hardware. For the KM7031, an exchange picks a fault, decodes the command word, lets
 * Process change the state, then builds, checks and logs the reply. Loads go through one SDA page
 * buffer: a first command fills it and a later SDA page read sends it, so the two must come in
 * that order. The KQ91FPGA moves register blocks directly within a single exchange. In both
 * classes one mutex guards the state, and the private KM7031 helpers expect Exchange to hold it
 * already.
 */
#include "virtualcontrollers/virtual_km7031.h"

#include "telvex/protocol/sda.h"
#include "word_fields.h"

#include <algorithm>
#include <bit>

namespace simcontrollers {
namespace {

using words::Field;
using words::SetField;

constexpr std::uint8_t kWordTail = 0x7D;
constexpr std::uint8_t kKindByte = 0x82;
constexpr int kStatus = 0x28;
constexpr int kReadSdaPage = 0x20;
constexpr int kNormal = 0x08;
constexpr int kPage = 0x04;
// The codes from here to kVectorPages are compared after kNormal has been removed: 0x3F on the
// line becomes 0x37, which is kVectorPages. kStatus and kReadSdaPage are compared whole.
constexpr int kControl = 0x12;
constexpr int kConfigRead = 0x32;
constexpr int kConfigWrite = 0x02;
constexpr int kFixedRead = 0x36;   // current memory (address 0), trimmer page (4n + 1)
constexpr int kSelect = 0x35;      // address 4n
constexpr int kTrimmerBurn = 0x04; // address 4n + 2
constexpr int kTrimmerSet = 0x07;  // address 1
constexpr int kVectorPages = 0x37; // address 2: whether the second vector page is in use
constexpr int kVectorPagesAddress = 2;
constexpr int kConfigReadAddress = 129;
constexpr int kConfigWriteAddress = 128;
constexpr int kPages = 512;
constexpr int kFrameBytes = 3 + pelagon::kDataBytes;

// A page never stored reads as zeros. Using find instead of operator[] keeps a mere read from
// adding an entry to the map.
Page PageOf(const std::map<int, Page>& store, int page) {
    const auto it = store.find(page);
    return it == store.end() ? Page{} : it->second;
}

// Stores the raw 32-bit pattern of the float, not a rounded integer. The end position is
// inclusive, hence first + 31.
void SetFloat(Page& p, int first, float v) {
    SetField(p, first, first + 31, std::bit_cast<std::uint32_t>(v));
}

// The clock page of a calibrated part: calibration at 1000 Hz, the clocks of the 32 kHz and
// 24 kHz rates, clock settings 7 and 7, the first rate selected, battery calibration 255.
Page FactoryClockPage() {
    // Both clocks are 64 times their rate: 32000 x 64 = 2048000 and 24000 x 64 = 1536000.
    // Positions not set here stay 0.
    Page p{};
    SetField(p, 0, 15, 1000);
    SetFloat(p, 16, 2048000.0f);
    SetField(p, 57, 72, 2);
    SetFloat(p, 73, 1536000.0f);
    SetField(p, 105, 109, 7);
    SetField(p, 110, 114, 7);
    SetField(p, 116, 123, 255);
    // Four adjacent 8-bit fields, from 125..132 for k = 0 to 149..156 for k = 3.
    for (int k = 0; k < 4; ++k)
        SetField(p, 125 + 8 * k, 132 + 8 * k, 255);
    return p;
}

// The calibration page: microphone 6.558, output 2.607, volume-control range 255.
Page FactoryCalibrationPage() {
    Page p{};
    SetFloat(p, 0, 6.558f);
    SetFloat(p, 32, 2.607f);
    SetField(p, 64, 71, 255);
    return p;
}

} // namespace

// The library number is split around the product and serial fields: 0x1234 puts 0x34 at 18..25 and
// 0x12 at 66..73. IdentityOf must use the same positions.
Page VirtualKM7031::IdentityPage(const KM7031Identity& id) {
    Page p{};
    SetField(p, 0, 7, id.hybrid);
    SetField(p, 8, 17, id.man);
    SetField(p, 18, 25, id.library & 0xFF);
    SetField(p, 26, 33, id.product);
    SetField(p, 34, 65, id.serial);
    SetField(p, 66, 73, id.library >> 8);
    return p;
}

KM7031Identity VirtualKM7031::IdentityOf(const Page& p) {
    KM7031Identity id;
    id.hybrid = static_cast<std::uint8_t>(Field(p, 0, 7));
    id.man = static_cast<std::uint16_t>(Field(p, 8, 17));
    // Rejoins the two halves: 0x34 | (0x12 << 8) gives 0x1234.
    id.library = static_cast<std::uint16_t>(Field(p, 18, 25) | (Field(p, 66, 73) << 8));
    id.product = static_cast<std::uint8_t>(Field(p, 26, 33));
    id.serial = static_cast<std::uint32_t>(Field(p, 34, 65));
    return id;
}

// Trimmer k takes the four positions from 4k, so k = 7 lands at 28..31; the rest of the page stays
// zero.
Page VirtualKM7031::TrimmerPage(const Trimmers& r) {
    Page p{};
    for (int k = 0; k < 8; ++k)
        SetField(p, 4 * k, 4 * k + 3, r[static_cast<std::size_t>(k)]);
    return p;
}

// Reads the first 32 positions only, so whatever a host sends in the rest of a trimmer page is
// dropped when it is burned or set.
Trimmers VirtualKM7031::TrimmersOf(const Page& p) {
    Trimmers r{};
    for (int k = 0; k < 8; ++k)
        r[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(Field(p, 4 * k, 4 * k + 3));
    return r;
}

VirtualKM7031::VirtualKM7031(KM7031Config config) : config_(config), crc_(0x07, 8, 0x80) {
    // Must precede the lookup of live_ below, which uses the number as an index into four
    // memories; 5 becomes 1.
    config_.current_memory &= 3;
    rom_[kKM7031IdentityPage] = IdentityPage(config.identity);
    if (config.factory_calibrated) {
        rom_[kKM7031ClockPage] = FactoryClockPage();
        rom_[kKM7031CalibrationPage] = FactoryCalibrationPage();
    }
    // From here on the page bit, not config_.crc, decides whether CRC is on, so a configuration
    // write can switch it.
    SetField(config_page_, kKM7031CrcEnable, kKM7031CrcEnable, config.crc ? 1 : 0);
    live_ = config_.trimmers[static_cast<std::size_t>(config_.current_memory)];
}

// Returns the first fault in injection order that applies. Each earlier match still waiting uses
// up one skip; faults behind the chosen one are not touched. With skip 1 and count 2, one matching
// exchange passes, the next two are hit and the entry is erased. A negative count never runs out,
// and a count of 0 is passed over.
std::optional<KM7031Fault> VirtualKM7031::TakeFault(int code, int address) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->count == 0 || (it->when && !it->when(code, address)))
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // Copied before the erase below, which invalidates the iterator.
        KM7031Fault f = *it;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

// Runs one decoded command against the state and reports whether it was accepted. The data pointer
// is null when the frame was too short to carry a page, and commands that store data are then
// refused. Branch order matters: exact code and address pairs come before the general page rules,
// or 0x32 at 129 would load register page 64 instead of the configuration page.
VirtualKM7031::Outcome VirtualKM7031::Process(int code, int address, const std::uint8_t* data) {
    Outcome o;
    // This and the SDA page read must come before the variant check: 0x28 has the normal bit set
    // and would fail in boot mode, 0x20 has it clear and would fail while running.
    if (code == kStatus) {
        o.name = "status";
        o.accepted = true;
        return o;
    }
    if (code == kReadSdaPage) {
        o.name = "read SDA page";
        o.accepted = true;
        o.page_read = true;
        return o;
    }
    const bool boot = config_.boot_mode;
    // The variant bit must match the mode: 0x3A is refused in boot mode and 0x32 while running. A
    // refused command changes no chip state here.
    if ((code & kNormal) != (boot ? 0 : kNormal)) {
        o.name = boot ? "normal command in boot mode" : "boot-mode command while running";
        return o;
    }
    const int base = code & ~kNormal;
    // The lowest address bit does not affect the page: 120 and 121 both name page 60.
    const int page = (address >> 1) % kPages;
    const std::size_t memory = static_cast<std::size_t>((address >> 2) & 3);
    if (base == kControl) {
        o.name = "control " + std::to_string(address);
        // Set before the switch, so a control address with no case below is accepted too and
        // changes nothing.
        o.accepted = true;
        switch (address) {
        case 66:
            config_open_ = true;
            break;
        case 67:
            config_open_ = false;
            break;
        case 32:
            trimmer_access_ = true;
            break;
        case 33:
            trimmer_access_ = false;
            break;
        case 43:
            muted_ = true;
            break;
        case 42:
            muted_ = false;
            break;
        default:
            break;
        }
    } else if (base == kConfigRead && address == kConfigReadAddress) {
        o.name = "configuration read";
        // When refused, sda_page_ keeps what an earlier load put there, and the next SDA page read
        // returns that.
        if (!boot || config_open_) {
            sda_page_ = config_page_;
            o.accepted = true;
        }
    } else if (base == kConfigWrite && address == kConfigWriteAddress) {
        o.name = "configuration write";
        if (data != nullptr && (!boot || config_open_)) {
            std::copy_n(data, pelagon::kDataBytes, config_page_.begin());
            o.accepted = true;
        }
    } else if (base == kFixedRead && address == 0) {
        o.name = "current memory read";
        sda_page_.fill(0);
        sda_page_[0] = static_cast<std::uint8_t>(config_.current_memory);
        o.accepted = true;
    } else if (base == kFixedRead && (address & 3) == 1) {
        // Addresses 1, 5, 9 and 13 give memories 0 to 3. Address 17 gives 4, which is refused and
        // leaves the SDA page as it was.
        const int n = address >> 2;
        o.name = "trimmer page read " + std::to_string(n);
        if (n < 4) {
            // The running memory shows its live trimmers, including values set but not burned; the
            // other memories show their burned ones.
            sda_page_ = TrimmerPage(n == config_.current_memory
                                        ? live_
                                        : config_.trimmers[static_cast<std::size_t>(n)]);
            o.accepted = true;
        }
    } else if (base == kSelect && (address & 3) == 0 && address < 16) {
        o.name = "memory select " + std::to_string(memory);
        config_.current_memory = static_cast<int>(memory);
        // Reloads the burned trimmers, so unburned values are lost even when the memory selected
        // is the one already running.
        live_ = config_.trimmers[memory];
        o.accepted = true;
    } else if (base == kTrimmerBurn && (address & 3) == 2) {
        const int n = address >> 2;
        o.name = "trimmer page burn " + std::to_string(n);
        if (data != nullptr && n < 4) {
            Page p{};
            std::copy_n(data, pelagon::kDataBytes, p.begin());
            config_.trimmers[static_cast<std::size_t>(n)] = TrimmersOf(p);
            // Without this the running memory would keep its old trimmers until the next select.
            if (n == config_.current_memory)
                live_ = config_.trimmers[static_cast<std::size_t>(n)];
            o.accepted = true;
        }
    } else if (base == kTrimmerSet && address == 1) {
        o.name = "trimmer page write";
        if (data != nullptr) {
            Page p{};
            std::copy_n(data, pelagon::kDataBytes, p.begin());
            // Only the live copy changes; the burned set of the memory stays, ready to be restored
            // by a select.
            live_ = TrimmersOf(p);
            o.accepted = true;
        }
    } else if (base == kVectorPages && address == kVectorPagesAddress) {
        o.name = "vector pages read";
        sda_page_.fill(0);
        sda_page_[0] = config_.second_vector_page ? 1 : 0;
        o.accepted = true;
    } else if (base & kPage) {
        o.name = "unknown page command";
    } else if ((base & 0x30) == 0x30) {
        // Only low bits 10 mean the registers; 00, 01 and 11 load the non-volatile copy.
        const bool regs = (base & 3) == 2;
        o.name = std::string(regs ? "register" : "page") + " load " + std::to_string(page);
        sda_page_ = PageOf(regs ? registers_ : rom_, page);
        o.accepted = true;
    } else if ((base & 0x30) == 0 && (base & 3) != 0) {
        o.name = std::string((base & 3) == 3 ? "page and register"
                             : (base & 1)    ? "page"
                                             : "register") +
                 " write " + std::to_string(page);
        if (data != nullptr) {
            Page p{};
            std::copy_n(data, pelagon::kDataBytes, p.begin());
            // Two independent tests, so low bits 11 store the page in both copies. Writing page 60
            // this way changes what identity() returns.
            if (base & 1)
                rom_[page] = p;
            if (base & 2)
                registers_[page] = p;
            o.accepted = true;
        }
    } else {
        o.name = "unknown command";
    }
    return o;
}

bool VirtualKM7031::Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                             std::span<std::uint8_t> reply, int reply_bits) {
    std::lock_guard lk(m_);
    // Limits the bit counts to what the spans hold, so the copies below stay within them; a
    // negative count becomes 0.
    sent_bits = std::clamp(sent_bits, 0, static_cast<int>(sent.size()) * 8);
    reply_bits = std::clamp(reply_bits, 0, static_cast<int>(reply.size()) * 8);
    KM7031Exchange rec;
    rec.index = exchanges_++;
    rec.at = timing::now();
    // A partial last byte is kept whole: 20 bits are logged as 3 bytes.
    rec.sent.assign(sent.begin(), sent.begin() + (sent_bits + 7) / 8);
    rec.sent_bits = sent_bits;
    rec.reply_bits = reply_bits;

    // Without a word, code stays -1 and address 0. A fault condition sees those values, and
    // Process is not called.
    const bool have_word = sent_bits >= 24 && sent[2] == kWordTail;
    int code = -1;
    int address = 0;
    if (have_word) {
        const words::Word w = words::Decode(sent.data(), 10);
        code = w.code;
        address = w.address;
        rec.code = code;
        rec.address = address;
    }
    const std::optional<KM7031Fault> fault = TakeFault(code, address);
    if (fault)
        rec.fault = fault->kind;
    // Returns before Process, so a write in this exchange has no effect and previous_valid_ still
    // describes the exchange before it. The log entry keeps an empty reply.
    if (fault && fault->kind == KM7031FaultKind::NoReply) {
        rec.command = "(no reply)";
        log_.push_back(std::move(rec));
        return false;
    }

    // Read before Process: the reply to a configuration write that switches CRC still follows the
    // old setting, and the new one starts with the next exchange.
    const bool crc = Field(config_page_, kKM7031CrcEnable, kKM7031CrcEnable) != 0;
    pelagon::SdaFlags flags;
    flags.mode_error = config_.boot_mode;
    // Describes the exchange before this one, so previous_valid_ may be replaced only after the
    // flags are filled in.
    flags.command_valid = previous_valid_;
    flags.crc_follows = crc;
    flags.flag4 = config_.flag4;
    flags.status = config_.status;

    const bool have_data = sent_bits >= 8 * kFrameBytes;
    const Outcome o = have_word ? Process(code, address, have_data ? sent.data() + 3 : nullptr)
                                : Outcome{false, false, "no command"};
    previous_valid_ = o.accepted;

    std::array<std::uint8_t, 80> out{};
    out[0] = pelagon::kSignature0;
    // Process has already run, so a command answered with a wrong signature has still taken
    // effect.
    out[1] =
        fault && fault->kind == KM7031FaultKind::WrongSignature ? pelagon::kSignature1 : kKindByte;
    out[2] = flags.ToByte();
    // A page write makes the sent side long and a page read the reply side, so the longer of the
    // two decides how many bytes the check covers and where the trailer goes.
    const bool long_frame = std::max(sent_bits, reply_bits) >= 8 * kFrameBytes;
    const int n = long_frame ? kFrameBytes : 3;
    std::array<std::uint8_t, 80> heard{};
    std::copy(sent.begin(), sent.begin() + std::min<int>((sent_bits + 7) / 8, 80), heard.begin());
    if (o.page_read) {
        std::copy(sda_page_.begin(), sda_page_.end(), out.begin() + 3);
        // During a page read the check is computed over the page bytes, not over what the host
        // sent in those positions.
        std::copy(sda_page_.begin(), sda_page_.end(), heard.begin() + 3);
    }
    if (crc) {
        std::uint8_t check = pelagon::ExchangeCrc(crc_, heard, out, n);
        // With CRC off this point is not reached, yet TakeFault has already counted the fault as
        // used.
        if (fault && fault->kind == KM7031FaultKind::BadCrc)
            check ^= 0x01;
        // The check byte starts at position 2 of the trailing bits, so it straddles a byte
        // boundary and needs two bytes.
        const auto trailer = pelagon::TrailerFromCheckByte(check);
        out[static_cast<std::size_t>(n)] = trailer[0];
        out[static_cast<std::size_t>(n) + 1] = trailer[1];
    }
    const int reply_bytes = std::min((reply_bits + 7) / 8, static_cast<int>(out.size()));
    for (int k = 0; k < reply_bytes; ++k)
        reply[static_cast<std::size_t>(k)] = out[static_cast<std::size_t>(k)];
    // Clears the bits past the requested length: for 20 bits the third byte is masked with 0xF0.
    if (reply_bits % 8 != 0)
        reply[static_cast<std::size_t>(reply_bytes) - 1] &=
            static_cast<std::uint8_t>(0xFF << (8 - reply_bits % 8));

    rec.reply.assign(reply.begin(), reply.begin() + reply_bytes);
    rec.command = o.name;
    rec.accepted = o.accepted;
    log_.push_back(std::move(rec));
    return true;
}

std::optional<double> VirtualKM7031::MeasureClock() {
    std::lock_guard lk(m_);
    // The next reply therefore has its previous-command flag clear.
    previous_valid_ = false; // the measuring pattern is no command
    return config_.clock_hz;
}

// Decoded from the stored page, so it follows page writes; config_.identity keeps the values given
// at construction.
KM7031Identity VirtualKM7031::identity() const {
    std::lock_guard lk(m_);
    return IdentityOf(PageOf(rom_, kKM7031IdentityPage));
}
Page VirtualKM7031::rom(int page) const {
    std::lock_guard lk(m_);
    return PageOf(rom_, page);
}
Page VirtualKM7031::registers(int page) const {
    std::lock_guard lk(m_);
    return PageOf(registers_, page);
}
// A copy already loaded into sda_page_ is not refreshed; the host sees the new data after its next
// load.
void VirtualKM7031::set_rom(int page, const Page& data) {
    std::lock_guard lk(m_);
    rom_[page] = data;
}
void VirtualKM7031::set_registers(int page, const Page& data) {
    std::lock_guard lk(m_);
    registers_[page] = data;
}
Page VirtualKM7031::config_page() const {
    std::lock_guard lk(m_);
    return config_page_;
}
bool VirtualKM7031::crc_enabled() const {
    std::lock_guard lk(m_);
    return Field(config_page_, kKM7031CrcEnable, kKM7031CrcEnable) != 0;
}
bool VirtualKM7031::boot_mode() const {
    std::lock_guard lk(m_);
    return config_.boot_mode;
}
bool VirtualKM7031::config_open() const {
    std::lock_guard lk(m_);
    return config_open_;
}
bool VirtualKM7031::trimmer_access() const {
    std::lock_guard lk(m_);
    return trimmer_access_;
}
bool VirtualKM7031::muted() const {
    std::lock_guard lk(m_);
    return muted_;
}
int VirtualKM7031::current_memory() const {
    std::lock_guard lk(m_);
    return config_.current_memory;
}
// Same effect as the select command: the number wraps to 0..3 and unburned live trimmers are
// replaced.
void VirtualKM7031::set_current_memory(int memory) {
    std::lock_guard lk(m_);
    config_.current_memory = memory & 3;
    live_ = config_.trimmers[static_cast<std::size_t>(config_.current_memory)];
}
Trimmers VirtualKM7031::trimmers(int memory) const {
    std::lock_guard lk(m_);
    return config_.trimmers[static_cast<std::size_t>(memory & 3)];
}
Trimmers VirtualKM7031::live_trimmers() const {
    std::lock_guard lk(m_);
    return live_;
}
// Changes the burned set, and the live one too when this memory is running, as a burn from the
// host does.
void VirtualKM7031::set_trimmers(int memory, const Trimmers& r) {
    std::lock_guard lk(m_);
    config_.trimmers[static_cast<std::size_t>(memory & 3)] = r;
    if ((memory & 3) == config_.current_memory)
        live_ = r;
}
void VirtualKM7031::set_status(int status, bool flag4) {
    std::lock_guard lk(m_);
    config_.status = status & 0x0F;
    config_.flag4 = flag4;
}
void VirtualKM7031::InjectFault(KM7031Fault fault) {
    std::lock_guard lk(m_);
    faults_.push_back(std::move(fault));
}
void VirtualKM7031::ClearFaults() {
    std::lock_guard lk(m_);
    faults_.clear();
}
std::vector<KM7031Exchange> VirtualKM7031::log() const {
    std::lock_guard lk(m_);
    return log_;
}
// The exchange counter is not reset, so indexes continue from before the clear.
void VirtualKM7031::ClearLog() {
    std::lock_guard lk(m_);
    log_.clear();
}

// ---------------------------------------------------------------- KQ91FPGA

namespace {

// Rounds up to whole bytes: 126 bits need 16 and 20 bits need 3. The index is not checked; k must
// be 0..10.
int BlockBytes(int k) {
    return (kKQ91FPGABlockBits[static_cast<std::size_t>(k)] + 7) / 8;
}

// Position 0 is the top bit of byte 0; position 10 is bit 5 of byte 1. SetBit uses the same order
// and leaves the neighbouring bits alone.
bool Bit(const std::uint8_t* bytes, int p) {
    return (bytes[p / 8] >> (7 - p % 8)) & 1;
}

void SetBit(std::uint8_t* bytes, int p, bool on) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (p % 8));
    bytes[p / 8] = static_cast<std::uint8_t>(on ? bytes[p / 8] | mask : bytes[p / 8] & ~mask);
}

} // namespace

// Sizes each block once; later writes change bits in place and rely on that size.
VirtualKQ91FPGA::VirtualKQ91FPGA(double clock_hz) : clock_hz_(clock_hz) {
    for (int k = 0; k < 11; ++k)
        blocks_[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(BlockBytes(k)), 0);
}

bool VirtualKQ91FPGA::Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                               std::span<std::uint8_t> reply, int reply_bits) {
    std::lock_guard lk(m_);
    sent_bits = std::clamp(sent_bits, 0, static_cast<int>(sent.size()) * 8);
    reply_bits = std::clamp(reply_bits, 0, static_cast<int>(reply.size()) * 8);
    KQ91FPGAExchange rec;
    rec.index = exchanges_++;
    rec.at = timing::now();
    rec.sent.assign(sent.begin(), sent.begin() + (sent_bits + 7) / 8);
    rec.sent_bits = sent_bits;
    rec.reply_bits = reply_bits;

    std::optional<KQ91FPGAFault> fault;
    // Same skip and count rules as TakeFault but with no condition, so every exchange counts, even
    // one that names no block.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->count == 0)
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        fault = *it;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        break;
    }
    if (fault)
        rec.fault = fault->kind;
    if (fault && fault->kind == KQ91FPGAFaultKind::NoReply) {
        log_.push_back(std::move(rec));
        return false;
    }

    const int reply_bytes = (reply_bits + 7) / 8;
    // Zeros are the answer to writes and unknown commands, and they fill a read that runs past the
    // end of the block.
    std::fill(reply.begin(), reply.begin() + reply_bytes, 0);
    // Eleven blocks with two commands each span 0x80 to 0x95. 0x83 gives k = 1 with the low bit
    // set, a read; 0x94 gives k = 10, a write.
    if (sent_bits >= 8 && sent[0] >= 0x80 && sent[0] <= 0x95) {
        const int k = (sent[0] - 0x80) / 2;
        const int bits = kKQ91FPGABlockBits[static_cast<std::size_t>(k)];
        auto& block = blocks_[static_cast<std::size_t>(k)];
        rec.block = k;
        if (sent[0] & 1) {
            for (int p = 0; p < std::min(bits, reply_bits); ++p)
                SetBit(reply.data(), p, Bit(block.data(), p));
        } else {
            rec.write = true;
            // A short write changes only the leading bits: 24 sent bits leave 16 for block 10,
            // whose bits 16..19 keep their values. Bits beyond the block are ignored.
            const int data_bits = std::min(sent_bits - 8, bits);
            for (int p = 0; p < data_bits; ++p)
                SetBit(block.data(), p, Bit(sent.data() + 1, p));
        }
    }
    // Only the reply is altered; the stored block stays correct, and a write in this exchange has
    // been taken.
    if (fault && fault->kind == KQ91FPGAFaultKind::CorruptData && reply_bytes > 0)
        reply[0] ^= 0x80;
    log_.push_back(std::move(rec));
    return true;
}

std::optional<double> VirtualKQ91FPGA::MeasureClock() {
    std::lock_guard lk(m_);
    return clock_hz_;
}

std::vector<std::uint8_t> VirtualKQ91FPGA::block(int k) const {
    std::lock_guard lk(m_);
    // A number outside 0..10, negative ones included, throws std::out_of_range.
    return blocks_.at(static_cast<std::size_t>(k));
}

void VirtualKQ91FPGA::set_block(int k, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lk(m_);
    // The checked access comes first and so also guards the unchecked length lookup below.
    auto& block = blocks_.at(static_cast<std::size_t>(k));
    // Unlike a short write from the host, missing bits become 0 instead of keeping their old
    // values. Surplus input is dropped.
    std::fill(block.begin(), block.end(), 0);
    const int bits = kKQ91FPGABlockBits[static_cast<std::size_t>(k)];
    const int given = std::min(bits, static_cast<int>(bytes.size()) * 8);
    for (int p = 0; p < given; ++p)
        SetBit(block.data(), p, Bit(bytes.data(), p));
}

void VirtualKQ91FPGA::InjectFault(KQ91FPGAFault fault) {
    std::lock_guard lk(m_);
    faults_.push_back(fault);
}

std::vector<KQ91FPGAExchange> VirtualKQ91FPGA::log() const {
    std::lock_guard lk(m_);
    return log_;
}

void VirtualKQ91FPGA::ClearLog() {
    std::lock_guard lk(m_);
    log_.clear();
}

} // namespace simcontrollers
