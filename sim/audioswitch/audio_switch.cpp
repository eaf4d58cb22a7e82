/*
 * Plays a serial audio switch on a pseudo terminal: a thread reads the host's bytes, answers
 * switch commands and passes the rest to the connected Device. While selected_ differs from the
 * device's connection, input is gathered into lines and answered at each carriage return. Once
 * they match, bytes are held back only as long as they could still form a command. m_ guards the
 * state shared between that thread and the callers.
 */
#include "audio_switch.h"

#include <chrono>

namespace sim::audioswitch {

AudioSwitch::AudioSwitch(serial::PtyPair& pty, std::uint32_t baud)
    : pty_(pty), rate_(baud), thread_("audio switch", [this] { run(); }) {}

AudioSwitch::~AudioSwitch() {
    // run checks stop_ between reads that wait at most 20 ms, so the join is short unless a device
    // call is still going on.
    stop_ = true;
    thread_.join();
}

void AudioSwitch::connect(const std::string& connection, Device device) {
    std::lock_guard<std::mutex> g(m_);
    device_connection_ = connection;
    device_ = std::move(device);
}

// Tells whether t is the start of a command, with L for a capital letter and D for a digit:
// "@7210%AU" is, "@7210%A1" is not. It checks form only, so "@7630%9" passes here though answer
// gives it no reply.
bool AudioSwitch::could_be_command(const std::string& t) {
    static const std::string patterns[] = {"@7210%LLL\r", "@7630%D\r", "@?\r"};
    for (const std::string& p : patterns) {
        if (t.size() > p.size())
            continue;
        bool ok = true;
        for (std::size_t i = 0; i < t.size() && ok; ++i) {
            const char c = t[i];
            if (p[i] == 'L')
                ok = c >= 'A' && c <= 'Z';
            else if (p[i] == 'D')
                ok = c >= '0' && c <= '9';
            else
                ok = c == p[i];
        }
        if (ok)
            return true;
    }
    return false;
}

void AudioSwitch::forward(const std::string& bytes) {
    // The device is copied under the lock and called outside it, so it may call rate() or
    // selected() without a deadlock.
    Device device;
    {
        std::lock_guard<std::mutex> g(m_);
        device = device_;
    }
    if (!device || bytes.empty())
        return;
    auto reply = device(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!reply.empty())
        (void)pty_.write(reply.data(), reply.size());
}

std::uint32_t AudioSwitch::rate() const {
    std::lock_guard<std::mutex> g(m_);
    return rate_;
}
std::string AudioSwitch::selected() const {
    std::lock_guard<std::mutex> g(m_);
    return selected_;
}
std::vector<std::string> AudioSwitch::commands() const {
    std::lock_guard<std::mutex> g(m_);
    return commands_;
}

// Takes a line without its carriage return and logs it even if unknown. An empty result means no
// reply, and an unknown connection name leaves the selection as it was.
std::string AudioSwitch::answer(const std::string& c) {
    std::lock_guard<std::mutex> g(m_);
    commands_.push_back(c);
    if (c.rfind("@7210%", 0) == 0) {
        const std::string name = c.substr(6);
        if (name == "AUD" || name == "INT" || name == "EXT") {
            selected_ = name;
            return "@A\r";
        }
        return {};
    }
    if (c.size() == 7 && c.rfind("@7630%", 0) == 0 && c[6] >= '0' && c[6] <= '2')
        return "@A\r";
    if (c == "@?")
        return "@KESTRUM AUDIOMETER\r";
    return {};
}

void AudioSwitch::run() {
    static constexpr std::uint32_t kRates[3] = {38400, 19200, 9600};
    std::string line;
    auto routed = [this] {
        std::lock_guard<std::mutex> g(m_);
        return device_ && !selected_.empty() && selected_ == device_connection_;
    };
    pty_.set_rate(rate());
    while (!stop_.load()) {
        char buf[256];
        const auto deadline = timing::now() + std::chrono::milliseconds(20);
        const std::size_t n = pty_.read(buf, sizeof buf, &deadline);
        std::string for_device;
        for (std::size_t i = 0; i < n; ++i) {
            // Asked anew for each byte, because a selection command can change the route for the
            // bytes after it in the same buffer.
            if (routed()) {
                line += buf[i];
                if (!could_be_command(line)) {
                    // With "@7X" the first two bytes are held, X rules out a command, and all
                    // three go to the device.
                    for_device += line;
                    line.clear();
                    continue;
                }
                if (buf[i] != '\r')
                    continue;
                line.pop_back();
            } else if (buf[i] != '\r') {
                // Caps a line that never ends; further bytes are dropped until the carriage
                // return.
                if (line.size() < 64)
                    line += buf[i];
                continue;
            }
            // Device bytes that came before the command are delivered first, which keeps the
            // replies in order.
            forward(for_device);
            for_device.clear();
            const std::string reply = answer(line);
            if (!reply.empty())
                (void)pty_.write(reply);
            if (!reply.empty() && line.rfind("@7630%", 0) == 0) {
                std::lock_guard<std::mutex> g(m_);
                // The reply guarantees a digit from 0 to 2, so the index fits: "@7630%2" gives
                // 9600. The acknowledgement is written before the rate changes.
                rate_ = kRates[line[6] - '0'];
            }
            line.clear();
        }
        if (routed() && !line.empty()) {
            // Commands come whole in one write: what is left belongs to the device.
            for_device += line;
            line.clear();
        }
        forward(for_device);
        // Set again after each read, since the route or the rate may have changed.
        pty_.set_rate(routed() ? 0 : rate());
    }
}

} // namespace sim::audioswitch
