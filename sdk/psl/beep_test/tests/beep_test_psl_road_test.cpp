// The beep-test PSL on the whole road: the device's beep-test module paired with it at
// connect, each request one short command on the virtual chip at once, and its failures.
#include <gtest/gtest.h>

#include "psl/beep_test/beep_test_psl.h"
#include "psl/pelagon_base/tests/pelagon_road.h"

using namespace pslroad;
using marlix::QueryAs;

namespace {

class BeepTestPslRoad : public PslRoad {
protected:
    void SetUp() override {
        PslRoad::SetUp();
        RegisterInProcess(testsupport::BinDir() + "/libMarlixPelagonBeepTestModulePsl.so",
                          beepPsl_);
    }
    ComPtr<IBeepTestModule> Beeps() {
        ComPtr<IBeepTestModule> m = DeviceModule<IBeepTestModule>(CLSID_BeepTestModule);
        EXPECT_TRUE(m);
        return m;
    }
    // The short commands the chip received since the log was cleared.
    std::vector<int> Shorts() const {
        std::vector<int> out;
        for (const auto& e : dsp_.log())
            if (!e.is_long)
                out.push_back(e.number);
        return out;
    }

    dynlib::Library beepPsl_;
};

TEST_F(BeepTestPslRoad, EachRequestIsOneShortCommandSentAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Connect(16, VaryingCalibration(16)));
    ComPtr<IBeepTestModule> beeps = Beeps();
    ASSERT_TRUE(beeps);
    EXPECT_EQ(PslClassOf(beeps.get()), CLSID_PelagonBeepTestModulePsl);
    struct Case {
        const char* what;
        std::function<HRESULT(IBeepTestModule*)> request;
        int command; // worked values
        int beeps;
    };
    const Case cases[] = {
        {"three profile beeps", [](IBeepTestModule* m) { return m->GenerateProfileBeeps(3); }, 890,
         3},
        {"one", [](IBeepTestModule* m) { return m->GenerateProfileBeeps(1); }, 378, 1},
        {"flat battery", [](IBeepTestModule* m) { return m->GenerateFlatBatBeeps(); }, 122, 0},
        // A count put on the module unchecked goes out as it is.
        {"seven put",
         [](IBeepTestModule* m) {
             const HRESULT hr = m->put_NumBeeps(7);
             return FAILED(hr) ? hr : m->SubmitData();
         },
         1914, 7},
    };
    for (const Case& c : cases) {
        dsp_.ClearLog();
        ASSERT_EQ(c.request(beeps.get()), S_OK) << c.what << com::TakeErrorDescription();
        EXPECT_EQ(Shorts(), (std::vector<int>{c.command})) << c.what;
        EXPECT_EQ(dsp_.beeps(), c.beeps) << c.what;
        EXPECT_TRUE(DataCommands().empty());
    }
    // With the HAL queueing module data, a beep still goes out at once.
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    dsp_.ClearLog();
    ASSERT_EQ(beeps->GenerateProfileBeeps(3), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Shorts(), (std::vector<int>{890}));
    EXPECT_TRUE(DataCommands().empty());
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_FALSE), S_OK);

    // Out of the module's range: nothing is sent.
    dsp_.ClearLog();
    EXPECT_EQ(Fails(beeps->GenerateProfileBeeps(5)).hr, 0x80029173u);
    EXPECT_TRUE(Shorts().empty());
}

TEST_F(BeepTestPslRoad, DependenciesAndTheParentAreChecked) {
    ASSERT_NO_FATAL_FAILURE(Connect(16, VaryingCalibration(16)));
    ComPtr<IBeepTestModule> beeps = Beeps();
    ComPtr<IBasePSL> psl;
    ASSERT_EQ(beeps->get_PSL(psl.put()), S_OK);
    LONG v = 0;
    ASSERT_EQ(psl->GetFirmwareID(&v), S_OK);
    EXPECT_EQ(v, 0x100);
    ASSERT_EQ(psl->GetFirmwareSubType(&v), S_OK);
    EXPECT_EQ(v, 12);
    GUID g{};
    ASSERT_EQ(psl->GetParentGuid(&g), S_OK);
    EXPECT_EQ(g, CLSID_BeepTestModule);

    // Another module as parent, or none: refused, the parent stays.
    ComPtr<IBaseModule> other;
    ASSERT_EQ(CoCreateInstance(CLSID_Calibration, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               other.put_void()),
              S_OK);
    const Failure incompatible{0x80029327u, "Incompatible parent module."};
    EXPECT_EQ(Fails(psl->put_Parent(other.get())), incompatible);
    EXPECT_EQ(Fails(psl->put_Parent(nullptr)), incompatible);
    ComPtr<IBaseModule> parent;
    ASSERT_EQ(psl->get_Parent(parent.put()), S_OK);
    EXPECT_TRUE(marlix::SameObject(parent.get(), beeps.get()));

    // No calibration: refused although the command does not use it; nothing is sent.
    ASSERT_EQ(device_->put_Calibration(nullptr), S_OK);
    dsp_.ClearLog();
    EXPECT_EQ(Fails(beeps->GenerateFlatBatBeeps()).hr, 0x80029324u);
    EXPECT_TRUE(Shorts().empty());
    PutCalibration(VaryingCalibration(16));

    // The session's failure passes through; the next request goes out again.
    rig_.Attach(0, nullptr);
    EXPECT_TRUE(FAILED(beeps->GenerateProfileBeeps(2)));
    com::ClearErrorInfo();
    rig_.Attach(0, &chip_);
    dsp_.ClearLog();
    ASSERT_EQ(beeps->GenerateProfileBeeps(2), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Shorts(), (std::vector<int>{634}));
}

} // namespace
