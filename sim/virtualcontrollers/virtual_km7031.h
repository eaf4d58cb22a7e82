// A virtual KM7031 DSP chip and a virtual KQ91FPGA device on the serial data line.
//
// KM7031: the chip command protocol with the KM7031's own word and reply:
//   command word: a 6-bit code at positions 0..5 (MSB first), a 10-bit address at 6..15
//     (LSB first) and 0x7D at 16..23; anything else is no command;
//   reply: D2 82, the flag byte (bit 7 boot mode, bit 6 previous command accepted, bit 5 CRC
//     follows, bit 4 and 3..0 the status), the SDA page where the exchange reads it, and
//     while CRC is on (configuration page position 175) the check byte at positions 2..9 of
//     the trailing bits;
//   code bit 0x08 selects the normal variant: set while running, clear in boot mode (status
//     0x28 and read SDA page 0x20 work always); page commands (bit 0x04) run only in the
//     normal variant;
//   addresses name 32-byte pages: address / 2 is the page (the memory number sits at bit 7);
//     writes (code bits 5 and 4 clear) store their data in the non-volatile copy (code bit 0)
//     and the registers (code bit 1); reads (code bits 5 and 4 set) load the registers (bit 1
//     alone) or the non-volatile copy into the SDA page. Page 60 of the non-volatile copy is
//     the identity page (identity number 0..7, maker 8..17, library low byte 18..25, product
//     26..33, serial 34..65, library high byte 66..73);
//   control (0x12 | variant): 66 opens and 67 closes the configuration page (a boot-mode
//     part reads and writes it only while open), 32 and 33 switch trimmer access on and off,
//     43 mutes and 42 unmutes; the configuration page is read with 0x32 at 129 and written
//     with 0x02 at 128 (speed code at 14..17, CRC enable at 175);
//   0x3F at 2 loads whether a second vector page (page 17) is in use into byte 0 of the SDA
//     page (1 in use, 0 not);
//   fixed page commands: F8 00 7D loads the current memory number into byte 0 of the SDA
//     page; F4 rev2(n)<<6 7D selects memory n; FA rev8(n) 7D loads memory n's trimmer page;
//     31 rev8(n) 7D + 32 bytes burns memory n's trimmer page, 3E 00 7D + 32 bytes sets the
//     running memory's trimmers until the next select (trimmer page: R1 at 0..3 ... R8 at
//     28..31).
// Chip identification gets D2 82 and the flag byte like any other exchange.
//
// KQ91FPGA: eleven register blocks of fixed bit lengths, moved with one-byte commands: 0x81 +
// 2k sends block k from reply position 0 on; 0x80 + 2k followed by data stores the bits
// after the command byte (at most the block's length) at the start of block k.
#pragma once

#include "pelagon/virtual_chip.h"
#include "timing/clock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace simcontrollers {

using simpelagon::Page;

struct KM7031Identity {
    std::uint32_t serial = 654321;
    std::uint8_t hybrid = 1;   // the identity number
    std::uint16_t man = 0x2A5; // 10 bits
    std::uint16_t library = 0x1234;
    std::uint8_t product = 9;
};

using Trimmers = std::array<std::uint8_t, 8>; // R1..R8, 0..15 each

struct KM7031Config {
    KM7031Identity identity;
    double clock_hz = 200000; // a clock the USB box supports
    bool boot_mode = false;
    bool crc = false; // CRC on from the start
    int current_memory = 0;
    std::array<Trimmers, 4> trimmers{}; // burned per memory
    int status = 0;
    bool flag4 = false;
    bool second_vector_page = false;
    // A part as it leaves the factory holds its clock and calibration pages (62 and 63);
    // without them it reads back blank, as a part that was never calibrated.
    bool factory_calibrated = true;
};

inline constexpr int kKM7031IdentityPage = 60;
inline constexpr int kKM7031ClockPage = 62;
inline constexpr int kKM7031CalibrationPage = 63;
inline constexpr int kKM7031SpeedFirst = 14;
inline constexpr int kKM7031SpeedLast = 17;
inline constexpr int kKM7031CrcEnable = 175;

enum class KM7031FaultKind {
    NoReply,        // the part does not answer
    WrongSignature, // the reply starts D2 42, as another chip's would
    BadCrc,         // the check byte is wrong (only seen while CRC is on)
};

