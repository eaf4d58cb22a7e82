// The numbered DSP protocol on the virtual Pelagon chip: the firmware's side of the SDK's
// protocol, on the chip's user-command hook (VirtualChip::SetUserCommandHandler). Test and
// demo equipment.
//
//   simpelagon::VirtualChip chip;
//   simpelagon::DspProtocol dsp(simpelagon::StandardDsp(32));
//   dsp.Attach(chip);                 // installs the hook; dsp must outlive the chip's use
//
// The device side's contract, as the host (HAL and session) uses it:
//
// Command numbers. The low 4 bits are the class. For classes 12 and 14 the low byte is the
// command and bits 8 and up the block (or, for save and load, slot) number plus 1; for the
// save command bit 11 (0x800) clears the slot and bit 12 (0x1000) makes it the automatic-switch
// slot, so its slot is bits 8-10. For class 11 the low 7 bits are the command and bits 7 and up
// the block number plus 1. Every other class uses the command number for every block.
//
// Data (long user commands): 32 bytes per block. Packing by the command: 16-bit big-endian
// words (16 a block) for command 15; 16-bit little-endian words (16 a block) for the
// byte-sized commands 14, 28, 30, 44, 60, 76, 138, 1085, 1165, 1181 and 16397-19981 (the
// eight Quenta live commands); otherwise 20-bit words, 12 a block in bytes 0-29, two words
// in five bytes, high bits first. Block b of a numbered transfer lands at word b x words-per-
// block; block 0 starts the transfer anew. For the classes without block numbers a block
// whose number equals the long command just before it continues that transfer (any other
// command in between ends it); the words of every complete block are kept, padding included.
//
// Reads: a short user command names what the next "read SDA page" returns, page by page
// (block b of the short command's number), packed 16-bit little-endian for the byte-sized
// commands and as 20-bit words otherwise (there is no big-endian page):
//   94  software configuration: [firmware version, 0, module word, version word, ...,
//       0xFFFFF], zero words after it
//   44  the fitting table in the working area (what 28 wrote, or 92 loaded)
//   76  the calibration table; 124 the global profile data [availability bits (bit s: slot s
//       holds a profile), automatic-switch slot + 1 (0: none), start-up delay in ms];
//   62  the device configuration; 30 and 138 the MDA words
//   any other: the reply set with set_reply for that exact number, else zeros. A command
//       without block numbers (classes 10, 13, 15) repeats its number for every page: a
//       repeat right after it answers the reply's next page, and after the last page the
//       reply begins again (so a reply of one page answers every repeat the same).
// Short commands: 10 mute; 26 activate (the module data received so far becomes the running
// data, the mute ends); 42 / 58 keylock on / off; 90 is-connected; 78 load the device
// configuration; 122 + 256 n test beeps (n beeps); save 12 | (s + 1) << 8 stores the working
// fitting table in slot s (with 0x800: empties slot s; with 0x1000: s becomes the
// automatic-switch slot); load 92 | (s + 1) << 8 copies slot s into the working area. A save
// or load of a slot outside 0-3, or a load of an empty slot, is refused.
// Data commands with a meaning of their own: 28 the working fitting table, 60 the calibration
// table, 46 the device configuration, 14 the MDA, 108 the global data (its word 2 is the
// start-up delay), 74 [code] the comms unlock. Every other data command is module data.
// Lock: with an unlock code configured, the firmware refuses every command but 10, 42, 58, 90
// and 74 until 74 brings that code; a wrong code is refused. A refused command shows as not
// accepted in the flag byte of the next exchange (Telvex reports 1016, bad command).
#pragma once

#include "pelagon/virtual_chip.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace simpelagon {

using Words = std::vector<std::int32_t>;

// One firmware module of the table: its module word (id bits 8-19, variant bits 0-7) and
// its version word (revision bits 8-19, update bits 0-7).
struct DspModule {
    std::int32_t id_word = 0;
    std::int32_t version_word = 0;
};

struct DspConfig {
    std::int32_t firmware_version = 0x10101; // word 0 of the software configuration
    std::vector<DspModule> modules;          // in table order; the end mark is added
    std::optional<std::int32_t> unlock_code; // none: the firmware is not locked
    Words calibration;                       // what 76 reads
    Words device_config;                     // what 62 reads
    Words mda;                               // what 30 and 138 read
};

// A firmware with the framework (revision, update) and the Quenta module for channels
// (16, 32 or 64; FFT variants), and an empty calibration table in the record layout.
DspConfig StandardDsp(int channels = 32, int framework_revision = 1, int framework_update = 1);

struct DspLogEntry {
    int number = 0; // as sent
    bool is_long = false;
    int command = 0; // the number without its block or slot bits
    int block = 0;   // block (or slot) index, 0 for the classes without numbering
    Words words;     // the block's words (long commands)
    bool accepted = false;
};

class DspProtocol {
public:
    explicit DspProtocol(DspConfig config = {});

    // Installs this protocol on the chip's user-command hook.
    void Attach(VirtualChip& chip);
    // The hook itself: answers one user command; false refuses it.
    bool Handle(const UserCommand& command, Page& sda_page);

    // State, for tests and demos.
    bool muted() const;
    int activations() const;
    bool keylock() const;
    bool locked() const;
    int beeps() const;
    int device_config_loads() const;
    Words fitting_table() const;
    std::optional<Words> slot(int s) const;
    int auto_switch_slot() const; // -1: none
    // The last data of each module command, and what the last activate made running.
    std::map<int, Words> module_data() const;
    std::map<int, Words> running_data() const;
    Words calibration() const;
    Words device_config() const;
    void set_slot(int s, std::optional<Words> table);
    void set_reply(int number, Words words);
    void set_config(DspConfig config);

    std::vector<DspLogEntry> log() const;
    void ClearLog();
    // Data blocks received (32 bytes each) and short commands received since the last
    // ClearLog.
    std::uint64_t data_blocks() const;
    std::uint64_t short_commands() const;

private:
    bool OnShort(int number, Page& page);
    bool OnLong(int number, const Page& data, DspLogEntry& entry);
    Words Table(int command) const;

    mutable std::mutex m_;
    DspConfig config_;
    bool unlocked_ = false;
    bool muted_ = false;
    bool keylock_ = false;
    int activations_ = 0;
    int beeps_ = 0;
    int device_config_loads_ = 0;
    Words fitting_table_;
    std::optional<Words> slots_[4];
    int auto_switch_ = -1;
    std::int32_t startup_delay_ = 0;
    std::map<int, Words> module_data_;
    std::map<int, Words> running_data_;
    std::map<int, Words> replies_;
    // The numbered-less transfer in progress: its command number and words so far.
    int open_number_ = -1;
    // The numbered-less read in progress: its command number and the page answered last.
    int read_number_ = -1;
    int read_page_ = 0;
    std::vector<DspLogEntry> log_;
};

} // namespace simpelagon
