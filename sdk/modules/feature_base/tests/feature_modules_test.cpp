// The seven feature modules: defaults, the range of every property with its error and message,
// input modes, interfaces, copy and compare between members of the family.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/model/base_module.h"
#include "core/model/tests/sdk_fixture.h"
#include "modules/adm/adm_module.h"
#include "modules/afs/afs_module.h"
#include "modules/fbc/fbc_module.h"
#include "modules/fdm/fdm_module.h"
#include "modules/inr/inr_module.h"
#include "modules/mm/mm_module.h"
#include "modules/oc/oc_module.h"
#include "modules/tests/module_fixture.h"
#include "testing/errors.h"

using testsupport::Fails;
using testsupport::Failure;

namespace {

// Checks the seven feature modules through their COM interfaces: defaults, ranges, identity,
// copying, comparing and the refusal of foreign kinds. The fixture names the seven libraries to
// its base and creates objects by class id. Property hides each interface and value type behind
// closures over double, so AllProperties can list them in one table and Find can pick one by name.
// The table-driven tests create new modules for each row, so no row depends on what another wrote.
class FeatureModules : public moduletest::ModuleLibraries {
protected:
    FeatureModules()
        : ModuleLibraries({"MarlixADMModule", "MarlixFDMModule", "MarlixMMModule", "MarlixOCModule",
                           "MarlixINRModule", "MarlixAFSModule", "MarlixFBCModule"}) {}
    template <class I>
    static ComPtr<I> New(const CLSID& clsid) {
        return Create<I>(clsid);
    }
    static ComPtr<IBaseModule> Module(const CLSID& clsid) { return New<IBaseModule>(clsid); }
    static bool Enabled(IBaseModule* m) {
        // Starts as true so that a getter which succeeds without writing would fail the
        // disabled-by-default checks.
        VARIANT_BOOL b = VARIANT_TRUE;
        EXPECT_EQ(marlix::QueryAs<IProfileModule>(m)->get_Enabled(&b), S_OK);
        // VARIANT_TRUE is -1, not 1, so the value is tested against VARIANT_FALSE.
        return b != VARIANT_FALSE;
    }
    static void Enable(IBaseModule* m, bool on) {
        // ASSERT_EQ needs a void function and returns only from this helper; the calling test
        // carries on after a failure.
        ASSERT_EQ(
            marlix::QueryAs<IProfileModule>(m)->put_Enabled(on ? VARIANT_TRUE : VARIANT_FALSE),
            S_OK);
    }
};

// One property of one module: how to read it and write it through its own interface.
struct Property {
    const char* name;
    CLSID clsid;
    // A double holds every 32-bit LONG and every float exactly, so one signature serves both kinds
    // of property without loss on reading.
    std::function<double(IBaseModule*)> get;
    std::function<HRESULT(IBaseModule*, double)> put;
};

template <class I>
Property Long(const char* name, const CLSID& clsid, HRESULT (I::*get)(LONG*),
              HRESULT (I::*put)(LONG)) {
    return {name, clsid,
            [get](IBaseModule* m) {
                LONG v = 0;
                // The temporary ComPtr lives until the end of the full expression, which keeps the
                // interface pointer valid during the call.
                EXPECT_EQ((marlix::QueryAs<I>(m).get()->*get)(&v), S_OK);
                return static_cast<double>(v);
            },
            [put](IBaseModule* m, double v) {
                // The cast drops any fraction, so rows for LONG properties have to use whole
                // numbers to test the value they state.
                return (marlix::QueryAs<I>(m).get()->*put)(static_cast<LONG>(v));
            }};
}
// Writing narrows the double to float and reading widens it again, so 0.7 comes back as the value
// of 0.7f. Expected values must be rounded to float in the same way before an exact comparison.
template <class I>
Property Float(const char* name, const CLSID& clsid, HRESULT (I::*get)(float*),
               HRESULT (I::*put)(float)) {
    return {name, clsid,
            [get](IBaseModule* m) {
                float v = 0;
                EXPECT_EQ((marlix::QueryAs<I>(m).get()->*get)(&v), S_OK);
                return static_cast<double>(v);
            },
            [put](IBaseModule* m, double v) {
                return (marlix::QueryAs<I>(m).get()->*put)(static_cast<float>(v));
            }};
}

using ADM = IQuentaADMModule;
using FDM = IQuentaFDMModule;
using MM = IQuentaMMModule;
using OC = IQuentaOCModule;
using INR = IQuentaINRModule;
using AFS = IQuentaAFSModule;

// The names are the keys the test tables use and must match them exactly. OC and INR share
// property names, hence their prefixes; without them Find would return the OC entry for both. The
// FBC module has no property and so no row.
std::vector<Property> AllProperties() {
    return {
        Long("ADMOmniThresh", CLSID_QuentaADMModule, &ADM::get_ADMOmniThresh,
             &ADM::put_ADMOmniThresh),
        Long("PolarPattern", CLSID_QuentaFDMModule, &FDM::get_PolarPattern, &FDM::put_PolarPattern),
        Long("MixedModeScale", CLSID_QuentaMMModule, &MM::get_MixedModeScale,
             &MM::put_MixedModeScale),
        Long("OC Attack", CLSID_QuentaOCModule, &OC::get_Attack, &OC::put_Attack),
        Long("OC Release", CLSID_QuentaOCModule, &OC::get_Release, &OC::put_Release),
        Long("OC KneePoint", CLSID_QuentaOCModule, &OC::get_KneePoint, &OC::put_KneePoint),
        Float("OC CompRatio", CLSID_QuentaOCModule, &OC::get_CompRatio, &OC::put_CompRatio),
        Long("INR Attack", CLSID_QuentaINRModule, &INR::get_Attack, &INR::put_Attack),
        Long("INR Release", CLSID_QuentaINRModule, &INR::get_Release, &INR::put_Release),
        Long("INR KneePoint", CLSID_QuentaINRModule, &INR::get_KneePoint, &INR::put_KneePoint),
        Float("INR CompRatio", CLSID_QuentaINRModule, &INR::get_CompRatio, &INR::put_CompRatio),
        Long("HighFreq", CLSID_QuentaAFSModule, &AFS::get_HighFreq, &AFS::put_HighFreq),
        Long("LowFreq", CLSID_QuentaAFSModule, &AFS::get_LowFreq, &AFS::put_LowFreq),
        Long("Time", CLSID_QuentaAFSModule, &AFS::get_Time, &AFS::put_Time),
        Long("ModeSelect", CLSID_QuentaAFSModule, &AFS::get_ModeSelect, &AFS::put_ModeSelect),
    };
}

// Returns a copy because the table is a temporary, rebuilt on each call and gone when the function
// returns. Comparing through std::string matches the characters, not the pointers.
Property Find(const std::string& name) {
    for (Property& p : AllProperties())
        if (name == p.name)
            return p;
    // An unknown name marks the test as failed but does not stop it; the Property returned has
    // empty functions, which throw std::bad_function_call if called.
    ADD_FAILURE() << name;
    return {};
}

TEST_F(FeatureModules, ANewModuleHoldsItsDefaultsAndIsDisabled) {
    // The INR ratio is written 0.7f because the getter widens a float: the double 0.7 is a
    // slightly different number and would fail the exact comparison. The OC ratio 3.0 is exact in
    // both types.
    const std::pair<const char*, double> defaults[] = {
        {"ADMOmniThresh", 65}, {"PolarPattern", 4},   {"MixedModeScale", -6},  {"OC Attack", 5},
        {"OC Release", 5},     {"OC KneePoint", 65},  {"OC CompRatio", 3.0},   {"INR Attack", 200},
        {"INR Release", 20},   {"INR KneePoint", 45}, {"INR CompRatio", 0.7f}, {"HighFreq", 6500},
        {"LowFreq", 2500},     {"Time", 12},          {"ModeSelect", 2},
    };
    for (const auto& [name, value] : defaults) {
        const Property p = Find(name);
        ComPtr<IBaseModule> m = Module(p.clsid);
        EXPECT_EQ(p.get(m.get()), value) << name;
        EXPECT_FALSE(Enabled(m.get())) << name;
    }
    // FBC has no property to look up, so its disabled state is checked apart from the table.
    EXPECT_FALSE(Enabled(Module(CLSID_QuentaFBCModule).get()));
}

TEST_F(FeatureModules, EveryPropertyKeepsItsRangeWithTheBoundsInItsMessage) {
    struct Case {
        const char* property;
        double value;
        uint32_t hr; // 0: accepted
        // The error description expected together with hr; accepted rows do not use it.
        const char* text;
    };
    // The bounds are spelled out instead of being built from the MIN_ and MAX_ constants, so a
    // changed bound makes the test fail.
    const char* omni = "Invalid OmniThresh value. Value must be between 40 and 100.";
    const char* polar = "Invalid Polar Pattern value. Value must be between 1 and 4";
    const char* mm = "Invalid MixedModeScale value. Value must be between -20 and 20, and not "
                     "greater than the Telecoil Sensitivity.";
    const char* ocAttack = "Invalid OC Attack time. Values must be between 2 and 500";
    const char* ocRelease = "Invalid OC Release time. Values must be between 2 and 125";
    // Ratio bounds are raised as doubles and appear with one decimal, 1.0 and 20.0, while the LONG
    // bounds above appear as plain integers.
    const char* ocRatio = "Invalid OC CompRatio. Value must be between 1.0 and 20.0";
    const char* inrRatio = "Invalid INR CompRatio. Value must be between 0.2 and 1.0";
    const char* inrKnee = "Invalid INR KneePoint. Values must be between 20 and 80";
    const char* high = "Invalid AFS HighFreq value. Value must be between 125 and 7874";
    const char* time = "Invalid AFS Time value. Value must be between 1 and 255";
    const char* mode = "Invalid AFS ModeSelect value. Value must be between 1 and 2";
    // Rows sit on a bound or just outside it, as with 40 and 39, to pin down that bounds are
    // inclusive. INR CompRatio 0.2 is accepted because the setter receives it as a float and
    // compares it with a float bound; unrounded, the double 0.2 is slightly below 0.2f.
    const Case cases[] = {
        {"ADMOmniThresh", 40, 0, ""},
        {"ADMOmniThresh", 100, 0, ""},
        {"ADMOmniThresh", 39, 0x80026425u, omni},
        {"ADMOmniThresh", 101, 0x80026425u, omni},
        {"PolarPattern", 1, 0, ""},
        {"PolarPattern", 0, 0x80026C30u, polar},
        {"PolarPattern", 5, 0x80026C30u, polar},
        {"MixedModeScale", -20, 0, ""},
        {"MixedModeScale", 20, 0, ""},
        {"MixedModeScale", -21, 0x80026E32u, mm},
        {"OC Attack", 2, 0, ""},
        {"OC Attack", 500, 0, ""},
        {"OC Attack", 1, 0x80027D59u, ocAttack},
        {"OC Attack", 501, 0x80027D59u, ocAttack},
        {"OC Release", 125, 0, ""},
        {"OC Release", 126, 0x80027D5Au, ocRelease},
        {"OC CompRatio", 1.0, 0, ""},
        {"OC CompRatio", 20.0, 0, ""},
        {"OC CompRatio", 0.5, 0x80027D5Cu, ocRatio},
        {"OC CompRatio", 20.5, 0x80027D5Cu, ocRatio},
        {"INR CompRatio", 0.2, 0, ""},
        {"INR CompRatio", 1.0, 0, ""},
        {"INR CompRatio", 0.19, 0x80027956u, inrRatio},
        {"INR CompRatio", 1.01, 0x80027956u, inrRatio},
        {"INR CompRatio", 1.5, 0x80027956u, inrRatio},
        {"INR KneePoint", 19, 0x80027955u, inrKnee},
        {"HighFreq", 7874, 0, ""},
        {"HighFreq", 7875, 0x80027236u, high},
        {"LowFreq", 124, 0x80027237u,
         "Invalid AFS LowFreq value. Value must be between 125 and 7874"},
        {"Time", 0, 0x80027238u, time},
        {"Time", 256, 0x80027238u, time},
        {"ModeSelect", 3, 0x80027239u, mode},
    };
    for (const Case& c : cases) {
        const Property p = Find(c.property);
        ComPtr<IBaseModule> m = Module(p.clsid);
        // Taken from the new module, so a refused write can be shown to leave the value alone.
        const double before = p.get(m.get());
        if (c.hr == 0) {
            EXPECT_EQ(p.put(m.get(), c.value), S_OK) << c.property << " " << c.value;
            // The expected value takes the same trip through float as a ratio does: 0.2 becomes
            // about 0.200000003. The whole numbers in the table are small enough to survive it
            // unchanged.
            EXPECT_EQ(p.get(m.get()), static_cast<double>(static_cast<float>(c.value)))
                << c.property;
        } else {
            EXPECT_EQ(Fails(p.put(m.get(), c.value)), (Failure{c.hr, c.text}))
                << c.property << " " << c.value;
            // PutChecked raises before it reaches the assignment, so the earlier value must still
            // be there.
            EXPECT_EQ(p.get(m.get()), before) << c.property << " keeps its value";
        }
    }
}

// A low frequency of 7000 above a high one of 1000 is accepted, since each setter checks only its
// own constant bounds. Copying relies on this: properties are written one at a time, and a check
// between them could refuse a valid pair halfway through.
TEST_F(FeatureModules, NoSetterLooksAtAnotherProperty) {
    ComPtr<AFS> afs = New<AFS>(CLSID_QuentaAFSModule);
    EXPECT_EQ(afs->put_HighFreq(1000), S_OK);
    EXPECT_EQ(afs->put_LowFreq(7000), S_OK);
    LONG low = 0;
    ASSERT_EQ(afs->get_LowFreq(&low), S_OK);
    EXPECT_EQ(low, 7000);
}

TEST_F(FeatureModules, InputsAndInterfacesOfEachClass) {
    const std::pair<CLSID, LONG> inputs[] = {{CLSID_QuentaADMModule, marlix::IM_DUAL_MIC},
                                             {CLSID_QuentaFDMModule, marlix::IM_DUAL_MIC},
                                             {CLSID_QuentaMMModule, marlix::IM_TCOIL_FRONT}};
    for (const auto& [clsid, mode] : inputs) {
        ComPtr<IInputModule> in = New<IInputModule>(clsid);
        LONG m = -1;
        ASSERT_EQ(in->get_InputMode(&m), S_OK);
        EXPECT_EQ(m, mode);
        // Starts at the opposite of the expected answer, so a call that writes nothing is caught.
        VARIANT_BOOL d = VARIANT_TRUE;
        ASSERT_EQ(in->get_Default(&d), S_OK);
        EXPECT_EQ(d, VARIANT_FALSE);
    }
    const std::pair<CLSID, IID> own[] = {{CLSID_QuentaADMModule, IQuentaADMModule::iid},
                                         {CLSID_QuentaFDMModule, IQuentaFDMModule::iid},
                                         {CLSID_QuentaMMModule, IQuentaMMModule::iid},
                                         {CLSID_QuentaOCModule, IQuentaOCModule::iid},
                                         {CLSID_QuentaINRModule, IQuentaINRModule::iid},
                                         {CLSID_QuentaAFSModule, IQuentaAFSModule::iid},
                                         {CLSID_QuentaFBCModule, IQuentaFBCModule::iid}};
    for (const auto& [clsid, iid] : own) {
        ComPtr<IBaseModule> m = Module(clsid);
        GUID g{};
        ASSERT_EQ(m->GetGuid(&g), S_OK);
        // The GUID a module reports is its class id, not the id of its interface.
        EXPECT_EQ(g, clsid);
        VARIANT_BOOL has = VARIANT_FALSE;
        // Covers the module's own interface, which TFeatureModule adds, and two that it leaves to
        // the inherited answer.
        for (const IID& i : {iid, IProfileModule::iid, IBaseModule::iid}) {
            ASSERT_EQ(m->IsImplemented(i, &has), S_OK);
            EXPECT_EQ(has, VARIANT_TRUE);
        }
    }
    ComPtr<IBaseModule> adm = Module(CLSID_QuentaADMModule);
    VARIANT_BOOL has = VARIANT_TRUE;
    ASSERT_EQ(adm->IsImplemented(IInputModule::iid, &has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    // ADM and FDM are both dual-microphone inputs, yet neither stands in for the other: the
    // interface id is what tells the kinds apart.
    ASSERT_EQ(adm->IsImplemented(IQuentaFDMModule::iid, &has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE);
    // OC builds on the plain profile module, so it must not pass for an input.
    ASSERT_EQ(Module(CLSID_QuentaOCModule)->IsImplemented(IInputModule::iid, &has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE);
}

TEST_F(FeatureModules, AssignToCopiesEveryPropertyAndEqualToComparesThem) {
    // Each module's properties set away from their defaults, then copied into a new module.
    const std::pair<const char*, double> changed[] = {
        {"ADMOmniThresh", 50}, {"PolarPattern", 2},   {"MixedModeScale", 7},  {"OC Attack", 400},
        {"OC Release", 100},   {"OC KneePoint", 30},  {"OC CompRatio", 2.5},  {"INR Attack", 3},
        {"INR Release", 4},    {"INR KneePoint", 70}, {"INR CompRatio", 0.5}, {"HighFreq", 4000},
        {"LowFreq", 1000},     {"Time", 200},         {"ModeSelect", 1},
    };
    for (const auto& [name, value] : changed) {
        const Property p = Find(name);
        ComPtr<IBaseModule> source = Module(p.clsid);
        ComPtr<IBaseModule> dest = Module(p.clsid);
        ASSERT_EQ(p.put(source.get(), value), S_OK);
        // Enabling the source makes the inherited state differ too, so the copy has to carry both
        // Enabled and the property.
        Enable(source.get(), true);
        VARIANT_BOOL eq = VARIANT_TRUE;
        ASSERT_EQ(source->EqualTo(dest.get(), &eq), S_OK);
        EXPECT_EQ(eq, VARIANT_FALSE) << name;
        // The streamed description is fetched only when the assertion fails.
        ASSERT_EQ(source->AssignTo(dest.get()), S_OK) << name << com::TakeErrorDescription();
        EXPECT_EQ(p.get(dest.get()), static_cast<double>(static_cast<float>(value))) << name;
        EXPECT_TRUE(Enabled(dest.get()));
        ASSERT_EQ(source->EqualTo(dest.get(), &eq), S_OK);
        EXPECT_EQ(eq, VARIANT_TRUE) << name;
        // Only this property differs now.
        ASSERT_EQ(p.put(dest.get(), p.get(Module(p.clsid).get())), S_OK);
        // The destination has the default back while Enabled still matches, so the inherited
        // comparison is true and only the kProps loop can find the difference. For Time that is
        // 200 against 12.
        ASSERT_EQ(source->EqualTo(dest.get(), &eq), S_OK);
        EXPECT_EQ(eq, VARIANT_FALSE) << name;
    }
    // Two FBC modules are equal exactly when their profile-module state is.
    ComPtr<IBaseModule> a = Module(CLSID_QuentaFBCModule);
    ComPtr<IBaseModule> b = Module(CLSID_QuentaFBCModule);
    VARIANT_BOOL eq = VARIANT_FALSE;
    ASSERT_EQ(a->EqualTo(b.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_TRUE);
    // With no properties to compare, Enabled alone decides here: setting it on one side makes the
    // two unequal, and the copy below makes them equal again.
    Enable(a.get(), true);
    ASSERT_EQ(a->EqualTo(b.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_FALSE);
    ASSERT_EQ(a->AssignTo(b.get()), S_OK);
    ASSERT_EQ(a->EqualTo(b.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_TRUE);
}

TEST_F(FeatureModules, AModuleOfAnotherKindIsRefusedWithTheModulesOwnCode) {
    // FDM into ADM: Enabled and Default are copied first, then the type check fails.
    ComPtr<IBaseModule> fdm = Module(CLSID_QuentaFDMModule);
    ComPtr<ADM> adm = New<ADM>(CLSID_QuentaADMModule);
    Enable(fdm.get(), true);
    ASSERT_EQ(marlix::QueryAs<IInputModule>(fdm.get())->put_Default(VARIANT_TRUE), S_OK);
    // 80 differs from the default 65, so the check at the end of this block would notice the
    // threshold being reset as well as overwritten.
    ASSERT_EQ(adm->put_ADMOmniThresh(80), S_OK);
    // The code belongs to the module whose method is called, not to its argument. It differs from
    // the polar pattern error 0x80026C30 only in the last byte, which tells the occurrence.
    const Failure fdmIncompatible{0x80026C04u, "Parameter incompatible with current object."};
    EXPECT_EQ(Fails(fdm->AssignTo(adm.get())), fdmIncompatible);
    // A refused copy is not rolled back: the destination keeps the base state it has already
    // received, and only its own property stays untouched.
    EXPECT_TRUE(Enabled(adm.get()));
    VARIANT_BOOL d = VARIANT_FALSE;
    ASSERT_EQ(adm->get_Default(&d), S_OK);
    EXPECT_EQ(d, VARIANT_TRUE);
    LONG ot = 0;
    ASSERT_EQ(adm->get_ADMOmniThresh(&ot), S_OK);
    EXPECT_EQ(ot, 80);

    // ADM disabled against an enabled FDM: false without an error from the ADM side (its
    // check runs only on an equal base), an error from the FDM side (its check always runs).
    ComPtr<IBaseModule> adm2 = Module(CLSID_QuentaADMModule);
    VARIANT_BOOL eq = VARIANT_TRUE;
    // Enabled and Default both differ here, so the inherited answer is false and ADM returns
    // before it queries the other module's interface.
    EXPECT_EQ(adm2->EqualTo(fdm.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_FALSE);
    EXPECT_EQ(Fails(fdm->EqualTo(adm2.get(), &eq)), fdmIncompatible);

    struct Case {
        CLSID from;
        CLSID to;
        uint32_t hr;
    };
    // Each pair is tried both ways to show that the code follows the source: OC into INR gives
    // 0x80027D04, INR into OC gives 0x80027904. Those two have the same four property names but
    // separate interfaces, so they still refuse each other.
    const Case cases[] = {
        {CLSID_QuentaOCModule, CLSID_QuentaINRModule, 0x80027D04u},
        {CLSID_QuentaINRModule, CLSID_QuentaOCModule, 0x80027904u},
        {CLSID_QuentaADMModule, CLSID_QuentaMMModule, 0x80026404u},
        {CLSID_QuentaMMModule, CLSID_QuentaADMModule, 0x80026E04u},
        {CLSID_QuentaAFSModule, CLSID_QuentaFBCModule, 0x80027204u},
        {CLSID_QuentaFBCModule, CLSID_QuentaAFSModule, 0x80027004u},
    };
    for (const Case& c : cases) {
        ComPtr<IBaseModule> from = Module(c.from);
        ComPtr<IBaseModule> to = Module(c.to);
        // The type check comes before the property loop, so even FBC, which has nothing to copy,
        // refuses an AFS destination.
        EXPECT_EQ(Fails(from->AssignTo(to.get())).hr, c.hr);
        // Both disabled: the inherited answer is true, so every member checks the type.
        EXPECT_EQ(Fails(from->EqualTo(to.get(), &eq)).hr, c.hr);
    }
    // A null argument fails in the inherited checks first.
    EXPECT_EQ(Fails(Module(CLSID_QuentaOCModule)->AssignTo(nullptr)).hr, 0x80025403u);
}

} // namespace
