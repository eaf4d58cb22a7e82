// The virtual test box as a client of the outside API sees it: created by class id from a
// registry store, listing its boxes and measuring what the instrument in a box plays.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "com/activation/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "testbox/virtual_testbox.h"
#include "testing/errors.h"
#include "testing/registry_store.h"
#include "testsystem/mbrovik2.h"
#include "timing/clock.h"

namespace {

namespace tb = sim::testbox;
using namespace std::chrono_literals;
using testsupport::Fails;
using testsupport::Failure;

// Works on a temporary registry store, with the test-box library registered in it, so that the
// core can be created by class id. The bench is state of the whole process, so it is cleared
// before and after each test; otherwise boxes, faults and the call log would leak into the next
// one.
class SimTestbox : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        tb::Reset();
        // Registration has to follow the base SetUp, which prepares the store it writes to.
        const auto r = RegsvrInStore({testsupport::BinDir() + "/libsim_testbox.so"});
        ASSERT_EQ(r.exit, 0) << r.err;
    }
    void TearDown() override {
        tb::Reset();
        TempRegistry::TearDown();
    }

    // Walks from the collection to the item, to its control, and asks that for the wanted
    // interface. The EXPECT checks do not stop the test, so a failure can come back as a null
    // pointer.
    template <class I>
    static ComPtr<I> Control(ImBrovikCollection* c, LONG index) {
        com::Variant i(static_cast<int32_t>(index));
        ComPtr<ImBrovikItem> item;
        EXPECT_EQ(c->get_Item(i, item.put()), S_OK);
        ComPtr<IDispatch> control;
        EXPECT_EQ(item->get_Control(control.put()), S_OK);
        ComPtr<I> out;
        EXPECT_EQ(control->QueryInterface(I::iid, out.put_void()), S_OK);
        return out;
    }
    static std::string Name(ImBrovikCollection* c, LONG index) {
        com::Variant i(static_cast<int32_t>(index));
        ComPtr<ImBrovikItem> item;
        EXPECT_EQ(c->get_Item(i, item.put()), S_OK);
        com::Bstr name;
        EXPECT_EQ(item->get_Name(name.put()), S_OK);
        return name.Utf8();
    }
    // Takes one measurement and returns its level. The frequency is read back only if the caller
    // passes a place for it.
    static double Measure(ImBrovikAnalyzer* a, double hz, double* measuredHz = nullptr) {
        ComPtr<ImBrovikMeasurement> m;
        EXPECT_EQ(a->Measure(hz, m.put()), S_OK);
        double level = 0;
        EXPECT_EQ(m->get_Level(&level), S_OK);
        if (measuredHz) {
            EXPECT_EQ(m->get_Frequency(measuredHz), S_OK);
        }
        return level;
    }

    // Stands in for real time while a ScopedClock is alive, so waits can be checked to the exact
    // millisecond.
    timing::VirtualClock clock_;
};