struct KM7031Fault {
    KM7031FaultKind kind = KM7031FaultKind::NoReply;
    int skip = 0;  // matching exchanges to let pass first
    int count = 1; // matching exchanges it applies to (-1: all that follow)
    // Which exchanges it looks at (all when empty): gets code and address of the word.
    std::function<bool(int code, int address)> when{};
};

struct KM7031Exchange {
    std::uint64_t index = 0;
    timing::TimePoint at{};
    std::vector<std::uint8_t> sent;
    int sent_bits = 0;
    std::vector<std::uint8_t> reply; // empty when the part did not answer
    int reply_bits = 0;
    int code = -1; // -1: no command word
    int address = 0;
    std::string command; // what the part took it for
    bool accepted = false;
    std::optional<KM7031FaultKind> fault;
};

class VirtualKM7031 : public simpelagon::SdaDevice {
public:
    explicit VirtualKM7031(KM7031Config config = {});

    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override;
    std::optional<double> MeasureClock() override;

    // State, for tests and demos.
    KM7031Identity identity() const; // as the identity page holds it now
    Page rom(int page) const;        // page 0..511 of the non-volatile copy
    Page registers(int page) const;
    void set_rom(int page, const Page& data);
    void set_registers(int page, const Page& data);
    Page config_page() const;
    bool crc_enabled() const;
    bool boot_mode() const;
    bool config_open() const;
    bool trimmer_access() const;
    bool muted() const;
    int current_memory() const;
    void set_current_memory(int memory);
    Trimmers trimmers(int memory) const; // burned
    Trimmers live_trimmers() const;      // what the running memory uses now
    void set_trimmers(int memory, const Trimmers& r);
    void set_status(int status, bool flag4);

    void InjectFault(KM7031Fault fault);
    void ClearFaults();
    std::vector<KM7031Exchange> log() const;
    void ClearLog();

    static Page IdentityPage(const KM7031Identity& id);
    static KM7031Identity IdentityOf(const Page& page);
    static Page TrimmerPage(const Trimmers& r);
    static Trimmers TrimmersOf(const Page& page);

private:
    struct Outcome {
        bool accepted = false;
        bool page_read = false;
        std::string name;
    };
    Outcome Process(int code, int address, const std::uint8_t* data);
    std::optional<KM7031Fault> TakeFault(int code, int address);

    mutable std::mutex m_;
    KM7031Config config_;
    std::map<int, Page> rom_;
    std::map<int, Page> registers_;
    Page config_page_{};
    Page sda_page_{};
    Trimmers live_{};
    bool config_open_ = false;
    bool trimmer_access_ = false;
    bool muted_ = false;
    bool previous_valid_ = true;
    std::vector<KM7031Fault> faults_;
    std::vector<KM7031Exchange> log_;
    std::uint64_t exchanges_ = 0;
    pelagon::Crc8 crc_;
};

// Bit lengths of the KQ91FPGA's blocks 0..10.
inline constexpr std::array<int, 11> kKQ91FPGABlockBits = {256, 126, 165, 98, 204, 204,
                                                           246, 246, 158, 45, 20};

enum class KQ91FPGAFaultKind {
    NoReply,     // the device does not answer
    CorruptData, // the first bit of the reply is flipped
};

struct KQ91FPGAFault {
    KQ91FPGAFaultKind kind = KQ91FPGAFaultKind::NoReply;
    int skip = 0;
    int count = 1; // -1: all that follow
};

struct KQ91FPGAExchange {
    std::uint64_t index = 0;
    timing::TimePoint at{};
    std::vector<std::uint8_t> sent;
    int sent_bits = 0;
    int reply_bits = 0;
    std::optional<int> block; // the block a read or write command names
    bool write = false;
    std::optional<KQ91FPGAFaultKind> fault;
};

class VirtualKQ91FPGA : public simpelagon::SdaDevice {
public:
    explicit VirtualKQ91FPGA(double clock_hz = 200000);

    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override;
    std::optional<double> MeasureClock() override;

    // Block k as (bits + 7) / 8 bytes, most significant bit first.
    std::vector<std::uint8_t> block(int k) const;
    void set_block(int k, const std::vector<std::uint8_t>& bytes);

    void InjectFault(KQ91FPGAFault fault);
    std::vector<KQ91FPGAExchange> log() const;
    void ClearLog();

private:
    mutable std::mutex m_;
    double clock_hz_;
    std::array<std::vector<std::uint8_t>, 11> blocks_;
    std::vector<KQ91FPGAFault> faults_;
    std::vector<KQ91FPGAExchange> log_;
    std::uint64_t exchanges_ = 0;
};

} // namespace simcontrollers
