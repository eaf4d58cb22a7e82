// The Zapryx driver's process-wide state and the layer beneath the exports: settings, the
// port through the switch box or the audiometer switch, frames out, replies in, the echo and
// the box search at the five rates.
#pragma once

#include "byte_log.h"
#include "frames.h"

#include "serial/handles.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zapdrv {

struct Settings {
    std::string language = "ZAPRYXWIN.UK"; // as configured (relative: beside the library)
    std::string port = "COM1";
    char output = '-'; // switch-box output '0'..'4', or '-'
    std::string kestrum = "NONE";
    int baud_code = 0; // 0..4 = 19200, 9600, 4800, 2400, 1200
    std::string log;
    bool hex = false;
    bool delayed = false;
};

constexpr std::uint32_t kRates[5] = {19200, 9600, 4800, 2400, 1200};
constexpr const char* kRateTexts[5] = {"19200", "9600", "4800", "2400", "1200"};

class Driver;

// Reply bytes from the port, each awaited up to the reply timeout and logged.
class PortSource final : public ByteSource {
public:
    explicit PortSource(Driver& d) : d_(d) {}
    bool next(std::uint8_t& b, std::uint8_t& error) override;

private:
    Driver& d_;
};

class Driver {
public:
    // The process's state, made at the first call.
    static Driver& get();
    // Writes the delayed log, closes the port and frees the state; the next call starts
    // afresh (library unload, and the reset seam of the tests).
    static void release();

    std::recursive_mutex m;

    // ---- settings ----
    void load_settings(bool again = false);
    Settings settings;
    std::string ini_path() const;
    std::string library_folder() const;
    std::string language_path() const; // resolved; may not exist
    bool language_exists() const;

    // ---- state ----
    std::uint8_t error = 0;
    std::int32_t client = 0;
    int reply_timeout_ms = 400;
    int async_timeout_ms = 0;
    bool append = false;
    std::uint32_t line_flags = 0;
    ByteLog log;

    bool fail(std::uint8_t e);

    // ---- port ----
    std::shared_ptr<serial::Port> port() const;
    bool port_open() const { return port_index_ >= 0; }
    bool open_port();
    bool port_check();
    bool ensure_port();
    bool close_port(); // false when closing failed
    void forget_port() { port_index_ = -3; }
    bool apply_rate();
    std::uint8_t line_error_code(std::uint8_t fallback);
    void drain();
    void long_drain();
    void wait_input(int ms);
    bool wait_output_empty();

    // ---- frames ----
    bool send(const Frame& frame);
    bool send_raw(const std::string& text);
    bool ack(const Frame& frame, int wait_ms = 0);
    bool echo(bool strict);
    bool set_rate_both(int code);
    bool try_rate(int code);
    bool box_search();
    bool find_box();

private:
    Driver() = default;
    bool write_all(const std::vector<std::uint8_t>& bytes, std::size_t& written,
                   std::uint32_t& system_error);
    bool map_open_error(std::uint32_t e);

    bool settings_loaded_ = false;
    bool warned_log_ = false;
    std::array<serial::Handle, 4> handles_{serial::kNoHandle, serial::kNoHandle, serial::kNoHandle,
                                           serial::kNoHandle};
    int port_index_ = -1;
};

} // namespace zapdrv
