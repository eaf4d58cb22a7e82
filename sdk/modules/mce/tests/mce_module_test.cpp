// The MCE expansion module: defaults, range checks with their messages, copy and compare.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/model/base_module.h"
#include "core/model/tests/sdk_fixture.h"
#include "modules/mce/mce_module.h"
#include "modules/tests/module_fixture.h"
#include "testing/errors.h"

using namespace marlix;
using testsupport::Fails;
using testsupport::Failure;

using moduletest::Get;

namespace {

using M = IQuentaMCEModule;

// Tests the expansion module from outside, through its COM interface, on objects created by class
// id. The tests cover the defaults and identity, the range checks with their messages, and copy
// and compare. Tables of member function pointers let one loop drive several LONG parameters.
// Fails turns the result of a call into a Failure holding code and text, so both can be compared
// in one step.
class MceModule : public moduletest::ModuleLibraries {
protected:
    MceModule() : ModuleLibraries({"MarlixMCEModule"}) {}
    static ComPtr<M> New() { return Create<M>(CLSID_QuentaMCEModule); }
};

TEST_F(MceModule, ANewModuleHoldsItsDefaults) {
    ComPtr<M> m = New();
    EXPECT_EQ(Get(m.get(), &M::get_Onset), 200);
    EXPECT_EQ(Get(m.get(), &M::get_Offset), 20);
    EXPECT_EQ(Get(m.get(), &M::get_Threshold), 55);
    // The f suffix matters: the comparison is exact, and the double 0.7 is not the same number as
    // the float 0.7f.
    EXPECT_EQ(Get(m.get(), &M::get_CompRatio), 0.7f);
    GUID g{};
    ASSERT_EQ(m->GetGuid(&g), S_OK);
    EXPECT_EQ(g, CLSID_QuentaMCEModule);
    // The module must answer for its own interface and for the two it derives from. The flag
    // starts as false in each round, so a call that fails to write it is noticed.
    for (const IID& iid : {M::iid, IProfileModule::iid, IBaseModule::iid}) {
        VARIANT_BOOL has = VARIANT_FALSE;
        ASSERT_EQ(m->IsImplemented(iid, &has), S_OK);
        EXPECT_EQ(has, VARIANT_TRUE);
    }
    // Here the flag starts as true, so the false answer must really have been written by the call.
    VARIANT_BOOL has = VARIANT_TRUE;
    ASSERT_EQ(m->IsImplemented(IAmplificationModule::iid, &has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE);
    CLSID byName{};
    ASSERT_EQ(CLSIDFromProgID("MarlixMCEModule.QuentaMCEModule", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_QuentaMCEModule);
}

TEST_F(MceModule, ParametersKeepTheirRanges) {
    ComPtr<M> m = New();
    const std::string onset = "Invalid MCE onset value. Value must be between 2 and 500";
    const std::string offset = "Invalid MCE offset value. Value must be between 2 and 125";
    const std::string threshold = "Invalid MCE threshold value. Value must be between 20 and 80";
    // Float bounds are printed with six decimals, so 0.2 appears as 0.200000, while the LONG
    // bounds above appear as plain integers.
    const std::string ratio =
        "Invalid MCE CompRatio value. Value must be between 0.200000 and 1.000000";
    struct Case {
        HRESULT (M::*put)(LONG);
        HRESULT (M::*get)(LONG*);
        LONG value;
        uint32_t hr; // 0: accepted
        const std::string* text;
    };
    // The rows share one module and run in order, so a refused row must leave what the last
    // accepted one stored: after 500 is accepted for the onset, 1 and 501 are refused and 500
    // stays. The bounds themselves count as valid.
    for (const Case& c : std::vector<Case>{
             {&M::put_Onset, &M::get_Onset, 2, 0, nullptr},
             {&M::put_Onset, &M::get_Onset, 500, 0, nullptr},
             {&M::put_Onset, &M::get_Onset, 1, 0x80026929, &onset},
             {&M::put_Onset, &M::get_Onset, 501, 0x80026929, &onset},
             {&M::put_Offset, &M::get_Offset, 125, 0, nullptr},
             {&M::put_Offset, &M::get_Offset, 126, 0x8002692A, &offset},
             {&M::put_Offset, &M::get_Offset, -2, 0x8002692A, &offset},
             {&M::put_Threshold, &M::get_Threshold, 20, 0, nullptr},
             {&M::put_Threshold, &M::get_Threshold, 80, 0, nullptr},
             {&M::put_Threshold, &M::get_Threshold, 81, 0x8002692B, &threshold},
         }) {
        // Read before the put, so that a refused row can be checked against the actual old value
        // without naming it in the table.
        const LONG before = Get(m.get(), c.get);
        const Failure f = Fails((m.get()->*c.put)(c.value));
        // Accepted rows have a null text pointer, so the text may be dereferenced only in the
        // other branch.
        if (c.hr == 0) {
            EXPECT_EQ(f.hr, 0u) << f;
            EXPECT_EQ(Get(m.get(), c.get), c.value);
        } else {
            EXPECT_EQ(f, (Failure{c.hr, *c.text})) << c.value;
            EXPECT_EQ(Get(m.get(), c.get), before) << c.value;
        }
    }
    // The ratio needs a table of its own because its get and put take float and do not fit the
    // LONG member pointers above.
    struct RatioCase {
        float value;
        bool accepted;
    };
    // NaN makes every ordered comparison false. PutInRange asks whether the value is inside and
    // negates the answer, so NaN is refused; a check for value < min or value > max would let it
    // through.
    for (const RatioCase& c : std::vector<RatioCase>{{0.2f, true},
                                                     {1.0f, true},
                                                     {0.19f, false},
                                                     {1.01f, false},
                                                     {-0.5f, false},
                                                     {std::nanf(""), false}}) {
        const float before = Get(m.get(), &M::get_CompRatio);
        const Failure f = Fails(m->put_CompRatio(c.value));
        if (c.accepted) {
            EXPECT_EQ(f.hr, 0u) << f;
            EXPECT_EQ(Get(m.get(), &M::get_CompRatio), c.value);
        } else {
            EXPECT_EQ(f, (Failure{0x8002692Cu, ratio})) << c.value;
            // Exact comparison works here because NaN never gets stored; after the two accepted
            // rows the value stays at 1.0.
            EXPECT_EQ(Get(m.get(), &M::get_CompRatio), before);
        }
    }
}

TEST_F(MceModule, CopyAndCompare) {
    ComPtr<M> a = New();
    ComPtr<M> b = New();
    // Two new modules hold the same defaults and must therefore be equal.
    EXPECT_TRUE(Equal(a.get(), b.get()));
    // The four numbers all differ from the defaults (200, 20, 55 and 0.7), so a parameter left out
    // of the copy would show up in the checks below.
    ASSERT_EQ(a->put_Onset(320), S_OK);
    ASSERT_EQ(a->put_Offset(7), S_OK);
    ASSERT_EQ(a->put_Threshold(62), S_OK);
    ASSERT_EQ(a->put_CompRatio(0.45f), S_OK);
    ASSERT_EQ(a->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));
    ASSERT_EQ(a->AssignTo(b.get()), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(Equal(a.get(), b.get()));
    EXPECT_EQ(Get(b.get(), &M::get_Onset), 320);
    EXPECT_EQ(Get(b.get(), &M::get_Offset), 7);
    EXPECT_EQ(Get(b.get(), &M::get_Threshold), 62);
    EXPECT_EQ(Get(b.get(), &M::get_CompRatio), 0.45f);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    ASSERT_EQ(b->get_Enabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE) << "the profile-module copy runs first";

    // Each parameter on its own makes a difference; ratios compare exactly.
    struct Change {
        HRESULT (M::*put)(LONG);
        LONG value;
    };
    for (const Change& c :
         std::vector<Change>{{&M::put_Onset, 321}, {&M::put_Offset, 8}, {&M::put_Threshold, 61}}) {
        // A fresh copy of a for each row means that just one parameter differs, for example an
        // onset of 321 against 320. The comparison then cannot succeed in finding a difference
        // through some other field.
        ComPtr<M> other = New();
        ASSERT_EQ(a->AssignTo(other.get()), S_OK);
        ASSERT_EQ((other.get()->*c.put)(c.value), S_OK);
        EXPECT_FALSE(Equal(a.get(), other.get())) << c.value;
    }
    // nextafter gives the closest float above 0.45f, the smallest change possible. Until this line
    // b was equal to a, so the ratio alone makes the difference.
    ASSERT_EQ(b->put_CompRatio(std::nextafter(0.45f, 1.0f)), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));

    // Another kind of module: occurrence 4 under the module's code.
    ComPtr<IBaseModule> other;
    // A profile config is a base module too, so it can be passed to AssignTo and EqualTo, but it
    // lacks the MCE interface and fails the type check in both.
    ASSERT_EQ(CoCreateInstance(CLSID_ProfileConfig, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               other.put_void()),
              S_OK);
    const Failure incompatible{0x80026904u, "Parameter incompatible with current object."};
    VARIANT_BOOL eq = VARIANT_TRUE;
    EXPECT_EQ(Fails(a->AssignTo(other.get())), incompatible);
    EXPECT_EQ(Fails(a->EqualTo(other.get(), &eq)), incompatible);
}

} // namespace
