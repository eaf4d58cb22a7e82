// A Qel instrument on a fake back-end, for the library's tests: it decodes every frame from
// the bytes on the link in the interface type's bit order, answers as the instrument does
// and records what it was sent. Its frame handling is written out here on purpose, apart
// from the library's, so a fault in the library's frames cannot hide in shared code.
#pragma once

#include "Sonnik/engine.h"
#include "Sonnik/state.h"
#include "registry/registry.h"
#include "testing/registry_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace sonnik_test {

struct SentFrame {
    int16_t type = 0;
    int16_t ear = 0;
    int command = 0;
    int argument = 0;
    int tag = 0;
    int bits = 0;
    std::array<uint16_t, 4> words{};
    std::vector<uint8_t> bytes;
};

class FakeInstrument : public sonnik::Backend {
public:
    std::array<uint16_t, 56> image{};
    std::array<uint16_t, 16> manufacturer{}; // four pages of four words
    uint16_t signature = 0x588B;             // the probe's reply header
    uint16_t mute_header = 0x588B;
    uint16_t ack_bits = 0x7FFF; // reply bits 16-30 of a burn or audio-on
    uint16_t status_word = 0;
    std::set<int> invalid_commands; // commands answered without status and tag
    int fail_at = -1;               // the exchange (0-based) that fails
    int fail_from = -1;             // the first of the exchanges that all fail
    int16_t fail_code = 0;
    int16_t open_result = 0;
    int16_t last_error_result = 0;
    int opens = 0, closes = 0;
    std::vector<int16_t> sides;
    int16_t timing_result = 0; // the Qellib timing check
    std::vector<int16_t> timing_ears;
    std::vector<SentFrame> sent;

    int16_t open(int16_t) override {
        ++opens;
        return open_result;
    }
    int16_t close(int16_t type) override {
        ++closes;
        return type >= 0 && type <= 5 ? 0 : 1;
    }
    int16_t last_error(int16_t) override { return last_error_result; }
    int16_t select_side(int16_t, int16_t ear, bool& sets_current_ear) override {
        sides.push_back(ear);
        sets_current_ear = false;
        return 0;
    }
    int16_t timing_check(int16_t ear) override {
        timing_ears.push_back(ear);
        return timing_result;
    }

    int16_t exchange(int16_t type, int16_t ear, const sonnik::Frame& frame,
                     std::span<uint8_t> reply) override {
        const bool lsb_first = type == 3;
        SentFrame s;
        s.type = type;
        s.ear = ear;
        s.bits = frame.count;
        s.bytes.assign(frame.bytes.begin(), frame.bytes.begin() + (frame.count + 7) / 8);
        std::array<int, 80> in{};
        for (int i = 0; i < frame.count; ++i) {
            const int shift = lsb_first ? i % 8 : 7 - i % 8;
            in[i] = (s.bytes[i / 8] >> shift) & 1;
        }
        auto field = [&](int start, int width) {
            int v = 0;
            for (int n = 0; n < width; ++n) {
                v |= in[start + n] << n;
            }
            return v;
        };
        s.command = field(0, 4);
        s.argument = field(4, 4);
        s.tag = field(8, 8);
        if (frame.count == 80) {
            for (int n = 0; n < 4; ++n) {
                s.words[n] = static_cast<uint16_t>(field(16 + 16 * n, 16));
            }
        }
        sent.push_back(s);
        const int index = static_cast<int>(sent.size()) - 1;
        if (index == fail_at || (fail_from >= 0 && index >= fail_from)) {
            return fail_code;
        }

        std::array<int, 80> out{};
        auto put = [&](int start, int width, uint32_t v) {
            for (int n = 0; n < width; ++n) {
                out[start + n] = (v >> n) & 1;
            }
        };
        std::array<uint16_t, 4> data{};
        uint16_t head = invalid_commands.count(s.command) != 0 ? 0x0000 : 0x588B;
        const bool probe = frame.count == 16 && s.command == 0 && s.tag == 0;
        if (probe) {
            head = signature;
        } else if (s.command == 15) {
            head = mute_header;
        } else if (s.command == 0 && s.argument < 14) { // read
            for (int n = 0; n < 4; ++n) {
                data[n] = image[4 * s.argument + n];
            }
        } else if (s.command == 1 && s.argument < 13) { // load
            for (int n = 0; n < 4; ++n) {
                image[4 * s.argument + n] = s.words[n];
            }
            data = s.words;
        } else if (s.command == 2 || s.command == 3) { // burn, audio on
            data[0] = ack_bits;
        } else if (s.command == 4 && s.argument < 4) { // manufacturer page
            for (int n = 0; n < 4; ++n) {
                data[n] = manufacturer[4 * s.argument + n];
            }
        } else if (s.command == 6) {
            data[0] = status_word;
        }
        put(0, 16, head);
        for (int n = 0; n < 4; ++n) {
            put(16 + 16 * n, 16, data[n]);
        }
        std::fill(reply.begin(), reply.end(), 0);
        for (int i = 0; i < frame.count; ++i) {
            const int shift = lsb_first ? i % 8 : 7 - i % 8;
            reply[i / 8] = static_cast<uint8_t>(reply[i / 8] | (out[i] << shift));
        }
        return 0;
    }

