// The Quenta PSL on the whole road: the six blocks an Activate sends, as the virtual chip
// received them, against the formulas computed here; the profile record written to the
// instrument and read back into an equal module; the live commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "psl/pelagon_base/tests/pelagon_road.h"

using namespace pslroad;
using marlix::QueryAs;

namespace {

using Q = IQuentaModule;
using Curve = std::map<LONG, LONG>; // frequency -> dB

// Standard pairs its values with this array by position, and the order is also that of a curve's
// ten values in the module's record. The list is ascending, so a Curve, which iterates by key,
// gives the values back in the same order.
const LONG kFrequencies[10] = {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000};

// The value of a curve at f: its point, else the line between its neighbours, else the
// nearest end.
double At(const Curve& curve, double f) {
    // The curve must hold at least one point. Keys are whole numbers, so searching from ceil(f)
    // finds the first point at or above a fractional f.
    auto above = curve.lower_bound(static_cast<LONG>(std::ceil(f)));
    if (above != curve.end() && above->first == f)
        return above->second;
    // This has to come before std::prev, which may not step back from the first point. Channel 0,
    // at 0 Hz, ends here and takes the 125 Hz value.
    if (above == curve.begin())
        return above->second;
    auto below = std::prev(above);
    // Past the last point its value is held: with a last point at 6000 Hz, channel 25 of 32, at
    // 6250 Hz, takes the 6000 Hz value.
    if (above == curve.end())
        return below->second;
    // f is a double, so the integer differences do not truncate. For example, 1250 Hz between 108
    // dB at 1000 and 110 dB at 1500 gives 108 + 2 x 250 / 500 = 109.
    return below->second +
           (above->second - below->second) * (f - below->first) / (above->first - below->first);
}

// Takes at most ten values, since the index into kFrequencies is not checked. Fewer values fill
// the curve from the low end: nine leave out 6000 Hz.
Curve Standard(std::initializer_list<LONG> values) {
    Curve c;
    size_t i = 0;
    for (LONG v : values)
        c[kFrequencies[i++]] = v;
    return c;
}

// Restates the PSL's arithmetic independently of it, so that a test can compare what the chip
// received with values worked out here. OutCal and GainCal read the fixture's current
// calibration_, so expected words have to be computed while the calibration they are meant for is
// in place.
class QuentaPslRoad : public PslRoad {
protected:
    // Edits the list the getter hands out, with no put afterwards: the module sees the new points
    // because the list is its own. Clearing first keeps points of an earlier curve from mixing
    // with the new ones. A failed ASSERT leaves only this helper, not the calling test.
    void SetCurve(Q* q, HRESULT (IBaseQuentaModule::*get)(IHearingData**), const Curve& c) {
        ComPtr<IHearingData> list;
        ASSERT_EQ((q->*get)(list.put()), S_OK);
        ASSERT_EQ(list->Clear(), S_OK);
        for (const auto& [f, v] : c)
            ASSERT_EQ(list->Add(f, v), S_OK);
    }
    // A channel's correction is its own entry plus one reference common to the channels. Levels
    // (blocks 11, 27 and 43) use this one, while the maximum gains in block 59 use GainCal.
    double OutCal(LONG c) const {
        return calibration_.output[static_cast<size_t>(c)] + calibration_.outputRef;
    }
    double GainCal(LONG c) const {
        return calibration_.gain[static_cast<size_t>(c)] + calibration_.gainRef;
    }
    // Channels are spaced evenly from 0 Hz, so the top one lies one step below 8000: with 32
    // channels the step is 250 Hz and channel 31 is at 7750 Hz.
    static double FrequencyOf(LONG c, int channels) { return c * 8000.0 / channels; }
    static LONG ChannelOf(LONG f, int channels) {
        // The clamp matters near the top: 8000 Hz with 32 channels would round to 32, one past the
        // last channel, and becomes 31.
        return std::min<LONG>(Round(f / (8000.0 / channels)), channels - 1);
    }
    // Parameters are the comfort percentile and slew rate, the audibility percentile and slew
    // rate, then gain slew up and down. Both percentiles must lie strictly between 0 and 100, as
    // each is divided by once directly and once as its distance from 100.
    static Words Slews(int channels, LONG cp, LONG cs, LONG ap, LONG as, LONG up, LONG down) {
        // The update rate falls as channels are added: 250 per second for 16, 125 for 32 and 62.5
        // for 64. The same dB per second therefore needs a bigger step on a device with more
        // channels.
        const double rate = 16000.0 / channels / 4;
        auto slew = [&](double scale, double dbPerSecond) {
            return Round(dbPerSecond / (rate * scale) * 4096);
        };
        // Worked for 32 channels, percentile 90 and 20 dB per second: 100 / 10 x 20 = 200, and 200
        // / (125 x 3.01) x 4096 rounds to 2177. The second word uses 100 / 90 x 20 = 22.2 and
        // gives 242. A gain slew of 3 gives 3 / (125 x 6.02) x 4096, which rounds to 16.
        return {slew(3.01, 100.0 / (100 - cp) * cs),
                slew(3.01, 100.0 / cp * cs),
                slew(3.01, 100.0 / (100 - ap) * as),
                slew(3.01, 100.0 / ap * as),
                slew(6.02, up),
                slew(6.02, down)};
    }
    ComPtr<IQuentaModule> NewModule() {
        ComPtr<IQuentaModule> q;
        // EXPECT is used because gtest's ASSERT macros can only return from void functions. The
        // module made here belongs to no profile, which lets it serve as a separate copy to
        // compare against.
        EXPECT_EQ(CoCreateInstance(CLSID_QuentaModule, nullptr, CLSCTX_INPROC_SERVER,
                                   IQuentaModule::iid, q.put_void()),
                  S_OK);
        return q;
    }
    static bool Equal(IBaseModule* a, IBaseModule* b) {
        VARIANT_BOOL eq = VARIANT_FALSE;
        EXPECT_EQ(a->EqualTo(b, &eq), S_OK) << com::TakeErrorDescription();
        // VARIANT_TRUE is -1 rather than 1, so the result is tested against VARIANT_FALSE.
        return eq != VARIANT_FALSE;
    }
    static ComPtr<IPelagonQuentaModulePsl> PslOf(Q* q) {
        ComPtr<IBasePSL> psl;
        EXPECT_EQ(q->get_PSL(psl.put()), S_OK);
        return QueryAs<IPelagonQuentaModulePsl>(psl.get());
    }
};

TEST_F(QuentaPslRoad, ActivateSendsTheSixBlocksPerChannel) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<Q> q = Quenta(Live().get());
    ASSERT_TRUE(q);
    // The four curves differ in value and shape, comfort even dips at 1500 Hz, so blocks sent
    // under each other's numbers or points taken in the wrong order would show up as wrong words.
    const Curve mol = Standard({100, 102, 104, 106, 108, 110, 112, 114, 116, 118});
    const Curve comfort = Standard({70, 72, 74, 73, 71, 69, 75, 80, 85, 90});
    const Curve audibility = Standard({30, 31, 32, 33, 34, 35, 36, 37, 38, 39});
    const Curve gains = Standard({-5, 0, 5, 10, 15, 20, 25, 30, 35, 40});
    SetCurve(q.get(), &Q::get_MaximumOutputLimits, mol);
    SetCurve(q.get(), &Q::get_ComfortTargets, comfort);
    SetCurve(q.get(), &Q::get_AudibilityTargets, audibility);
    SetCurve(q.get(), &Q::get_MaximumGains, gains);

    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    // Checks order as well as presence. Command 140 goes out ahead of the module's six blocks,
    // whose numbers lie 16 apart.
    EXPECT_EQ(DataCommands(), (std::vector<int>{140, 11, 27, 43, 59, 75, 91}));
    Words m, c, a, g;
    // With 32 channels the loop covers all three cases of At: channel 0 lies below the first
    // point, channels 25 to 31 lie above the last one, and those between fall on a point or
    // between two.
    for (LONG ch = 0; ch < 32; ++ch) {
        const double f = FrequencyOf(ch, 32);
        m.push_back(Round((OutCal(ch) + At(mol, f)) / 3.01 * 4096));
        c.push_back(Round((OutCal(ch) + At(comfort, f)) / 3.01 * 4096));
        a.push_back(Round((OutCal(ch) + At(audibility, f)) / 3.01 * 4096));
        // Gains differ from the three level blocks twice over: they take the gain calibration and
        // are scaled by 6.02 dB instead of 3.01 dB per 4096.
        g.push_back(Round((GainCal(ch) + At(gains, f)) / 6.02 * 4096));
    }
    EXPECT_EQ(Received(11), OnChip(m));
    EXPECT_EQ(Received(27), OnChip(c));
    EXPECT_EQ(Received(43), OnChip(a));
    EXPECT_EQ(Received(59), OnChip(g));
    // These are the words for the module's untouched settings: percentiles 90 and 30, both slew
    // rates 20 and both gain slews 3. SlewsAndOptionsByChannelCount derives the same row.
    EXPECT_EQ(Received(75), OnChip({2177, 242, 311, 726, 16, 16}));
    // First the channel count, then the mode flags, none of which is set here.
    EXPECT_EQ(Received(91), OnChip({32, 0}));
    // The activate makes them the running data.
    EXPECT_EQ(dsp_.running_data().at(27), dsp_.module_data().at(27));

