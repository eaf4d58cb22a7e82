/*
 * Simulates a chip that answers each exchange with a signature, a kind byte and a flag byte,
 * followed when called for by a page and a CRC trailer. Exchange logs the call, applies a pending
 * fault, samples the flags, lets Process carry out the command and then builds the reply. Reads
 * take two steps: one command fills the SDA page and a later "read SDA page" sends it. Acceptance
 * likewise shows only in the next reply. One mutex guards all this state, and the private helpers
 * rely on their caller holding it.
 */
#include "pelagon/virtual_chip.h"

#include "bits/bitvector.h"

#include <algorithm>
#include <cstdio>

namespace simpelagon {

using namespace pelagon;

namespace {

// This bit of the configuration page is the CRC switch itself, so a host that rewrites the page
// also switches the CRC.
constexpr int kCrcEnableBit = 33;
// Equals the size of the 72-byte work buffers in Exchange. Raising it without enlarging them would
// let the copies there run past the end.
constexpr int kMaxLineBits = 72 * 8;

// Two digits and the terminating null fit in the four-byte buffer.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// Position 0 is the top bit of byte 0, so position 33 is mask 0x40 of byte 4.
bool ConfigBit(const Page& page, int position) {
    return (page[position / 8] >> (7 - position % 8)) & 1;
}

void SetConfigBit(Page& page, int position, bool on) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (position % 8));
    page[position / 8] =
        static_cast<std::uint8_t>(on ? page[position / 8] | mask : page[position / 8] & ~mask);
}

} // namespace

// EEPROM and memory have their full size from the start, because later accesses mask the index
// instead of checking it. Memory indices are masked with 0xFFFF, so each bank needs at least 65536
// words.
VirtualChip::VirtualChip(ChipConfig config)
    : config_(config), eeprom_(kEepromPages), crc_(0x07, 8, 0x80) {
    memory_[0].assign(kMemoryWords, 0);
    memory_[1].assign(kMemoryWords, 0);
    // From here on the page decides about the CRC, and `config_.crc` is not consulted again.
    SetConfigBit(config_page_, kCrcEnableBit, config.crc);
}

// One differing byte in one page is enough to make the program count as absent.
bool VirtualChip::DownloaderInEeprom() const {
    for (const ImageRecord& r : DownloaderProgram())
        if (eeprom_[r.page] != r.data)
            return false;
    return true;
}

// Picks the fault for this exchange, in the order of injection. A matching fault that still has
// skips uses one up and lets the search go on, while faults behind the one returned are not
// touched. With skip 1 and count 2, the first matching exchange passes and the next two are hit.
std::optional<Fault> VirtualChip::TakeFault(const SdaCommand& cmd) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // A fault whose condition does not fit this command keeps its skips.
        if (it->count == 0 || (it->when && !it->when(cmd)))
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // Copied first, because the erase below would invalidate the entry.
        Fault f = *it;
        // A negative count is never lowered, so such a fault stays until ClearFaults.
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

