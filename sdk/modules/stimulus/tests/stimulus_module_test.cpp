// The stimulus module on its own: the argument checks in their order, the state of a new
// module, compare, and that an unpaired module is left switched off.
#include <gtest/gtest.h>

#include <vector>

#include "core/model/base_module.h"
#include "core/model/tests/sdk_fixture.h"
#include "modules/stimulus/stimulus_module.h"
#include "modules/tests/module_fixture.h"
#include "testing/errors.h"

using namespace marlix;
using testsupport::Fails;
using testsupport::Failure;

using moduletest::Get;

namespace {

using Q = IQuentaStimulusModule;

// Loads the stimulus library alone, so the modules made here have no device and no PSL behind
// them. That limits the tests to what can be seen before a tone is really switched on.
class StimulusModule : public moduletest::ModuleLibraries {
protected:
    StimulusModule() : ModuleLibraries({"MarlixStimulusModule"}) {}
    static ComPtr<Q> New() { return Create<Q>(CLSID_QuentaStimulusModule); }
    // Reads the tone in the fixed order first bin, level, bin count, enable, frequency, which the
    // expected vectors have to follow. The enable flag is a VARIANT_BOOL widened to LONG, so a
    // switched-on tone would appear here as -1, not 1.
    static std::vector<LONG> State(Q* m) {
        return {Get(m, &Q::get_FirstBinNum), Get(m, &Q::get_Level), Get(m, &Q::get_NumBins),
                Get(m, &Q::get_StimEnable), Get(m, &Q::get_Frequency)};
    }
};

TEST_F(StimulusModule, ANewModuleIsSilent) {
    ComPtr<Q> m = New();
    EXPECT_EQ(State(m.get()), (std::vector<LONG>{0, 0, 0, VARIANT_FALSE, 0}));
    GUID g{};
    ASSERT_EQ(m->GetGuid(&g), S_OK);
    EXPECT_EQ(g, CLSID_QuentaStimulusModule);
    for (const IID& iid : {Q::iid, IStimulusModule::iid, IBaseModule::iid}) {
        VARIANT_BOOL has = VARIANT_FALSE;
        ASSERT_EQ(m->IsImplemented(iid, &has), S_OK);
        EXPECT_EQ(has, VARIANT_TRUE);
    }
    // Starts as VARIANT_TRUE, the opposite of the expected answer, so a call that left the output
    // unwritten would fail the check.
    VARIANT_BOOL has = VARIANT_TRUE;
    ASSERT_EQ(m->IsImplemented(IProfileModule::iid, &has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE) << "a device module";
    CLSID byName{};
    ASSERT_EQ(CLSIDFromProgID("MarlixStimulusModule.QuentaStimulusModule", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_QuentaStimulusModule);
}

TEST_F(StimulusModule, ArgumentsAreCheckedInOrderAndNothingIsStored) {
    ComPtr<Q> m = New();
    const Failure time{0x80025E0Eu, "Invalid stimulate time value."};
    const Failure frequency{0x80025E0Fu, "Invalid stimulate frequency."};
    const Failure level{0x80025E10u, "Invalid stimulate level."};
    struct Case {
        LONG time, frequency, level;
        Failure expected;
    };
    // Rows with several bad arguments pin the order of the checks: {499, 124, 9} is wrong in all
    // three and must report the time, {1000, 6001, 9} must report the frequency before the level.
    for (const Case& c : std::vector<Case>{
             {499, 1000, 70, time},
             {25001, 1000, 70, time},
             {499, 124, 9, time},
             {1000, 124, 70, frequency},
             {1000, 6001, 9, frequency},
             {1000, 1000, 9, level},
             {1000, 1000, 141, level},
             {-1, -1, -1, time},
         }) {
        EXPECT_EQ(Fails(m->Stimulate(c.time, c.frequency, c.level)), c.expected)
            << c.time << " " << c.frequency << " " << c.level;
        // One module serves the whole table, so a value stored by a refused call would show up
        // here.
        EXPECT_EQ(State(m.get()), (std::vector<LONG>{0, 0, 0, VARIANT_FALSE, 0}));
    }
    // The bins need the device's channel count, which an unpaired module has not got.
    EXPECT_EQ(Fails(m->BinStimulate(499, 0, 1, 70)), time);
    // The text is the same as for Stimulate below, but the code differs (0x80025E05 against
    // 0x80025405), so both parts of the failure matter.
    EXPECT_EQ(Fails(m->BinStimulate(1000, 0, 1, 70)), (Failure{0x80025E05u, "PSL not assigned."}));

    // Valid arguments on an unpaired module: the switch-on fails, and the module is off.
    EXPECT_EQ(Fails(m->Stimulate(500, 125, 10)), (Failure{0x80025405u, "PSL not assigned."}));
    // 500, 125 and 10 are the lower limits and pass, so the limits are inclusive. The tone is
    // stored before the switch-on fails, which is why frequency and level stay readable.
    EXPECT_EQ(Get(m.get(), &Q::get_StimEnable), VARIANT_FALSE);
    EXPECT_EQ(Get(m.get(), &Q::get_Frequency), 125);
    EXPECT_EQ(Get(m.get(), &Q::get_Level), 10);
}

TEST_F(StimulusModule, CompareTakesTheToneState) {
    ComPtr<Q> a = New();
    ComPtr<Q> b = New();
    VARIANT_BOOL eq = VARIANT_FALSE;
    ASSERT_EQ(a->EqualTo(b.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_TRUE);
    // A stimulus that got as far as storing its tone makes the two differ.
    EXPECT_NE(a->Stimulate(1000, 2000, 50), S_OK);
    // The failure above was checked by its code alone, so any error text it left is dropped before
    // the next calls.
    com::ClearErrorInfo();
    ASSERT_EQ(a->EqualTo(b.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_FALSE);
    ASSERT_EQ(a->AssignTo(b.get()), S_OK) << "the module-base copy only";
    ASSERT_EQ(a->EqualTo(b.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_FALSE) << "the tone is not copied";

    ComPtr<IBaseModule> other;
    ASSERT_EQ(CoCreateInstance(CLSID_ProfileConfig, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               other.put_void()),
              S_OK);
    // Comparing with a module of another class is an error, not an answer of "unequal".
    EXPECT_EQ(Fails(a->EqualTo(other.get(), &eq)),
              (Failure{0x80025E04u, "Parameter incompatible with current object."}));
}

} // namespace
