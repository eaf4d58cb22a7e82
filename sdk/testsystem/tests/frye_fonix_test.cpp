// The Frye Fonix measurement driving the virtual test box through the outside API, on the
// virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "testsystem_fixture.h"
#include "timing/clock.h"

namespace testsystemtest {
namespace {

namespace tb = sim::testbox;
using namespace std::chrono_literals;

const std::string kNil = "Parameter cannot be nil.";
const std::string kRange = "Parameter value out of range.";
const std::string kTimeout = "An operation timed out.";

class FryeFonix : public TestSystem {
protected:
    ComPtr<IFryeFonix> Make() { return New<IFryeFonix>(PROGID_FryeFonix); }

    ComPtr<IHearingData> Tones(std::initializer_list<std::pair<LONG, LONG>> tones) {
        auto list = New<IHearingData>("MARLIX.HearingData");
        for (const auto& [hz, level] : tones)
            EXPECT_EQ(list->Add(hz, level), S_OK);
        return list;
    }
    static std::vector<std::pair<LONG, LONG>> Pairs(IHearingData* data) {
        LONG n = 0;
        EXPECT_EQ(data->get_Count(&n), S_OK);
        std::vector<std::pair<LONG, LONG>> out;
        for (LONG i = 0; i < n; ++i) {
            LONG f = 0, v = 0;
            EXPECT_EQ(data->get_Frequencies(i, &f), S_OK);
            EXPECT_EQ(data->get_Items(i, &v), S_OK);
            out.emplace_back(f, v);
        }
        return out;
    }
    static bool Enabled(IFryeFonix* ff) {
        VARIANT_BOOL b = 7;
        EXPECT_EQ(ff->get_Enabled(&b), S_OK);
        return b == VARIANT_TRUE;
    }
    // A box with an instrument of 20 dB gain at 500 Hz, 23.5 dB at 1 kHz and 30 dB at 2 kHz.
    int BoxWithInstrument(const std::string& name) {
        const int box = tb::AddBox(name);
        tb::PlaceInstrument(
            box, std::make_shared<tb::GainInstrument>(
                     std::map<double, double>{{500, 20}, {1000, 23.5}, {2000, 30}}, 120));
        return box;
    }
    // Chooses the box of that name and enables the measurement.
    void Ready(IFryeFonix* ff, const std::string& name) {
        ASSERT_EQ(ff->put_TestBox(Box(name).get()), S_OK);
        ASSERT_EQ(ff->put_Enabled(VARIANT_TRUE), S_OK);
        ASSERT_TRUE(Enabled(ff));
    }

    timing::VirtualClock clock_;
};

TEST_F(FryeFonix, ListsTheOutsideBoxesAndMeasuresAToneList) {
    timing::ScopedClock scoped(clock_);
    tb::AddBox("FONIX A");
    const int b = BoxWithInstrument("FONIX B");
    auto ff = Make();
    ASSERT_TRUE(ff);

    ComPtr<ITestBoxList> available;
    ASSERT_EQ(ff->get_AvailableTestBoxes(available.put()), S_OK);
    EXPECT_EQ(Names(available.get()), (std::vector<std::string>{"FONIX A", "FONIX B"}));
    // The list handed out is a copy: changing it leaves the kept one alone.
    ASSERT_EQ(available->Clear(), S_OK);
    ASSERT_EQ(ff->get_AvailableTestBoxes(available.put()), S_OK);
    EXPECT_EQ(Names(available.get()).size(), 2u);

    // With none chosen, the first available box is the one.
    ComPtr<ITestBox> chosen;
    ASSERT_EQ(ff->get_TestBox(chosen.put()), S_OK);
    EXPECT_EQ(Name(chosen.get()), "FONIX A");

    Ready(ff.get(), "FONIX B");
    EXPECT_TRUE(tb::AnalyzerEnabled(b) && tb::SourceEnabled(b));
    ASSERT_EQ(ff->get_TestBox(chosen.put()), S_OK);
    EXPECT_EQ(Name(chosen.get()), "FONIX B");

    auto tones = Tones({{500, 60}, {1000, 65}, {2000, 70}});
    ComPtr<IHearingData> result;
    const auto start = clock_.now();
    ASSERT_EQ(ff->AcquireMeasurements(tones.get(), result.put()), S_OK);
    EXPECT_EQ(clock_.now() - start, 3 * 250ms);
    // 65 + 23.5 = 88.5 rounds away from zero.
    EXPECT_EQ(Pairs(result.get()),
              (std::vector<std::pair<LONG, LONG>>{{500, 80}, {1000, 89}, {2000, 100}}));
    const std::vector<std::string> calls = tb::Calls();
    const std::vector<std::string> tail(calls.end() - 6, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "FONIX B.Source.Tone(60, 500)", "FONIX B.Analyzer.Measure(500)",
                        "FONIX B.Source.Tone(65, 1000)", "FONIX B.Analyzer.Measure(1000)",
                        "FONIX B.Source.Tone(70, 2000)", "FONIX B.Analyzer.Measure(2000)"}));

