// A virtual Pelagon DSP chip on the serial data line: it answers the chip command protocol
// (status, SDA page, EEPROM pages, memory words, user commands, master lock, configuration
// page, CRC on and off, firmware download) the way the real chip does, keeps a byte-level
// log of every exchange and injects faults on request (no reply, bad CRC, slow reply).
//
// A virtual box drives it through SdaDevice: the Telvex boxes' virtual peers, the
// programmer components' transports and the SDK's numbered DSP protocol (which rides on
// user commands; see SetUserCommandHandler) all reuse it.
//
// Protocol model:
// - Exchanges are full duplex per bit position. The reply is D2, the kind byte (42 for a
//   Pelagon chip), the flag byte, then 32 data bytes where the exchange carries a data field,
//   then (while CRC is on) two trailing bytes with the CRC-8 at positions 2..9.
// - The flag byte tells about the previous command: bit 6 is set when it was accepted.
//   Bit 7 shows while the chip is in its boot mode; bit 5 while CRC is on (bit 33 of the
//   interface configuration page).
// - In boot mode the chip takes the mode variants of the EEPROM, control and configuration
//   commands; once a program runs (the downloader or the firmware) it takes the normal ones.
//   The downloader takes "clear EEPROM pages"; the firmware takes user commands and memory
//   words. Status and "read SDA page" work always.
// - Control 66 opens the configuration page, 17 reads it into the SDA page, the
//   configuration page write replaces it, 67 closes it; control 58 starts the program in
//   EEPROM: the downloader when its seven pages hold the downloader program, else the
//   firmware (which fails to start, leaving the chip in boot mode, when so configured).
// - A clock measurement by the box is no command to the chip (the next flag byte shows the
//   previous command as not accepted).
#pragma once

#include "telvex/protocol/firmware_image.h"
#include "telvex/protocol/sda.h"
#include "timing/clock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace simpelagon {

using pelagon::Page;

// The device side of an SDA line, as a virtual box drives it.
class SdaDevice {
public:
    virtual ~SdaDevice() = default;
    // One exchange: the host clocks out `sent_bits` of `sent` while it reads `reply_bits`
    // into `reply` ((reply_bits + 7) / 8 bytes). False when the device does not answer.
    virtual bool Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                          std::span<std::uint8_t> reply, int reply_bits) = 0;
    // The device's SDA clock in Hz as the box measures it; none when it does not answer.
    virtual std::optional<double> MeasureClock() = 0;
};

enum class ChipMode {
    Boot,       // the boot loader: shows the mode bit, takes the mode variants
    Downloader, // the firmware downloader program runs
    Firmware,   // the firmware runs
};

enum class FaultKind {
    NoReply,   // the chip does not answer the exchange
    BadCrc,    // the check byte of the reply is wrong
    SlowReply, // the answer comes `delay` late (a box gives up after its own time-out)
};

struct Fault {
    FaultKind kind = FaultKind::NoReply;
    int skip = 0;  // matching exchanges to let pass first
    int count = 1; // matching exchanges it applies to (-1: all that follow)
    timing::Duration delay{};
    // Which exchanges it looks at (all when empty); gets the command word.
    std::function<bool(const pelagon::SdaCommand&)> when{};
};

struct UserCommand {
    bool is_long = false;
    int number = 0;
    int argument = 0; // short commands
    Page data{};      // long commands
};

struct ExchangeRecord {
    std::uint64_t index = 0;
    timing::TimePoint at{};
    std::vector<std::uint8_t> sent; // (sent_bits + 7) / 8 bytes
    int sent_bits = 0;
    std::vector<std::uint8_t> reply; // empty when the chip did not answer
    int reply_bits = 0;
    std::string command; // what the chip took it for
    bool accepted = false;
    std::optional<FaultKind> fault;
};

