/*
 * Simulates a KM7049 by running a general Pelagon chip and laying a command handler over it. A
 * line exchange goes straight to that inner chip, whose handler call arrives in Handle with the
 * command, its data, the mode and the SDA page. Handle either changes the state kept here and
 * returns an outcome, or returns nothing and so leaves the command to the inner chip. Loaded pages
 * land in the inner chip's SDA page rather than in a reply built here. The inspection methods work
 * on the same page maps and flags under one mutex.
 */
#include "virtualcontrollers/virtual_km7049.h"

#include "word_fields.h"

#include <algorithm>

namespace simcontrollers {
namespace {

using words::Field;
using words::SetField;

constexpr int kCodePage = 0x04;
constexpr int kCodeNormal = 0x08;
constexpr int kCodeRead = 0x10;
constexpr int kLowGainOn = 338;
constexpr int kLowGainOff = 346;
constexpr int kConfigRead = 17;
constexpr int kConfigWrite = 16;
constexpr int kMute = 43;
constexpr int kUnmute = 42;
constexpr int kProgramGroup = 4;
constexpr int kMuteWord = 0x1E;
// 8195 is 16 x 512 + 3, so both mute addresses have 3 in their low nine bits and cannot match the
// program switch, which shares code 0x1E but needs 4 there.
constexpr int kMuteOn = 8195;
constexpr int kMuteOff = 3;

int PageAddress(int page, int location) {
    return page * 32 + location;
}

} // namespace

// Positions 225 to 232 are not set and stay zero. The library number has 15 positions, so it
// ranges up to 0x7FFF although its type is wider. identity() reads the same positions back, so the
// two must change together.
Page VirtualKM7049::IdentityPage(const KM7049Identity& id) {
    Page p{};
    SetField(p, 154, 185, id.serial);
    SetField(p, 186, 193, id.hybrid);
    SetField(p, 194, 208, id.library);
    SetField(p, 209, 216, id.product);
    SetField(p, 217, 224, id.man);
    SetField(p, 233, 240, id.extra);
    SetField(p, 241, 248, 0xAD);
    return p;
}

VirtualKM7049::VirtualKM7049(KM7049Config config)
    : chip_([&] {
          simpelagon::ChipConfig c;
          c.kind_byte = 0x42;
          c.clock_hz = config.clock_hz;
          c.mode = config.boot_mode ? simpelagon::ChipMode::Boot : simpelagon::ChipMode::Firmware;
          c.crc = config.crc;
          return c;
      }()),
      hybrid_(config.identity.hybrid) {
    if (config.identity_in_eeprom)
        chip_.set_identity(config.identity.hybrid);
    rom_[kIdentityPage] = IdentityPage(config.identity);
    Page validity{};
    // Program 0 sits at the last position, 255, and program 3 at 252.
    for (int n = 0; n < 4; ++n)
        SetField(validity, 255 - n, 255 - n, config.valid[static_cast<std::size_t>(n)] ? 1 : 0);
    rom_[kValidityPage] = validity;
    // Installed last, once the pages that Handle serves are in place. The handler keeps a pointer
    // to this object, which is why the class cannot be copied.
    chip_.SetCommandHandler([this](simpelagon::CommandContext& c) { return Handle(c); });
}

// chip_ is declared first and therefore destroyed last, after the mutex and the maps. Dropping the
// handler here keeps the chip from holding a call into members that are already gone.
VirtualKM7049::~VirtualKM7049() {
    chip_.SetCommandHandler({});
}

// Does not take m_: Handle locks it inside the chip's lock, and holding it here would reverse that
// order.
bool VirtualKM7049::Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                             std::span<std::uint8_t> reply, int reply_bits) {
    return chip_.Exchange(sent, sent_bits, reply, reply_bits);
}

std::optional<double> VirtualKM7049::MeasureClock() {
    return chip_.MeasureClock();
}

// Called with m_ held.
Page VirtualKM7049::LoadPage(int address) const {
    const int page = address >> 5;
    // Looks up without inserting, so a page that was never stored reads as zeros and leaves no
    // entry behind.
    auto from = [](const std::map<int, Page>& store, int key) {
        const auto it = store.find(key);
        return it == store.end() ? Page{} : it->second;
    };
    // The low five bits choose the store and the rest is the page: address 2024 is 63 x 32 + 8,
    // the non-volatile copy of page 63. Register groups are keyed by the whole address instead.
    switch (address & 0x1F) {
    case kRomLocation:
        return from(rom_, page);
    case kRegisterLocation:
    case kBothLocations:
        return from(registers_, page);
    default:
        break;
    }
    Page group = from(groups_, address);
    // The running program is laid over bits 5..4 at load time, so whatever was stored in those
    // bits is not seen here. With program 2 running, they read 0x20.
    if (address == kProgramGroup)
        group[2] = static_cast<std::uint8_t>((group[2] & ~0x30) | (running_ & 3) << 4);
    return group;
}

