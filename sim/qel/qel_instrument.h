// The virtual Qel instrument: the instrument's side of the 80-bit command frames (16 bits for
// the connection probe and muting), its 56-word EEPROM image in 14 pages of four words, its
// manufacturer pages, muting, audio, tones, status and fault injection (no reply, a corrupted
// page, a slow reply, a refused burn).
//
// Frames are bit arrays in frame order, one entry (0 or 1) per frame bit; fields lie least
// significant bit first: bits 0-3 command, 4-7 argument, 8-15 tag, 16-79 data words 0-3. The
// adapters (qel_connectors.h) turn the bytes of each interface into these arrays. The frame
// constants below repeat the host library's on purpose, so that a fault in its frames cannot
// hide in shared code.
//
// What the instrument answers (a good reply: bits 0-1 status 3, bits 2-7 0b100010, bits 8-15
// its tag, then four data words):
//   16-bit frame of zeros      the connection probe: its 16-bit signature (0x588B for the
//                              current platform 7; 0x5A8B, 0x558B, 0x598B for the older
//                              platforms 1, 5, 6)
//   16 bits, command 15        mute (tag 88): muted, answers its 16-bit signature
//   command 0 (read), page p   page p (0..13) of the working image
//   command 1 (load), page p   stores the data words as page p (0..12), answers them
//   command 2 (lock)           burns the working image (data word 0 must be 6); answers
//                              data word 0 = 0x7FFF (the acknowledge bits 16-30)
//   command 3 (audio on)       data word 0 = program + 1 (1..5): unmutes, plays the program
//                              (word 52 bits 0-2); acknowledges as the lock does
//   command 4 (detect), page p manufacturer page p (0..3) in its platform's layout
//   command 5 (calibrate)      acknowledged
//   command 6 (status)         data word 0 = the boot status (7 after a boot-loader error)
//   command 7 (reset status)   clears the boot-loader error
//   command 9 (test tone)      data bits 16-23 = the beep count
//   command 10 (EEPROM data)   the burnt image becomes the working image
//   command 11 (VC table)      frames 0..7 carry table words 4i..4i+3, frame 8 their sum; a
//                              frame out of order or a wrong sum is refused
//   command 12 (validation)    the argument is the mode
//   command 13 (tone)          data words: frequency step, level step, duration
// Anything else (an unknown command, a page out of range, another platform's tag, a 16-bit
// header of a command that needs its data) is refused with a reply of zeros. While the
// instrument is in its boot loader (boot_error) it answers only the probe, mute and the
// status commands. An older-platform instrument answers only the probe and detect frames with
// its own tag.
#pragma once

#include "timing/clock.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#define SIM_QEL_API __attribute__((visibility("default")))

namespace simqel {

inline constexpr int kImageWords = 56;
inline constexpr int kPages = 14;
inline constexpr int kManufacturerPages = 4;
inline constexpr int kFrameBits = 80;
inline constexpr int kShortFrameBits = 16;
inline constexpr int kTagCurrent = 88; // 'X'

using Image = std::array<std::uint16_t, kImageWords>;
using PageWords = std::array<std::uint16_t, 4>;

struct ManufacturerData {
    int manf_id = 17;
    int alg_major = 2;
    int alg_minor = 3;
    std::uint16_t reserved1 = 7; // low byte: the platform id
    std::uint16_t reserved2 = 0;
    std::uint16_t reserved3 = 0;
    // MANF_reserve_1..10 (16 bits each on the instrument); 2 is the product number.
    std::array<std::uint16_t, 10> reserve = {0x1234, 100, 0x0560, 0, 0, 0, 0, 0, 0, 0};
    // The stored checksum; none: the right one.
    std::optional<std::uint16_t> checksum;
};

struct InstrumentConfig {
    int platform = 7; // 7 current; 1, 5, 6 older platforms
    ManufacturerData manufacturer;
    // The image; none: DefaultImage(manufacturer).
    std::optional<Image> image;
    bool boot_error = false;
};

enum class FaultKind {
    NoReply,       // the instrument does not answer
    CorruptPage,   // the reply's data word 0 is off by one (a checksum error on the host)
    SlowReply,     // the answer comes `delay` late (through the clock)
    NoAcknowledge, // lock or audio on: acknowledge bit 30 clear
};

struct Fault {
    FaultKind kind = FaultKind::NoReply;
    int command = -1; // frames of this command only (-1: all; 8 matches the probe)
    int page = -1;    // and of this argument only (-1: all)
    int skip = 0;     // matching frames to let pass first
    int count = 1;    // matching frames it applies to (-1: all that follow)
    timing::Duration delay{};
};

struct FrameRecord {
    int bits = 0;
    int command = 0; // 8 for the probe
    int argument = 0;
    int tag = 0;
    PageWords words{};
    bool answered = false;
    bool accepted = false;
};

struct Tone {
    bool test_tone = false; // the beeps of command 9, else the tone of command 13
    int beeps = 0;
    int frequency = 0;
    int level = 0;
    int duration = 0;
};

// The words of the image of an instrument fresh from the factory: programs 0..3 at the
// factory fitting, the manufacturer fields, four programs, word 51 the checksum.
SIM_QEL_API Image DefaultImage(const ManufacturerData& m = {});
// Sum of words 0..50 modulo 65536 (the value word 51 holds).
SIM_QEL_API std::uint16_t ImageChecksum(const Image& image);
// The checksum of the manufacturer pages of the current platform.
SIM_QEL_API std::uint16_t ManufacturerChecksum(const ManufacturerData& m);

class SIM_QEL_API QelInstrument {
public:
    explicit QelInstrument(InstrumentConfig config = {});

    // One exchange: `frame` holds the frame bits (16 or 80 entries of 0 or 1); the reply has
    // `reply_bits` entries (extra bits are 0). None: no answer at all.
    std::optional<std::vector<std::uint8_t>> Exchange(std::span<const std::uint8_t> frame,
                                                      int reply_bits);

    // ---- faults ----
    void InjectFault(Fault fault);
    void ClearFaults();

    // ---- state, for tests and demos ----
    Image image() const;
    Image burnt_image() const;
    void set_image(const Image& image);
    PageWords page(int page) const;
    bool muted() const;
    bool audio_on() const;
    int active_program() const; // word 52 bits 0-2
    int burns() const;
    int validation_mode() const;
    std::vector<Tone> tones() const;
    std::optional<std::array<std::uint16_t, 32>> vc_table() const;
    std::vector<FrameRecord> log() const;
    void ClearLog();
    // The log as text, one frame a line.
    std::string FormatLog() const;

private:
    std::optional<Fault> TakeFault(int command, int argument);
    std::vector<std::uint8_t> Answer(const FrameRecord& f, bool& accepted,
                                     std::optional<FaultKind> fault, int reply_bits);
    PageWords ManufacturerPage(int page) const;
    int Tag() const;
    std::uint16_t Signature() const;

    mutable std::mutex m_;
    InstrumentConfig config_;
    Image image_{};
    Image burnt_{};
    bool muted_ = false;
    bool audio_on_ = false;
    bool boot_error_ = false;
    int burns_ = 0;
    int validation_mode_ = 0;
    std::vector<Tone> tones_;
    std::array<std::uint16_t, 32> vc_pending_{};
    int vc_next_ = 0;
    std::optional<std::array<std::uint16_t, 32>> vc_table_;
    std::vector<Fault> faults_;
    std::vector<FrameRecord> log_;
};

} // namespace simqel
