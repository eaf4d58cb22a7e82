// Detection through the device-support programmer against the virtual USB box: the core and
// the VrlUSB component as the program finds them (catalog), a virtual KM7049 on each side, on
// the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "com/variant.h"
#include "device_session.h"
#include "dynlib/dynlib.h"
#include "recording_sonnik.h"
#include "scripted_dialogs.h"
#include "testing/folders.h"
#include "timing/clock.h"
#include "virtualcontrollers/virtual_km7049.h"
#include "virtualrig/virtual_rig.h"

namespace corvane {
namespace {

// Runs a DeviceSession on component libraries loaded from the bin folder and checks which kind
// each side gets and what a memory reset leaves behind. The fixture loads and registers the
// libraries before it makes the session, because the session finds its components through that
// registration. Detection tests attach a KM7049 with a chosen hybrid id to one side of the rig,
// drive the session and read the outcome from the global Program() state. Those chips are locals
// of the test, so each is detached from the rig before it goes out of scope.
simcontrollers::KM7049Config Hybrid(std::uint8_t id) {
    simcontrollers::KM7049Config c;
    c.identity.hybrid = id;
    return c;
}

// Member order matters here. The clock is declared first, so it is in place before the rig starts
// and is destroyed last. The libraries come before the session, so their code is still loaded
// while the session releases its components.
class corvane_session_BrovikRig : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.emplace(testsupport::BinDir(), nullptr, nullptr);
        ASSERT_TRUE(rig_->ok()) << rig_->error();
        for (const char* name : {"libBrovik.so", "libVrlUSB.so", "libCorvaneKX2160.so"}) {
            dynlib::Library& lib = libraries_.emplace_back();
            // The reference from emplace_back holds only for this pass of the loop: the next
            // emplace_back may move the vector's elements. Nothing keeps it beyond the
            // registration call.
            ASSERT_EQ(lib.Load(rig_->bin_dir() + "/" + name), dynlib::Status::Ok) << lib.error();
            auto reg = lib.Function<HRESULT()>("DllRegisterServer");
            ASSERT_NE(reg, nullptr);
            ASSERT_TRUE(SUCCEEDED(reg())) << com::TakeErrorDescription();
        }
        // Program() is global and outlives each test, so it is set back to its initial state
        // before the session that refers to it is built.
        Program() = ProgramState{};
        session_ = std::make_unique<DeviceSession>(Program());
        auto d = std::make_unique<test::ScriptedDialogs>();
        // The raw pointer is taken before the move, because the session owns the dialogs
        // afterwards. It stays usable only until TearDown resets the session.
        dialogs_ = d.get();
        session_->SetDialogs(std::move(d));
        session_->SetSonnikFunctions(sonnik_.Wrap()); // no Sonnik interface answers
        session_->PumpMessagesHook = [] {};
    }
    void TearDown() override {
        // The session goes before the rig, the reverse of SetUp, since a programmer it still holds
        // talks to the rig's box.
        session_.reset();
        rig_.reset();
    }

    timing::VirtualClock clock_;
    timing::ScopedClock scope_{clock_};
    std::optional<simrig::Rig> rig_;
    std::vector<dynlib::Library> libraries_;
    test::RecordingSonnik sonnik_;
    test::ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<DeviceSession> session_;
};

TEST_F(corvane_session_BrovikRig, AutomaticSearchWithoutSonnikInterfaceOpensTheUsbBox) {
    simcontrollers::VirtualKM7049 chip(Hybrid(11));
    rig_->Attach(kSideLeft, &chip);
    ProgramState& s = Program();
    // Choice 6 is the automatic search. The session replaces it with the choice that worked, so 5
    // afterwards means that the USB box was reached.
    s.ProgrammerChoice = 6;
    session_->ConnectDevices(-1);
    EXPECT_EQ(s.ProgrammerChoice, 5);
    // Every Sonnik type was tried before the box, and none was initialised.
    EXPECT_EQ(sonnik_.Of({"SetInterfaceType"}),
              (std::vector<std::string>{"SetInterfaceType(0)", "SetInterfaceType(1)",
                                        "SetInterfaceType(3)", "SetInterfaceType(5)"}));
    EXPECT_TRUE(sonnik_.Of({"Initialize", "Detect"}).empty());
    // No side is left refused once detection ends, whatever its read found.
    for (std::int32_t kind : s.DeviceKind)
        EXPECT_NE(kind, dkRefused);
    session_->DisconnectDevices(false);
    rig_->Attach(kSideLeft, nullptr);
}

