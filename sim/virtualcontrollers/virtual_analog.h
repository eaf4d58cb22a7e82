// Virtual programmable analog chips: the KP2938, KP2931 and KR6604. Each memory of such a chip
// is one short bit field that the host reads or writes in a single bit-stream exchange. The
// chip keeps two copies of every memory: the live contents (what the chip uses; a read returns
// them) and the burned contents (what it keeps across a power cycle). A write changes the live
// contents only; the burn form of a write changes both (the burn pulse of a real box is not
// modelled: the burn flag in the command is what makes the chip keep the data).
//
// Line format (bit 7 of byte 0 is the first bit on the line):
//   KP2938: command byte: bit 7 burn, bits 6-4 the memory number reversed, bits 3-0 1010;
//     reply byte 0 is 0x35, then the memory's 36 data bits. Memories 0-5.
//   KP2931: command byte: memory x 16 + 6, +0x80 write, +0xC0 burn; reply byte 0 is 0x09, then
//     the memory's data bits (memory 0: 15, memory 1: 34). Memories 0-1.
//   KR6604: 12 command bits: bit 0 burn, bits 1-3 the memory number reversed, bits 4-11 the
//     complement of an echo byte; the reply carries 0111 in bits 0-3 and the echo byte (the
//     complement of what bits 4-11 carried) in bits 4-11, then the memory's 28 data bits.
//     Memories 0-4.
// The first byte a chip sends is its identity answer (0x35, 0x09, 0x7F for an all-zero probe).
// An exchange writes the memory when the host drives every bit of it (command and data;
// KP2931: with the write form of the command); otherwise it reads. The reply always carries
// the live contents as they were before the exchange. A command that names no memory of the
// chip gets the identity answer only.
#pragma once

#include "pelagon/virtual_chip.h"
#include "timing/clock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace simcontrollers {

enum class AnalogChipKind { KP2938, KP2931, KR6604 };

// What the chip made of one exchange.
struct AnalogCommand {
    int memory = -1;    // -1: no memory of the chip (an identity probe, a foreign command)
    bool write = false; // the data phase was taken
    bool burn = false;  // the burn form of the command (KP2931: 0xC0; others: the burn bit)
};

enum class AnalogFaultKind {
    NoReply,        // the chip does not answer the exchange
    WrongSignature, // byte 0 (KR6604: the echo) is not what the chip should send
    CorruptReply,   // the last data bit of the reply is inverted
    IgnoresWrite,   // the chip answers as usual but does not take the data
};

struct AnalogFault {
    AnalogFaultKind kind = AnalogFaultKind::NoReply;
    int skip = 0;  // matching exchanges to let pass first
    int count = 1; // matching exchanges it applies to (-1: all that follow)
    // Which exchanges it looks at (all when empty).
    std::function<bool(const AnalogCommand&)> when{};
};

struct AnalogExchangeRecord {
    timing::TimePoint at{};
    std::vector<std::uint8_t> sent; // (sent_bits + 7) / 8 bytes
    int sent_bits = 0;
    std::vector<std::uint8_t> reply; // empty when the chip did not answer
    int reply_bits = 0;
    AnalogCommand command;
    std::optional<AnalogFaultKind> fault;
};

struct AnalogConfig {
    // The clock a box measures (none: the chip does not answer a timing measurement). The
    // default lies in a band of every box.
    std::optional<double> clock_hz = 200000;
    // The burned contents at power-on, per memory (missing memories are 0); the live
    // contents start equal to them. Each value holds the memory's data bits as one number,
    // its first bit most significant (see VirtualAnalogChip::live).
    std::vector<std::uint64_t> burned{};
};

class VirtualAnalogChip : public simpelagon::SdaDevice {
public:
    VirtualAnalogChip(AnalogChipKind kind, AnalogConfig config = {});
    ~VirtualAnalogChip() override;
    VirtualAnalogChip(const VirtualAnalogChip&) = delete;
    VirtualAnalogChip& operator=(const VirtualAnalogChip&) = delete;

    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override;
    std::optional<double> MeasureClock() override;

    AnalogChipKind kind() const { return kind_; }
    int memory_count() const;
    // The data bits of a memory (KP2938 36; KP2931 15 and 34; KR6604 28), and the command
    // bits before them (8, 8, 12).
    int data_bits(int memory) const;
    int command_bits() const;

    // A memory's contents as one number: the memory's data bits in line order, the first bit
    // (bit 7 of the byte after the command; KR6604 bit 3 of byte 1) most significant. So a
    // KR6604 memory reads as 0xB1B2B3B4 with B1 one hex digit, a KP2938 memory as D1..D4
    // followed by the top nibble of D5. 0 for a memory the chip does not have.
    std::uint64_t live(int memory) const;
    std::uint64_t burned(int memory) const;
    void set_live(int memory, std::uint64_t bits);
    void set_burned(int memory, std::uint64_t bits);
    // Power off and on: the live contents become the burned ones.
    void PowerCycle();

    void set_clock(std::optional<double> hz);
    // When the box measured the chip's clock, in order.
    std::vector<timing::TimePoint> clock_measurements() const;

    // Faults apply in the order injected; each exchange takes at most one.
    void InjectFault(AnalogFault fault);
    void ClearFaults();

    std::vector<AnalogExchangeRecord> log() const;
    void ClearLog();
    // The writes (and burns) the chip took, in order.
    std::vector<AnalogExchangeRecord> writes() const;

private:
    AnalogCommand Decode(std::span<const std::uint8_t> sent, int sent_bits) const;
    std::optional<AnalogFaultKind> TakeFault(const AnalogCommand& command);

    const AnalogChipKind kind_;
    mutable std::mutex m_;
    std::optional<double> clock_hz_;
    std::vector<std::uint64_t> live_;
    std::vector<std::uint64_t> burned_;
    std::vector<timing::TimePoint> clock_measurements_;
    std::vector<AnalogFault> faults_;
    std::vector<AnalogExchangeRecord> log_;
};

// The three chips by name.
class VirtualKP2938 : public VirtualAnalogChip {
public:
    explicit VirtualKP2938(AnalogConfig config = {})
        : VirtualAnalogChip(AnalogChipKind::KP2938, std::move(config)) {}
};
class VirtualKP2931 : public VirtualAnalogChip {
public:
    explicit VirtualKP2931(AnalogConfig config = {})
        : VirtualAnalogChip(AnalogChipKind::KP2931, std::move(config)) {}
};
class VirtualKR6604 : public VirtualAnalogChip {
public:
    explicit VirtualKR6604(AnalogConfig config = {})
        : VirtualAnalogChip(AnalogChipKind::KR6604, std::move(config)) {}
};

} // namespace simcontrollers
