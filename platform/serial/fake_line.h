// serial: a SerialLine whose far side is played by a test, entirely in this process.
//
// It carries what a pseudo-terminal cannot: RTS, DTR, break, a real rate, line errors and
// modem inputs. Every control change and every applied setting is recorded with the clock's
// time, so a test can check a driver's RTS pulse train to the millisecond of virtual time.
//
// The far side:
//  - far_write(bytes) makes bytes arrive now; far_write_at(t, bytes) makes them arrive at
//    clock time t (a port read waiting for them wakes then), so gaps between bytes can be
//    scripted without a thread.
//  - set_responder(f) calls f with every chunk the port writes (after it was recorded, outside
//    the line's lock), so a scripted box can answer from the writer's own thread.
//  - far_take() returns what the port wrote so far; far_read(n, deadline) waits for it.
//  - set_far_rate(b): the far side runs at b baud. Bytes the port sends at another rate
//    never reach the far side (nor the responder), and bytes the far side sends while the
//    port is at another rate are lost, flagging a framing error, as on a real line.
//  - hold_output(n): the far side stops taking bytes once n are queued (the port's output
//    queue then grows and writes wait, for write time-outs); release_output() lets them go.
//  - inject_errors(flags) adds ce:: flags to the next error query; set_modem_status(bits)
//    sets the modem inputs.
//  - refuse_controls(true): set_rts and set_dtr fail with kGenFailure and change nothing, as
//    on a device whose driver refuses the modem control calls.
// Waits go through timing::clock(); everything is safe to call from several threads.
#pragma once

#include "platform_export.h"
#include "serial/line.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace serial {

class PLATFORM_API FakeSerialLine final : public SerialLine {
public:
    explicit FakeSerialLine(std::string name = "fake line");
    ~FakeSerialLine() override;

    // ---- the far side ----
    void far_write(const std::vector<std::uint8_t>& bytes);
    void far_write(std::string_view bytes);
    void far_write_at(timing::TimePoint when, const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> far_take();
    // Waits until n bytes came from the port or the deadline; returns what came (up to n).
    std::vector<std::uint8_t> far_read(std::size_t n, const timing::TimePoint* deadline);
    using Responder = std::function<void(FakeSerialLine& line, const std::vector<std::uint8_t>&)>;
    void set_responder(Responder responder);
    void set_far_rate(std::optional<std::uint32_t> baud);
    void hold_output(std::size_t capacity);
    void release_output();
    void inject_errors(std::uint32_t ce_flags);
    void set_modem_status(std::uint32_t ms_bits);
    void refuse_controls(bool refuse);

    // ---- what the port did ----
    std::vector<LineEvent> events() const;
    void clear_events();
    bool rts() const;
    bool dtr() const;
    bool in_break() const;
    Settings applied_settings() const;

    // ---- SerialLine ----
    const std::string& name() const override { return name_; }
    Result configure(const Settings& settings) override;
    Result read_some(std::uint8_t* buf, std::size_t max, std::size_t& got) override;
    Result write_some(const std::uint8_t* buf, std::size_t n, std::size_t& put) override;
    bool wait_readable(const timing::TimePoint* deadline) override;
    bool wait_writable(const timing::TimePoint* deadline) override;
    bool wait_sent(const timing::TimePoint* deadline) override;
    std::size_t input_queue() override;
    std::size_t output_queue() override;
    Result set_rts(bool on) override;
    Result set_dtr(bool on) override;
    Result set_break(bool on) override;
    Result set_xoff(bool off) override;
    Result purge(std::uint32_t purge_flags) override;
    std::uint32_t take_errors() override;
    std::uint32_t modem_status() override;

private:
    void arrive_due(timing::TimePoint now);
    bool rate_ok() const;
    void record(LineEvent e);

    const std::string name_;
    mutable std::mutex m_;
    timing::ConditionVariable cv_;
    std::vector<std::uint8_t> input_;                                     // arrived, not read
    std::multimap<timing::TimePoint, std::vector<std::uint8_t>> pending_; // arriving later
    std::vector<std::uint8_t> output_;  // held by the far side (hold_output)
    std::vector<std::uint8_t> far_got_; // taken by the far side, not yet fetched by the test
    std::optional<std::size_t> capacity_;
    std::optional<std::uint32_t> far_rate_;
    Responder responder_;
    std::uint32_t errors_ = 0;
    std::uint32_t modem_ = 0;
    bool rts_ = false, dtr_ = false, break_ = false, xoff_ = false;
    bool refuse_controls_ = false;
    Settings settings_;
    std::vector<LineEvent> events_;
};

} // namespace serial