// Hybrid ids 9, 0 and 21 must give dkMarlix and 11 must give dkBrovik. The chip sits on the right
// while the left stays empty, so each pass also shows that an empty side gets dkNone.
TEST_F(corvane_session_BrovikRig, AKM7049GoesToTheSdkByItsHybridId) {
    struct Case {
        std::uint8_t hybrid;
        std::int32_t kind;
    };
    Program().ProgrammerChoice = 5;
    for (const Case& k :
         {Case{9, dkMarlix}, Case{0, dkMarlix}, Case{21, dkMarlix}, Case{11, dkBrovik}}) {
        SCOPED_TRACE(k.hybrid);
        simcontrollers::VirtualKM7049 chip(Hybrid(k.hybrid));
        rig_->Attach(kSideRight, &chip);
        ASSERT_TRUE(session_->OpenBrovikProgrammer());
        // Both kinds are cleared before the two direct detection calls, so a result of the pass
        // before cannot satisfy the comparison.
        Program().DeviceKind = {0, 0};
        session_->DetectBrovikSide(kSideLeft); // no chip there
        session_->DetectBrovikSide(kSideRight);
        EXPECT_EQ(Program().DeviceKind, (std::array<std::int32_t, 2>{dkNone, k.kind}));
        session_->DisconnectDevices(false);
        rig_->Attach(kSideRight, nullptr);
    }
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    EXPECT_FALSE(com::TakeErrorInfo().has_value());
}

namespace {

// Fetches a parameter by its position in the extended or the internal list of the product. The
// steps are chained with ||, so a list that could not be fetched is never asked for an item, and a
// failure at any step gives an empty pointer for the caller to test.
ComPtr<IParameter2> Item(IProduct2& product, bool extended, std::int32_t index) {
    ComPtr<IParameters> list;
    ComPtr<IParameter> item;
    ComPtr<IParameter2> item2;
    com::Variant at(index);
    if (FAILED(extended ? product.get_ExtParameters(list.put())
                        : product.get_IntParameters(list.put())) ||
        FAILED(list->get_Item(&at, item.put())) || FAILED(item.As(item2)))
        return {};
    return item2;
}

} // namespace

TEST_F(corvane_session_BrovikRig, ResettingAProductsMemoriesSetsItsDefaults) {
    LONG count = 0;
    ASSERT_TRUE(SUCCEEDED(session_->Brovik().LibraryCount(count)));
    ASSERT_EQ(count, 1);
    ComPtr<ILibrary2> library;
    ASSERT_TRUE(SUCCEEDED(session_->Brovik().CreateLibrary(0, library)));
    ComPtr<IProducts> products;
    ComPtr<IProduct> first;
    com::Variant zero(static_cast<std::int32_t>(0));
    ASSERT_TRUE(SUCCEEDED(library->get_Products(products.put())));
    ASSERT_TRUE(SUCCEEDED(products->get_Item(&zero, first.put())));
    SideDeviceState& d = session_->Side(kSideLeft);
    // The product is put straight into the side's state, so the reset can be tested without a chip
    // or a read.
    ASSERT_TRUE(SUCCEEDED(first.As(d.Product)));
    // Position 7 is also where `tone` is fetched below, so the reset reaches that extended
    // parameter through this map entry.
    d.ExtParameterMap[0] = 7; // LowBatToneFreq
    // Values away from the defaults, then the reset of memories B and C.
    ComPtr<IParameter2> gain = Item(*d.Product, false, 52);
    ComPtr<IParameter2> tone = Item(*d.Product, true, 7);
    ASSERT_TRUE(gain && tone);
    LONG gainDefault = 0, toneDefault = 0, min = 0, max = 0;
    ASSERT_TRUE(SUCCEEDED(gain->get_DefaultValue(&gainDefault)));
    ASSERT_TRUE(SUCCEEDED(tone->get_DefaultValue(&toneDefault)));
    ASSERT_TRUE(SUCCEEDED(gain->get_Min(&min)) && SUCCEEDED(gain->get_Max(&max)));
    ASSERT_LT(min, max);
    // Picks an end of the range that is not the default. With a range of 0 to 20 and a default of
    // 0 it writes 20, with any other default it writes 0. Since min < max was asserted, the value
    // differs from the default before the reset.
    gain->put_Value(gainDefault == min ? max : min);
    ASSERT_TRUE(SUCCEEDED(tone->get_Min(&min)) && SUCCEEDED(tone->get_Max(&max)));
    tone->put_Value(toneDefault == min ? max : min);
    ProgramState& s = Program();
    // Memory index 3 lies outside the reset range 1 to 2. The working copy holds 77 and the record
    // 0, so finding 77 in the record later proves that the whole side was copied, not just the
    // memories that were reset.
    s.WorkingParameters[kSideLeft][3][0] = 77;
    s.Record.Parameters[kSideLeft][3][0] = 0;
    session_->ResetMemoriesToDefaults(kSideLeft, 1, 2);
    LONG value = 0;
    ASSERT_TRUE(SUCCEEDED(gain->get_Value(&value)));
    EXPECT_EQ(value, gainDefault);
    ASSERT_TRUE(SUCCEEDED(tone->get_Value(&value)));
    EXPECT_EQ(value, toneDefault);
    EXPECT_FALSE(d.MemoryImages[0]);
    EXPECT_TRUE(d.MemoryImages[1]);
    EXPECT_TRUE(d.MemoryImages[2]);
    EXPECT_FALSE(d.MemoryImages[3]);
    // The whole side goes into the session record's copy.
    EXPECT_EQ(s.Record.Parameters[kSideLeft], s.WorkingParameters[kSideLeft]);
    EXPECT_EQ(s.Record.Parameters[kSideLeft][3][0], 77);
    EXPECT_FALSE(com::TakeErrorInfo().has_value());
}

} // namespace
} // namespace corvane
