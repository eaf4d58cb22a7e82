/*
 * Plays the DSP behind a virtual chip: Attach hooks Handle into the chip, and each user command
 * then passes through it. Handle decodes the number, refuses most commands while the DSP is
 * locked, sends the rest to OnShort or OnLong, and logs the outcome either way. Long commands fill
 * tables one page at a time; short ones act on the state or put a page of a table into the SDA
 * page. Module data is only staged until command 26 copies it to the running set. One mutex covers
 * all this state, and the private steps rely on Handle holding it.
 */
#include "pelagon/dsp_protocol.h"

#include <algorithm>
#include <utility>

namespace simpelagon {

namespace {

constexpr int kEndOfTable = 0xFFFFF;
constexpr int kSlots = 4;

// The commands whose words travel as 16-bit little-endian words.
bool ByteSized(int command) {
    switch (command) {
    case 14:
    case 28:
    case 30:
    case 44:
    case 60:
    case 76:
    case 138:
    case 1085:
    case 1165:
    case 1181:
    case 16397:
    case 16909:
    case 17421:
    case 17933:
    case 18445:
    case 18957:
    case 19469:
    case 19981:
        return true;
    default:
        return false;
    }
}

// A command number split into its parts. Block fields in the number count from 1, so an empty
// field becomes -1 here.
struct Decoded {
    int command = 0;
    int block = 0; // index from 0; -1 when the number carries none
    int flags = 0; // save: 0x800 clear, 0x1000 automatic switch
};

// The low four bits choose the layout. 0x18B gives command 11, block 2. 0x130C gives command 12,
// block 2 and the automatic switch flag. 0x24C gives command 76, block 1. Other endings have no
// block field, so the whole number is the command.
Decoded Decode(int number) {
    Decoded d;
    switch (number & 0xF) {
    case 11:
        d.command = number & 0x7F;
        d.block = (number >> 7) - 1;
        break;
    case 12:
    case 14:
        d.command = number & 0xFF;
        if (d.command == 12) {
            d.block = ((number >> 8) & 0x7) - 1;
            d.flags = number & 0x1800;
        } else {
            d.block = (number >> 8) - 1;
        }
        break;
    default:
        d.command = number;
        d.block = -1;
        break;
    }
    return d;
}

// Gives 16 words for the 16-bit forms and 12 for the packed form, never none, so OnLong can divide
// by the count. Command 15 alone has its high byte first.
Words Unpack(int command, const Page& p) {
    Words w;
    if (command == 15) {
        for (int k = 0; k < 16; ++k)
            w.push_back((p[2 * k] << 8) | p[2 * k + 1]);
    } else if (ByteSized(command)) {
        for (int k = 0; k < 16; ++k)
            w.push_back(p[2 * k] | (p[2 * k + 1] << 8));
    } else {
        for (int j = 0; j < 6; ++j) {
            // Five bytes hold two 20-bit words: 12 34 56 78 9A (hex) gives 0x12345 and 0x6789A.
            // Six groups use 30 bytes of the page.
            const std::uint8_t* b = &p[5 * j];
            w.push_back((b[0] << 12) | (b[1] << 4) | (b[2] >> 4));
            w.push_back(((b[2] & 0xF) << 16) | (b[3] << 8) | b[4]);
        }
    }
    return w;
}

// Page `block` of words, packed for command (little-endian words or 20-bit words).
Page PackPage(int command, const Words& words, int block) {
    Page p{};
    const bool bytes = ByteSized(command);
    const int per = bytes ? 16 : 12;
    // Words past the end read as 0, so a short last page is padded and a block beyond the table is
    // all zeros. Block 1 of a 20-bit table starts at word 12.
    auto at = [&](int k) -> std::uint32_t {
        const size_t i = static_cast<size_t>(block) * per + k;
        return i < words.size() ? static_cast<std::uint32_t>(words[i]) : 0u;
    };
    if (bytes) {
        for (int k = 0; k < 16; ++k) {
            p[2 * k] = at(k) & 0xFF;
            p[2 * k + 1] = (at(k) >> 8) & 0xFF;
        }
    } else {
        for (int j = 0; j < 6; ++j) {
            const std::uint32_t a = at(2 * j) & 0xFFFFF;
            const std::uint32_t b = at(2 * j + 1) & 0xFFFFF;
            p[5 * j] = (a >> 12) & 0xFF;
            p[5 * j + 1] = (a >> 4) & 0xFF;
            p[5 * j + 2] = ((a & 0xF) << 4) | ((b >> 16) & 0xF);
            p[5 * j + 3] = (b >> 8) & 0xFF;
            p[5 * j + 4] = b & 0xFF;
        }
    }
    return p;
}

// Block 0 starts the table afresh, so a shorter table leaves no tail of the old one. A later block
// keeps what is there and fills gaps with zeros: block 2 of 12 words placed in an empty table
// makes 36 words, the first 24 zero.
void Place(Words& target, int block, int per, const Words& words) {
    if (block == 0)
        target.clear();
    const size_t at = static_cast<size_t>(block) * per;
    if (target.size() < at + words.size())
        target.resize(at + words.size(), 0);
    std::copy(words.begin(), words.end(), target.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

DspConfig StandardDsp(int channels, int framework_revision, int framework_update) {
    DspConfig c;
    // Any channel count other than 16 or 64 gets variant 2.
    const int variant = channels == 16 ? 1 : channels == 64 ? 3 : 2;
    c.modules = {
        {0x100 | 1, (framework_revision << 8) | framework_update},
        {0x200 | variant, (1 << 8) | 1},
    };
    // Record layout: [0x8000 | 1 block, the empty record table], padded to a block.
    c.calibration = Words(16, 0);
    c.calibration[0] = 0x8001;
    c.calibration[1] = 0xFB01;
    return c;
}

DspProtocol::DspProtocol(DspConfig config) : config_(std::move(config)) {}

// The handler keeps a bare this, so the protocol must live as long as the chip can call it.
void DspProtocol::Attach(VirtualChip& chip) {
    chip.SetUserCommandHandler(
        [this](const UserCommand& c, Page& page) { return Handle(c, page); });
}

bool DspProtocol::Handle(const UserCommand& command, Page& sda_page) {
    std::lock_guard lk(m_);
    DspLogEntry entry;
    entry.number = command.number;
    entry.is_long = command.is_long;
    const Decoded d = Decode(command.number);
    entry.command = d.command;
    entry.block = std::max(d.block, 0);
    // Only an unbroken repeat of the same short number continues a paged read. This comes before
    // the lock check, so a refused command breaks the run as well.
    if (command.is_long || command.number != read_number_)
        read_number_ = -1;
    const bool locked = config_.unlock_code && !unlocked_;
    const int c = d.command;
    // These get through while locked; 74 must be among them, because it is the command that
    // unlocks.
    const bool allowed = c == 10 || c == 42 || c == 58 || c == 90 || c == 74;
    bool accepted = false;
    if (!locked || allowed) {
        if (command.is_long) {
            accepted = OnLong(command.number, command.data, entry);
        } else {
            // A short command ends a run of unnumbered long pages, so the next long page starts
            // its table again at block 0.
            open_number_ = -1;
            accepted = OnShort(command.number, sda_page);
        }
    } else {
        open_number_ = -1;
    }
    entry.accepted = accepted;
    log_.push_back(std::move(entry));
    return accepted;
}

Words DspProtocol::Table(int command) const {
    switch (command) {
    case 94: {
        Words w{config_.firmware_version, 0};
        for (const DspModule& m : config_.modules) {
            w.push_back(m.id_word);
            w.push_back(m.version_word);
        }
        w.push_back(kEndOfTable);
        return w;
    }
    case 44:
        return fitting_table_;
    case 76:
        return config_.calibration;
    // Bit s of the first word is set when slot s holds a table: slots 0 and 2 give 5. The
    // automatic switch slot is reported counting from 1.
    case 124: {
        int available = 0;
        for (int s = 0; s < kSlots; ++s)
            if (slots_[s])
                available |= 1 << s;
        return {available, auto_switch_ + 1, startup_delay_};
    }
    case 62:
        return config_.device_config;
    // Both read the same table, but 138 has no block field and so gives just the first page.
    case 30:
    case 138:
        return config_.mda;
    default:
        return {};
    }
}

// Returns false only for a save or restore that names no usable slot. Commands that merely act
// leave page untouched.
bool DspProtocol::OnShort(int number, Page& page) {
    const Decoded d = Decode(number);
    switch (d.command) {
    case 10:
        muted_ = true;
        return true;
    // Staged module data takes effect here as a whole copy; pages sent later stay out of
    // running_data_ until the next 26.
    case 26:
        running_data_ = module_data_;
        ++activations_;
        muted_ = false;
        return true;
    case 42:
        keylock_ = true;
        return true;
    case 58:
        keylock_ = false;
        return true;
    case 90:
    case 106:
        return true;
    case 78:
        ++device_config_loads_;
        return true;
    case 12: {
        // The field can name blocks up to 6 or none at all (-1), but there are four slots.
        if (d.block < 0 || d.block >= kSlots)
            return false;
        if (d.flags & 0x800)
            slots_[d.block].reset();
        else
            slots_[d.block] = fitting_table_;
        // The flag applies whether the slot was just saved or cleared.
        if (d.flags & 0x1000)
            auto_switch_ = d.block;
        return true;
    }
    case 92:
        if (d.block < 0 || d.block >= kSlots || !slots_[d.block])
            return false;
        fitting_table_ = *slots_[d.block];
        return true;
    case 94:
    case 44:
    case 76:
    case 124:
    case 62:
    case 30:
    case 138:
        page = PackPage(d.command, Table(d.command), std::max(d.block, 0));
        return true;
    default:
        // The upper bits are the beep count: 0x37A sets 3.
        if ((number & 0xFF) == 122) {
            beeps_ = number >> 8;
            return true;
        }
        // Replies are keyed by the full number, so each numbered block has a reply of its own and
        // block stays 0 for it. A number with no reply is still accepted and gives a zero page.
        if (auto r = replies_.find(number); r != replies_.end()) {
            int block = 0;
            if (d.block < 0) {
                // The same number asks for every page of an unnumbered read: a repeat answers
                // the next page, and the reply begins again after its last one.
                const int per = ByteSized(number) ? 16 : 12;
                // A reply of 30 words at 12 per page makes 3 pages, answered 0, 1, 2, then 0
                // again. The minimum of 1 keeps an empty reply from a division by zero.
                const int pages = std::max(1, static_cast<int>((r->second.size() + per - 1) / per));
                read_page_ = number == read_number_ ? (read_page_ + 1) % pages : 0;
                read_number_ = number;
                block = read_page_;
            }
            page = PackPage(number, r->second, block);
        } else {
            page.fill(0);
        }
        return true;
    }
}

// Numbered pages go where their number says. Unnumbered ones follow on while the same number
// repeats: with 32 words of 1085 already stored at 16 per page, the next page is block 2. A first
// or interrupted one is block 0 and so replaces the old data.
bool DspProtocol::OnLong(int number, const Page& data, DspLogEntry& entry) {
    const Decoded d = Decode(number);
    const Words words = Unpack(d.command, data);
    entry.words = words;
    const int per = static_cast<int>(words.size());
    int block = d.block;
    if (block < 0) {
        block = 0;
        // Looked up, not inserted: a repeated command with a meaning of its own (74) is no
        // module data.
        if (const auto open = module_data_.find(number);
            number == open_number_ && open != module_data_.end())
            block = static_cast<int>(open->second.size()) / per;
        entry.block = block;
    }
    open_number_ = d.block < 0 ? number : -1;
    switch (d.command) {
    case 74:
        // Only the low 16 bits are compared, as the word arrives with 20. With no code configured,
        // any word is accepted.
        if (config_.unlock_code && (words[0] & 0xFFFF) != (*config_.unlock_code & 0xFFFF))
            return false;
        unlocked_ = true;
        return true;
    // This and the next three cases write the tables that 44, 76, 62 and 30 read back, in the same
    // word format, and need no activation.
    case 28:
        Place(fitting_table_, block, per, words);
        return true;
    case 60:
        Place(config_.calibration, block, per, words);
        return true;
    case 46:
        Place(config_.device_config, block, per, words);
        return true;
    case 14:
        Place(config_.mda, block, per, words);
        return true;
    case 108:
        startup_delay_ = words.size() > 2 ? words[2] : 0;
        return true;
    default:
        // Staged under the command until 26 makes it the running data.
        Place(module_data_[d.command], block, per, words);
        return true;
    }
}

// The readers below take the same mutex as Handle, so they do not see a command half done, and
// return copies that stay valid after the lock is released.
bool DspProtocol::muted() const {
    std::lock_guard lk(m_);
    return muted_;
}
int DspProtocol::activations() const {
    std::lock_guard lk(m_);
    return activations_;
}
bool DspProtocol::keylock() const {
    std::lock_guard lk(m_);
    return keylock_;
}
bool DspProtocol::locked() const {
    std::lock_guard lk(m_);
    return config_.unlock_code && !unlocked_;
}
int DspProtocol::beeps() const {
    std::lock_guard lk(m_);
    return beeps_;
}
int DspProtocol::device_config_loads() const {
    std::lock_guard lk(m_);
    return device_config_loads_;
}
Words DspProtocol::fitting_table() const {
    std::lock_guard lk(m_);
    return fitting_table_;
}
// An empty slot and a slot number out of range both give nullopt.
std::optional<Words> DspProtocol::slot(int s) const {
    std::lock_guard lk(m_);
    if (s < 0 || s >= kSlots)
        return std::nullopt;
    return slots_[s];
}
int DspProtocol::auto_switch_slot() const {
    std::lock_guard lk(m_);
    return auto_switch_;
}
std::map<int, Words> DspProtocol::module_data() const {
    std::lock_guard lk(m_);
    return module_data_;
}
std::map<int, Words> DspProtocol::running_data() const {
    std::lock_guard lk(m_);
    return running_data_;
}
Words DspProtocol::calibration() const {
    std::lock_guard lk(m_);
    return config_.calibration;
}
Words DspProtocol::device_config() const {
    std::lock_guard lk(m_);
    return config_.device_config;
}
// nullopt empties the slot; a number out of range is ignored.
void DspProtocol::set_slot(int s, std::optional<Words> table) {
    std::lock_guard lk(m_);
    if (s >= 0 && s < kSlots)
        slots_[s] = std::move(table);
}
void DspProtocol::set_reply(int number, Words words) {
    std::lock_guard lk(m_);
    replies_[number] = std::move(words);
    // A new reply starts at its first page, even in the middle of a repeated read.
    read_number_ = -1;
}
void DspProtocol::set_config(DspConfig config) {
    std::lock_guard lk(m_);
    config_ = std::move(config);
    // A new configuration with a code locks the DSP again until 74 is sent. Slots, staged data and
    // the fitting table stay as they were.
    unlocked_ = false;
}
std::vector<DspLogEntry> DspProtocol::log() const {
    std::lock_guard lk(m_);
    return log_;
}
void DspProtocol::ClearLog() {
    std::lock_guard lk(m_);
    log_.clear();
}
// Counts from the log, so refused pages are included and ClearLog sets it back to 0;
// short_commands works the same way.
std::uint64_t DspProtocol::data_blocks() const {
    std::lock_guard lk(m_);
    return static_cast<std::uint64_t>(
        std::count_if(log_.begin(), log_.end(), [](const DspLogEntry& e) { return e.is_long; }));
}
std::uint64_t DspProtocol::short_commands() const {
    std::lock_guard lk(m_);
    return static_cast<std::uint64_t>(
        std::count_if(log_.begin(), log_.end(), [](const DspLogEntry& e) { return !e.is_long; }));
}

} // namespace simpelagon
