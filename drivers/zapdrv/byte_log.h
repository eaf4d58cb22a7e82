// The driver's byte log: every byte sent after "\r\n>>" when the direction turns to sending,
// every byte received after "\r\n<<"; raw or as "%02X " (HEXLOG). With DELAYEDLOG the bytes
// collect in a 32,000-byte ring and are written at Logout and unload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zapdrv {

class ByteLog {
public:
    void configure(std::string path, bool hex, bool delayed);
    bool enabled() const { return !path_.empty(); }

    void sent(std::uint8_t b) { byte(b, true, false); }
    void sent_masked() { byte(0, true, true); }
    void received(std::uint8_t b) { byte(b, false, false); }
    void text(std::string_view s);
    // Writes the ring (older part first when it wrapped) and empties it.
    void flush();

private:
    void byte(std::uint8_t b, bool sending, bool masked);
    void put(std::string_view s);

    static constexpr std::size_t kRing = 32000;
    std::string path_;
    bool hex_ = false;
    bool delayed_ = false;
    std::vector<char> ring_;
    std::size_t fill_ = 0;
    bool wrapped_ = false;
    int direction_ = 0; // 1 sending, 2 receiving
};

} // namespace zapdrv
