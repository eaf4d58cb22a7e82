// The session's default seams: how it opens the device-support programmer through the core's
// catalog, and what it releases.
#include <gtest/gtest.h>

#include "datamodule.h"
#include "device_session.h"
#include "fixture.h"
#include "recording_sonnik.h"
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

TEST_F(corvane_session_Basic, TheProgrammerIsOpenedFromTheCatalogWithOneRetry) {
    RegisterCore();
    DeviceSession session(state);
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

    // Connecting closes the stacks and opens the chosen programmer again; the test
    // component identifies no chip, so no side has a device.
    test::RecordingSonnik sonnik; // no interface answers
    session.SetSonnikFunctions(sonnik.Wrap());
    session.PumpMessagesHook = [] {};
    state.DeviceKind = {2, 2};
    session.ConnectDevices(-1);
    EXPECT_TRUE(session.ProgrammerOpen());
    EXPECT_EQ(state.DeviceKind, (std::array<std::int32_t, 2>{0, 0}));
    // Automatic: no Sonnik interface, so the USB box's component is opened.
    state.ProgrammerChoice = 6;
    session.ConnectDevices(-1);
    EXPECT_TRUE(session.ProgrammerOpen());
    EXPECT_EQ(state.ProgrammerChoice, 5);
    EXPECT_FALSE(com::TakeErrorInfo().has_value());
}

TEST_F(corvane_session_Basic, AProgrammerThatIsNotInstalledDoesNotOpen) {
    RegisterCore();
    DeviceSession session(state);
    for (int choice : {1, 2, 3, 4}) { // "VrlZapryx" and "VrlMicrocard" are not installed
        state.ProgrammerChoice = choice;
        EXPECT_FALSE(session.OpenBrovikProgrammer(0)) << choice;
        EXPECT_FALSE(session.ProgrammerOpen());
    }
    EXPECT_FALSE(com::TakeErrorInfo().has_value());
}

TEST_F(corvane_session_Basic, WithoutTheCoreNothingOpens) {
    DeviceSession session(state);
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
    DeviceSession session;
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
