// The page codec: the fields of pages 1 to 9 and 11 from a completed device state and its
// quantities, the layer's own pages 0, 10 and 61 to 63, and the reverse.
#include <algorithm>
#include <bit>
#include <cmath>

#include "codec.h"
#include "page_codec.h"
#include "rundle/rundle.h"

namespace rundle {
namespace codec {

// Cuts the value to the field's width, so a negative number cast to unsigned keeps its two's
// complement low bits. Both ends are inclusive, and a 64-bit field skips the mask because that
// shift would be undefined.
void Put(Page& p, int first, int last, std::uint64_t v) {
    const int width = last - first + 1;
    if (width < 64)
        v &= (std::uint64_t{1} << width) - 1;
    bits::WriteField(bits::BitField(p, first, last), v);
}

std::uint64_t Get(const Page& p, int first, int last) {
    // Reading never changes the page; the field views take a non-const vector.
    return bits::ReadField(bits::BitField(const_cast<Page&>(p), first, last));
}

std::int64_t GetSigned(const Page& p, int first, int last) {
    const int width = last - first + 1;
    const std::uint64_t v = Get(p, first, last);
    if (width >= 64)
        return static_cast<std::int64_t>(v);
    // Flipping the sign bit and subtracting it extends the sign without a branch: for the 16-bit
    // word 65411, 65411 ^ 32768 is 32643, and taking away 32768 leaves -125.
    const std::uint64_t sign = std::uint64_t{1} << (width - 1);
    return static_cast<std::int64_t>((v ^ sign) - sign);
}

void PutInverted(Page& p, int first, int code) {
    // Codes 0 to 15 become words 31 down to 16, so a written field has its top bit set; code 3 is
    // stored as 28.
    Put(p, first, first + 4, static_cast<std::uint64_t>(31 - std::clamp(code, 0, 15)));
}

int GetInverted(const Page& p, int first) {
    const auto v = static_cast<int>(Get(p, first, first + 4));
    // Words below 16 do not come from PutInverted. A field of all zeros, as in a cleared page,
    // reads as code 0, and 1 to 15 read as the highest code, 15.
    if (v >= 16)
        return 31 - v;
    return v == 0 ? 0 : 15;
}

} // namespace codec

namespace {

using codec::Get;
using codec::GetInverted;
using codec::GetSigned;
using codec::Put;
using codec::PutInverted;

constexpr double kFloor = 1e-6; // -120 dB: what a level of zero reads back as

// The floor keeps log10 away from zero and negative input.
double Db(double linear) {
    return 20.0 * std::log10(std::max(linear, kFloor));
}

// A filter takes 82 bits from base: two flag bits, then five 16-bit coefficients. The feedback
// terms a1 and a2 are stored negated and GetBiquad negates them back. a0 is not stored, so the
// coefficients must already be normalised to a0 = 1, the value GetBiquad fills in.
void PutBiquad(Page& p, int base, const Biquad& b) {
    Put(p, base, base, b.enable);
    Put(p, base + 1, base + 1, b.flag);
    const double c[5] = {b.b0, b.b1, b.b2, -b.a1, -b.a2};
    for (int i = 0; i < 5; ++i)
        Put(p, base + 2 + 16 * i, base + 17 + 16 * i, codec::Fixed(c[i], forms::kCoefficient));
}

Biquad GetBiquad(const Page& p, int base) {
    Biquad b;
    b.enable = Get(p, base, base) != 0;
    b.flag = Get(p, base + 1, base + 1) != 0;
    double c[5];
    for (int i = 0; i < 5; ++i)
        c[i] = codec::Unfixed(Get(p, base + 2 + 16 * i, base + 17 + 16 * i), forms::kCoefficient);
    b.b0 = c[0];
    b.b1 = c[1];
    b.b2 = c[2];
    b.a0 = 1.0;
    b.a1 = -c[3];
    b.a2 = -c[4];
    return b;
}

// Writes one channel's page from two sources: time codes, flags and slope come straight from the
// state, while levels and gains come from the computed quantities. The page must arrive cleared,
// as EncodeLayoutPage does.
void EncodeChannel(const ChannelState& c, const ChannelQuantities& q, Page& p) {
    Put(p, 0, 0, c.squelchOn);
    // With squelch off the two words hold 1.0 and 2^-19. Their product is 2^-19, the relation
    // SquelchLevel uses to turn a reciprocal back into a level.
    Put(p, 1, 20, codec::Fixed(c.squelchOn ? q.deviceSquelch : 1.0, forms::kLevel20));
    Put(p, 21, 40,
        codec::Fixed(c.squelchOn ? q.deviceSquelchReciprocal : 0x1p-19, forms::kLevel20));
    PutInverted(p, 41, c.squelchAttack);
    PutInverted(p, 46, c.squelchRelease);
    Put(p, 51, 51, 1);
    Put(p, 52, 52, c.useWidebandDetector);
    const std::uint64_t slope = codec::Fixed(c.slope, forms::kSlope);
    Put(p, 53, 59, slope);
    const std::uint64_t lower = codec::Fixed(q.deviceLower, forms::kLevel20);
    const std::uint64_t upper = codec::Fixed(q.deviceUpper, forms::kLevel20);
    // The same threshold is stored twice, here as an exponent and at 154 as a plain level. A
    // 20-bit word has an exponent of at most 19, so the result stays below 20 * 2^14 = 327680 and
    // fits the field.
    Put(p, 60, 79, ToExponentForm(lower, 20, 14));
    const std::uint64_t low = codec::Fixed(q.lowLevelGain, forms::kLevel27);
    // In the device's exponent arithmetic, from the words as stored.
    const double atUpper = UpperThresholdGain(
        codec::Unfixed(low, forms::kLevel27), codec::Unfixed(upper, forms::kLevel20),
        codec::Unfixed(lower, forms::kLevel20), codec::Unfixed(slope, forms::kSlope));
    // This gain follows from the low-level gain, the slope and the two thresholds; the state's
    // highLevelGain is not read here, although DecodeChannel fills it from this field.
    Put(p, 80, 106, codec::Fixed(atUpper, forms::kLevel27));
    Put(p, 107, 133, low);
    Put(p, 134, 153, upper);
    Put(p, 154, 173, lower);
    PutInverted(p, 174, c.slowAttack);
    PutInverted(p, 179, c.slowRelease);
    PutInverted(p, 184, c.slowAttack2);
    PutInverted(p, 189, c.slowRelease2);
    PutInverted(p, 194, c.fastAttack);
    PutInverted(p, 199, c.fastRelease);
}

// The squelch level from the larger of its two words: a level near the bottom of the range
// is only a few units of its own word, but many of its reciprocal's.
double SquelchLevel(const Page& p) {
    const std::uint64_t level = Get(p, 1, 20);
    const std::uint64_t reciprocal = Get(p, 21, 40);
    // A level of 2^-17 has the reciprocal 2^-19 / 2^-17 = 2^-2, so the reciprocal word is the
    // larger and dividing it back gives 2^-17. Being strictly larger than an unsigned word, the
    // divisor cannot be zero.
    if (reciprocal > level)
        return 0x1p-19 / codec::Unfixed(reciprocal, forms::kLevel20);
    return codec::Unfixed(level, forms::kLevel20);
}

void DecodeChannel(const Page& p, ChannelState& c) {
    c.squelchOn = Get(p, 0, 0) != 0;
    // With squelch off the level field holds 1.0, which would read as 0 dB, so the bottom of the
    // scale is used instead.
    c.squelchThreshold = c.squelchOn ? Db(SquelchLevel(p)) : -120.0;
    c.squelchAttack = GetInverted(p, 41);
    c.squelchRelease = GetInverted(p, 46);
    c.useWidebandDetector = Get(p, 52, 52) != 0;
    c.slope = codec::Unfixed(Get(p, 53, 59), forms::kSlope);
    c.highLevelGain = Db(codec::Unfixed(Get(p, 80, 106), forms::kLevel27));
    c.lowLevelGain = Db(codec::Unfixed(Get(p, 107, 133), forms::kLevel27));
    c.upperThreshold = Db(codec::Unfixed(Get(p, 134, 153), forms::kLevel20));
    // Read from the plain copy; the exponent form at bits 60 to 79 is not needed to recover the
    // threshold.
    c.lowerThreshold = Db(codec::Unfixed(Get(p, 154, 173), forms::kLevel20));
    c.slowAttack = GetInverted(p, 174);
    c.slowRelease = GetInverted(p, 179);
    c.slowAttack2 = GetInverted(p, 184);
    c.slowRelease2 = GetInverted(p, 189);
    c.fastAttack = GetInverted(p, 194);
    c.fastRelease = GetInverted(p, 199);
}

void DecodeTone(const Page& p, Tone& t) {
    // The word counts steps of 16000 / 32768 Hz, so 2048 is 1000 Hz. The period in bits 16 to 24
    // is not read back. The 32768 here has to match the scale of kToneFrequency.
    t.frequency = static_cast<double>(Get(p, 0, 15)) * 16000.0 / 32768.0;
    t.level = Db(codec::Unfixed(Get(p, 25, 44), forms::kLevel20));
}

} // namespace

void EncodeTone(const Quantities::ToneQuantities& t, Page& p) {
    Put(p, 0, 15, codec::Fixed(t.frequency / 16000.0, forms::kToneFrequency));
    // A negative period is stored as 0, and Put keeps nine bits, so 511 is the largest that
    // survives.
    Put(p, 16, 24, static_cast<std::uint64_t>(std::max(t.period, 0)));
    Put(p, 25, 44, codec::Fixed(t.level, forms::kLevel20));
}

bool IsLayoutPage(int page) {
    // Must agree with the cases of EncodeLayoutPage and DecodeLayoutPage, which leave other page
    // numbers without fields.
    return (page >= 0 && page <= 11) || (page >= 61 && page <= 63);
}

bool IsOwnPage(int page) {
    // These pages are kept as whole images in OwnPages rather than spread over the device state.
    return page == 0 || page == 10 || page == 61 || page == 62 || page == 63;
}

void EncodeLayoutPage(int page, const DeviceState& s, const Quantities& q, const OwnPages& own,
                      Page& p) {
    // Fields not written below, such as bits 26 and 27 of page 1, stay zero because of this, and a
    // page number without a case comes back cleared.
    bits::ClearBits(p);
    switch (page) {
    case 0:
        p = own.page0;
        // Bits 5 to 9 are replaced by one of the two clock settings, chosen by the rate flag in
        // page 62. Only the copy changes, and it must be overwritten after the assignment.
        Put(p, 5, 9,
            own.Unsigned(own.Flag(62, fields::kSelectedRate) ? fields::kClockSettingSecond
                                                             : fields::kClockSettingFirst));
        return;
    case 10:
    case 61:
    case 63:
        p = own.Of(page);
        return;
    case 62:
        p = own.page62;
        // Bits 57 to 72 go out as 2 whatever the own page holds; own.page62 itself is not altered.
        Put(p, 57, 72, 2);
        return;
    case 1:
        Put(p, 0, 1, static_cast<std::uint64_t>(s.hrxMode));
        PutInverted(p, 2, s.hrxCodes[0]);
        Put(p, 7, 9, static_cast<std::uint64_t>(s.hrxCodes[1]));
        Put(p, 10, 11, static_cast<std::uint64_t>(s.hrxCodes[2]));
        PutInverted(p, 12, s.hrxCodes[3]);
        PutInverted(p, 17, s.hrxCodes[4]);
        Put(p, 22, 23, static_cast<std::uint64_t>(s.hrxOffWord));
        Put(p, 24, 25, static_cast<std::uint64_t>(s.outputAttenuationSteps));
        Put(p, 28, 29, static_cast<std::uint64_t>(s.inputAttenuationSteps));
        // Clamped first because Put would only cut off the high bits, turning 65536 into 0.
        for (int i = 0; i < 6; ++i)
            Put(p, 30 + 16 * i, 45 + 16 * i,
                static_cast<std::uint64_t>(std::clamp(s.hrxThresholds[i], 0, 65535)));
        return;
    case 2:
        // Stored inverted: a set bit means the telecoil is not in use, and decoding flips it back.
        Put(p, 0, 0, !s.telecoil);
        PutBiquad(p, 1, s.prefb0);
        PutBiquad(p, 83, s.prefb1);
        return;
    case 3: {
        Put(p, 0, 0, s.agcFlag);
        PutInverted(p, 1, s.widebandSlowAttack);
        PutInverted(p, 6, s.widebandSlowRelease);
        PutInverted(p, 11, s.widebandSlowAttack2);
        PutInverted(p, 16, s.widebandSlowRelease2);
        PutInverted(p, 21, s.widebandFastAttack);
        PutInverted(p, 26, s.widebandFastRelease);
        Put(p, 31, 31, s.twoChannels);
        Put(p, 32, 33, static_cast<std::uint64_t>(s.bandSplitOrder));
        for (int i = 0; i < 4; ++i) {
            // Only the first coefficient changes its fixed-point form, and only for orders 0 and
            // 1.
            const bool first = i == 0 && s.bandSplitOrder <= 1;
            Put(p, 34 + 16 * i, 49 + 16 * i,
                codec::Fixed(q.bandSplit.coefficients[static_cast<std::size_t>(i)],
                             first ? forms::kBandSplitFirstQ15 : forms::kBandSplit));
        }
        // The frequency travels as the bit pattern of a 32-bit float. Decoding takes the crossover
        // from here and does not read the four coefficients, so losing this field would lose the
        // frequency.
        Put(p, 128, 159, std::bit_cast<std::uint32_t>(static_cast<float>(s.crossoverHz)));
        return;
    }
    case 4:
    case 5: {
        // The order is reversed: page 5 holds channel 0 and page 4 holds channel 1.
        const std::size_t ch = page == 5 ? 0 : 1;
        EncodeChannel(s.channel[ch], q.channel[ch], p);
        return;
    }
    case 6:
    case 7: {
        // Each page holds three consecutive stages, at bits 0, 82 and 164, so the last one ends at
        // bit 245.
        const int first = page == 6 ? kPreAgco1 : kPreAgco4;
        for (int i = 0; i < 3; ++i)
            PutBiquad(p, 82 * i, s.stages[static_cast<std::size_t>(first + i)]);
        return;
    }
    case 8: {
        Put(p, 0, 0, static_cast<std::uint64_t>(q.levelReferenceFlag));
        Put(p, 1, 20, static_cast<std::uint64_t>(q.levelReference));
        Put(p, 21, 38, codec::Fixed(q.outputLimitPositive, forms::kOutputLimit));
        Put(p, 39, 56, codec::Fixed(q.outputLimitNegative, forms::kOutputLimit));
        Put(p, 57, 57, s.agcoOn);
        const std::uint64_t threshold = codec::Fixed(q.agcoThreshold, forms::kLevel20);
        // Stored two units high and capped at 0x7FFFF: a threshold word of 100 is written as 102
        // and decodes to 100 again, while 524286 or more comes back as 524285.
        Put(p, 58, 77, std::min<std::uint64_t>(threshold + 2, 0x7FFFF));
        // Uses the threshold without the two added units. Lookup id 31 reads this 29-bit word in
        // two parts, bits 78 to 97 and 98 to 106.
        Put(p, 78, 106, ToExponentForm(threshold, 29, 23));
        PutInverted(p, 107, s.agcoFastAttack);
        PutInverted(p, 112, s.agcoFastRelease);
        PutInverted(p, 117, s.agcoSlowAttack);
        PutInverted(p, 122, s.agcoSlowRelease);
        PutInverted(p, 127, s.agcoSlowAttack2);
        PutInverted(p, 132, s.agcoSlowRelease2);
        Put(p, 137, 137, 1);
        Put(p, 138, 145, codec::Fixed(q.volumeControlGain, forms::kVolumeGain));
        Put(p, 146, 156, codec::Fixed(q.widebandGainPage8, forms::kWidebandGain));
        Put(p, 157, 157, s.externalVolumeControl);
        // The gain in tenths as a signed 16-bit word: -12.5 is stored as -125, or 65411.
        // DecodeLayoutPage restores the setting from this field, not from the gain word at 146.
        Put(p, 240, 255, static_cast<std::uint64_t>(std::llround(s.widebandGain * 10.0)));
        return;
    }
    case 9:
        EncodeTone(q.tones[0], p);
        return;
    case 11:
        EncodeTone(q.tones[1], p);
        return;
    default:
        return;
    }
}

// Overwrites only what the given page carries and leaves the rest of the state alone, so a full
// state is built by decoding its pages one after another. Own pages go to own instead, copied
// whole, including the bits that encoding replaces.
void DecodeLayoutPage(int page, const Page& p, DeviceState& s, OwnPages& own) {
    switch (page) {
    case 0:
    case 10:
    case 61:
    case 62:
    case 63:
        own.Of(page) = p;
        return;
    case 1:
        s.hrxMode = static_cast<int>(Get(p, 0, 1));
        s.hrxCodes = {GetInverted(p, 2), static_cast<int>(Get(p, 7, 9)),
                      static_cast<int>(Get(p, 10, 11)), GetInverted(p, 12), GetInverted(p, 17)};
        s.hrxOffWord = static_cast<int>(Get(p, 22, 23));
        s.outputAttenuationSteps = static_cast<int>(Get(p, 24, 25));
        s.inputAttenuationSteps = static_cast<int>(Get(p, 28, 29));
        for (int i = 0; i < 6; ++i)
            s.hrxThresholds[static_cast<std::size_t>(i)] =
                static_cast<int>(Get(p, 30 + 16 * i, 45 + 16 * i));
        return;
    case 2:
        s.telecoil = Get(p, 0, 0) == 0;
        s.prefb0 = GetBiquad(p, 1);
        s.prefb1 = GetBiquad(p, 83);
        return;
    case 3:
        s.agcFlag = Get(p, 0, 0) != 0;
        s.widebandSlowAttack = GetInverted(p, 1);
        s.widebandSlowRelease = GetInverted(p, 6);
        s.widebandSlowAttack2 = GetInverted(p, 11);
        s.widebandSlowRelease2 = GetInverted(p, 16);
        s.widebandFastAttack = GetInverted(p, 21);
        s.widebandFastRelease = GetInverted(p, 26);
        s.twoChannels = Get(p, 31, 31) != 0;
        s.bandSplitOrder = static_cast<int>(Get(p, 32, 33));
        s.crossoverHz = std::bit_cast<float>(static_cast<std::uint32_t>(Get(p, 128, 159)));
        return;
    case 4:
    case 5:
        DecodeChannel(p, s.channel[page == 5 ? 0 : 1]);
        return;
    case 6:
    case 7: {
        const int first = page == 6 ? kPreAgco1 : kPreAgco4;
        for (int i = 0; i < 3; ++i)
            s.stages[static_cast<std::size_t>(first + i)] = GetBiquad(p, 82 * i);
        return;
    }
    case 8:
        // Marks the reference flag and level as taken from a page, alongside the two values
        // themselves.
        s.levelReferenceGiven = true;
        s.levelReferenceFlag = static_cast<int>(Get(p, 0, 0));
        s.levelReference = static_cast<int>(Get(p, 1, 20));
        s.outputLimitPositive = codec::Unfixed(Get(p, 21, 38), forms::kOutputLimit);
        s.outputLimitNegative = codec::Unfixed(Get(p, 39, 56), forms::kOutputLimit);
        s.agcoOn = Get(p, 57, 57) != 0;
        // Takes off the two units added when encoding. Words 0 and 1 count as zero, so the
        // unsigned subtraction cannot wrap, and they read as -120 dB.
        s.agcoLevel =
            Db(codec::Unfixed(Get(p, 58, 77) >= 2 ? Get(p, 58, 77) - 2 : 0, forms::kLevel20));
        s.agcoFastAttack = GetInverted(p, 107);
        s.agcoFastRelease = GetInverted(p, 112);
        s.agcoSlowAttack = GetInverted(p, 117);
        s.agcoSlowRelease = GetInverted(p, 122);
        s.agcoSlowAttack2 = GetInverted(p, 127);
        s.agcoSlowRelease2 = GetInverted(p, 132);
        s.volumeLevel = Db(codec::Unfixed(Get(p, 138, 145), forms::kVolumeGain));
        s.externalVolumeControl = Get(p, 157, 157) != 0;
        s.widebandGain = static_cast<double>(GetSigned(p, 240, 255)) / 10.0;
        return;
    case 9:
        DecodeTone(p, s.tone);
        return;
    case 11:
        DecodeTone(p, s.memoryTone);
        return;
    default:
        return;
    }
}

// The quantities must have been computed from this same state, since one page mixes fields of
// both.
void Rundle::EncodePage(int page, const DeviceState& state, const Quantities& q, Page* out) const {
    EncodeLayoutPage(page, state, q, own_, *out);
}

// Decoding an own page changes the layer itself and not only the state passed in, so it affects
// later calls that read own_, such as SetGraphFrequencies with its sample rate.
void Rundle::DecodePage(int page, const Page& data, DeviceState* state) {
    DecodeLayoutPage(page, data, *state, own_);
    // The raw image is kept and marked present for layout pages as well as scratch pages. The
    // range check protects the array index; a number outside it stores nothing here.
    if (page >= 0 && page < kPages) {
        state->scratch[static_cast<std::size_t>(page)] = data;
        state->present.set(static_cast<std::size_t>(page));
    }
}

} // namespace rundle
