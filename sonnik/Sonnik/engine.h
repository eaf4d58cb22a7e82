// The command engine: turns one export call into a sequence of frames to the instrument
// through the back-end of the current interface type, checks every reply and decodes it into
// the current ear's image and records. Also the reads built on it and the frames outside it
// (volume-control table, tone, older-platform detection).
#pragma once

#include "Sonnik/frames.h"
#include "Sonnik/sonnik.h"

#include <cstdint>
#include <span>

namespace sonnik {

// The back-end operations the library uses. The default one is the dispatch of the
// interface back-ends; tests put their own in its place.
class Backend {
public:
    virtual ~Backend() = default;
    virtual int16_t open(int16_t type) = 0;
    virtual int16_t close(int16_t type) = 0;
    virtual int16_t last_error(int16_t type) = 0;
    // The result, and whether the back-end also made `ear` the current ear.
    virtual int16_t select_side(int16_t type, int16_t ear, bool& sets_current_ear) = 0;
    // One exchange of `frame` (frame.count bits, bytes in the type's order); `reply`
    // receives as many bytes.
    virtual int16_t exchange(int16_t type, int16_t ear, const Frame& frame,
                             std::span<uint8_t> reply) = 0;
    // Run before every command on typeYandor.
    virtual int16_t timing_check(int16_t ear) = 0;
};

Backend& backend();
// Replaces the back-end (null: back to the dispatch). The caller keeps it alive.
void set_backend(Backend* replacement);

// The engine behind every frame-based export. The platform id is carried along unused.
int16_t run_command(int command, int argument, int16_t platform_id);

// The all-pages read of Sonnik_Read (records limited after a complete read; shadow image and
// the result by the image checksum).
int16_t read_instrument();
// The manufacturer pages into the detect record, checked by the manufacturer checksum and
// copied into the configuration record.
int16_t read_manufacturer_data();
// The manufacturer pages of an older platform (1, 5 or 6) into the detect record.
int16_t detect_older_platform(int platform);
// The alternate volume-control table (nine frames) and the input-referred tone.
int16_t send_vc_table(const int16_t (&table)[32]);
int16_t send_tone(int16_t frequency, int16_t level, int16_t duration);

} // namespace sonnik
