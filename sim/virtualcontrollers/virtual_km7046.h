// A virtual KM7046 DSP chip on the serial data line. Its word-addressed protocol:
//
//   command word (3 bytes): a 6-bit code (bits 0-1 memory 0..3, bit 2 burn form, bit 3
//   RAM-write form, bits 4-5 register space: 0 the burn-only memory space, 1 to 3 register
//   spaces) and a 15-bit address (word address << 6 | word count); byte 0 = code << 2 with
//   address bits 14..13, byte 1 = address bits 12..5, byte 2 = address bits 4..0 << 3.
//   Words go on the line high byte first; a command moves 2 bytes per counted word.
//
//   Every command that the chip acts on carries the CRC-16 (polynomial 0x8005, initial 0,
//   MSB first, high byte first) of its bytes after them; a command with a wrong CRC is
//   refused. Replies start with D2 02 and the status byte (bit 6: the previous command was
//   taken).
//   - read (neither form): announces a read of the word range; the fetch that follows
//     (the same word with both form bits set, 3 bytes, no CRC) answers D2 02 status, the
//     data and the CRC-16 of everything before it (a fetch whose read did not arrive gets
//     neither data nor CRC);
//   - RAM-write form: writes register words (never the memory space). Space 1 words 130
//     and 131 with count 0 open and close the access; space 1 words 1-2 hold the
//     programming window (00 06 00 00 opens it, anything else closes it);
//   - burn form (only while the programming window is open): writes memory words of the
//     memory space, or register words that are then mirrored into memory words of the same
//     memory as the controller's verification expects (the first register word of the
//     range gives the first memory word); space 2 words 0-7 burned on memory 3 become the
//     identity block, memory words 288-295 of memory 3. Memory words 5 to 7 of memories 0
//     to 2 are protected;
//   - both forms in space 3 at word 0, with CRC: switch to the memory (refused in static
//     mode).
//   Memory words: valid flag of memory n at word 63 of memory n (bit 0 of its low byte),
//   identity block at words 288-295 of memory 3 (serial, identity number, maker, library,
//   library version, product, all big-endian, then 4 bytes the chip keeps), static-mode
//   status at word 346 of memory 3 (bit 4 of its low byte). Register words: the speed byte
//   at space 2 word 2, the algorithm version at space 2 word 9.
//
// Faults: no reply, a reply without the signature, a reply with one data byte corrupted
// after its CRC was made, a command answered but not acted on. Test and demo equipment.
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

struct KM7046Identity {
    std::uint32_t serial = 654321;
    std::uint8_t hybrid = 12; // the identity number
    std::uint8_t man = 3;
    std::uint16_t library = 0x2345;
    std::uint16_t library_version = 0x0102;
    std::uint16_t product = 0x0456;
    std::array<std::uint8_t, 4> kept = {0xA1, 0xB2, 0xC3, 0xD4}; // bytes 12-15 of the block
};

struct KM7046Config {
    KM7046Identity identity;
    std::uint16_t algorithm_version = 0x0305;
    double clock_hz = 200000; // a clock the USB box supports
    std::array<bool, 4> valid = {true, false, false, false};
    bool static_mode = false;
};

// The command word of the chip.
struct KM7046Command {
    int code = 0;    // 6 bits
    int address = 0; // 15 bits: word << 6 | count

    int memory() const { return code & 3; }
    bool burn() const { return (code & 4) != 0 && (code & 8) == 0; }
    bool ram_write() const { return (code & 8) != 0 && (code & 4) == 0; }
    bool both_forms() const { return (code & 0x0C) == 0x0C; }
    int space() const { return (code >> 4) & 3; }
    int word() const { return (address >> 6) & 0x1FF; }
    int count() const { return address & 0x3F; }

    static KM7046Command Decode(const std::uint8_t* bytes);
    std::array<std::uint8_t, 3> Encode() const;
};

