// The virtual Kestrum audiometer switch on the far side of a pseudo-terminal.
//
// It listens at its own rate (38400, 19200 or 9600) and answers the text commands ending in a
// carriage return:
//   "@7210%" + "AUD" | "INT" | "EXT"   selects that connection, answers "@A\r"
//   "@7630%" + digit 0..2              answers "@A\r", then moves to 38400, 19200 or 9600
//   "@?"                               answers "@KESTRUM AUDIOMETER\r"
// Anything else is ignored. Bytes sent at another rate never reach it.
//
// A device may sit behind a programming connection (connect): while that connection is
// selected, every byte that does not belong to one of the commands above goes to the device and
// its answers come back. The line then carries any rate (the device and the switch each hear
// what is meant for them), so only the audiometer's own rate search is checked exactly.
#pragma once

#include "serial/pty.h"
#include "timing/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#define SIM_AUDIOSWITCH_API __attribute__((visibility("default")))

namespace sim::audioswitch {

class SIM_AUDIOSWITCH_API AudioSwitch {
public:
    // Starts answering on the pty's far side at `baud`.
    AudioSwitch(serial::PtyPair& pty, std::uint32_t baud);
    ~AudioSwitch();
    AudioSwitch(const AudioSwitch&) = delete;
    AudioSwitch& operator=(const AudioSwitch&) = delete;

    // What the device behind a connection does with the bytes it gets: its answer.
    using Device = std::function<std::vector<std::uint8_t>(const std::uint8_t*, std::size_t)>;
    void connect(const std::string& connection, Device device);

    std::uint32_t rate() const;
    std::string selected() const; // "" before the first selection
    std::vector<std::string> commands() const;

private:
    void run();
    std::string answer(const std::string& command);
    // Whether `text` can still grow into one of the switch's commands.
    static bool could_be_command(const std::string& text);
    void forward(const std::string& bytes);

    serial::PtyPair& pty_;
    mutable std::mutex m_;
    std::uint32_t rate_;
    std::string selected_;
    std::vector<std::string> commands_;
    std::string device_connection_;
    Device device_;
    std::atomic<bool> stop_{false};
    timing::Thread thread_;
};

} // namespace sim::audioswitch
