// The virtual Qel instrument at the frame level: what it answers to each command, its image
// and manufacturer pages, and the faults it injects.
#include "qel/qel_connectors.h"
#include "qel/qel_instrument.h"

#include "timing/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using simqel::FaultKind;
using simqel::QelInstrument;

// Builds a frame field by field, least significant bit first. Bits of a value beyond its field's
// width are dropped, and so is whatever lies past the frame's end: with 16 bits only the header
// remains and the words are ignored.
std::vector<std::uint8_t> Frame(int command, int argument, int tag,
                                std::array<std::uint16_t, 4> words = {}, int bits = 80) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(bits), 0);
    auto put = [&](int first, int width, unsigned v) {
        for (int i = 0; i < width && first + i < bits; ++i)
            f[static_cast<std::size_t>(first + i)] = (v >> i) & 1u;
    };
    put(0, 4, static_cast<unsigned>(command));
    put(4, 4, static_cast<unsigned>(argument));
    put(8, 8, static_cast<unsigned>(tag));
    for (int w = 0; w < 4; ++w)
        put(16 + 16 * w, 16, words[static_cast<std::size_t>(w)]);
    return f;
}

// The inverse of the packing in Frame. The reply must hold at least first + width entries, since
// the index is not checked.
unsigned Field(const std::vector<std::uint8_t>& bits, int first, int width) {
    unsigned v = 0;
    for (int i = 0; i < width; ++i)
        v |= static_cast<unsigned>(bits[static_cast<std::size_t>(first + i)]) << i;
    return v;
}

// Needs an 80-bit reply: data word w starts at bit 16 + 16w, so word 3 covers bits 64 to 79.
std::array<std::uint16_t, 4> Words(const std::vector<std::uint8_t>& reply) {
    return {static_cast<std::uint16_t>(Field(reply, 16, 16)),
            static_cast<std::uint16_t>(Field(reply, 32, 16)),
            static_cast<std::uint16_t>(Field(reply, 48, 16)),
            static_cast<std::uint16_t>(Field(reply, 64, 16))};
}

TEST(sim_qel_instrument, ProbeAnswersThePlatformSignature) {
    struct Case {
        int platform;
        unsigned signature;
    };
    // The low byte 0x8B is the good-reply header: status 3 in bits 0-1 and 0b100010 above it. The
    // high byte is the platform's tag, so 0x588B carries 0x58 = 88.
    for (const Case c : {Case{7, 0x588B}, Case{1, 0x5A8B}, Case{5, 0x558B}, Case{6, 0x598B}}) {
        simqel::InstrumentConfig config;
        config.platform = c.platform;
        QelInstrument q(config);
        const auto reply = q.Exchange(Frame(0, 0, 0, {}, 16), 16);
        ASSERT_TRUE(reply);
        EXPECT_EQ(Field(*reply, 0, 16), c.signature) << c.platform;
        // Frames of the current platform are not answered by an older one.
        const auto read = q.Exchange(Frame(0, 0, 88), 80);
        // A refusal is still a reply, made of zeros, and not a missing one; that is why the result
        // can be dereferenced for the older platforms too.
        EXPECT_EQ(Field(*read, 0, 16), c.platform == 7 ? 0x588Bu : 0u) << c.platform;
    }
}

TEST(sim_qel_instrument, DefaultImageAndManufacturerPagesCarryTheirChecksums) {
    simqel::ManufacturerData m;
    const simqel::Image image = simqel::DefaultImage(m);
    EXPECT_EQ(image[51], simqel::ImageChecksum(image));
    // What the fitting program checks: maker 17, product number 100, platform 7.
    EXPECT_EQ(image[30] >> 8, 17);
    EXPECT_EQ(image[42], 100);
    EXPECT_EQ(image[38] & 0xFF, 7);
    EXPECT_EQ(image[7] >> 14, 3);

    QelInstrument q;
    std::vector<std::array<std::uint16_t, 4>> pages;
    for (int p = 0; p < 4; ++p) {
        const auto reply = q.Exchange(Frame(4, p, 88), 80);
        ASSERT_TRUE(reply);
        EXPECT_EQ(Field(*reply, 0, 16), 0x588Bu);
        pages.push_back(Words(*reply));
    }
    EXPECT_EQ(pages[0][0], 17);
    // The major number sits in the high byte: 2 * 256 + 3 = 515, or 0x0203.
    EXPECT_EQ(pages[0][1], 2 << 8 | 3);
    EXPECT_EQ(pages[1][2], 100); // MANF_reserve_2
    // Recomputes the checksum independently of the simulator: 17 + 7 + 515 = 539 here, and the
    // default reserve words add 4660 + 100 + 1376, giving 6675. The casts below keep the sum
    // modulo 65536.
    unsigned sum = 17 + 7 + 0 + 0 + (256 * 2 + 3);
    for (std::uint16_t r : m.reserve)
        sum += r;
    EXPECT_EQ(pages[3][3], static_cast<std::uint16_t>(sum));
    EXPECT_EQ(simqel::ManufacturerChecksum(m), static_cast<std::uint16_t>(sum));
}