// Carries out one command and reports its name, whether it was accepted and whether the reply
// carries the SDA page. The outcome starts as a refusal, so a branch that only sets the name
// refuses the command.
VirtualChip::Outcome VirtualChip::Process(const SdaCommand& cmd, const std::uint8_t* data,
                                          bool have_data) {
    const CommandFields f = ReadCommandFields(cmd);
    const std::uint8_t op = f.opcode;
    const bool boot = config_.mode == ChipMode::Boot;
    const bool running = !boot;
    Outcome o;
    // Malformed words stop here and do not reach the command handler.
    if (!f.well_formed) {
        o.name = "no command";
        return o;
    }
    // For opcodes that have no boot-mode variant. The mask drops the bits that carry arguments.
    auto normal = [&](std::uint8_t opcode, std::uint8_t mask) { return (op & mask) == opcode; };
    auto variant = [&](std::uint8_t opcode, std::uint8_t mask) {
        // The variant that fits the chip's mode.
        return boot ? (op & mask) == static_cast<std::uint8_t>(opcode - kModeOffset)
                    : (op & mask) == opcode;
    };
    // Recognises the opcode that belongs to the opposite mode, so that the log can name the mix-up
    // instead of calling the command unknown.
    auto other_variant = [&](std::uint8_t opcode, std::uint8_t mask) {
        return boot ? (op & mask) == opcode
                    : (op & mask) == static_cast<std::uint8_t>(opcode - kModeOffset);
    };
    const int page = f.page & kPageFieldMask;
    if (command_handler_) {
        // The handler is called with m_ held. It reaches the pages through this context and should
        // not call the chip's own locking methods.
        CommandContext context{cmd, have_data ? data : nullptr, config_.mode, sda_page_,
                               config_page_};
        if (std::optional<CommandOutcome> handled = command_handler_(context)) {
            // `page_read` stays false, so a handler's page is not sent in this reply. The host
            // fetches it with "read SDA page".
            o.accepted = handled->accepted;
            o.name = std::move(handled->name);
            return o;
        }
    }

    // This and "read SDA page" are compared as whole opcodes without a mode variant, so they work
    // in each mode.
    if (op == kOpStatus) {
        o.name = "status";
        o.accepted = true;
    } else if (op == kOpReadSdaPage) {
        o.name = "read SDA page";
        o.accepted = true;
        o.page_read = true;
    } else if (variant(kOpEepromRead, 0xFE)) {
        o.name = "EEPROM read " + std::to_string(page);
        // The page is only staged here. The reply to this command still holds just the header.
        sda_page_ = eeprom_[page];
        o.accepted = true;
    } else if (variant(kOpEepromWrite, 0xFE)) {
        o.name = "EEPROM write " + std::to_string(page);
        // Without a complete data field the write is refused and the page keeps its content.
        if (have_data) {
            std::copy(data, data + kDataBytes, eeprom_[page].begin());
            o.accepted = true;
        }
    } else if (variant(kOpConfigPageWrite, 0xFC) && f.control == kConfigPageControl) {
        o.name = "configuration page write";
        // A changed CRC bit takes effect with the next exchange, since Exchange has already read
        // the bit for this one.
        if (have_data && config_open_) {
            std::copy(data, data + kDataBytes, config_page_.begin());
            o.accepted = true;
        }
    } else if (variant(kOpControlWrite, 0xFC)) {
        o.name = "control write " + std::to_string(f.control);
        // Control numbers without an action below are accepted too.
        o.accepted = true;
        if (f.control == kControlConfigOpen) {
            config_open_ = true;
        } else if (f.control == kControlConfigClose) {
            config_open_ = false;
        } else if (f.control == kControlStart) {
            // The downloader goes before the firmware. If neither can start, the chip ends in boot
            // mode although the command itself was accepted.
            if (DownloaderInEeprom())
                config_.mode = ChipMode::Downloader;
            else
                config_.mode = config_.firmware_starts ? ChipMode::Firmware : ChipMode::Boot;
        }
    } else if (variant(kOpControlRead, 0xFC)) {
        o.name = "control read " + std::to_string(f.control);
        // Other control numbers, and this one while the page is closed, are refused and leave the
        // SDA page as it was.
        if (f.control == kControlConfigRead && config_open_) {
            sda_page_ = config_page_;
            o.accepted = true;
        }
    } else if (other_variant(kOpEepromRead, 0xFE) || other_variant(kOpEepromWrite, 0xFE) ||
               other_variant(kOpControlWrite, 0xFC) || other_variant(kOpControlRead, 0xFC) ||
               other_variant(kOpConfigPageWrite, 0xFC)) {
        o.name = boot ? "normal command in boot mode" : "boot-mode command while running";
    } else if (running && normal(kOpMasterLock, 0xFF)) {
        o.name = "master lock";
        // `have_data` is tested first because the comparison reads the data field.
        if (have_data && config_.lock_enabled &&
            std::equal(config_.master_key.begin(), config_.master_key.end(), data)) {
            unlocked_ = true;
            o.accepted = true;
        }
    } else if (config_.mode == ChipMode::Downloader && normal(kOpClearPages, 0xF0)) {
        o.name = "clear EEPROM pages " + std::to_string(f.clear_first) + "+" +
                 std::to_string(f.clear_count);
        // Page numbers wrap through the mask. First page 5 with count 31 clears pages 5 to 35, and
        // a count of 0 is accepted without clearing anything.
        for (int i = 0; i < f.clear_count; ++i)
            eeprom_[(f.clear_first + i) & kPageFieldMask].fill(0);
        o.accepted = true;
    } else if (config_.mode == ChipMode::Firmware && normal(kOpShortUser, 0x78)) {
        UserCommand u;
        u.number = f.user_number;
        u.argument = f.user_argument;
        o.name = "short user command " + std::to_string(u.number);
        // Recorded before the handler decides, so refused user commands are in the list as well.
        // Without a handler the command is accepted.
        user_commands_.push_back(u);
        o.accepted = user_handler_ ? user_handler_(u, sda_page_) : true;
    } else if (config_.mode == ChipMode::Firmware && normal(kOpLongUser, 0xF8)) {
        // Memory words are the user commands whose number has this pattern.
        if ((f.user_number & 0x3F7) == 1 && f.memory_count >= 1) {
            // The mask 0x3F7 ignores the bit of value 8, so numbers 1 and 9 both lead here. With a
            // word count of 0 the command is an ordinary user command instead.
            const int count = f.memory_count;
            const int sel = f.memory_selector;
            o.name = std::string(f.memory_write ? "memory write " : "memory read ") +
                     std::to_string(count);
            // Twelve words of 20 bits fill bytes 0 to 29, and bytes 30 and 31 hold the address. A
            // larger count would run into the address, so it is refused.
            if (have_data && count <= kMemoryChunkWords) {
                // High byte first: 01 40 is address 0x0140. A read needs the data field too,
                // because its address comes from there.
                const int address = (data[30] << 8) | data[31];
                bits::BitVector v;
                if (f.memory_write) {
                    // Two words share five bytes: 12 34 56 78 9A gives 0x12345 and 0x6789A.
                    // Addresses past 0xFFFF continue at 0.
                    bits::UnpackBits(v, data, 30);
                    for (int k = 0; k < count; ++k)
                        memory_[sel][(address + k) & 0xFFFF] = static_cast<std::int32_t>(
                            bits::ReadField(bits::BitField(v, 20 * k, 20 * k + 19)));
                } else {
                    for (int k = 0; k < count; ++k)
                        bits::WriteField(
                            bits::BitField(v, 20 * k, 20 * k + 19),
                            static_cast<std::uint32_t>(memory_[sel][(address + k) & 0xFFFF]) &
                                0xFFFFF);
                    // Only 30 bytes are packed, so clearing the page first keeps old content out
                    // of the last two.
                    sda_page_.fill(0);
                    bits::PackBits(v, sda_page_.data(), 30);
                }
                o.accepted = true;
            }
        } else {
            UserCommand u;
            u.is_long = true;
            u.number = f.user_number;
            o.name = "long user command " + std::to_string(u.number);
            // A long command without its data field is refused, and neither the list nor the
            // handler sees it.
            if (have_data) {
                std::copy(data, data + kDataBytes, u.data.begin());
                user_commands_.push_back(u);
                o.accepted = user_handler_ ? user_handler_(u, sda_page_) : true;
            }
        }
    } else {
        o.name = "unknown command";
    }
    return o;
}