// Called with m_ held.
void VirtualKM7049::StorePage(int address, const Page& data) {
    const int page = address >> 5;
    switch (address & 0x1F) {
    case kRomLocation:
        rom_[page] = data;
        // Parts of identity 2 to 4 keep a second copy of their identity page.
        if (page == kIdentityPage && hybrid_ >= 2 && hybrid_ <= 4)
            rom_[43] = data;
        return;
    case kRegisterLocation:
        registers_[page] = data;
        return;
    case kBothLocations:
        rom_[page] = data;
        registers_[page] = data;
        return;
    default:
        groups_[address] = data;
        return;
    }
}

std::optional<simpelagon::CommandOutcome> VirtualKM7049::Handle(simpelagon::CommandContext& c) {
    const words::Word w = words::Decode(c.command.bytes.data(), 14);
    const bool normal = (w.code & kCodeNormal) != 0;
    const int base = w.code & ~kCodeNormal;
    const bool boot = c.mode == simpelagon::ChipMode::Boot;
    // The normal variant fits firmware mode and the other variant fits boot mode.
    const bool variant_fits = normal != boot;
    std::lock_guard lk(m_);
    using Outcome = simpelagon::CommandOutcome;

    // Codes 0x14, 0x1D and 0x1E also contain the page bit 0x04, so these exact matches must come
    // before the page branch. Otherwise low gain on, address 338, would be taken as a load of a
    // register group.
    if (base == 0x14 && (w.address == kLowGainOn || w.address == kLowGainOff)) {
        if (!variant_fits)
            return Outcome{false, "low gain in the wrong mode"};
        low_gain_ = w.address == kLowGainOn;
        // Recorded for each accepted command, even when the state stays the same, so repeated
        // switching shows up with its times.
        gain_changes_.push_back(GainChange{low_gain_, timing::now()});
        return Outcome{true, low_gain_ ? "low gain on" : "low gain off"};
    }
    if (w.code == 0x1D && (w.address & 7) == 1) {
        // Address 41 is 8 x 5 + 1, giving speed code 5.
        speed_code_ = w.address >> 3;
        return Outcome{true, "speed code " + std::to_string(*speed_code_)};
    }
    if (w.code == kMuteWord && (w.address == kMuteOn || w.address == kMuteOff)) {
        muted_ = w.address == kMuteOn;
        return Outcome{true, muted_ ? "mute" : "unmute"};
    }
    if (w.code == 0x1E && (w.address & 0x1FF) == 4) {
        // Address 1540 is 3 x 512 + 4, giving program 3. The address field has room for numbers up
        // to 31, hence the range check; a refused switch leaves the running program alone.
        const int n = w.address >> 9;
        if (n > 3)
            return Outcome{false, "switch to a program that does not exist"};
        running_ = n;
        return Outcome{true, "switch to program " + std::to_string(n)};
    }
    if (w.code & kCodePage) {
        if (!variant_fits)
            return Outcome{false, "page command in the wrong mode"};
        if (w.code & kCodeRead) {
            c.sda_page = LoadPage(w.address);
            return Outcome{true, "page load " + std::to_string(w.address)};
        }
        if (c.data == nullptr)
            return Outcome{false, "page write without data"};
        Page data{};
        std::copy_n(c.data, pelagon::kDataBytes, data.begin());
        StorePage(w.address, data);
        return Outcome{true, "page write " + std::to_string(w.address)};
    }
    // Status, SDA page and EEPROM commands are the Pelagon chip's.
    if ((w.code & 0x03) != 0x02)
        return std::nullopt;
    if (base == 0x12) { // control write
        if (w.address == pelagon::kControlConfigOpen || w.address == pelagon::kControlConfigClose ||
            w.address == pelagon::kControlStart)
            return std::nullopt;
        if (w.address == kMute || w.address == kUnmute)
            muted_ = w.address == kMute;
        // Leaves a zero page as the trace of the write, so control_register() can tell a written
        // address from an untouched one. It also replaces a page placed there earlier by
        // set_control_register().
        controls_[w.address] = Page{};
        return Outcome{true, "control write " + std::to_string(w.address)};
    }
    if (base == 0x32) { // control read
        if (w.address == kConfigRead) {
            // The chip's mode decides here, not the variant bit of the code: in boot mode the
            // inner chip applies its own rules for the configuration page.
            if (boot)
                return std::nullopt;
            c.sda_page = c.config_page;
            return Outcome{true, "configuration read"};
        }
        // An address never written still succeeds and loads zeros.
        const auto it = controls_.find(w.address);
        c.sda_page = it == controls_.end() ? Page{} : it->second;
        return Outcome{true, "control read " + std::to_string(w.address)};
    }
    if (base == 0x02) { // configuration page and the registers beside it
        // Checked ahead of the configuration case, so a write without data is refused here in both
        // modes.
        if (c.data == nullptr)
            return Outcome{false, "register write without data"};
        Page data{};
        std::copy_n(c.data, pelagon::kDataBytes, data.begin());
        if (w.address == kConfigWrite) {
            if (boot)
                return std::nullopt;
            c.config_page = data;
            return Outcome{true, "configuration write"};
        }
        controls_[w.address] = data;
        return Outcome{true, "register write " + std::to_string(w.address)};
    }
    return std::nullopt;
}

