// The virtual Zapryx box: the box's side of the frame protocol, with a pluggable instrument
// behind it, runnable on the far side of a pseudo-terminal (PtyBox).
//
// Wire format (as the driver speaks it): a frame is a command byte, its argument bytes (words
// high byte first) and the 8-bit sum of all of them. The box checks the sum and answers
//   'A'                      acknowledged,
//   'D' data... sum          data (sum of 'D' and the data bytes),
//   'N' code sum             refused with an error byte.
// Text commands start with '@' and end with a carriage return; "@6550%1" is answered "@A\r",
// any other text "@N%3\r". ('@' followed by '@' is the frame of command 64, not a text.)
// A frame with a bad sum is refused with code kBadChecksum; an unknown command byte with
// kUnknownCommand, after which the box drops what is left of the chunk.
//
// Rates: the box listens at one rate (rate()). Command 166 with a baud code (0..4 = 19200,
// 9600, 4800, 2400, 1200) is acknowledged at the old rate, then the box moves to the new one.
// A box set up with answers_only_at(r) starts at r.
//
// Learned command sequences: the contract the Zapryx programmer component, Telvex and Sonnik
// rely on (and the virtual box keeps):
//   1. LearnCommandSequence(n) (129, n = 0..255) is acknowledged and starts recording sequence
//      n. Every following frame whose sum is right is acknowledged with 'A' and stored, not
//      carried out, until EndCommandSequence (130), which is acknowledged and replaces any
//      earlier sequence n. Data commands (which answer 'D'), 128, 129 and 166 are refused with
//      kNotWhileLearning while recording and are not stored; the recording goes on.
//   2. ExecuteCommandSequence(n) (128) carries out the stored frames in order, exactly as if they
//      came from the line then, and answers 'A' when all were done; a sequence that was never
//      learned is refused with kNoSequence; a step the box refuses ends the run and its code is
//      the refusal's. An empty sequence (129, 130 at once) is valid and does nothing.
//   3. Settings made by steps (voltages, specs, the selected side, the timing spec) stay after
//      the run, as if sent directly. Sequences stay until the box is reset (167) or powered off.
//   4. What the instrument answered during a run is kept for the data commands that follow:
//      GetInputData (137) gives the bits of the last exchange (StartDataOutputAndInput 134, or
//      149 which appends to the bits before), GetMeasuredTimingInput (136) the count of the last
//      StartDataInput (132, or 148), which also leaves 8 bits of input when an instrument
//      answered and none when nothing did.
//   5. An exchange sends the bits of the last SetOutputBitStream (98; or of the pin bit streams
//      99, 103-106, 109) and reads as many bits as the last SetDSDComSpecRO (101, its word) or
//      SetDSDComSpecExt (102, its first word) set, whichever came last.
//   6. The box's user ID (195 sets six bytes, 194 reads them) survives sequences and reconnects;
//      only a reset clears it.
#pragma once

#include "serial/pty.h"
#include "timing/clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#define SIM_ZAPRYX_API __attribute__((visibility("default")))

namespace sim::zapryx {

// Error bytes of the box's refusals.
constexpr std::uint8_t kBadChecksum = 2;
constexpr std::uint8_t kUnknownCommand = 3;
constexpr std::uint8_t kNoSequence = 5;
constexpr std::uint8_t kNotWhileLearning = 6;
constexpr std::uint8_t kEchoRefused = 52; // the box's '4' to an echo it will not do

// What sits behind the box's instrument connector.
class SIM_ZAPRYX_API Instrument {
public:
    virtual ~Instrument();
    // Whether an instrument answers on the side (the box measures >= 150 on its IO line).
    virtual bool present(int side) = 0;
    // The count the box's timer reads for the instrument's clock.
    virtual std::uint16_t timing_count(int side) = 0;
    // One bit exchange: out_bits bits of `out` (MSB first) go out, in_bits come back.
    virtual std::vector<std::uint8_t> exchange(int side, const std::vector<std::uint8_t>& out,
                                               int out_bits, int in_bits) = 0;
};

// An empty connector.
class SIM_ZAPRYX_API NoInstrument final : public Instrument {
public:
    bool present(int) override { return false; }
    std::uint16_t timing_count(int) override { return 60; }
    std::vector<std::uint8_t> exchange(int, const std::vector<std::uint8_t>&, int,
                                       int in_bits) override {
        return std::vector<std::uint8_t>((in_bits + 7) / 8, 0xFF);
    }
};

struct BoxIdentity {
    std::string text1 = "ZAPRYX PROGRAMMER"; // at most 20 characters
    std::string text2 = "ZPX";               // at most 4
    std::string firmware = "2.30";           // at most 4; callers read it as a number
    std::string text4 = "A0117";             // at most 5
};

class SIM_ZAPRYX_API Box {
public:
    explicit Box(std::shared_ptr<Instrument> instrument = std::make_shared<NoInstrument>());