struct ChipConfig {
    std::uint8_t kind_byte = 0x42; // reply byte 1: 42 Pelagon; 22, 02, 82 other chip kinds
    ChipMode mode = ChipMode::Firmware;
    double clock_hz = 1024000.0;
    std::array<std::uint8_t, 5> master_key = {0x12, 0x34, 0x56, 0x78, 0x9A};
    bool lock_enabled = true;
    bool firmware_starts = true;
    int status = 0;
    bool flag4 = false;
    bool crc = false; // CRC on from the start
};

// What a command handler sees of one exchange and of the chip. It runs with the chip's state
// locked, so it must not call back into the chip.
struct CommandContext {
    const pelagon::SdaCommand& command;
    const std::uint8_t* data; // the data field; null when the exchange carries none
    ChipMode mode;
    Page& sda_page;    // what a following "read SDA page" returns
    Page& config_page; // the interface configuration page (position 33: CRC on)
};

struct CommandOutcome {
    bool accepted = false;
    std::string name; // for the log
};

// Gives commands the meaning of another chip family that rides on this protocol (the
// controllers' page and program commands, for one). None: the chip's own protocol takes it.
using CommandHandler = std::function<std::optional<CommandOutcome>(CommandContext&)>;

// Answers a user command that the firmware runs (the numbered DSP protocol lives here):
// may fill the SDA page for a following "read SDA page"; false refuses the command.
using UserCommandHandler = std::function<bool(const UserCommand&, Page& sda_page)>;

inline constexpr int kEepromPages = 2048;
inline constexpr int kMemoryWords = 0x10000;

class VirtualChip : public SdaDevice {
public:
    explicit VirtualChip(ChipConfig config = {});

    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override;
    std::optional<double> MeasureClock() override;

    // State, for tests and demos.
    ChipMode mode() const;
    void set_mode(ChipMode mode);
    bool crc_enabled() const;
    void set_crc_enabled(bool on);
    Page config_page() const;
    Page eeprom(int page) const;
    void set_eeprom(int page, const Page& data);
    std::int32_t memory(int selector, int address) const;
    void set_memory(int selector, int address, std::int32_t word);
    // Writes the identity signature and number into EEPROM page 10.
    void set_identity(int identity);
    bool unlocked() const;
    void set_status(int status, bool flag4);
    void set_firmware_starts(bool starts);
    std::vector<UserCommand> user_commands() const;
    void SetUserCommandHandler(UserCommandHandler handler);
    // Asked first for every well-formed command (see CommandHandler).
    void SetCommandHandler(CommandHandler handler);

    // Faults apply in the order injected; each exchange takes at most one.
    void InjectFault(Fault fault);
    void ClearFaults();

    std::vector<ExchangeRecord> log() const;
    void ClearLog();
    // The log as text, one exchange a line: index, command, sent and reply bytes in hex.
    std::string FormatLog() const;
    // Bit positions on the line so far (the longer of the two directions per exchange).
    std::uint64_t line_bits() const;

private:
    struct Outcome {
        bool accepted = false;
        bool page_read = false; // reply data is the SDA page
        std::string name;
    };
    Outcome Process(const pelagon::SdaCommand& cmd, const std::uint8_t* data, bool have_data);
    std::optional<Fault> TakeFault(const pelagon::SdaCommand& cmd);
    bool DownloaderInEeprom() const;

    mutable std::mutex m_;
    ChipConfig config_;
    std::vector<Page> eeprom_;
    std::array<std::vector<std::int32_t>, 2> memory_;
    Page sda_page_{};
    Page config_page_{};
    bool config_open_ = false;
    bool previous_valid_ = true;
    bool unlocked_ = false;
    std::vector<UserCommand> user_commands_;
    UserCommandHandler user_handler_;
    CommandHandler command_handler_;
    std::vector<Fault> faults_;
    std::vector<ExchangeRecord> log_;
    std::uint64_t exchanges_ = 0;
    std::uint64_t line_bits_ = 0;
    pelagon::Crc8 crc_;
};

} // namespace simpelagon