    // Flat comfort of 80 dB without calibration: 80 / 3.01 x 4096 on every channel, channel 0
    // (0 Hz) and the channels above 6000 Hz included.
    PutCalibration(ZeroCalibration(32));
    SetCurve(q.get(), &Q::get_ComfortTargets, Standard({80, 80, 80, 80, 80, 80, 80, 80, 80, 80}));
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    // With a flat curve and no correction neither interpolation nor calibration can hide an error
    // in the scale: 80 / 3.01 x 4096 = 108863.8, rounded to 108864.
    EXPECT_EQ(Received(27), OnChip(Words(32, 108864)));
    // Invalid curves: nothing of the module goes out.
    SetCurve(q.get(), &Q::get_ComfortTargets, Standard({80, 80, 80, 80, 141, 80, 80, 80, 80, 80}));
    // The log is cleared so that DataCommands below reports only the refused Activate. The bad
    // point is 141 dB at 1000 Hz, one above the limit; the other three curves are still valid, yet
    // none of their blocks may go out either.
    dsp_.ClearLog();
    EXPECT_EQ(
        Fails(device_->Activate()),
        (Failure{0x80025649u, "Invalid Comfort Target values. Values must be between 0 and 140"}));
    for (int cmd : DataCommands())
        EXPECT_TRUE(cmd == 140) << cmd;
}