TEST(sim_qel_instrument, OlderPlatformPagesFollowTheirLayout) {
    simqel::InstrumentConfig config;
    config.platform = 5;
    config.manufacturer.reserved2 = 0x44;
    QelInstrument q(config);
    // Tag 85 is 0x55, the high byte of platform 5's signature 0x558B; with tag 88 this instrument
    // would refuse the frame.
    const auto p0 = q.Exchange(Frame(4, 0, 85), 80);
    const auto p1 = q.Exchange(Frame(4, 1, 85), 80);
    // This layout packs two fields into word 0: 0x44 from reserved2 in the high byte and maker 17
    // = 0x11 in the low byte. The fields after it move up, so the product number opens page 1
    // instead of being its third word.
    EXPECT_EQ(Words(*p0), (std::array<std::uint16_t, 4>{0x4411, 0x0203, 7, 0x1234}));
    EXPECT_EQ(Words(*p1)[0], 100);
}

TEST(sim_qel_instrument, LoadLockAudioAndEepromData) {
    QelInstrument q;
    // Kept from before the load, to show that loading changes the working image and leaves the
    // burnt one alone. Page 3 begins at image word 3 * 4 = 12.
    const simqel::PageWords before = q.page(3);
    const std::array<std::uint16_t, 4> words = {1, 2, 3, 4};
    auto r = q.Exchange(Frame(1, 3, 88, words), 80);
    EXPECT_EQ(Field(*r, 0, 16), 0x588Bu);
    EXPECT_EQ(q.page(3), words);
    EXPECT_EQ(q.burnt_image()[12], before[0]);

    // Page 13 is read only; a 16-bit header carries no data to load.
    EXPECT_EQ(Field(*q.Exchange(Frame(1, 13, 88, words), 80), 0, 16), 0u);
    EXPECT_EQ(Field(*q.Exchange(Frame(1, 4, 88, {}, 16), 16), 0, 16), 0u);

    // The lock needs 6 in data word 0. Its acknowledgement is the 15 bits 16 to 30, hence a width
    // of 15 and not 16.
    r = q.Exchange(Frame(2, 0, 88, {6, 0, 0, 0}), 80);
    EXPECT_EQ(Field(*r, 16, 15), 0x7FFFu);
    EXPECT_EQ(q.burns(), 1);
    EXPECT_EQ(q.burnt_image()[12], 1);

    // Spoils the working page without a lock, so that only a reload of the burnt image can bring
    // back 1, 2, 3, 4.
    q.Exchange(Frame(1, 3, 88, {9, 9, 9, 9}), 80);
    q.Exchange(Frame(10, 0, 88), 80); // back to what was burnt
    EXPECT_EQ(q.page(3), words);

    // A new instrument is not muted, so it is muted first; otherwise the unmuting by audio on
    // could not be seen.
    q.Exchange(Frame(15, 0, 88, {}, 16), 16);
    EXPECT_TRUE(q.muted());
    // The data word is the program plus one, so 3 selects program 2. It shows up in the low three
    // bits of image word 52, the first word of page 13.
    r = q.Exchange(Frame(3, 0, 88, {3, 0, 0, 0}), 80);
    EXPECT_EQ(Field(*r, 16, 15), 0x7FFFu);
    EXPECT_FALSE(q.muted());
    EXPECT_TRUE(q.audio_on());
    EXPECT_EQ(q.active_program(), 2);
    EXPECT_EQ(q.page(13)[0] & 7, 2);
}