TEST_F(SimTestbox, ListsItsBoxesAndMeasuresWhatTheInstrumentPlays) {
    timing::ScopedClock scoped(clock_);
    tb::AddBox("FONIX 7000");
    // Without a source this box is listed under the boxes but not under the sources, hence the
    // counts 2 and 1 below.
    tb::AddBox("Bench analyser", {.analyzer = true, .source = false});
    tb::PlaceInstrument(0, std::make_shared<tb::GainInstrument>(
                               std::map<double, double>{{500, 20}, {2000, 35}}, 110));

    auto core = New<ImBrovikCore>(PROGID_mBrovikCore);
    ASSERT_TRUE(core);
    EXPECT_EQ(tb::LiveCores(), 1);
    ComPtr<ImBrovikCollection> boxes, sources;
    ASSERT_EQ(core->get_Boxes(boxes.put()), S_OK);
    ASSERT_EQ(core->get_Sources(sources.put()), S_OK);
    LONG n = 0;
    ASSERT_EQ(boxes->get_Count(&n), S_OK);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(sources->get_Count(&n), S_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Name(boxes.get(), 0), "FONIX 7000");
    EXPECT_EQ(Name(boxes.get(), 1), "Bench analyser");
    EXPECT_EQ(Name(sources.get(), 0), "FONIX 7000");

    auto analyzer = Control<ImBrovikAnalyzer>(boxes.get(), 0);
    auto source = Control<ImBrovikSource>(sources.get(), 0);
    ASSERT_TRUE(analyzer && source);
    // Neither end works before it is enabled.
    ComPtr<ImBrovikMeasurement> m;
    // The failed calls take time as well, which is why the start time is read only after them.
    EXPECT_EQ(Fails(analyzer->Measure(1000, m.put())),
              (Failure{E_FAIL, "Virtual test box: the analyser is not enabled."}));
    EXPECT_EQ(Fails(source->Tone(60, 1000)),
              (Failure{E_FAIL, "Virtual test box: the source is not enabled."}));
    ASSERT_EQ(analyzer->Enable(), S_OK);
    ASSERT_EQ(source->Enable(), S_OK);
    EXPECT_TRUE(tb::AnalyzerEnabled(0) && tb::SourceEnabled(0));

    const auto start = clock_.now();
    ASSERT_EQ(source->Tone(60, 1000), S_OK);
    double hz = 0;
    // 1000 Hz lies a third of the way from 500 to 2000 Hz, so the gain is 20 + 15/3 = 25 dB and
    // the level 60 + 25 = 85, below the limit of 110.
    EXPECT_NEAR(Measure(analyzer.get(), 1000, &hz), 60 + 20 + 15.0 / 3, 1e-9);
    EXPECT_EQ(hz, 1000);
    EXPECT_EQ(clock_.now() - start, 250ms); // 50 ms to settle, 200 ms to measure
    // Another frequency than the tone's hears only the noise floor; the output is limited.
    EXPECT_EQ(Measure(analyzer.get(), 2000), tb::kNoiseFloor);
    // 4000 Hz is beyond the last point of the table, whose 35 dB then applies. 100 + 35 = 135 is
    // cut to the limit of 110.
    ASSERT_EQ(source->Tone(100, 4000), S_OK);
    EXPECT_EQ(Measure(analyzer.get(), 4000), 110);
    ASSERT_EQ(source->put_MagneticFieldMode(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(tb::MagneticFieldMode(0));
    // Disabling the source also ends the tone, so the same measurement falls back to the noise
    // floor.
    ASSERT_EQ(source->Disable(), S_OK);
    EXPECT_EQ(Measure(analyzer.get(), 4000), tb::kNoiseFloor);
    // The first entry is the measurement that failed before the analyser was enabled: calls are
    // logged whether they succeed or not.
    EXPECT_EQ(tb::Calls().front(), "FONIX 7000.Analyzer.Measure(1000)");
}

TEST_F(SimTestbox, FaultsFailTheirCallsWithATextAndStillTakeTime) {
    timing::ScopedClock scoped(clock_);
    tb::AddBox("A");
    // The measurement time of 300 ms differs from the default, so the total below also proves that
    // the setting is used.
    tb::SetTimes(10ms, 300ms);
    auto core = New<ImBrovikCore>(CLSID_mBrovikCore);
    ComPtr<ImBrovikCollection> boxes;
    ASSERT_EQ(core->get_Boxes(boxes.put()), S_OK);
    auto analyzer = Control<ImBrovikAnalyzer>(boxes.get(), 0);
    ASSERT_EQ(analyzer->Enable(), S_OK);
    // Two calls fail, then the third works without the fault being lifted.
    tb::Fail(0, tb::kAnalyzerMeasure, 2);
    const auto start = clock_.now();
    for (int i = 0; i < 2; ++i) {
        ComPtr<ImBrovikMeasurement> m;
        EXPECT_EQ(Fails(analyzer->Measure(500, m.put())),
                  (Failure{E_FAIL, "Virtual test box: the measurement failed."}));
        // A failed measurement must leave the result pointer null.
        EXPECT_FALSE(m);
    }
    EXPECT_EQ(Measure(analyzer.get(), 500), tb::kNoiseFloor);
    // Three measurements of 300 ms each; the two that failed took their time too.
    EXPECT_EQ(clock_.now() - start, 900ms);
    // A count of -1 does not run out, so the second call fails like the first.
    tb::Fail(0, tb::kAnalyzerDisable, -1);
    EXPECT_EQ(Fails(analyzer->Disable()).hr, static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(Fails(analyzer->Disable()).hr, static_cast<uint32_t>(E_FAIL));

    // With one box on the bench 0 is the last valid index, so 1 is just past the end.
    com::Variant bad(static_cast<int32_t>(1));
    ComPtr<ImBrovikItem> item;
    EXPECT_EQ(Fails(boxes->get_Item(bad, item.put())),
              (Failure{DISP_E_BADINDEX, "Virtual test box: no such entry."}));

    // A core whose driver does not start cannot be created.
    tb::SetCoreFails(true);
    ComPtr<ImBrovikCore> none;
    EXPECT_EQ(Fails(CoCreateInstance(CLSID_mBrovikCore, nullptr, CLSCTX_INPROC_SERVER,
                                     ImBrovikCore::iid, none.put_void())),
              (Failure{E_FAIL, "Virtual test box: the driver did not start."}));
    // Boxes that left the bench fail the objects that still name them.
    tb::Reset();
    // The analyser object is still alive, but it knows its box only by index, and the bench is now
    // empty.
    EXPECT_EQ(Fails(analyzer->Enable()),
              (Failure{E_FAIL, "Virtual test box: the box is no longer on the bench."}));
}

} // namespace