TEST_F(QuentaPslRoad, ShortCalibrationOrGainAdjustIsRefusedNotReadPast) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    Calibration shortOutput = VaryingCalibration(32);
    // Ten entries for 32 channels leave channels 10 to 31 without a correction.
    shortOutput.output.resize(10);
    PutCalibration(shortOutput);
    const Failure invalid{0x80026713u, "Device contains invalid calibration."};
    EXPECT_EQ(Fails(device_->Activate()), invalid);
    EXPECT_TRUE(DataCommands().empty()) << "the queue is dropped";
    Calibration noGain = VaryingCalibration(32);
    // An empty gain list has to be refused as well, with the same error as a short output list.
    noGain.gain.clear();
    PutCalibration(noGain);
    EXPECT_EQ(Fails(device_->Activate()), invalid);

    // A good calibration is put back first, so that the next refusal can come only from the gain
    // adjust.
    PutCalibration(VaryingCalibration(32));
    ComPtr<Q> q = Quenta(Live().get());
    // Two entries do not cover 32 channels. The code differs from the calibration error, so a
    // caller can tell the two causes apart.
    ASSERT_EQ(q->put_GainAdjust(Ints({0, 0}).get()), S_OK);
    EXPECT_EQ(Fails(device_->Activate()).hr, 0x80026731u);
    EXPECT_TRUE(DataCommands().empty());
}

TEST_F(QuentaPslRoad, SlewsAndOptionsByChannelCount) {
    struct Case {
        int channels;
        Words slews; // worked values
    };
    // Doubling the channels halves the update rate and so doubles the slews, apart from rounding:
    // 1089, 2177, 4355 for the first word. The words are literals so that the Slews helper is
    // itself checked before the second half of the loop relies on it.
    for (const Case& c : std::vector<Case>{{16, {1089, 121, 156, 363, 8, 8}},
                                           {32, {2177, 242, 311, 726, 16, 16}},
                                           {64, {4355, 484, 622, 1452, 33, 33}}}) {
        ASSERT_NO_FATAL_FAILURE(Connect(c.channels, VaryingCalibration(c.channels)));
        EXPECT_EQ(Slews(c.channels, 90, 20, 30, 20, 3, 3), c.slews);
        // Connect has run again for this channel count, so the module is fetched anew from the
        // live profile. Its settings are untouched at this point, which is what the literal slews
        // stand for.
        ComPtr<Q> q = Quenta(Live().get());
        ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
        EXPECT_EQ(Received(75), OnChip(c.slews)) << c.channels;
        EXPECT_EQ(Received(91), OnChip({c.channels, 0}));
        // The block arrives as whole groups of twelve words: 16 channels take 24, 32 take 36 and
        // 64 take 72. Words past the channel count are filling.
        EXPECT_EQ(Received(11).size(), static_cast<size_t>((c.channels + 11) / 12 * 12));

        ASSERT_EQ(q->put_FixedGainMode(VARIANT_TRUE), S_OK);
        ASSERT_EQ(q->put_DisabledMOLMode(VARIANT_TRUE), S_OK);
        ASSERT_EQ(q->put_ComfortPercentile(75), S_OK);
        ASSERT_EQ(q->put_ComfortSlewRate(45), S_OK);
        ASSERT_EQ(q->put_AudibilityPercentile(10), S_OK);
        ASSERT_EQ(q->put_AudibilitySlewRate(60), S_OK);
        // Up and down start out equal and so give the same word twice. With 9 and 1 a swap becomes
        // visible: 49 and 5 on 32 channels.
        ASSERT_EQ(q->put_GainSlewUp(9), S_OK);
        ASSERT_EQ(q->put_GainSlewDown(1), S_OK);
        ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
        // Fixed gain and disabled MOL each contribute one bit, so both together make 3. The check
        // does not tell which bit belongs to which mode.
        EXPECT_EQ(Received(91), OnChip({c.channels, 3}));
        EXPECT_EQ(Received(75), OnChip(Slews(c.channels, 75, 45, 10, 60, 9, 1)));
    }
}

