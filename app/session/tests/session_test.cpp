// The session without device access: what it detects, how it opens the device-support
// programmer through the core's catalog, and what it releases.
#include <gtest/gtest.h>

#include "datamodule.h"
#include "fitting_session.h"
#include "fixture.h"
#include "registry/registry.h"
#include "state.h"
#include "testing/registry_store.h"

namespace corvane {
namespace {

class corvane_session_Basic : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        state = ProgramState{};
    }
    void RegisterCore() {
        ASSERT_EQ(RegsvrInStore({testsupport::BinDir() + "/libBrovik.so"}).exit, 0);
        Register("corvane_session_test_programmer");
        // The test component lives beside the tests, not beside the component runtime.
        registry::Key key;
        ASSERT_EQ(
            registry::Key::Create(registry::Root::LocalMachine, "SOFTWARE\\Vantrel\\Brovik", key),
            registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword("AnyLocation", 1), registry::ERROR_SUCCESS);
    }
    ProgramState state;
};

TEST_F(corvane_session_Basic, MemoryHasSettingsLooksAtTheFirst46Slots) {
    BasicFittingSession session(state);
    EXPECT_FALSE(session.MemoryHasSettings(kSideLeft, 0));
    state.WorkingParameters[kSideLeft][0][46] = 5;
    state.WorkingParameters[kSideLeft][0][3] = -2;
    EXPECT_FALSE(session.MemoryHasSettings(kSideLeft, 0));
    state.WorkingParameters[kSideLeft][0][45] = 1;
    EXPECT_TRUE(session.MemoryHasSettings(kSideLeft, 0));
    EXPECT_FALSE(session.MemoryHasSettings(kSideRight, 0));
    EXPECT_FALSE(session.MemoryHasSettings(kSideLeft, 1));
}

TEST_F(corvane_session_Basic, WithoutDeviceAccessEverySideHasNoDevice) {
    BasicFittingSession session(state);
    state.DeviceKind = {2, 3};
    session.ConnectDevices(kSideLeft);
    EXPECT_EQ(state.DeviceKind, (std::array<std::int32_t, 2>{0, 3}));
    session.ConnectDevices(-1);
    EXPECT_EQ(state.DeviceKind, (std::array<std::int32_t, 2>{0, 0}));
    std::int16_t field = 7, trimmer = 7;
    session.ReadProductTrimmerState(kSideLeft, field, trimmer);
    EXPECT_EQ(field, 0);
    EXPECT_EQ(trimmer, 0);
    EXPECT_NE(session.WriteProductMemory(kBurn, kSideLeft, 0, true), 0);
    EXPECT_FALSE(session.SwitchToMemory(kSideLeft, 0));

    std::vector<int> reset;
    session.ResetMuteButton = [&](int side) { reset.push_back(side); };
    session.MuteState = {1, 1};
    session.ToggleMute(kSideRight);
    EXPECT_EQ(reset, std::vector<int>{kSideRight});
    EXPECT_EQ(session.MuteState[kSideRight], 0);
}

TEST_F(corvane_session_Basic, TheProgrammerIsOpenedFromTheCatalogWithOneRetry) {
    RegisterCore();
    BasicFittingSession session(state);
    session.CreateCoreWrapper();
    state.ProgrammerChoice = 5; // "VrlUSB"; its first open fails
    EXPECT_TRUE(session.OpenBrovikProgrammer(0));
    EXPECT_TRUE(session.ProgrammerOpen());
    EXPECT_TRUE(session.SwitchToMemory(kSideLeft, 2));
    EXPECT_FALSE(session.SwitchToMemory(kSideLeft, 7));
    EXPECT_FALSE(com::TakeErrorInfo().has_value()); // nothing is left for the caller

    session.DisconnectDevices(false);
    EXPECT_FALSE(session.ProgrammerOpen());
    EXPECT_FALSE(session.SwitchToMemory(kSideLeft, 2));

    // Connecting closes the stacks and opens the chosen programmer again.
    session.ConnectDevices(-1);
    EXPECT_TRUE(session.ProgrammerOpen());
    state.ProgrammerChoice = 6;
    session.ConnectDevices(-1);
    EXPECT_FALSE(session.ProgrammerOpen());
}

TEST_F(corvane_session_Basic, AProgrammerThatIsNotInstalledDoesNotOpen) {
    RegisterCore();
    BasicFittingSession session(state);
    for (int choice : {1, 2, 3, 4}) { // "VrlZapryx" and "VrlMicrocard" are not installed
        state.ProgrammerChoice = choice;
        EXPECT_FALSE(session.OpenBrovikProgrammer(0)) << choice;
        EXPECT_FALSE(session.ProgrammerOpen());
    }
    EXPECT_FALSE(com::TakeErrorInfo().has_value());
}

TEST_F(corvane_session_Basic, WithoutTheCoreNothingOpens) {
    BasicFittingSession session(state);
    state.ProgrammerChoice = 5;
    EXPECT_FALSE(session.OpenBrovikProgrammer(0));
    EXPECT_TRUE(session.HasCoreWrapper());
    session.ReleaseCoreWrapper();
    EXPECT_FALSE(session.HasCoreWrapper());
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

class corvane_session_SortViews : public test::appcore_Program {};

TEST_F(corvane_session_SortViews, TheConfiguredSortValuesAreReadAndTheIndexKept) {
    BasicFittingSession session;
    dm->tsitem_.SetIndexFieldNames("clientidno;lang_code;typecode");
    session.SetItemSortViews();
    EXPECT_EQ(dm->tsitem_.IndexFieldNames(), "clientidno;lang_code;typecode");
    dm->tsitem_.SetIndexFieldNames("clientidno;lang_code;typeCode;itemcode");
    for (int item = 1; item <= 8; ++item) {
        ASSERT_TRUE(dm->tsitem_.FindKey({0, 1, itSortValue, item})) << item;
        EXPECT_EQ(session.SortViews[item - 1], dm->tsitem_.FieldByName("SortView").AsFloat());
    }
}

} // namespace
} // namespace corvane
