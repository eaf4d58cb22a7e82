// The frames on the link: byte orders per interface, reply checks and their results.
#include "fake_backend.h"

#include "Sonnik/sonnik.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sonnik_test {
namespace {

using FramesTest = SonnikFixture;

// The same frame is spelled in two bit orders. Noahlink gets the plain bytes, and for the other
// types each byte is mirrored: 3 is 00000011 and becomes 0xC0, 88 is 01011000 and becomes 0x1A, 1
// becomes 0x80. The 80 bits fill ten bytes, and the seven after the program byte stay zero.
TEST_F(FramesTest, AudioOnFrameForProgramZeroHasEachLinkByteOrder) {
    struct Case {
        int16_t type;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {typeNoahlink, {3, 88, 1, 0, 0, 0, 0, 0, 0, 0}},
        {typeZapryx, {0xC0, 0x1A, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {typeYandor, {0xC0, 0x1A, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {typeMicrocard, {0xC0, 0x1A, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {typeCF2, {0xC0, 0x1A, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Emptied for each type, so the single frame counted below cannot be a leftover of the
        // previous pass.
        fake_.sent.clear();
        Open(c.type);
        ASSERT_EQ(Sonnik_Audio_on(), 0);
        ASSERT_EQ(fake_.sent.size(), 1u);
        EXPECT_EQ(fake_.sent[0].bits, 80);
        EXPECT_EQ(fake_.sent[0].bytes, c.bytes);
    }
}

// Setting the active program sends the audio-on frame by itself. The third byte counts from one on
// the link, so index 4, the last of the five programs, travels as 5.
TEST_F(FramesTest, AudioOnCarriesTheActiveProgramPlusOne) {
    Open(typeNoahlink);
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_Set_active_program(4), 0);
    ASSERT_EQ(fake_.sent.size(), 1u);
    EXPECT_EQ(fake_.sent[0].bytes, (std::vector<uint8_t>{3, 88, 5, 0, 0, 0, 0, 0, 0, 0}));
}

// 0x588B is the accepted signature. Three others that share its low byte are known but give
// jvWrongInstrument. A value one bit off, such as 0x588A, counts as no instrument rather than a
// wrong one.
TEST_F(FramesTest, ConnectionProbeAnswersByPlatformSignature) {
    struct Case {
        uint16_t signature;
        int16_t connected; // Sonnik_Connected
    };
    const Case cases[] = {
        {0x588B, 0},
        {0x5A8B, jvWrongInstrument},
        {0x558B, jvWrongInstrument},
        {0x598B, jvWrongInstrument},
        {0x0000, jvNoInstrument},
        {0x588A, jvNoInstrument},
    };
    Open(typeZapryx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        fake_.signature = c.signature;
        fake_.sent.clear();
        EXPECT_EQ(Sonnik_Connected(), c.connected);
        // One frame per call, whatever the answer: a wrong or missing signature does not lead to a
        // second probe.
        ASSERT_EQ(fake_.sent.size(), 1u);
        // The probe is 16 zero bits.
        EXPECT_EQ(fake_.sent[0].bits, 16);
        EXPECT_EQ(fake_.sent[0].bytes, (std::vector<uint8_t>{0, 0}));
    }
}

// The low 15 bits of the acknowledge must all be set and the top bit is ignored, so 0x7FFF and
// 0xFFFF both pass. 0x3FFF lacks bit 14 and 0x7FFE lacks bit 0, which makes each a checksum error.
TEST_F(FramesTest, BurnAndAudioOnNeedTheirAcknowledgeBits) {
    struct Case {
        uint16_t ack;
        int16_t result;
    };
    const Case cases[] = {
        {0x7FFF, 0}, {0xFFFF, 0}, {0x3FFF, jvChecksumError}, {0x7FFE, jvChecksumError}};
    Open(typeZapryx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ack);
        fake_.ack_bits = c.ack;
        EXPECT_EQ(Sonnik_Lock(), c.result);
        EXPECT_EQ(Sonnik_Audio_on(), c.result);
    }
    // The burn sends no page: data word 0 is 6, the rest 0.
    fake_.sent.clear();
    // The loop ended on a failing acknowledge, so a good one has to be put back before the burn
    // can succeed.
    fake_.ack_bits = 0x7FFF;
    ASSERT_EQ(Sonnik_Lock(), 0);
    ASSERT_EQ(fake_.sent.size(), 1u);
    EXPECT_EQ(fake_.sent[0].command, cmdLOCK);
    EXPECT_EQ(fake_.sent[0].tag, 88);
    EXPECT_EQ(fake_.sent[0].words, (std::array<uint16_t, 4>{6, 0, 0, 0}));
}

// Mute is a two-byte frame without data words. Its reply is judged differently from the connection
// probe's: 0x5A8B, a wrong instrument there, is jvNoInstrument here.
TEST_F(FramesTest, MuteNeedsTheCurrentPlatformsHeader) {
    Open(typeNoahlink);
    fake_.sent.clear();
    EXPECT_EQ(Sonnik_Mute(), 0);
    ASSERT_EQ(fake_.sent.size(), 1u);
    EXPECT_EQ(fake_.sent[0].bytes, (std::vector<uint8_t>{15, 88}));
    fake_.mute_header = 0x5A8B;
    EXPECT_EQ(Sonnik_Mute(), jvNoInstrument);
}

// The place of the value depends on the command: the test tone's count goes in data word 0 with
// argument 0, while the validation mode goes in the argument with all words zero.
TEST_F(FramesTest, SingleFrameCommandsCarryTheirArgument) {
    Open(typeZapryx);
    fake_.sent.clear();
    EXPECT_EQ(Sonnik_TestTone(3), 0);
    EXPECT_EQ(Sonnik_SetValidationMode(1), 0);
    EXPECT_EQ(Sonnik_GetEEPROMData(), 0);
    EXPECT_EQ(Sonnik_ResetBootStatus(), 0);
    ASSERT_EQ(fake_.sent.size(), 4u);
    EXPECT_EQ(fake_.sent[0].command, cmdTestTone);
    EXPECT_EQ(fake_.sent[0].argument, 0);
    EXPECT_EQ(fake_.sent[0].words[0], 3);
    EXPECT_EQ(fake_.sent[1].command, cmdSetValidationMode);
    EXPECT_EQ(fake_.sent[1].argument, 1);
    EXPECT_EQ(fake_.sent[1].words, (std::array<uint16_t, 4>{}));
    EXPECT_EQ(fake_.sent[2].command, cmdGetEEPROMData);
    EXPECT_EQ(fake_.sent[3].command, cmdResetStatus);
    EXPECT_EQ(Sonnik_SetValidationMode(2), jvBadArgument);

    // A reply without status bits or a known tag is no instrument.
    fake_.invalid_commands = {cmdGetEEPROMData};
    EXPECT_EQ(Sonnik_GetEEPROMData(), jvNoInstrument);
}

// The 32 entries go four to a frame in frames 0 to 7, and frame 8 carries the low 16 bits of their
// sum in its first word.
TEST_F(FramesTest, VolumeControlTableIsNineFramesEndingWithItsSum) {
    Open(typeZapryx);
    Sonnik_VC_Array table{};
    uint32_t sum = 0;
    for (int i = 0; i < 32; ++i) {
        table.element[i] = static_cast<int16_t>(i == 31 ? -1 : 1000 * i);
        // Each entry is added as an unsigned word, so the last one, -1, counts as 65535. The total
        // is 465000 + 65535 = 530535, and 6247 remains after the cut to 16 bits.
        sum += static_cast<uint16_t>(table.element[i]);
    }
    const Sonnik_VC_Array copy = table;
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_LoadVCTable(&table), 0);
    ASSERT_EQ(fake_.sent.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(fake_.sent[i].command, cmdLoadVCTable);
        EXPECT_EQ(fake_.sent[i].argument, i);
        EXPECT_EQ(fake_.sent[i].tag, 88);
    }
    // Frame 7 holds entries 28 to 31, so the -1 at the end shows up as 0xFFFF.
    EXPECT_EQ(fake_.sent[7].words, (std::array<uint16_t, 4>{28000, 29000, 30000, 0xFFFF}));
    EXPECT_EQ(fake_.sent[8].words,
              (std::array<uint16_t, 4>{static_cast<uint16_t>(sum & 0xFFFF), 0, 0, 0}));
    // Loading must leave the caller's table as it was.
    EXPECT_EQ(std::memcmp(&table, &copy, sizeof table), 0);

    // The size of the log alone would hit the next frame, as in the tone test; two more makes the
    // third frame of this load fail. A failure partway through the table must end the call, and
    // the link's code 205 reaches the caller as jvNoInstrument.
    fake_.fail_at = static_cast<int>(fake_.sent.size()) + 2;
    fake_.fail_code = 205;
    EXPECT_EQ(Sonnik_LoadVCTable(&table), jvNoInstrument);
}

// Frequency, level and duration fill the first three data words in that order. The accepted call
// uses the top of each range: 7, 10 and 32767.
TEST_F(FramesTest, ToneIsOneFrameAndNeedsALink) {
    Open(typeZapryx);
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_PlayTone(7, 10, 32767), 0);
    ASSERT_EQ(fake_.sent.size(), 1u);
    EXPECT_EQ(fake_.sent[0].command, cmdDoTone);
    EXPECT_EQ(fake_.sent[0].words, (std::array<uint16_t, 4>{7, 10, 32767, 0}));

    struct Case {
        int16_t freq, level, duration;
    };
    // Each case is one step outside a single bound with the other values valid. Duration needs no
    // case above its range, since 32767 is the largest int16_t.
    for (const Case& c :
         {Case{8, 0, 0}, Case{-1, 0, 0}, Case{0, 11, 0}, Case{0, -1, 0}, Case{0, 0, -1}}) {
        EXPECT_EQ(Sonnik_PlayTone(c.freq, c.level, c.duration), jvBadArgument);
    }
    fake_.fail_at = static_cast<int>(fake_.sent.size());
    fake_.fail_code = 205;
    EXPECT_EQ(Sonnik_PlayTone(1, 1, 1), jvNoInstrument);

    // The arguments are valid here, so the refusal comes from the interface type: simulation has
    // no link to carry a tone.
    Open(typeSimulation);
    EXPECT_EQ(Sonnik_PlayTone(1, 1, 1), jvNoInstrument);
}

} // namespace
} // namespace sonnik_test
