// The tri-band MCE module: defaults, the range of every parameter with its message, copy and
// compare parameter by parameter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/base_module.h"
#include "core/model/tests/sdk_fixture.h"
#include "modules/tests/module_fixture.h"
#include "modules/triband_mce/triband_mce_module.h"
#include "testing/errors.h"

using namespace marlix;
using testsupport::Fails;
using testsupport::Failure;

using moduletest::Get;

namespace {

using T = ITriBandMCEModule;

// One row per whole-number parameter, with its accessors as member pointers, so the same loops can
// test the default, both inclusive limits and the expected failure of nine parameters.
struct Whole {
    const char* name;
    HRESULT (T::*get)(LONG*);
    HRESULT (T::*put)(LONG);
    LONG byDefault, min, max;
    uint32_t hr;
    const char* text;
};
// The float parameters share one default, one range and one failure, so these stay in the tests
// and the row carries just the accessors.
struct Ratio {
    const char* name;
    HRESULT (T::*get)(float*);
    HRESULT (T::*put)(float);
};

// The limits stand in these texts and again as min and max in the rows below; a changed range has
// to be changed in both.
const char* const kOffset = "Invalid MCE offset value. Value must be between 5 and 200";
const char* const kOnset = "Invalid MCE onset value. Value must be between 5 and 800";
const char* const kThreshold = "Invalid MCE threshold value. Value must be between 20 and 80";

// The copy test hands out 21, 22 and so on in row order, so the values reaching a row must lie
// inside its range. The thresholds, last in the table, get 27 to 29, within 20 to 80.
const Whole kWholes[] = {
    {"OffSetLow", &T::get_OffSetLow, &T::put_OffSetLow, 100, 5, 200, 0x8002892A, kOffset},
    {"OffSetMid", &T::get_OffSetMid, &T::put_OffSetMid, 50, 5, 200, 0x8002892A, kOffset},
    {"OffSetHigh", &T::get_OffSetHigh, &T::put_OffSetHigh, 25, 5, 200, 0x8002892A, kOffset},
    {"OnSetLow", &T::get_OnSetLow, &T::put_OnSetLow, 400, 5, 800, 0x80028929, kOnset},
    {"OnSetMid", &T::get_OnSetMid, &T::put_OnSetMid, 200, 5, 800, 0x80028929, kOnset},
    {"OnSetHigh", &T::get_OnSetHigh, &T::put_OnSetHigh, 100, 5, 800, 0x80028929, kOnset},
    {"ThresholdLow", &T::get_ThresholdLow, &T::put_ThresholdLow, 45, 20, 80, 0x8002892B,
     kThreshold},
    {"ThresholdMid", &T::get_ThresholdMid, &T::put_ThresholdMid, 45, 20, 80, 0x8002892B,
     kThreshold},
    {"ThresholdHigh", &T::get_ThresholdHigh, &T::put_ThresholdHigh, 45, 20, 80, 0x8002892B,
     kThreshold},
};
const Ratio kRatios[] = {
    {"CompRatioLow", &T::get_CompRatioLow, &T::put_CompRatioLow},
    {"CompRatioMid", &T::get_CompRatioMid, &T::put_CompRatioMid},
    {"CompRatioHigh", &T::get_CompRatioHigh, &T::put_CompRatioHigh},
};

class TriBandMceModule : public moduletest::ModuleLibraries {
protected:
    TriBandMceModule() : ModuleLibraries({"MarlixTriBandMCEModule"}) {}
    static ComPtr<T> New() { return Create<T>(CLSID_TriBandMCEModule); }
};

TEST_F(TriBandMceModule, ANewModuleHoldsItsDefaults) {
    ComPtr<T> m = New();
    for (const Whole& w : kWholes)
        EXPECT_EQ(Get(m.get(), w.get), w.byDefault) << w.name;
    // Exact float comparison works because the default is the same literal, stored and read back
    // without arithmetic.
    for (const Ratio& r : kRatios)
        EXPECT_EQ(Get(m.get(), r.get), 0.7f) << r.name;
    GUID g{};
    ASSERT_EQ(m->GetGuid(&g), S_OK);
    EXPECT_EQ(g, CLSID_TriBandMCEModule);
    VARIANT_BOOL has = VARIANT_FALSE;
    ASSERT_EQ(m->IsImplemented(T::iid, &has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    CLSID byName{};
    ASSERT_EQ(CLSIDFromProgID("MarlixTriBandMCEModule.TriBandMCEModule", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_TriBandMCEModule);
}

TEST_F(TriBandMceModule, EveryParameterKeepsItsRange) {
    ComPtr<T> m = New();
    for (const Whole& w : kWholes) {
        // The order min, then max matters: the loop over bad values below expects the module to
        // hold max when it starts.
        for (LONG ok : {w.min, w.max}) {
            ASSERT_EQ(Fails((m.get()->*w.put)(ok)).hr, 0u) << w.name << " " << ok;
            EXPECT_EQ(Get(m.get(), w.get), ok) << w.name;
        }
        // One step outside each limit: for OffSetLow these are 4 and 201, and after both refusals
        // the module must still return 200.
        for (LONG bad : {w.min - 1, w.max + 1}) {
            EXPECT_EQ(Fails((m.get()->*w.put)(bad)), (Failure{w.hr, w.text})) << w.name << bad;
            EXPECT_EQ(Get(m.get(), w.get), w.max) << w.name << " keeps its value";
        }
    }
    // The message prints the float limits with six decimals, so the text must match down to the
    // trailing zeros.
    const Failure ratio{0x8002892Cu,
                        "Invalid MCE CompRatio value. Value must be between 0.200000 and 1.000000"};
    for (const Ratio& r : kRatios) {
        for (float ok : {0.2f, 1.0f}) {
            ASSERT_EQ(Fails((m.get()->*r.put)(ok)).hr, 0u) << r.name << " " << ok;
            EXPECT_EQ(Get(m.get(), r.get), ok) << r.name;
        }
        // As with the whole numbers, the last accepted value, 1.0, must survive both refusals.
        for (float bad : {0.19f, 1.01f}) {
            EXPECT_EQ(Fails((m.get()->*r.put)(bad)), ratio) << r.name << bad;
            EXPECT_EQ(Get(m.get(), r.get), 1.0f) << r.name;
        }
    }
}

TEST_F(TriBandMceModule, CopyAndCompareEveryParameter) {
    ComPtr<T> a = New();
    ComPtr<T> b = New();
    EXPECT_TRUE(Equal(a.get(), b.get()));
    // Nine different values, 21 to 29, so a copy that mixed up two bands or two parameters would
    // be caught by the read-back further down.
    LONG value = 21;
    for (const Whole& w : kWholes)
        ASSERT_EQ((a.get()->*w.put)(value++), S_OK) << w.name;
    // Three ratios that differ from one another and from the default 0.7, so the copy has
    // something to change in each band.
    ASSERT_EQ(a->put_CompRatioLow(0.3f), S_OK);
    ASSERT_EQ(a->put_CompRatioMid(0.4f), S_OK);
    ASSERT_EQ(a->put_CompRatioHigh(0.5f), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));
    ASSERT_EQ(a->AssignTo(b.get()), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(Equal(a.get(), b.get()));
    // Restarts the count so that the same row order yields the same values for checking the copy.
    value = 21;
    for (const Whole& w : kWholes)
        EXPECT_EQ(Get(b.get(), w.get), value++) << w.name;
    EXPECT_EQ(Get(b.get(), &T::get_CompRatioMid), 0.4f);

    // Each parameter on its own makes the two unequal.
    for (const Whole& w : kWholes) {
        // A fresh copy per parameter keeps the earlier changes out, so exactly one value differs.
        // Adding 1 gives at most 30, which is inside all the ranges.
        ComPtr<T> c = New();
        ASSERT_EQ(a->AssignTo(c.get()), S_OK);
        ASSERT_EQ((c.get()->*w.put)(Get(c.get(), w.get) + 1), S_OK);
        EXPECT_FALSE(Equal(a.get(), c.get())) << w.name;
    }
    for (const Ratio& r : kRatios) {
        ComPtr<T> c = New();
        ASSERT_EQ(a->AssignTo(c.get()), S_OK);
        // 0.9 is in range and differs from the copied 0.3, 0.4 and 0.5, so one value serves the
        // three bands.
        ASSERT_EQ((c.get()->*r.put)(0.9f), S_OK);
        EXPECT_FALSE(Equal(a.get(), c.get())) << r.name;
    }

    ComPtr<IBaseModule> other;
    ASSERT_EQ(CoCreateInstance(CLSID_ProfileConfig, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               other.put_void()),
              S_OK);
    // Copying to and comparing with a foreign module must fail with the same code and text.
    const Failure incompatible{0x80028904u, "Parameter incompatible with current object."};
    VARIANT_BOOL eq = VARIANT_TRUE;
    EXPECT_EQ(Fails(a->AssignTo(other.get())), incompatible);
    EXPECT_EQ(Fails(a->EqualTo(other.get(), &eq)), incompatible);
}

} // namespace