Page VirtualKM7049::rom(int page) const {
    std::lock_guard lk(m_);
    return LoadPage(PageAddress(page, kRomLocation));
}

Page VirtualKM7049::registers(int page) const {
    std::lock_guard lk(m_);
    return LoadPage(PageAddress(page, kRegisterLocation));
}

// Stores directly rather than through StorePage, so setting the identity page does not touch page
// 43.
void VirtualKM7049::set_rom(int page, const Page& data) {
    std::lock_guard lk(m_);
    rom_[page] = data;
}

// Takes no lock itself because rom() does; the mutex is not recursive, so locking here as well
// would deadlock. The same holds for identity_signed() and valid().
KM7049Identity VirtualKM7049::identity() const {
    const Page p = rom(kIdentityPage);
    KM7049Identity id;
    id.serial = static_cast<std::uint32_t>(Field(p, 154, 185));
    id.hybrid = static_cast<std::uint8_t>(Field(p, 186, 193));
    id.library = static_cast<std::uint16_t>(Field(p, 194, 208));
    id.product = static_cast<std::uint8_t>(Field(p, 209, 216));
    id.man = static_cast<std::uint8_t>(Field(p, 217, 224));
    id.extra = static_cast<std::uint8_t>(Field(p, 233, 240));
    return id;
}

bool VirtualKM7049::identity_signed() const {
    return Field(rom(kIdentityPage), 241, 248) == 0xAD;
}

bool VirtualKM7049::valid(int program) const {
    return Field(rom(kValidityPage), 255 - program, 255 - program) != 0;
}

int VirtualKM7049::running_program() const {
    std::lock_guard lk(m_);
    return running_;
}

bool VirtualKM7049::low_gain() const {
    std::lock_guard lk(m_);
    return low_gain_;
}

std::vector<GainChange> VirtualKM7049::gain_changes() const {
    std::lock_guard lk(m_);
    return gain_changes_;
}

bool VirtualKM7049::muted() const {
    std::lock_guard lk(m_);
    return muted_;
}

// Empty until the first speed command arrives.
std::optional<int> VirtualKM7049::speed_code() const {
    std::lock_guard lk(m_);
    return speed_code_;
}

std::optional<Page> VirtualKM7049::control_register(int address) const {
    std::lock_guard lk(m_);
    const auto it = controls_.find(address);
    if (it == controls_.end())
        return std::nullopt;
    return it->second;
}

// Returns the group as stored, without the running program that a page load lays over group 4, and
// nothing if it was never stored.
std::optional<Page> VirtualKM7049::register_group(int address) const {
    std::lock_guard lk(m_);
    const auto it = groups_.find(address);
    if (it == groups_.end())
        return std::nullopt;
    return it->second;
}

// Changes the stored page alone: placing data at 43 or 42 does not alter the mute state, which
// follows commands.
void VirtualKM7049::set_control_register(int address, const Page& data) {
    std::lock_guard lk(m_);
    controls_[address] = data;
}

void VirtualKM7049::set_register_group(int address, const Page& data) {
    std::lock_guard lk(m_);
    groups_[address] = data;
}

} // namespace simcontrollers