    // An empty tone list measures nothing.
    ASSERT_EQ(ff->AcquireMeasurements(Tones({}).get(), result.put()), S_OK);
    EXPECT_TRUE(Pairs(result.get()).empty());

    ASSERT_EQ(ff->SetMagneticFieldMode(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(tb::MagneticFieldMode(b));
    ASSERT_EQ(ff->put_Enabled(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(Enabled(ff.get()));
    EXPECT_FALSE(tb::AnalyzerEnabled(b) || tb::SourceEnabled(b));
}

TEST_F(FryeFonix, WithoutBoxesNothingIsChosenOrMeasured) {
    auto ff = Make();
    ComPtr<ITestBox> chosen;
    ASSERT_EQ(ff->get_TestBox(chosen.put()), S_OK);
    EXPECT_FALSE(chosen);
    // Enabling before a box is chosen does nothing and succeeds.
    EXPECT_EQ(ff->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_FALSE(Enabled(ff.get()));
    ComPtr<IHearingData> result;
    EXPECT_EQ(Fails(ff->AcquireMeasurements(Tones({{1000, 60}}).get(), result.put())),
              (Failure{0x80029803u, kNil}));
    EXPECT_FALSE(result);
    // A magnetic field needs a source.
    EXPECT_EQ(Fails(ff->SetMagneticFieldMode(VARIANT_TRUE)).hr, 0x80029800u);
    // The core is there, so a box can be written, but the name matches nothing.
    EXPECT_EQ(ff->put_TestBox(Box("FONIX A").get()), S_OK);
    EXPECT_EQ(Fails(ff->put_TestBox(nullptr)), (Failure{0x80029814u, kRange}));
    // Chosen but not enabled.
    EXPECT_EQ(Fails(ff->AcquireMeasurements(Tones({{1000, 60}}).get(), result.put())),
              (Failure{0x80029814u, kRange}));
}

TEST_F(FryeFonix, WithoutTheOutsideCoreABoxCannotBeChosen) {
    tb::AddBox("FONIX A");
    tb::SetCoreFails(true);
    auto ff = Make();
    ASSERT_TRUE(ff);
    ComPtr<ITestBoxList> available;
    ASSERT_EQ(ff->get_AvailableTestBoxes(available.put()), S_OK);
    EXPECT_TRUE(Names(available.get()).empty());
    EXPECT_EQ(Fails(ff->put_TestBox(Box("FONIX A").get())), (Failure{0x80029803u, kNil}));
    ComPtr<ITestBox> chosen;
    ASSERT_EQ(ff->get_TestBox(chosen.put()), S_OK);
    EXPECT_FALSE(chosen);
}

TEST_F(FryeFonix, AFailingStepIsRetriedUntilItRunsLongerThanTenSeconds) {
    timing::ScopedClock scoped(clock_);
    const int b = BoxWithInstrument("FONIX B");
    auto ff = Make();
    Ready(ff.get(), "FONIX B");
    ComPtr<IHearingData> result;

    // Two failed measurements, then a good one: the tone is still measured.
    tb::Fail(b, tb::kAnalyzerMeasure, 2);
    ASSERT_EQ(ff->AcquireMeasurements(Tones({{500, 60}}).get(), result.put()), S_OK);
    EXPECT_EQ(Pairs(result.get()), (std::vector<std::pair<LONG, LONG>>{{500, 80}}));

    // An analyser that keeps failing: 200 ms a try, the 51st try ends past 10 s.
    tb::Fail(b, tb::kAnalyzerMeasure, -1);
    auto start = clock_.now();
    EXPECT_EQ(Fails(ff->AcquireMeasurements(Tones({{500, 60}, {1000, 60}}).get(), result.put())),
              (Failure{0x80029876u, kTimeout}));
    EXPECT_FALSE(result);
    EXPECT_EQ(clock_.now() - start, 50ms + 51 * 200ms);

    // A tone that keeps failing times out the same way.
    tb::Fail(b, tb::kAnalyzerMeasure, 0);
    tb::Fail(b, tb::kSourceTone, -1);
    EXPECT_EQ(Fails(ff->AcquireMeasurements(Tones({{500, 60}}).get(), result.put())),
              (Failure{0x80029876u, kTimeout}));

    // A measurement that succeeds only after 10 seconds fails too.
    tb::Fail(b, tb::kSourceTone, 0);
    tb::SetTimes(50ms, 10001ms);
    start = clock_.now();
    EXPECT_EQ(Fails(ff->AcquireMeasurements(Tones({{500, 60}}).get(), result.put())),
              (Failure{0x80029876u, kTimeout}));
    EXPECT_EQ(clock_.now() - start, 50ms + 10001ms);
    // Exactly 10 seconds is still in time.
    tb::SetTimes(50ms, 10000ms);
    EXPECT_EQ(ff->AcquireMeasurements(Tones({{500, 60}}).get(), result.put()), S_OK);
}

TEST_F(FryeFonix, OutsideFailuresReachTheCaller) {
    timing::ScopedClock scoped(clock_);
    const int b = BoxWithInstrument("FONIX B");
    auto ff = Make();
    ASSERT_EQ(ff->put_TestBox(Box("FONIX B").get()), S_OK);

    // Enabling: the outside error comes back as it is, and the flag stays.
    tb::Fail(b, tb::kSourceEnable, 1);
    EXPECT_EQ(Fails(ff->put_Enabled(VARIANT_TRUE)),
              (Failure{E_FAIL, "Virtual test box: the source could not be enabled."}));
    EXPECT_FALSE(Enabled(ff.get()));
    ASSERT_EQ(ff->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(Enabled(ff.get()));

    // The magnetic field: any failure is the test box's unspecified error.
    tb::Fail(b, tb::kSourceMagneticFieldMode, 1);
    EXPECT_EQ(Fails(ff->SetMagneticFieldMode(VARIANT_TRUE)),
              (Failure{0x80029800u, "An unspecified error has occurred. Check the first byte of "
                                    "the ErrorCode and contact your software vendor."}));

    // A box name that matches no entry keeps the analyser and source chosen before.
    ASSERT_EQ(ff->put_TestBox(Box("fonix b").get()), S_OK);
    ComPtr<IHearingData> result;
    ASSERT_EQ(ff->AcquireMeasurements(Tones({{2000, 70}}).get(), result.put()), S_OK);
    EXPECT_EQ(tb::Calls().back(), "FONIX B.Analyzer.Measure(2000)");
    ComPtr<ITestBox> chosen;
    ASSERT_EQ(ff->get_TestBox(chosen.put()), S_OK);
    EXPECT_EQ(Name(chosen.get()), "fonix b");

    // A missing tone list.
    EXPECT_EQ(Fails(ff->AcquireMeasurements(nullptr, result.put())), (Failure{0x80029803u, kNil}));
}

TEST_F(FryeFonix, TheLastEntryOfTheBoxNameIsUsedAndBothEndsAreNeeded) {
    const int first = tb::AddBox("FONIX");
    const int second = BoxWithInstrument("FONIX");
    const int half = tb::AddBox("HALF", {.analyzer = true, .source = false});

    // A box with an analyser but no source: enabling does nothing and succeeds.
    auto lone = Make();
    ASSERT_EQ(lone->put_TestBox(Box("HALF").get()), S_OK);
    ASSERT_EQ(lone->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_FALSE(Enabled(lone.get()));
    EXPECT_FALSE(tb::AnalyzerEnabled(half));

    // Two entries of one name: the later one is switched.
    auto ff = Make();
    ASSERT_EQ(ff->put_TestBox(Box("FONIX").get()), S_OK);
    ASSERT_EQ(ff->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(tb::AnalyzerEnabled(second) && tb::SourceEnabled(second));
    EXPECT_FALSE(tb::AnalyzerEnabled(first) || tb::SourceEnabled(first));
}

TEST_F(FryeFonix, AvailableTestBoxesCanBeReplaced) {
    tb::AddBox("FONIX A");
    auto ff = Make();
    ASSERT_EQ(ff->put_AvailableTestBoxes(List({"X", "Y"}).get()), S_OK);
    ComPtr<ITestBoxList> available;
    ASSERT_EQ(ff->get_AvailableTestBoxes(available.put()), S_OK);
    EXPECT_EQ(Names(available.get()), (std::vector<std::string>{"X", "Y"}));
    ComPtr<ITestBox> chosen;
    ASSERT_EQ(ff->get_TestBox(chosen.put()), S_OK);
    EXPECT_EQ(Name(chosen.get()), "X");
    EXPECT_EQ(Fails(ff->put_AvailableTestBoxes(nullptr)), (Failure{0x80029803u, kNil}));
}

} // namespace
} // namespace testsystemtest
