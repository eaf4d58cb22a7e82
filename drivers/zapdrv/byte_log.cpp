/*
 * Turns serial traffic into log text and either appends it to the file at once or keeps it in a
 * circular buffer until flush(). Bytes and free text meet in put(), which chooses between the two.
 */
#include "byte_log.h"

#include "boxctl/driver_files.h"

#include <cstdio>

namespace zapdrv {

void ByteLog::configure(std::string path, bool hex, bool delayed) {
    // Buffered text must reach the old path before path_ changes, or it would land in the new
    // file.
    flush();
    path_ = std::move(path);
    hex_ = hex;
    delayed_ = delayed;
    direction_ = 0;
}

void ByteLog::byte(std::uint8_t b, bool sending, bool masked) {
    if (!enabled())
        return;
    const int dir = sending ? 1 : 2;
    std::string out;
    if (dir != direction_) {
        out += sending ? "\r\n>>" : "\r\n<<";
        direction_ = dir;
    }
    if (hex_) {
        char buf[4];
        if (masked)
            out += "** ";
        else {
            std::snprintf(buf, sizeof buf, "%02X ", b);
            out += buf;
        }
    } else {
        out += masked ? '*' : static_cast<char>(b);
    }
    put(out);
}

void ByteLog::text(std::string_view s) {
    if (!enabled())
        return;
    // Makes the next byte write its direction mark again after the text.
    direction_ = 0;
    put(s);
}

void ByteLog::put(std::string_view s) {
    if (!delayed_) {
        drivers::append_to_file(path_, s);
        return;
    }
    if (ring_.empty())
        ring_.assign(kRing, '\0');
    for (char c : s) {
        ring_[fill_++] = c;
        if (fill_ == kRing) {
            fill_ = 0;
            wrapped_ = true;
        }
    }
}

void ByteLog::flush() {
    if (ring_.empty())
        return;
    std::string out;
    // After 32,005 characters fill_ is 5: positions 5 to the end are the oldest and go first, then
    // 0 to 4.
    if (wrapped_)
        out.assign(ring_.begin() + static_cast<std::ptrdiff_t>(fill_), ring_.end());
    out.append(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(fill_));
    drivers::append_to_file(path_, out);
    ring_.clear();
    ring_.shrink_to_fit();
    fill_ = 0;
    wrapped_ = false;
}

} // namespace zapdrv
