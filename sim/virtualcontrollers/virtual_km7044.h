// A virtual KM7044 DSP chip (and its KQ91 variant) on the serial data line.
//
//   command word: a 6-bit code at positions 0..5 (MSB first), a 14-bit address at 6..19 (LSB
//     first), 1101 at 20..23; every reply starts D2 22 22, then the data bytes; no CRC;
//   bytes of the control, status and probe blocks go out least-significant bit first (raw);
//   codes 0..15 read a register class: classes 0, 4, 8, 12 (8, 32, 16, 64 bytes) read the
//     non-volatile memory cell at the address (cell 0 is the control block, cell 2048n + 32
//     the valid word of memory n, bit 0 of its byte 0), classes 2, 6, 10, 14 (8, 32, 16, 64
//     bytes) and 11 read the live register cell at the address, class 3 at 0 the status
//     block (the live control bytes 0 and 1, the current memory, the chip version), class 7
//     and 15 register 7 (the volume); the probe block is class 8 at 0, the first 16 bytes of
//     the control block: a KQ91 is the part whose hybrid id (byte 7) is 6;
//   class | 0x10 burns, class | 0x20 writes: a burn of a memory class stores the cell (a
//     version-1 chip keeps byte 32 of a 64-byte row last on the line, and takes burns only
//     inside the burn bracket 41); a write of a memory class is not taken; register writes
//     change the live cell, register burns also the current memory's stored copy;
//   35 at 0 writes the live control bytes 0 and 1 (MSS, baud rate, trims), 33 the live
//     feature byte (control byte 15); 37 / 5 at 13 switch the bypass on / off;
//   63 switches memories: address n x 2048 on a version-1 chip, (n + 4) x 2048 otherwise;
//     a chip in static mode (MSS of the live control bytes) stays where it is; the
//     memory's stored registers become the live ones.
// The device answers chip identification as the family does (D2 22 22 to any exchange) and
// offers the faults the controller's tests need: no reply, a foreign signature, corrupted bits
// of a data byte, and a switch command the chip ignores.
#pragma once

#include "pelagon/virtual_chip.h"
#include "timing/clock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace simcontrollers {

// A 64-byte cell of the chip's memory or register space; classes read its first bytes.
using Cell = std::array<std::uint8_t, 64>;
// The control block in the chip's own (logical) bit order.
using ControlBlock = std::array<std::uint8_t, 32>;

// The control block's fields (logical bytes, memory 4's parameters).
struct KM7044Control {
    bool mss = false;                    // static mode: byte 0 bit 0
    std::uint8_t baud = 0;               // byte 0 bits 1-3
    std::uint8_t current = 5;            // byte 0 bits 4-7
    std::uint8_t osc = 0;                // byte 1 bits 0-4
    std::uint8_t battery = 2;            // byte 1 bits 5-6
    bool invalid = false;                // byte 1 bit 7
    std::uint8_t byte2 = 0;              // not a parameter
    std::uint32_t serial = 4711;         // bytes 3-6, big-endian
    std::uint8_t hybrid = 1;             // byte 7
    std::uint8_t man = 3;                // byte 8
    std::uint16_t library = 0x0102;      // bytes 9-10, big-endian
    std::uint16_t library_ver = 0x0304;  // bytes 11-12, big-endian
    std::uint16_t product = 0x0506;      // bytes 13-14, big-endian
    std::uint8_t features = 0;           // byte 15
    bool km7053 = false;                 // byte 16 bit 7
    std::array<std::uint8_t, 15> tail{}; // bytes 17-31, not parameters

    ControlBlock Logical() const;
    static KM7044Control FromLogical(const ControlBlock& block);
};

struct KM7044Config {
    int version = 2; // chip version, 5 bits
    KM7044Control control;
    std::array<bool, 4> valid = {true, true, false, false};
    int current_memory = 0;
    std::uint8_t volume = 0x42; // register 7
    double clock_hz = 200000;   // a clock the USB box supports
    std::array<std::uint8_t, 3> signature = {0xD2, 0x22, 0x22};
};