// The chip's CRC-16 over bytes (computed bit by bit, independently of the controller's).
std::uint16_t KM7046Crc(std::span<const std::uint8_t> bytes);
// A command as the chip takes it: the command word, its data and the CRC-16 of both.
std::vector<std::uint8_t> KM7046Frame(const KM7046Command& command,
                                      std::span<const std::uint8_t> data = {});

enum class KM7046FaultKind {
    NoReply,        // the chip does not answer the exchange
    WrongSignature, // the reply starts with D2 and another kind byte
    CorruptReply,   // a data byte is changed after the reply's CRC was made
    Ignores,        // the chip answers as usual but does not act on the command
};

struct KM7046Fault {
    KM7046FaultKind kind = KM7046FaultKind::NoReply;
    int skip = 0;  // matching exchanges to let pass first
    int count = 1; // matching exchanges it applies to (-1: all that follow)
    // Which exchanges it looks at (all when empty); gets the command word.
    std::function<bool(const KM7046Command&)> when{};
};

struct KM7046Exchange {
    std::uint64_t index = 0;
    timing::TimePoint at{};
    std::vector<std::uint8_t> sent; // (sent_bits + 7) / 8 bytes
    int sent_bits = 0;
    std::vector<std::uint8_t> reply; // empty when the chip did not answer
    int reply_bits = 0;
    KM7046Command command;
    std::string what; // what the chip took it for
    bool accepted = false;
    std::optional<KM7046FaultKind> fault;
};

inline constexpr int kKM7046Words = 512;
inline constexpr int kKM7046ValidWord = 63;
inline constexpr int kKM7046IdentityWord = 288;
inline constexpr int kKM7046StaticWord = 346;
inline constexpr int kKM7046AccessOpenWord = 130;
inline constexpr int kKM7046AccessCloseWord = 131;

class VirtualKM7046 : public simpelagon::SdaDevice {
public:
    explicit VirtualKM7046(KM7046Config config = {});

    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override;
    std::optional<double> MeasureClock() override;

    // Faults apply in the order injected; each exchange takes at most one.
    void InjectFault(KM7046Fault fault);
    void ClearFaults();

    std::vector<KM7046Exchange> log() const;
    void ClearLog();
    // The log as text, one exchange a line.
    std::string FormatLog() const;

    // State, for tests and demos.
    std::uint16_t memory_word(int memory, int word) const; // non-volatile
    void set_memory_word(int memory, int word, std::uint16_t value);
    std::uint16_t register_word(int space, int memory, int word) const; // live
    void set_register_word(int space, int memory, int word, std::uint16_t value);
    KM7046Identity identity() const; // as the identity block holds it now
    bool valid(int memory) const;
    bool static_mode() const;
    void set_static_mode(bool on);
    int running_memory() const;
    bool access_open() const;
    bool programming_window_open() const;
    std::optional<std::uint8_t> speed_byte() const; // the last speed byte written
    int burns() const;                              // burn-form commands taken

    static std::array<std::uint8_t, 16> IdentityBlock(const KM7046Identity& id);

private:
    struct Outcome {
        bool accepted = false;
        std::string what;
        std::vector<std::uint8_t> data; // a fetch's data
        bool fetch = false;
    };
    Outcome Process(const KM7046Command& c, std::span<const std::uint8_t> sent, int sent_bits);
    std::optional<KM7046FaultKind> TakeFault(const KM7046Command& c);
    std::uint16_t& Memory(int memory, int word);
    std::uint16_t& Register(int space, int memory, int word);
    bool WindowOpen() const;

    double clock_hz_;
    mutable std::mutex m_;
    std::array<std::array<std::uint16_t, kKM7046Words>, 4> memory_{};
    std::map<int, std::uint16_t> registers_; // key: (space * 4 + memory) * 512 + word
    std::optional<KM7046Command> announced_;
    bool previous_taken_ = true;
    bool access_open_ = false;
    int running_ = 0;
    std::optional<std::uint8_t> speed_byte_;
    int burns_ = 0;
    std::vector<KM7046Fault> faults_;
    std::vector<KM7046Exchange> log_;
    std::uint64_t exchanges_ = 0;
};

} // namespace simcontrollers