    // The argument fields of the frames sent with `command`, in order.
    std::vector<int> arguments(int command) const {
        std::vector<int> result;
        for (const SentFrame& s : sent) {
            if (s.command == command && s.bits == 80) {
                result.push_back(s.argument);
            }
        }
        return result;
    }

    // Puts the image checksum (sum of words 0..50) into word 51.
    void seal() {
        uint32_t sum = 0;
        for (int w = 0; w < 51; ++w) {
            sum += image[w];
        }
        image[51] = static_cast<uint16_t>(sum);
    }
};

// Every field gets a value of its own, so a field packed into the wrong place or width shows.
inline Sonnik_Params DistinctParams() {
    Sonnik_Params p{};
    for (int prog = 0; prog < 5; ++prog) {
        p.input_mux[prog] = static_cast<int16_t>(11 + prog);
        p.preamp_gain[prog] = static_cast<int16_t>(prog % 4);
        p.CA_ratio[prog] = static_cast<int16_t>(1 + prog);
        p.CB_ratio[prog] = static_cast<int16_t>(6 + prog);
        p.CC_ratio[prog] = static_cast<int16_t>(15 - prog);
        p.CD_ratio[prog] = static_cast<int16_t>(9 - prog);
        p.CA_threshold[prog] = static_cast<int16_t>(prog % 7);
        p.CB_threshold[prog] = static_cast<int16_t>(6 - prog);
        p.CC_threshold[prog] = static_cast<int16_t>(1 + prog);
        p.CD_threshold[prog] = static_cast<int16_t>(2 + prog % 3);
        p.time_const[prog] = static_cast<int16_t>(15 - 2 * prog);
        p.Noise_Reduction[prog] = static_cast<int16_t>((prog + 1) % 4);
        int16_t(*gains[12])[5] = {&p.BEQ1_gain, &p.BEQ2_gain,  &p.BEQ3_gain,  &p.BEQ4_gain,
                                  &p.BEQ5_gain, &p.BEQ6_gain,  &p.BEQ7_gain,  &p.BEQ8_gain,
                                  &p.BEQ9_gain, &p.BEQ10_gain, &p.BEQ11_gain, &p.BEQ12_gain};
        for (int b = 0; b < 12; ++b) {
            (*gains[b])[prog] = static_cast<int16_t>((b + 3 * prog) % 21);
        }
        p.matrix_gain[prog] = static_cast<int16_t>(47 - 9 * prog);
        p.MPO_level[prog] = static_cast<int16_t>(11 - 2 * prog);
        p.FBC_Enable[prog] = static_cast<int16_t>(prog % 2);
    }
    return p;
}

inline Sonnik_Config DistinctConfig() {
    Sonnik_Config c{};
    c.number_of_programs = 3;
    c.program_switch_mode = 1;
    c.VC_MAP = 1;
    c.VC_Range = 5;
    c.Dir_Spacing = 6;
    c.Mic_Cal = 29;
    c.Cal_Input = 1;
    c.Power_On_Delay = 2;
    c.Power_On_Level = 1;
    c.MANF_ID = 0xA5;
    c.OutMode = 1;
    c.Switch_Tone = 0;
    c.Low_Batt_Warning = 1;
    c.Tone_Frequency = 2;
    c.Tone_Level = 3;
    c.Auto_Tcoil = 1;
    c.reserved1 = 7;
    c.reserved2 = -2; // all 16 bits travel
    c.reserved3 = 0x1234;
    c.MANF_reserve_1 = 65535;
    c.MANF_reserve_2 = 100;
    c.MANF_reserve_10 = 4242;
    return c;
}

// A fresh library on a fake instrument and a registry store of the test's own.
class SonnikFixture : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        sonnik::reset_library();
        sonnik::set_backend(&fake_);
    }
    void TearDown() override {
        sonnik::set_backend(nullptr);
        sonnik::reset_library();
        TempRegistry::TearDown();
    }
    // Selects the type and the ear and opens the back-end.
    void Open(int16_t type = 0, int16_t ear = 0) {
        ASSERT_EQ(Sonnik_Set_interface_type(type), 0);
        ASSERT_EQ(Sonnik_Set_RL_channel(ear), 0);
        ASSERT_EQ(Sonnik_Initialize(), 0);
    }

    FakeInstrument fake_;
};

} // namespace sonnik_test