    // ---- set-up and faults ----
    void answers_only_at(std::uint32_t baud); // starts at this rate
    void set_identity(BoxIdentity id);
    void set_self_test(std::array<std::uint8_t, 3> result);
    void refuse_echo(bool on);                                 // 165 answered 'N' 52
    void refuse_next(std::uint8_t command, std::uint8_t code); // one refusal of that command
    void corrupt_next_checksum();                              // the next data reply's sum is wrong
    void set_io_voltage(std::array<std::uint8_t, 3> v);
    // A silent box takes every byte and answers nothing (a box switched off or unplugged: the
    // port's bytes still leave the line).
    void set_silent(bool on);

    // ---- the wire ----
    // Bytes from the port; returns what the box sends back.
    std::vector<std::uint8_t> feed(const std::uint8_t* data, std::size_t n);
    std::uint32_t rate() const;

    // ---- what a test can see ----
    std::string user_id() const;
    std::vector<std::vector<std::uint8_t>> frames() const; // every complete frame received
    std::vector<std::string> texts() const;                // every text command received
    std::optional<std::vector<std::vector<std::uint8_t>>> sequence(int n) const;
    int selected_side() const;

private:
    std::vector<std::uint8_t> handle(const std::vector<std::uint8_t>& frame, bool from_sequence);
    std::vector<std::uint8_t> run_sequence(int n);
    void exchange(bool append, int in_bits);
    std::optional<std::size_t> frame_length(const std::uint8_t* p, std::size_t n) const;

    mutable std::mutex m_;
    std::shared_ptr<Instrument> instrument_;
    std::uint32_t rate_ = 19200;
    BoxIdentity id_;
    std::array<std::uint8_t, 3> self_test_{0, 0, 0};
    std::optional<std::array<std::uint8_t, 3>> io_voltage_;
    bool refuse_echo_ = false;
    bool silent_ = false;
    std::map<std::uint8_t, std::uint8_t> refuse_once_;
    bool corrupt_sum_ = false;
    std::vector<std::uint8_t> pending_;
    std::array<char, 6> user_{};
    std::optional<int> learning_;
    std::vector<std::vector<std::uint8_t>> recording_;
    std::map<int, std::vector<std::vector<std::uint8_t>>> sequences_;
    std::vector<std::vector<std::uint8_t>> frames_;
    std::vector<std::string> texts_;
    int side_ = 0;
    std::vector<std::uint8_t> out_stream_;
    int out_bits_ = 0;
    int in_bits_ = 0;
    std::vector<std::uint8_t> input_;
    int input_bits_ = 0;
    std::uint16_t timing_ = 0;
    std::optional<std::uint32_t> next_rate_;
};

// Runs a box on the far side of a pty on a clock thread until destroyed. The pty's far rate
// follows the box's rate, so the port must use the same rate to be heard.
class SIM_ZAPRYX_API PtyBox {
public:
    PtyBox(serial::PtyPair& pty, Box& box);
    ~PtyBox();
    PtyBox(const PtyBox&) = delete;
    PtyBox& operator=(const PtyBox&) = delete;

private:
    serial::PtyPair& pty_;
    Box& box_;
    std::atomic<bool> stop_{false};
    timing::Thread thread_;
};

} // namespace sim::zapryx