TEST(sim_qel_instrument, TonesVolumeTableAndValidationMode) {
    QelInstrument q;
    // Data word 0 starts at frame bit 16, so its low byte is the beep count.
    q.Exchange(Frame(9, 0, 88, {3, 0, 0, 0}), 80);
    q.Exchange(Frame(13, 0, 88, {5, 7, 1000, 0}), 80);
    ASSERT_EQ(q.tones().size(), 2u);
    EXPECT_EQ(q.tones()[0].beeps, 3);
    EXPECT_EQ(q.tones()[1].frequency, 5);
    EXPECT_EQ(q.tones()[1].level, 7);
    EXPECT_EQ(q.tones()[1].duration, 1000);

    // The table words are 0 to 31, so the sum to be sent in frame 8 is 496.
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i) {
        std::array<std::uint16_t, 4> w{};
        for (int k = 0; k < 4; ++k) {
            w[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(4 * i + k);
            sum += static_cast<unsigned>(4 * i + k);
        }
        EXPECT_EQ(Field(*q.Exchange(Frame(11, i, 88, w), 80), 0, 2), 3u);
    }
    // A wrong sum leaves the table as it was.
    EXPECT_EQ(
        Field(*q.Exchange(Frame(11, 8, 88, {static_cast<std::uint16_t>(sum + 1), 0, 0, 0}), 80), 0,
              16),
        0u);
    EXPECT_FALSE(q.vc_table());
    // The whole table is sent again from frame 0, in order, before the right sum is tried.
    for (int i = 0; i < 8; ++i)
        q.Exchange(
            Frame(11, i, 88,
                  {static_cast<std::uint16_t>(4 * i), static_cast<std::uint16_t>(4 * i + 1),
                   static_cast<std::uint16_t>(4 * i + 2), static_cast<std::uint16_t>(4 * i + 3)}),
            80);
    q.Exchange(Frame(11, 8, 88, {static_cast<std::uint16_t>(sum), 0, 0, 0}), 80);
    ASSERT_TRUE(q.vc_table());
    // The last entry comes from frame 7, word 3: 4 * 7 + 3 = 31.
    EXPECT_EQ((*q.vc_table())[31], 31);

    // The mode travels in the argument field, so the data words stay zero.
    q.Exchange(Frame(12, 1, 88), 80);
    EXPECT_EQ(q.validation_mode(), 1);
}

TEST(sim_qel_instrument, BootErrorAnswersOnlyProbeMuteAndStatus) {
    simqel::InstrumentConfig config;
    config.boot_error = true;
    QelInstrument q(config);
    EXPECT_EQ(Field(*q.Exchange(Frame(0, 0, 0, {}, 16), 16), 0, 16), 0x588Bu);
    EXPECT_EQ(Field(*q.Exchange(Frame(4, 0, 88), 80), 0, 16), 0u);
    EXPECT_EQ(Words(*q.Exchange(Frame(6, 0, 88), 80))[0], 7);
    // Clearing the boot error is what opens the other commands: the same detect frame is refused
    // before this and answered after it.
    q.Exchange(Frame(7, 0, 88), 80);
    EXPECT_EQ(Words(*q.Exchange(Frame(6, 0, 88), 80))[0], 0);
    EXPECT_EQ(Field(*q.Exchange(Frame(4, 0, 88), 80), 0, 16), 0x588Bu);
}