// Runs one full-duplex exchange. It returns false only for an injected lost reply and then leaves
// the reply buffer untouched.
bool VirtualChip::Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                           std::span<std::uint8_t> reply, int reply_bits) {
    std::unique_lock lk(m_);
    // Bit counts are cut to what the buffers hold and negative ones become 0. For a 37-byte
    // buffer, 600 bits become 296.
    sent_bits = std::clamp(sent_bits, 0, static_cast<int>(sent.size()) * 8);
    reply_bits = std::clamp(reply_bits, 0, static_cast<int>(reply.size()) * 8);
    sent_bits = std::min(sent_bits, kMaxLineBits);
    reply_bits = std::min(reply_bits, kMaxLineBits);
    ExchangeRecord rec;
    rec.index = exchanges_++;
    rec.at = timing::now();
    // Rounded up to whole bytes, so 20 bits are logged as three bytes.
    rec.sent.assign(sent.begin(), sent.begin() + (sent_bits + 7) / 8);
    rec.sent_bits = sent_bits;
    rec.reply_bits = reply_bits;
    // Both directions share the clock, so 24 bits out and 280 in count as 280.
    line_bits_ += static_cast<std::uint64_t>(std::max(sent_bits, reply_bits));

    SdaCommand cmd;
    // With fewer bits than a command word, `cmd` keeps its initial value, and that is what a
    // fault's condition is given.
    const bool have_command = sent_bits >= kCommandBits;
    if (have_command)
        std::copy(sent.begin(), sent.begin() + kCommandBytes, cmd.bytes.begin());
    const std::optional<Fault> fault = TakeFault(cmd);
    if (fault)
        rec.fault = fault->kind;
    // Returns before Process, so the command has no effect, and the next reply still reports on
    // the command before it.
    if (fault && fault->kind == FaultKind::NoReply) {
        rec.command = "(no reply)";
        log_.push_back(std::move(rec));
        return false;
    }
    if (fault && fault->kind == FaultKind::SlowReply) {
        // Other callers can use the chip during the delay. Their exchanges may be logged first, so
        // the log order can differ from the index order. The state is read after locking again and
        // includes their changes.
        lk.unlock();
        timing::sleep_for(fault->delay);
        lk.lock();
    }

    // The flag byte reports what was before this command.
    const bool crc = ConfigBit(config_page_, kCrcEnableBit);
    // Filled before Process runs. A start command that changes the mode therefore shows its effect
    // in the next reply.
    SdaFlags flags;
    flags.mode_error = config_.mode == ChipMode::Boot;
    flags.command_valid = previous_valid_;
    flags.crc_follows = crc;
    flags.flag4 = config_.flag4;
    flags.status = config_.status;

    // The data field counts only when command and data were sent in full.
    const bool have_data = sent_bits >= kPageReplyBits;
    const Outcome o = have_command ? Process(cmd, sent.data() + kCommandBytes, have_data)
                                   : Outcome{false, false, "no command"};
    previous_valid_ = o.accepted;

    // Room for the longest exchange a box carries (552 bits).
    std::array<std::uint8_t, 72> out{};
    out[0] = kSignature0;
    out[1] = config_.kind_byte;
    out[2] = flags.ToByte();
    // The check byte follows the bytes the host clocks, whatever the chip made of them: a
    // refused command with a data field still answers in a frame of 35 bytes.
    const bool long_frame = std::max(sent_bits, reply_bits) >= kPageReplyBits;
    // With 24 bits sent and 40 read, n is 3 and the trailer lies in bytes 3 and 4. With 296 bits,
    // n is 35 and it lies in bytes 35 and 36.
    const int n = long_frame ? kCommandBytes + kDataBytes : kCommandBytes;
    // A copy of what was sent, because a page read has to place the page in its data field for the
    // CRC. The host must do the same to get a matching check byte.
    std::array<std::uint8_t, 72> heard{};
    std::copy(sent.begin(), sent.begin() + (sent_bits + 7) / 8, heard.begin());
    if (o.page_read) {
        std::copy(sda_page_.begin(), sda_page_.end(), out.begin() + kCommandBytes);
        std::copy(sda_page_.begin(), sda_page_.end(), heard.begin() + kCommandBytes);
    }
    if (crc) {
        std::uint8_t check = ExchangeCrc(crc_, heard, out, n);
        // Flipping one bit after the calculation spoils the check and leaves header and data
        // right.
        if (fault && fault->kind == FaultKind::BadCrc)
            check ^= 0x01;
        // The check byte sits two bits further down in the trailer: 0x3C becomes 0F 00 and 0xEE
        // becomes 3B 80.
        const auto trailer = TrailerFromCheckByte(check);
        out[n] = trailer[0];
        out[n + 1] = trailer[1];
    }
    // Only the bytes the host clocks are copied, so a trailer beyond them is dropped.
    const int reply_bytes = (reply_bits + 7) / 8;
    for (int k = 0; k < reply_bytes; ++k)
        reply[k] = out[k];
    // Clears the unclocked low bits of the last byte: for 20 bits the mask is 0xF0.
    if (reply_bits % 8 != 0)
        reply[reply_bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - reply_bits % 8));

    rec.reply.assign(reply.begin(), reply.begin() + reply_bytes);
    rec.command = o.name;
    rec.accepted = o.accepted;
    log_.push_back(std::move(rec));
    return true;
}