TEST_F(QuentaPslRoad, FlatModesTakeTheReferenceChannel) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<Q> q = Quenta(Live().get());
    const Curve mol = Standard({100, 102, 104, 106, 108, 110, 112, 114, 116, 118});
    const Curve gains = Standard({-5, 0, 5, 10, 15, 20, 25, 30, 35, 40});
    SetCurve(q.get(), &Q::get_MaximumOutputLimits, mol);
    SetCurve(q.get(), &Q::get_MaximumGains, gains);
    ASSERT_EQ(q->put_FlatMOLMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(q->put_FlatMOLRefFrequency(1000), S_OK);
    ASSERT_EQ(q->put_FlatGainMode(VARIANT_TRUE), S_OK);
    // The nearest channel sets both the calibration and the point on the curve. 1600 / 250 = 6.4
    // rounds to channel 6, so the gain is read at 1500 Hz, 20 dB, and not at 1600 Hz, where
    // interpolation would give 21.
    ASSERT_EQ(q->put_FlatGainRefFrequency(1600), S_OK);       // nearest channel: 6, 1500 Hz
    // An offset counts only where its frequency is exactly a channel's: 1000 Hz is channel 4 and
    // 2000 Hz channel 8, while 2100 Hz falls between channels 8 and 9 and must have no effect.
    const Curve molOffsets{{1000, 3}, {2000, -2}, {2100, 9}}; // 2100 Hz is no channel's
    const Curve gainOffsets{{500, 1}};
    ComPtr<IHearingData> list;
    // Offsets are added to the module's own list without a Clear, so the zeros expected for the
    // other channels depend on the list having started without points.
    ASSERT_EQ(q->get_FlatMOLOffsets(list.put()), S_OK);
    for (const auto& [f, v] : molOffsets)
        ASSERT_EQ(list->Add(f, v), S_OK);
    list.reset();
    ASSERT_EQ(q->get_FlatGainOffsets(list.put()), S_OK);
    for (const auto& [f, v] : gainOffsets)
        ASSERT_EQ(list->Add(f, v), S_OK);

    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    const LONG molChannel = ChannelOf(1000, 32);
    const LONG gainChannel = ChannelOf(1600, 32);
    ASSERT_EQ(molChannel, 4);
    ASSERT_EQ(gainChannel, 6);
    Words m, g;
    for (LONG ch = 0; ch < 32; ++ch) {
        // With 32 channels the frequencies are multiples of 250, so the cast loses nothing and the
        // lookups by key are exact.
        const LONG f = static_cast<LONG>(FrequencyOf(ch, 32));
        const double molOffset = molOffsets.contains(f) && f != 2100 ? molOffsets.at(f) : 0;
        const double gainOffset = gainOffsets.contains(f) ? gainOffsets.at(f) : 0;
        // In flat mode the calibration and the curve value are the same for every channel, and
        // only the offset varies. Channel 8 expects OutCal(4) - 2 + 108.
        m.push_back(Round((OutCal(molChannel) + molOffset + At(mol, 1000)) / 3.01 * 4096));
        g.push_back(Round((GainCal(gainChannel) + gainOffset + At(gains, 1500)) / 6.02 * 4096));
    }
    EXPECT_EQ(Received(11), OnChip(m));
    EXPECT_EQ(Received(59), OnChip(g));
}