enum class KM7044FaultKind {
    NoReply,        // the chip does not answer the exchange
    WrongSignature, // the reply starts D2 42 42
    CorruptData,    // data byte `at` of the reply has the bits of `mask` inverted
    IgnoreSwitch,   // a switch command is answered but not carried out
};

struct KM7044Fault {
    KM7044FaultKind kind = KM7044FaultKind::NoReply;
    int skip = 0;  // matching exchanges to let pass first
    int count = 1; // matching exchanges it applies to (-1: all that follow)
    // Which exchanges it looks at (all when empty): the code and address of the command word.
    // It runs with the chip locked, so it must not call back into the chip.
    std::function<bool(int code, int address)> when{};
    std::uint8_t mask = 0xFF; // CorruptData: the bits it inverts
    std::size_t at = 0;       // CorruptData: the data byte
};

struct KM7044Exchange {
    timing::TimePoint at{};
    int code = 0;
    int address = 0;
    std::vector<std::uint8_t> data; // the bytes after the command word
    int sent_bits = 0;
    int reply_bits = 0;
    std::string command; // what the chip took it for
    bool answered = true;
};

class VirtualKM7044 : public simpelagon::SdaDevice {
public:
    explicit VirtualKM7044(KM7044Config config = {});

    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override;
    std::optional<double> MeasureClock() override;

    void InjectFault(KM7044Fault fault);
    void ClearFaults();

    // State, for tests and demos.
    KM7044Control stored_control() const; // the non-volatile control block
    ControlBlock live_control() const;    // logical; bytes 0, 1 and 15 may differ from stored
    void set_stored_control(const KM7044Control& control);
    Cell memory_cell(int address) const; // non-volatile cell
    void set_memory_cell(int address, const Cell& cell);
    Cell register_cell(int address) const; // live
    void set_register_cell(int address, const Cell& cell);
    // The stored registers of a memory (0..3): what a switch to it makes live.
    std::optional<Cell> stored_register_cell(int memory, int address) const;
    bool valid(int memory) const; // bit 0 of the memory's valid word
    int current_memory() const;
    std::uint8_t volume() const;                                 // register 7, live
    std::optional<std::uint8_t> stored_volume(int memory) const; // register 7 burned
    bool bypass() const;
    bool bracket_open() const;
    int speed_code() const; // the live baud rate
    std::vector<KM7044Exchange> log() const;
    void ClearLog();

    static int ValidWordAddress(int memory) { return 2048 * memory + 32; }

private:
    struct Taken {
        bool answered = true;
        bool foreign = false;
        std::uint8_t corrupt = 0; // the bits of data byte corrupt_at to invert
        std::size_t corrupt_at = 0;
        bool ignore_switch = false;
    };
    Taken TakeFault(int code, int address);
    // Carries out one command; fills the reply data (after the signature) for reads.
    std::string Process(int code, int address, const std::vector<std::uint8_t>& data,
                        std::vector<std::uint8_t>& out, bool ignore_switch);
    Cell& MemoryCell(int address);
    Cell& RegisterCell(int address);
    std::vector<std::uint8_t> Status() const;
    bool Burns() const { return config_.version != 1 || bracket_; }

    mutable std::mutex m_;
    KM7044Config config_;
    std::map<int, Cell> memory_;    // non-volatile; cell 0 is the control block
    std::map<int, Cell> registers_; // live
    std::array<std::map<int, Cell>, 4> stored_registers_;
    std::array<std::optional<std::uint8_t>, 4> stored_volume_;
    ControlBlock live_{}; // raw; bytes 0, 1 and 15 are live, the rest as stored
    int current_ = 0;
    std::uint8_t volume_ = 0;
    bool bypass_ = false;
    bool bracket_ = false;
    std::vector<KM7044Fault> faults_;
    std::vector<KM7044Exchange> log_;
};

// The logical (chip-order) value of a raw byte and back: the bits in reverse order.
std::uint8_t ReverseBits(std::uint8_t byte);

} // namespace simcontrollers