// Measuring has a side effect: the next reply reports the preceding command as not valid.
std::optional<double> VirtualChip::MeasureClock() {
    std::lock_guard lk(m_);
    // The measuring pattern is no command to the chip.
    previous_valid_ = false;
    return config_.clock_hz;
}

ChipMode VirtualChip::mode() const {
    std::lock_guard lk(m_);
    return config_.mode;
}
// Sets the mode directly, without looking for the downloader in EEPROM.
void VirtualChip::set_mode(ChipMode mode) {
    std::lock_guard lk(m_);
    config_.mode = mode;
}
bool VirtualChip::crc_enabled() const {
    std::lock_guard lk(m_);
    return ConfigBit(config_page_, kCrcEnableBit);
}
void VirtualChip::set_crc_enabled(bool on) {
    std::lock_guard lk(m_);
    SetConfigBit(config_page_, kCrcEnableBit, on);
}
Page VirtualChip::config_page() const {
    std::lock_guard lk(m_);
    return config_page_;
}
Page VirtualChip::eeprom(int page) const {
    std::lock_guard lk(m_);
    return eeprom_[page & kPageFieldMask];
}
void VirtualChip::set_eeprom(int page, const Page& data) {
    std::lock_guard lk(m_);
    eeprom_[page & kPageFieldMask] = data;
}
std::int32_t VirtualChip::memory(int selector, int address) const {
    std::lock_guard lk(m_);
    return memory_[selector & 1][address & 0xFFFF];
}
// Keeps the low 20 bits, so -1 is stored as 0xFFFFF and reads back as 1048575.
void VirtualChip::set_memory(int selector, int address, std::int32_t word) {
    std::lock_guard lk(m_);
    memory_[selector & 1][address & 0xFFFF] = word & 0xFFFFF;
}
// Unpacks the page, replaces two fields and packs it again, so the other bits survive. Only the
// low eight bits of the identity are kept: 300 is stored as 44.
void VirtualChip::set_identity(int identity) {
    std::lock_guard lk(m_);
    bits::BitVector v;
    bits::UnpackBits(v, eeprom_[kIdentityPage].data(), kDataBytes);
    bits::WriteField(bits::BitField(v, 241, 248), 0xAD);
    bits::WriteField(bits::BitField(v, 186, 193), static_cast<std::uint64_t>(identity) & 0xFF);
    bits::PackBits(v, eeprom_[kIdentityPage].data(), kDataBytes);
}
bool VirtualChip::unlocked() const {
    std::lock_guard lk(m_);
    return unlocked_;
}
// The status has four bits in the flag byte, so 0x19 is stored as 9.
void VirtualChip::set_status(int status, bool flag4) {
    std::lock_guard lk(m_);
    config_.status = status & 0x0F;
    config_.flag4 = flag4;
}
// Has no effect on the current mode; it is consulted at the next start command.
void VirtualChip::set_firmware_starts(bool starts) {
    std::lock_guard lk(m_);
    config_.firmware_starts = starts;
}
std::vector<UserCommand> VirtualChip::user_commands() const {
    std::lock_guard lk(m_);
    return user_commands_;
}
void VirtualChip::SetUserCommandHandler(UserCommandHandler handler) {
    std::lock_guard lk(m_);
    user_handler_ = std::move(handler);
}
void VirtualChip::SetCommandHandler(CommandHandler handler) {
    std::lock_guard lk(m_);
    command_handler_ = std::move(handler);
}
// Added at the end, so faults injected earlier are considered first.
void VirtualChip::InjectFault(Fault fault) {
    std::lock_guard lk(m_);
    faults_.push_back(std::move(fault));
}
void VirtualChip::ClearFaults() {
    std::lock_guard lk(m_);
    faults_.clear();
}
// Returns a copy, which later exchanges do not change.
std::vector<ExchangeRecord> VirtualChip::log() const {
    std::lock_guard lk(m_);
    return log_;
}
// The exchange index and the line bit count carry on, so the next entry does not start again at 0.
void VirtualChip::ClearLog() {
    std::lock_guard lk(m_);
    log_.clear();
}
std::uint64_t VirtualChip::line_bits() const {
    std::lock_guard lk(m_);
    return line_bits_;
}

// Writes one line per exchange, such as "status > A0000B/24 < D24240/24" after the index. A lost
// reply has no reply bytes but still shows the bit count that was asked for.
std::string VirtualChip::FormatLog() const {
    std::lock_guard lk(m_);
    std::string out;
    for (const ExchangeRecord& r : log_) {
        char head[64];
        std::snprintf(head, sizeof head, "%6llu ", static_cast<unsigned long long>(r.index));
        out += head;
        out += r.command;
        out += r.accepted ? "" : " (refused)";
        if (r.fault)
            out += r.fault == FaultKind::NoReply  ? " [fault: no reply]"
                   : r.fault == FaultKind::BadCrc ? " [fault: bad CRC]"
                                                  : " [fault: slow reply]";
        out += " > " + Hex(r.sent) + "/" + std::to_string(r.sent_bits);
        out += " < " + Hex(r.reply) + "/" + std::to_string(r.reply_bits) + "\n";
    }
    return out;
}

} // namespace simpelagon