TEST_F(QuentaPslRoad, AProfilesAmplificationIsWrittenAndReadBackEqual) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<IProfile> two = Stored(2);
    ASSERT_EQ(two->put_Enabled(VARIANT_TRUE), S_OK);
    ComPtr<Q> q = Quenta(two.get());
    SetCurve(q.get(), &Q::get_MaximumOutputLimits,
             Standard({100, 102, 104, 106, 108, 110, 112, 114, 116, 118}));
    SetCurve(q.get(), &Q::get_ComfortTargets, Standard({70, 72, 74, 73, 71, 69, 75, 80, 85, 90}));
    SetCurve(q.get(), &Q::get_AudibilityTargets,
             Standard({30, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
    SetCurve(q.get(), &Q::get_MaximumGains, Standard({-5, 0, 5, 10, 15, 20, 25, 30, 35, 40}));
    // From here on the settings get values that differ from one another, so two fields swapped in
    // the record cannot cancel out.
    ASSERT_EQ(q->put_ComfortSlewRate(30), S_OK);
    ASSERT_EQ(q->put_ComfortPercentile(80), S_OK);
    ASSERT_EQ(q->put_AudibilitySlewRate(40), S_OK);
    ASSERT_EQ(q->put_AudibilityPercentile(20), S_OK);
    ASSERT_EQ(q->put_GainSlewDown(2), S_OK);
    ASSERT_EQ(q->put_GainSlewUp(7), S_OK);
    ASSERT_EQ(q->put_FixedGainMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(q->put_FlatMOLMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(q->put_FlatGainRefFrequency(1500), S_OK);
    ASSERT_EQ(q->put_FlatMOLRefFrequency(2500), S_OK);

    // The record, word by word.
    ComPtr<IIntegerList> record;
    ASSERT_EQ(PslOf(q.get())->get_RecordData(record.put()), S_OK) << com::TakeErrorDescription();
    // Each curve takes five words, two points a word with the first in the low byte, in the order
    // MOL, comfort, audibility, gain. -5 dB is stored as the byte 0xFB. Words 20 and 21 hold slew
    // rate low and percentile high. Word 22 has gain slew down in the low byte and up in the high
    // one, the reverse of their order in block 75. Word 23 carries the mode flags, then come the
    // flat reference frequencies, gain before MOL.
    EXPECT_EQ(haltest::ValuesOf(record.get()), (Words{100 | 102 << 8, 104 | 106 << 8,
                                                      108 | 110 << 8, 112 | 114 << 8,
                                                      116 | 118 << 8, 70 | 72 << 8,
                                                      74 | 73 << 8,   71 | 69 << 8,
                                                      75 | 80 << 8,   85 | 90 << 8,
                                                      30 | 31 << 8,   32 | 33 << 8,
                                                      34 | 35 << 8,   36 | 37 << 8,
                                                      38 | 39 << 8,   0xFB | 0 << 8,
                                                      5 | 10 << 8,    15 | 20 << 8,
                                                      25 | 30 << 8,   35 | 40 << 8,
                                                      30 | 80 << 8,   40 | 20 << 8,
                                                      2 | 7 << 8,     1 | 8,
                                                      1500,           2500}));

    // Read marks every module that has a record as enabled.
    ASSERT_EQ(q->put_Enabled(VARIANT_TRUE), S_OK);
    // Keeps the state as it was at the write. The copy is taken after Enabled is set, since the
    // module read back will be enabled and would otherwise differ from it.
    ComPtr<Q> written = NewModule();
    ASSERT_EQ(q->AssignTo(written.get()), S_OK) << com::TakeErrorDescription();
    ASSERT_EQ(device_->Write(2, VARIANT_FALSE), S_OK) << com::TakeErrorDescription();
    // Another state, then the slot read back through the device.
    SetCurve(q.get(), &Q::get_MaximumOutputLimits,
             Standard({90, 90, 90, 90, 90, 90, 90, 90, 90, 90}));
    ASSERT_EQ(q->put_ComfortPercentile(50), S_OK);
    ASSERT_EQ(q->put_FixedGainMode(VARIANT_FALSE), S_OK);
    ASSERT_EQ(q->put_FlatMOLRefFrequency(1000), S_OK);
    // Shows that the changes above really make the modules unequal; without this the equality
    // after Read would prove nothing.
    EXPECT_FALSE(Equal(q.get(), written.get()));
    ASSERT_EQ(device_->Read(2), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(Equal(q.get(), written.get()));
    LONG v = 0;
    ComPtr<IHearingData> gains;
    ASSERT_EQ(q->get_MaximumGains(gains.put()), S_OK);
    // The comma operator makes the call first and then yields v, dropping the HRESULT. Getting -5
    // back shows that the stored byte 0xFB is read as signed.
    EXPECT_EQ((gains->get_Items(0, &v), v), -5);

    // Records of the wrong length are refused and leave the module as it is.
    ComPtr<IPelagonQuentaModulePsl> psl = PslOf(q.get());
    // One word too few, one too many, and none at all.
    for (size_t n : {25u, 27u, 0u}) {
        Words words = haltest::ValuesOf(record.get());
        words.resize(n, 0);
        EXPECT_EQ(Fails(psl->put_RecordData(Ints(words).get())),
                  (Failure{0x80026726u, "Invalid ProfileTable."}))
            << n;
        // The length is checked before anything is unpacked, so the module still equals the copy.
        EXPECT_TRUE(Equal(q.get(), written.get()));
    }
    // A value outside a setter's range fails there, after the curves were written.
    Words words = haltest::ValuesOf(record.get());
    // Two points in one word: 1 dB for 125 Hz in the low byte and 2 dB for 250 Hz in the high
    // byte.
    words[0] = 1 | 2 << 8;
    words[20] = 30; // comfort percentile 0
    // Unlike a wrong length, a bad value can leave the module partly changed: the call fails, yet
    // the check below finds the new 2 dB MOL point in place. Callers cannot count on the old state
    // after this failure.
    EXPECT_EQ(Fails(psl->put_RecordData(Ints(words).get())).hr, 0x8002764Cu);
    ComPtr<IHearingData> mol;
    ASSERT_EQ(q->get_MaximumOutputLimits(mol.put()), S_OK);
    EXPECT_EQ((mol->get_Items(1, &v), v), 2);
}

TEST_F(QuentaPslRoad, ANewModulesRecordUnpacksIntoAnEqualModule) {
    ASSERT_NO_FATAL_FAILURE(Connect(16, VaryingCalibration(16)));
    ComPtr<Q> q = Quenta(Live().get());
    ComPtr<IIntegerList> record;
    // Taken before any change, so this record holds the module's initial settings. It is put back
    // further down to undo the curves set in between.
    ASSERT_EQ(PslOf(q.get())->get_RecordData(record.put()), S_OK);
    ASSERT_EQ(haltest::ValuesOf(record.get()).size(), 26u);
    // Ten points at other frequencies pack by position.
    SetCurve(q.get(), &Q::get_AudibilityTargets,
             {{100, 30},
              {200, 31},
              {400, 32},
              {800, 33},
              {1600, 34},
              {2000, 35},
              {2500, 36},
              {3000, 37},
              {5000, 38},
              {7000, 39}});
    ComPtr<IIntegerList> tenPoints;
    ASSERT_EQ(PslOf(q.get())->get_RecordData(tenPoints.put()), S_OK) << com::TakeErrorDescription();
    const Words packed = haltest::ValuesOf(tenPoints.get());
    ASSERT_EQ(packed.size(), 26u);
    // Words 10 to 14 are the audibility curve. The record has no room for frequencies, so the
    // point at 100 Hz goes where 125 Hz belongs and the one at 7000 Hz where 6000 Hz does.
    EXPECT_EQ(Words(packed.begin() + 10, packed.begin() + 15),
              (Words{30 | 31 << 8, 32 | 33 << 8, 34 | 35 << 8, 36 | 37 << 8, 38 | 39 << 8}));
    SetCurve(q.get(), &Q::get_AudibilityTargets,
             Standard({40, 40, 40, 40, 40, 40, 40, 40, 40, 40}));
    // Curves at other frequencies come back on the ten standard ones.
    SetCurve(q.get(), &Q::get_ComfortTargets, {{100, 60}, {300, 60}});
    // The comfort curve has only two points now, which get_RecordData would refuse, but unpacking
    // replaces the whole list and does not depend on what it held.
    ASSERT_EQ(PslOf(q.get())->put_RecordData(record.get()), S_OK) << com::TakeErrorDescription();
    // Only a Quenta module can be its parent; a refused one leaves the parent as it was.
    ComPtr<IBaseModule> config;
    ASSERT_EQ(CoCreateInstance(CLSID_ProfileConfig, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               config.put_void()),
              S_OK);
    // A profile configuration is an IBaseModule too, so the interface type alone does not keep it
    // out; the PSL has to find out whether it is a Quenta module.
    EXPECT_EQ(Fails(PslOf(q.get())->put_Parent(config.get())),
              (Failure{0x80026727u, "Incompatible parent module."}));
    EXPECT_EQ(Fails(PslOf(q.get())->put_Parent(nullptr)).hr, 0x80026727u);
    ComPtr<IBaseModule> parent;
    ASSERT_EQ(PslOf(q.get())->get_Parent(parent.put()), S_OK);
    // Compared as COM objects, because two interface pointers to one object need not be equal.
    EXPECT_TRUE(marlix::SameObject(parent.get(), q.get()));
    // A new module with the profile's gain-adjust vector to compare with.
    ComPtr<Q> other = NewModule();
    ComPtr<IIntegerList> adjust;
    ASSERT_EQ(q->get_GainAdjust(adjust.put()), S_OK);
    // The 26 words do not include the gain adjust, so unpacking cannot bring it into line and it
    // is copied by hand.
    ASSERT_EQ(other->put_GainAdjust(Ints(haltest::ValuesOf(adjust.get())).get()), S_OK);
    // Holds only if unpacking put every compared setting back to that of a fresh module, including
    // the two curves changed above.
    EXPECT_TRUE(Equal(q.get(), other.get()));
}

// The record holds ten values a curve: a curve of another length is not stored, on either
// list of either sign, and a refused write sends nothing to the instrument.
TEST_F(QuentaPslRoad, ACurveTheRecordCannotHoldIsNotStored) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<IProfile> two = Stored(2);
    ASSERT_EQ(two->put_Enabled(VARIANT_TRUE), S_OK);
    ComPtr<Q> q = Quenta(two.get());
    // A valid write first, so that the slot has known contents against which the refused writes
    // can be checked.
    ASSERT_EQ(device_->Write(2, VARIANT_FALSE), S_OK) << com::TakeErrorDescription();
    const std::optional<Words> stored = dsp_.slot(2);
    ASSERT_TRUE(stored);

    using Getter = HRESULT (IBaseQuentaModule::*)(IHearingData**);
    struct Case {
        Getter list;
        Curve curve;
    };
    Curve eleven = Standard({90, 90, 90, 90, 90, 90, 90, 90, 90, 90});
    eleven[8000] = 95;
    Curve twelve = eleven;
    twelve[7000] = 92;
    const Curve two_points{{500, 60}, {4000, 70}};
    Curve nine = Standard({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Each list gets one wrong length, 11, 12, 2 and 9 points, so a check missing on any one of
    // the four lets its case through.
    const Case cases[] = {{&Q::get_MaximumOutputLimits, eleven},
                          {&Q::get_ComfortTargets, twelve},
                          {&Q::get_AudibilityTargets, two_points},
                          {&Q::get_MaximumGains, nine}};
    const Curve standard = Standard({50, 50, 50, 50, 50, 50, 50, 50, 50, 50});
    for (const Case& c : cases) {
        SetCurve(q.get(), c.list, c.curve);
        ComPtr<IIntegerList> record;
        EXPECT_EQ(Fails(PslOf(q.get())->get_RecordData(record.put())),
                  (Failure{0x80026726u, "Invalid ProfileTable."}))
            << c.curve.size();
        // Cleared so that the empty command list below speaks for this refused write alone.
        dsp_.ClearLog();
        EXPECT_EQ(Fails(device_->Write(2, VARIANT_FALSE)).hr, 0x80026726u) << c.curve.size();
        EXPECT_TRUE(DataCommands().empty()) << c.curve.size();
        EXPECT_EQ(dsp_.slot(2), stored) << "the slot keeps what it held";
        // Restores ten points before the next case. Otherwise the list just tested would go on
        // causing the refusal and the following lists would not really be tested.
        SetCurve(q.get(), c.list, standard);
    }
    // The live profile takes any curve of two points or more: nothing of it is stored.
    ComPtr<Q> live = Quenta(Live().get());
    SetCurve(live.get(), &Q::get_MaximumOutputLimits, eleven);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    // Channel 31, at 7750 Hz, lies between 6000 Hz (90 dB) and the eleventh point at 8000 Hz (95
    // dB), so it expects 90 + 5 x 1750 / 2000 = 94.375 dB. Had the extra point been dropped, it
    // would be 90.
    EXPECT_EQ(Received(11).at(31), Wire(Round((OutCal(31) + At(eleven, 7750)) / 3.01 * 4096)));
}

TEST_F(QuentaPslRoad, LiveCommands) {
    for (int channels : {16, 32}) {
        ASSERT_NO_FATAL_FAILURE(Connect(channels, VaryingCalibration(channels)));
        ComPtr<Q> q = Quenta(Live().get());
        // Live control is a second interface of the same PSL object, reached by query.
        ComPtr<ILiveControl> live = QueryAs<ILiveControl>(PslOf(q.get()).get());
        ASSERT_TRUE(live);
        ComPtr<ILiveControlModule> commands;
        ASSERT_EQ(live->GetLiveControlCommands(commands.put()), S_OK);
        LONG count = 0;
        ASSERT_EQ(commands->get_Count(&count), S_OK);
        ASSERT_EQ(count, 8);
        const char* ids[] = {"QUENTA_FREEZE",    "QUENTA_RELEASE",    "QUENTA_MOL",
                             "QUENTA_COMFORT",   "QUENTA_AUDIBILITY", "QUENTA_GAIN",
                             "QUENTA_MAGNITUDE", "QUENTA_INPUT_LEVEL"};
        std::vector<ComPtr<ILiveControlItem>> items;
        for (LONG i = 0; i < 8; ++i) {
            ComPtr<ILiveControlItem> item;
            ASSERT_EQ(commands->get_Items(i, item.put()), S_OK);
            com::Bstr id;
            ASSERT_EQ(item->get_CommandID(id.put()), S_OK);
            EXPECT_EQ(id.Utf8(), ids[i]);
            LONG index = -1;
            ASSERT_EQ(item->get_CommandIndex(&index), S_OK);
            EXPECT_EQ(index, i);
            // Freeze and release return no data and are plain items; the six read-backs from index
            // 2 on also offer the integers interface that receives their values.
            EXPECT_EQ(marlix::Supports<ILiveControlIntegersItem>(item.get()), i >= 2) << i;
            ComPtr<IBaseModule> target;
            ASSERT_EQ(item->get_Target(target.put()), S_OK);
            EXPECT_TRUE(marlix::SameObject(target.get(), q.get()));
            items.push_back(item);
        }

        // Freeze: the short command under the keylock, which is given back afterwards.
        ASSERT_EQ(device_->put_Keylock(VARIANT_FALSE), S_OK);
        dsp_.ClearLog();
        // ExecuteCommand takes the address of an interface pointer, hence the named local. It is
        // not owning: the items vector holds the reference.
        ILiveControlItem* freeze = items[0].get();
        ASSERT_EQ(live->ExecuteCommand(&freeze), S_OK) << com::TakeErrorDescription();
        std::vector<int> shorts;
        for (const auto& e : dsp_.log())
            if (!e.is_long && e.command != 90)
                shorts.push_back(e.number);
        // 19469 is the freeze itself and must fall between 42 and 58, the commands around it.
        EXPECT_EQ(shorts, (std::vector<int>{42, 19469, 58}));
        EXPECT_FALSE(dsp_.keylock());

        // The input level: output-level value minus gain value of each channel.
        Words reply;
        // 32 words make 64 bytes, just enough for the two halves of a 32-channel device; with 16
        // channels the second half of the reply goes unused.
        for (int w = 0; w < 32; ++w)
            reply.push_back(((w * 7) & 0xFF) << 8 | ((w * 13 + 5) & 0xFF));
        dsp_.set_reply(18957, reply);
        ILiveControlItem* level = items[7].get();
        ASSERT_EQ(live->ExecuteCommand(&level), S_OK) << com::TakeErrorDescription();
        ComPtr<IIntegerList> data;
        ASSERT_EQ(QueryAs<ILiveControlIntegersItem>(level)->get_Data(data.put()), S_OK);
        Words bytes;
        for (LONG w : reply) {
            // The high byte comes first here, the opposite of the module's record, where the first
            // value is in the low byte.
            bytes.push_back((w >> 8) & 0xFF);
            bytes.push_back(w & 0xFF);
        }
        Words expected;
        // The gain reference is applied to both halves, whereas the blocks sent by Activate add
        // outputRef to the output calibration. OutCal is therefore no substitute in this formula.
        const double ref = calibration_.gainRef;
        for (int i = 0; i < channels; ++i) {
            // The first run of bytes, one a channel, holds the output levels and the next run the
            // gains. Both are rounded to whole dB before the subtraction; rounding the difference
            // instead could come out one off.
            const LONG out = Round(bytes[static_cast<size_t>(i)] * 3.01 / 4096 -
                                   (calibration_.output[static_cast<size_t>(i)] + ref));
            const LONG gain = Round(bytes[static_cast<size_t>(i + channels)] * 6.02 / 4096 -
                                    (calibration_.gain[static_cast<size_t>(i)] + ref));
            expected.push_back(out - gain);
        }
        EXPECT_EQ(haltest::ValuesOf(data.get()), expected) << channels;

        // A command the PSL does not have; the keylock is back as it was.
        ASSERT_EQ(items[2]->put_CommandIndex(8), S_OK);
        // 8 is one past the last command. The item still carries the id QUENTA_MOL, so the refusal
        // goes by the index and not by the name.
        ILiveControlItem* bad = items[2].get();
        EXPECT_EQ(Fails(live->ExecuteCommand(&bad)),
                  (Failure{0x80026704u, "Parameter incompatible with current object."}));
        EXPECT_FALSE(dsp_.keylock());
        const com::Bstr empty("");
        ASSERT_EQ(items[3]->put_CommandID(empty.get()), S_OK);
        // The index is still a valid 3. The changed id alone makes the PSL refuse the item, with a
        // code of its own.
        ILiveControlItem* unnamed = items[3].get();
        EXPECT_EQ(Fails(live->ExecuteCommand(&unnamed)).hr, 0x80026714u);
        // The address passed is valid and the item pointer behind it is null, which must give an
        // error rather than a dereference.
        ILiveControlItem* none = nullptr;
        EXPECT_EQ(Fails(live->ExecuteCommand(&none)).hr, 0x80026703u);
        // A read-back on a plain item: the interface is not there.
        ASSERT_EQ(items[1]->put_CommandIndex(4), S_OK);
        // Item 1 is the release command, now pointed at read-back 4. It has no integers interface
        // to put the data in, so the call fails. The altered items do no harm to the next pass,
        // which connects again and fetches a new command list.
        ILiveControlItem* plain = items[1].get();
        EXPECT_EQ(Fails(live->ExecuteCommand(&plain)),
                  (Failure{E_UNEXPECTED, "Interface not supported"}));
    }
}

// The input level takes each channel's output and gain calibration, whatever length the
// output list has beyond the channel count; one shorter than the channel count is refused.
TEST_F(QuentaPslRoad, TheInputLevelPairsEachChannelWithItsOwnCalibration) {
    const int channels = 16;
    ASSERT_NO_FATAL_FAILURE(Connect(channels, VaryingCalibration(channels)));
    ComPtr<Q> q = Quenta(Live().get());
    ComPtr<ILiveControl> live = QueryAs<ILiveControl>(PslOf(q.get()).get());
    ComPtr<ILiveControlModule> commands;
    ASSERT_EQ(live->GetLiveControlCommands(commands.put()), S_OK);
    ComPtr<ILiveControlItem> level;
    ASSERT_EQ(commands->get_Items(7, level.put()), S_OK);
    Words reply;
    // 24 words give 48 bytes, more than the 32 that 16 channels need; the surplus must not affect
    // the result.
    for (int w = 0; w < 24; ++w)
        reply.push_back(((w * 11 + 3) & 0xFF) << 8 | ((w * 5 + 1) & 0xFF));
    dsp_.set_reply(18957, reply);
    Words bytes;
    for (LONG w : reply) {
        bytes.push_back((w >> 8) & 0xFF);
        bytes.push_back(w & 0xFF);
    }

    Calibration longer = VaryingCalibration(channels);
    // Four extra entries make the output list 20 long. If the two lists were joined and the gain
    // looked up at i + channels, channel 0 would be paired with the 40 instead of gain[0].
    for (LONG extra : {40, 41, 42, 43})
        longer.output.push_back(extra);
    PutCalibration(longer);
    ILiveControlItem* item = level.get();
    ASSERT_EQ(live->ExecuteCommand(&item), S_OK) << com::TakeErrorDescription();
    ComPtr<IIntegerList> data;
    ASSERT_EQ(QueryAs<ILiveControlIntegersItem>(level.get())->get_Data(data.put()), S_OK);
    Words expected;
    const double ref = longer.gainRef;
    for (size_t i = 0; i < static_cast<size_t>(channels); ++i) {
        const LONG out = Round(bytes[i] * 3.01 / 4096 - (longer.output[i] + ref));
        const LONG gain = Round(bytes[i + channels] * 6.02 / 4096 - (longer.gain[i] + ref));
        expected.push_back(out - gain);
    }
    EXPECT_EQ(haltest::ValuesOf(data.get()), expected);

    Calibration shorter = VaryingCalibration(channels);
    shorter.output.resize(10);
    PutCalibration(shorter);
    // The keylock is set to off before the call, so that the check at the end can show it was
    // given back after a failure as well.
    ASSERT_EQ(device_->put_Keylock(VARIANT_FALSE), S_OK);
    // The output list is short of six channels. Activate reports such a list as 0x80026713, while
    // the live command has its own code and message.
    EXPECT_EQ(Fails(live->ExecuteCommand(&item)),
              (Failure{0x80026724u, "Invalid calibration in the hearing instrument."}));
    EXPECT_FALSE(dsp_.keylock());
}

// Two blocks of input levels hold 64 values, fewer than a 64-channel device's two halves:
// refused rather than read past.
TEST_F(QuentaPslRoad, TooShortAnInputLevelReplyIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Connect(64, VaryingCalibration(64)));
    ComPtr<Q> q = Quenta(Live().get());
    ComPtr<ILiveControl> live = QueryAs<ILiveControl>(PslOf(q.get()).get());
    ComPtr<ILiveControlModule> commands;
    ASSERT_EQ(live->GetLiveControlCommands(commands.put()), S_OK);
    ComPtr<ILiveControlItem> level;
    ASSERT_EQ(commands->get_Items(7, level.put()), S_OK);
    ILiveControlItem* item = level.get();
    // 64 channels would need 2 x 64 = 128 values. 32 channels are the most that 64 values can
    // serve, using all of them.
    EXPECT_EQ(Fails(live->ExecuteCommand(&item)).hr, 0x80026762u);
}

} // namespace