TEST(sim_qel_instrument, FaultsApplyToTheFramesTheyName) {
    // The slow reply waits through the clock, so a virtual one must be in place for the elapsed
    // times below to be exact.
    timing::VirtualClock vc;
    timing::ScopedClock scope(vc);
    QelInstrument q;
    // The fields are kind, command, argument, frames to skip, frames to hit and delay; -1 as the
    // argument matches any.
    q.InjectFault({FaultKind::NoReply, 0, 2, 0, 1, {}});
    q.InjectFault({FaultKind::CorruptPage, 0, 5, 0, 1, {}});
    q.InjectFault({FaultKind::NoAcknowledge, 2, -1, 0, 1, {}});
    q.InjectFault({FaultKind::SlowReply, 4, -1, 1, 1, timing::Milliseconds(700)});

    EXPECT_TRUE(q.Exchange(Frame(0, 1, 88), 80));
    EXPECT_FALSE(q.Exchange(Frame(0, 2, 88), 80));
    EXPECT_TRUE(q.Exchange(Frame(0, 2, 88), 80)); // once only
    // Only the reply is altered: page() still gives the true word, which makes the difference of
    // one visible.
    EXPECT_EQ(Words(*q.Exchange(Frame(0, 5, 88), 80))[0], q.page(5)[0] + 1);
    EXPECT_EQ(Words(*q.Exchange(Frame(0, 5, 88), 80))[0], q.page(5)[0]);

    const auto lock = q.Exchange(Frame(2, 0, 88, {6, 0, 0, 0}), 80);
    // Bit 30 is the top acknowledge bit. The refused lock must not count as a burn either.
    EXPECT_EQ(Field(*lock, 30, 1), 0u);
    EXPECT_EQ(q.burns(), 0);

    const timing::TimePoint t0 = timing::now();
    q.Exchange(Frame(4, 0, 88), 80); // skipped
    EXPECT_EQ(timing::now() - t0, timing::Duration{});
    q.Exchange(Frame(4, 1, 88), 80);
    EXPECT_EQ(timing::now() - t0, timing::Milliseconds(700));
    // Eight exchanges were made, and the one without a reply is logged too, as entry 1; page()
    // adds no entry.
    EXPECT_EQ(q.log().size(), 8u);
    EXPECT_FALSE(q.log()[1].answered);
}

TEST(sim_qel_connectors, ByteOrdersOfTheInterfaces) {
    // cmdAUDIO_ON for program 0: 3, 88, 1, 0... least significant bit first on the link; the
    // same bits with each byte reversed on the box.
    const std::vector<std::uint8_t> lsb = {3, 88, 1, 0, 0, 0, 0, 0, 0, 0};
    // Each byte is mirrored on its own while the byte order stays: 88 = 0x58 = 01011000 becomes
    // 00011010 = 0x1A.
    const std::vector<std::uint8_t> msb = {0xC0, 0x1A, 0x80, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(simqel::BitsFromBytes(lsb, 80, false), simqel::BitsFromBytes(msb, 80, true));
    EXPECT_EQ(simqel::BytesFromBits(simqel::BitsFromBytes(lsb, 80, false), true), msb);

    // Separate instruments for the adapters, so that audio_on() shows which one a frame reached.
    QelInstrument left, right;
    simqel::LinkChannel link(right);
    const simwireless::BitReply r = link.Exchange(lsb, 80);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bits, 80);
    EXPECT_EQ(r.bytes[0], 0x8B);
    EXPECT_EQ(r.bytes[1], 88);
    EXPECT_TRUE(right.audio_on());

    simqel::ZapryxConnector box(&left, nullptr);
    EXPECT_TRUE(box.present(0));
    EXPECT_FALSE(box.present(1));
    // An ear without an instrument reads as ten bytes of ones, not as an empty reply.
    EXPECT_EQ(box.exchange(1, msb, 80, 80), std::vector<std::uint8_t>(10, 0xFF));
    const std::vector<std::uint8_t> got = box.exchange(0, msb, 80, 80);
    EXPECT_EQ(got[0], 0xD1); // 0x8B reversed
    EXPECT_TRUE(left.audio_on());

    // Matches whatever frame comes next, once: the first card exchange fails and the second
    // succeeds.
    left.InjectFault({FaultKind::NoReply, -1, -1, 0, 1, {}});
    simqel::CardDevice card(left);
    std::vector<std::uint8_t> reply(10, 0);
    EXPECT_FALSE(card.Exchange(msb, 80, reply, 80));
    EXPECT_TRUE(card.Exchange(msb, 80, reply, 80));
    EXPECT_EQ(reply[0], 0xD1);
    // The same missing reply reaches the link's caller as status 1.
    right.InjectFault({FaultKind::NoReply, -1, -1, 0, 1, {}});
    EXPECT_EQ(link.Exchange(lsb, 80).status, 1);
}

} // namespace
