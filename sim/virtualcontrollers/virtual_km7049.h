// A virtual KM7049 DSP chip: the Pelagon chip of sim/pelagon (status, SDA page, EEPROM,
// configuration page, CRC, modes, faults, log) with the KM7049's own commands laid over it:
//
//   command word: a 6-bit code at positions 0..5, a 14-bit address at 6..19 (LSB first);
//   code bit 0x08 selects the normal variant (clear: the boot-mode variant);
//   page commands (code bit 0x04): the read form (bit 0x10) loads the page at the address
//     into the SDA page, the other form stores the 32 data bytes there. Address = page x 32
//     plus the location: +8 the non-volatile copy, +16 the registers, +24 both (a read of
//     +24 gives the registers); other low bits address small register groups (group 4
//     carries the running program in bits 5..4 of byte 2);
//   page 31 (+8) is the validity page (program n valid at position 255 - n), page 63 (+8)
//     the identity page (serial, identity number, library, product, maker, signature 0xAD);
//   low gain on / off (0x14, addresses 338 / 346), speed code s (0x1D, address 8s + 1),
//     switch to program n (0x1E, address 512n + 4);
//   control and configuration commands outside the Pelagon chip's numbers move 32-byte
//     registers (control 43 mutes, 42 unmutes); in the normal variant the configuration page
//     reads (control 17) and writes without being opened first.
// EEPROM page 10 carries the identity signature and number as on every Pelagon chip.
#pragma once

#include "pelagon/virtual_chip.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace simcontrollers {

using simpelagon::Page;

struct KM7049Identity {
    std::uint32_t serial = 123456;
    std::uint8_t hybrid = 0; // the identity number
    std::uint16_t library = 0x1234;
    std::uint8_t product = 7;
    std::uint8_t man = 3;
    std::uint8_t extra = 0x5A; // the byte the identity page keeps at 233..240
};

struct KM7049Config {
    KM7049Identity identity;
    // EEPROM page 10 carries the signature and identity number.
    bool identity_in_eeprom = true;
    double clock_hz = 200000; // a clock the USB box supports
    bool boot_mode = false;
    bool crc = false; // CRC on from the start
    std::array<bool, 4> valid = {true, false, false, false};
};

inline constexpr int kValidityPage = 31;
inline constexpr int kIdentityPage = 63;
inline constexpr int kRomLocation = 8;
inline constexpr int kRegisterLocation = 16;
inline constexpr int kBothLocations = 24;

// A change of the low-gain state, for tests of the pacing and of the restore after failures.
struct GainChange {
    bool low_gain = false;
    timing::TimePoint at{};
};

class VirtualKM7049 : public simpelagon::SdaDevice {
public:
    explicit VirtualKM7049(KM7049Config config = {});
    ~VirtualKM7049() override;
    VirtualKM7049(const VirtualKM7049&) = delete;
    VirtualKM7049& operator=(const VirtualKM7049&) = delete;

    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override;
    std::optional<double> MeasureClock() override;

    // The Pelagon chip underneath: faults, log, modes, EEPROM.
    simpelagon::VirtualChip& chip() { return chip_; }

    // The non-volatile copy and the registers of a page (0..511).
    Page rom(int page) const;
    Page registers(int page) const;
    void set_rom(int page, const Page& data);
    KM7049Identity identity() const; // as the identity page holds it now
    bool identity_signed() const;    // the identity page carries 0xAD
    bool valid(int program) const;   // from the validity page
    int running_program() const;
    bool low_gain() const;
    std::vector<GainChange> gain_changes() const;
    bool muted() const;
    std::optional<int> speed_code() const;
    // Register groups and control registers written, by address.
    std::optional<Page> control_register(int address) const;
    std::optional<Page> register_group(int address) const;
    // What the part itself puts there (level detectors, live parameters, versions).
    void set_control_register(int address, const Page& data);
    void set_register_group(int address, const Page& data);

    // The identity page for an identity (positions of the identity fields).
    static Page IdentityPage(const KM7049Identity& id);

private:
    std::optional<simpelagon::CommandOutcome> Handle(simpelagon::CommandContext& context);
    Page LoadPage(int address) const;
    void StorePage(int address, const Page& data);

    simpelagon::VirtualChip chip_;
    mutable std::mutex m_; // the state below; taken inside the chip's lock, never around it
    std::uint8_t hybrid_;
    std::map<int, Page> rom_;
    std::map<int, Page> registers_;
    std::map<int, Page> groups_;
    std::map<int, Page> controls_;
    int running_ = 0;
    bool low_gain_ = false;
    std::vector<GainChange> gain_changes_;
    bool muted_ = false;
    std::optional<int> speed_code_;
};

} // namespace simcontrollers
