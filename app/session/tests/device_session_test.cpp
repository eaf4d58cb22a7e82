// The session with device access on its seams: the Sonnik stand-in under a recording table,
// scripted dialogs, a device-support catalog of the test's own, the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "com/object.h"
#include "device_session.h"
#include "fake_sonnik.h"
#include "fixture.h"
#include "recording_sonnik.h"
#include "scripted_dialogs.h"
#include "sonnik_slots.h"
#include "timing/clock.h"

namespace corvane {
namespace {

using test::FakeSonnikLibrary;
using test::RecordingSonnik;
using test::ScriptedDialogs;

// A programmer component of the test's own: Open answers from a script, Close may fail, and
// whether it is still referenced shows through `alive`.
class FakeProgrammer : public com::ComObject<FakeProgrammer, IProgrammer, IProgrammer2> {
public:
    std::vector<HRESULT> OpenResults;
    HRESULT CloseResult = S_OK;
    int Opens = 0;
    int Closes = 0;
    // Optional. When set, it must point to a flag that outlives the object, because the destructor
    // writes through it.
    bool* alive = nullptr;
    ~FakeProgrammer() {
        if (alive)
            *alive = false;
    }

    HRESULT SetCoreConnection(ICore*) override { return S_OK; }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Version(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Title(BSTR*) override { return E_NOTIMPL; }
    HRESULT Open(LONG) override {
        // The counter is used as the index before it is raised, so the first call takes entry 0.
        // Once the script runs out, Open succeeds: {E_FAIL, S_OK} fails once and then opens, and
        // an empty script opens at once.
        const HRESULT hr = Opens < static_cast<int>(OpenResults.size()) ? OpenResults[Opens] : S_OK;
        ++Opens;
        return hr;
    }
    HRESULT Close() override {
        ++Closes;
        return CloseResult;
    }
    // A plain failure here is what a probe sees when no chip answers, so a side tried through this
    // programmer ends without a device.
    HRESULT WhichChip(EarConstants, BSTR, IControllerInfo**) override { return E_FAIL; }
    HRESULT GetEmpty(EarConstants, SHORT, BSTR, IMemory**) override { return E_NOTIMPL; }
    HRESULT Init(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT Timing(EarConstants, LONG*) override { return E_NOTIMPL; }
    HRESULT Read(EarConstants, SHORT, IMemory**) override { return E_NOTIMPL; }
    HRESULT Write(EarConstants, SHORT, IMemory*) override { return E_NOTIMPL; }
    HRESULT Burn(EarConstants, SHORT, IMemory*, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Controllers(IControllers**) override { return E_NOTIMPL; }
    HRESULT InitEx(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT ReadEx(EarConstants, SHORT, IMemory**) override { return E_NOTIMPL; }
    HRESULT SwitchToMemory(EarConstants, SHORT) override { return E_NOTIMPL; }
};

// The catalog: records the names asked for and hands out the programmer the test prepared,
// or none.
class FakeBrovik final : public BrovikFacade {
public:
    std::vector<std::string>* names;
    // This points to the fixture's ComPtr instead of copying it, so a test can prepare or drop the
    // programmer after the session has taken over the facade. The fixture's members must therefore
    // outlive the session.
    ComPtr<FakeProgrammer>* next;
    FakeBrovik(std::vector<std::string>* n, ComPtr<FakeProgrammer>* p) : names(n), next(p) {}
    HRESULT CreateProgrammer(const std::string& name, ComPtr<IProgrammer2>& out) override {
        // The name is recorded before the check for a prepared programmer, so requests that are
        // refused count in the tests as well.
        names->push_back(name);
        if (!*next)
            return E_FAIL;
        // The caller gets a reference of its own, so the programmer stays alive in the session
        // after the test drops the fixture's pointer.
        out = ComPtr<IProgrammer2>(next->get());
        return S_OK;
    }
    HRESULT LibraryCount(LONG& count) override {
        count = 0;
        return S_OK;
    }
    HRESULT CreateLibrary(LONG, ComPtr<ILibrary2>&) override { return E_FAIL; }
};

// The session's outside contacts are replaced by members of this fixture: the Sonnik table, the
// catalog, the dialogs and the window hooks. The session is declared last, so it is destroyed
// before the objects its hooks and facades point to.
class corvane_session_Device : public test::appcore_Program {
protected:
    void SetUp() override {
        appcore_Program::SetUp();
        // An instrument is accepted only when its maker id matches this code. The refusal test
        // uses 18 against this 17 to provoke the refusal of another maker.
        Program().DeviceMatchCode = 17;
        session = std::make_unique<DeviceSession>(Program());
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs = d.get();
        session->SetDialogs(std::move(d));
        session->SetBrovik(std::make_unique<FakeBrovik>(&catalogNames, &nextProgrammer));
        session->SetSonnikFunctions(recording.Wrap(library.Table()));
        session->PumpMessagesHook = [] {};
        session->ShowWaitHook = [this] { waitWindow.push_back("show"); };
        session->CloseWaitHook = [this] { waitWindow.push_back("close"); };
        session->ReloadSonnikControlsHook = [this](int side) { reloads.push_back(side); };
    }
    void TearDown() override {
        // The session refers to Program(), so it is gone before the base class tears its state
        // down.
        session.reset();
        appcore_Program::TearDown();
    }
    ProgramState& S() { return Program(); }
    std::string Message(int code) { return MessageText(static_cast<std::uint16_t>(code)); }

    timing::VirtualClock clock;
    timing::ScopedClock scope{clock};
    FakeSonnikLibrary library;
    RecordingSonnik recording;
    ScriptedDialogs* dialogs = nullptr;
    std::vector<std::string> catalogNames;
    ComPtr<FakeProgrammer> nextProgrammer;
    std::vector<std::string> waitWindow;
    std::vector<int> reloads;
    std::unique_ptr<DeviceSession> session;
};

// ---------------------------------------------------------------------------------------------
// Slot tables

// The Qel slots of a memory, written out here from the slot table: slot, then the field.
struct QelSlot {
    int slot;
    // Returns the start of the field's array of programs, so the caller adds the program as the
    // index: field(block)[2] is the value of program 2.
    std::int16_t* (*field)(Sonnik_Params&);
};
// The lambda captures nothing and so converts to the plain function pointer in QelSlot. Slots 2
// and 26 have no row in the table below because they carry fixed values, which the test checks on
// their own.
#define QEL(slot, name)                                                                            \
    {                                                                                              \
        slot, [](Sonnik_Params& p) -> std::int16_t* { return p.name; }                             \
    }
const std::vector<QelSlot> kQelSlots{
    QEL(0, input_mux),     QEL(1, matrix_gain),   QEL(3, Noise_Reduction), QEL(4, MPO_level),
    QEL(5, FBC_Enable),    QEL(6, CA_ratio),      QEL(7, CB_ratio),        QEL(8, CC_ratio),
    QEL(9, CD_ratio),      QEL(10, CA_threshold), QEL(11, CB_threshold),   QEL(12, CC_threshold),
    QEL(13, CD_threshold), QEL(14, BEQ1_gain),    QEL(15, BEQ2_gain),      QEL(16, BEQ3_gain),
    QEL(17, BEQ4_gain),    QEL(18, BEQ5_gain),    QEL(19, BEQ6_gain),      QEL(20, BEQ7_gain),
    QEL(21, BEQ8_gain),    QEL(22, BEQ9_gain),    QEL(23, BEQ10_gain),     QEL(24, BEQ11_gain),
    QEL(25, BEQ12_gain),
};
#undef QEL

// Takes the block into the slots and back again. Only the active program, 2, may move in either
// direction, the configuration goes one way only, and the two fixed values replace whatever was
// there.
TEST_F(corvane_session_Device, QelSlotTableBothWays) {
    S().Record.Selection[kSideRight][selCircuit] = kSonnikCircuit;
    SideDeviceState& d = session->Side(kSideRight);
    // Every field and program its own value: field k of program p holds 100 k + p + 1.
    for (std::size_t k = 0; k < kQelSlots.size(); ++k)
        for (int p = 0; p < 5; ++p)
            kQelSlots[k].field(d.SonnikBlock)[p] = static_cast<std::int16_t>(100 * k + p + 1);
    // These differ from the fixed values 6 and 2 on purpose. If the session copied them to slots 2
    // and 26 instead of writing its constants, the checks would find 9 and 1.
    d.SonnikBlock.time_const[2] = 9;
    d.SonnikBlock.preamp_gain[2] = 1;
    d.SonnikConfig.Switch_Tone = 271;
    d.SonnikConfig.Low_Batt_Warning = 281;
    d.SonnikConfig.Tone_Level = 291;
    d.SonnikConfig.Tone_Frequency = 301;
    d.SonnikConfig.Power_On_Level = 311;
    d.SonnikConfig.Power_On_Delay = 321;
    S().ActiveMemory[kSideRight] = 2;
    int snapshots = 0;
    session->PushUndoSnapshotHook = [&](int side) {
        EXPECT_EQ(side, kSideRight);
        ++snapshots;
    };
    session->SonnikBlockToSlots(kSideRight);
    EXPECT_EQ(snapshots, 1);
    const MemoryParameters& c = S().WorkingParameters[kSideRight][2];
    // Program 2 was filled with 100 k + 2 + 1, hence the 3. For slot 5, which is row k = 4, the
    // expected value is 403. A value ending in 1 or 2 would mean that another program was taken.
    for (std::size_t k = 0; k < kQelSlots.size(); ++k)
        EXPECT_EQ(c[kQelSlots[k].slot], static_cast<int>(100 * k + 3)) << kQelSlots[k].slot;
    EXPECT_EQ(c[2], 6); // whatever the block holds
    EXPECT_EQ(c[26], 2);
    // The instrument's configuration belongs to no single program. It lands in slots 27 to 32 of
    // memory A, although memory C is the active one.
    const MemoryParameters& a = S().WorkingParameters[kSideRight][0];
    EXPECT_EQ((std::vector<int>{a[27], a[28], a[29], a[30], a[31], a[32]}),
              (std::vector<int>{271, 281, 291, 301, 311, 321}));
    EXPECT_EQ(a[0], 0); // only the active memory's program is taken

    // Back: program 2 from the slots, the fixed values, nothing of the other programs.
    MemoryParameters& w = S().WorkingParameters[kSideRight][2];
    // New values, each unlike the one the row held: row k = 9, slot 10, goes from 903 to 2. This
    // way a field that was not written back cannot pass.
    for (std::size_t k = 0; k < kQelSlots.size(); ++k)
        w[kQelSlots[k].slot] = static_cast<int>(k % 7);
    w[2] = 1;  // never sent
    w[26] = 0; // never sent
    w[27] = 5; // configuration slots are not written back
    session->SlotsToSonnikBlock(kSideRight);
    for (std::size_t k = 0; k < kQelSlots.size(); ++k) {
        EXPECT_EQ(kQelSlots[k].field(d.SonnikBlock)[2], static_cast<int>(k % 7)) << k;
        // Program 1 still holds its first value, 100 k + 2, which shows that writing program 2
        // back leaves its neighbour alone.
        EXPECT_EQ(kQelSlots[k].field(d.SonnikBlock)[1], static_cast<int>(100 * k + 2)) << k;
    }
    EXPECT_EQ(d.SonnikBlock.time_const[2], 6);
    EXPECT_EQ(d.SonnikBlock.preamp_gain[2], 2);
    EXPECT_EQ(d.SonnikConfig.Switch_Tone, 271);
    // The block reached the right ear of the library (a simulated side: nothing loaded).
    EXPECT_EQ(std::memcmp(&library.Stored[kSideRight], &d.SonnikBlock, sizeof(Sonnik_Params)), 0);
    EXPECT_TRUE(library.Loads.empty());
    EXPECT_EQ(reloads, std::vector<int>{kSideRight});
}

TEST_F(corvane_session_Device, SettingsTestsLookAtTheirSlots) {
    MemoryParameters& m = S().WorkingParameters[kSideLeft][1];
    // Slot 46 lies just past the slots that are looked at, and a negative value in slot 0 does not
    // count as a setting. Slot 45 with a 1 does. The saved memory has a nearer limit: slot 25
    // counts and slot 26 does not.
    m[46] = 9;
    m[0] = -4;
    EXPECT_FALSE(session->MemoryHasSettings(kSideLeft, 1));
    m[45] = 1;
    EXPECT_TRUE(session->MemoryHasSettings(kSideLeft, 1));
    MemoryParameters& saved = S().LastSavedParameters[kSideLeft][1];
    saved[26] = 3;
    EXPECT_FALSE(session->SavedMemoryHasSettings(kSideLeft, 1));
    saved[25] = 3;
    EXPECT_TRUE(session->SavedMemoryHasSettings(kSideLeft, 1));
    EXPECT_FALSE(session->SavedMemoryHasSettings(kSideRight, 1));
}

TEST_F(corvane_session_Device, AnAcceptedInstrumentGivesSerialProgramsAndManufacturingData) {
    Sonnik_Config& c = library.Config[kSideLeft];
    // The configuration holds the index of the highest program, not a count: 1 stands for two
    // programs, so memories A and B are in use.
    c.number_of_programs = 1;
    c.MANF_reserve_1 = 0x1234;
    c.MANF_reserve_2 = 100;
    c.MANF_reserve_3 = 0x0ABC;
    c.MANF_reserve_4 = 42;
    library.Present = {true, false};
    S().ProgrammerChoice = 1;
    session->ConnectDevices(kSideLeft);
    EXPECT_EQ(S().DeviceKind[kSideLeft], dkSonnik);
    // The serial number is built from two words, the third reserve as the upper part and the
    // fourth as the lower: 0x0ABC is 2748, and 2748 * 65536 + 42 gives 180092970. With an upper
    // part of 0 the number is padded to six digits, as the second connection shows.
    EXPECT_EQ(S().SerialLeft, "04-" + std::to_string((0x0ABC << 16) + 42));
    const SideParameters& p = S().WorkingParameters[kSideLeft];
    EXPECT_EQ(p[0][223], 1); // memories A and B in use
    EXPECT_EQ(p[0][224], 1);
    // Bits 4 to 11 of the reserve word: 0x1234 shifted right by 4 is 0x123, and its low byte is
    // 0x23. The same step turns 0x0ABC into 0xAB for memory D.
    EXPECT_EQ(p[1][224], 0x23);
    EXPECT_EQ(p[2][224], 6); // bits 4-11 of 100
    EXPECT_EQ(p[3][224], 0xAB);
    // Product number 100 of the Qel line: its technology, model and circuit.
    EXPECT_EQ(S().Record.Selection[kSideLeft][selTechnology], 4);
    EXPECT_EQ(S().Record.Selection[kSideLeft][selModel], 1);
    EXPECT_EQ(S().Record.Selection[kSideLeft][selCircuit], 4);

    c.MANF_reserve_3 = 0;
    session->ConnectDevices(kSideLeft);
    EXPECT_EQ(S().SerialLeft, "04-000042");
}

TEST_F(corvane_session_Device, RefusedInstrumentsAreWithoutDeviceWhenDetectionEnds) {
    struct Case {
        const char* what;
        std::int16_t maker;
        std::int32_t product;
        std::int16_t programs;
        int message; // for the left side
    };
    // Each case breaks one condition and leaves the others valid, so the message shows which check
    // refused the instrument. The number given is for the left side, and the right side's message
    // is the next one.
    for (const Case& k : {Case{"another maker", 18, 100, 3, 33},
                          Case{"a product without technology", 17, 555, 3, 35},
                          Case{"programs the memories cannot hold", 17, 100, 4, 45}}) {
        SCOPED_TRACE(k.what);
        for (int side : {kSideLeft, kSideRight}) {
            library.Config[side].MANF_ID = k.maker;
            library.Config[side].MANF_reserve_2 = k.product;
            library.Config[side].number_of_programs = k.programs;
        }
        dialogs->Dialogs.clear();
        waitWindow.clear();
        S().ProgrammerChoice = 1;
        std::array<std::int32_t, 2> during{};
        // What the kind is while the refusal is shown, with detection still running.
        dialogs->OnShow = [&](const ScriptedDialogs::Shown&) {
            // The maximum over all dialogs is kept, so a side counts as marked if it was 99 at any
            // of them. The mark has to be gone when ConnectDevices returns.
            for (int side : {kSideLeft, kSideRight})
                during[side] = std::max(during[side], S().DeviceKind[side]);
        };
        session->ConnectDevices(-1);
        EXPECT_EQ(S().DeviceKind, (std::array<std::int32_t, 2>{0, 0}));
        EXPECT_EQ(during, (std::array<std::int32_t, 2>{99, 99}));
        ASSERT_GE(dialogs->Dialogs.size(), 2u);
        EXPECT_EQ(dialogs->Dialogs[0].text, Message(k.message));
        EXPECT_EQ(dialogs->Dialogs[0].type, mtWarning);
        EXPECT_EQ(dialogs->Dialogs[0].buttons, mbSetOK);
        EXPECT_EQ(dialogs->Dialogs[1].text, Message(k.message + 1));
        // A refused instrument leaves no trace in the parameters: slot 223, which an accepted one
        // fills with its highest program, stays 0.
        EXPECT_EQ(S().WorkingParameters[kSideLeft][0][223], 0);
        EXPECT_EQ(waitWindow.back(), "close");
    }
}

// ---------------------------------------------------------------------------------------------
// Programmer choice and detection

TEST_F(corvane_session_Device, AutomaticSearchStopsAtTheFirstInterfaceThatOpens) {
    // Two types would open, 0 and 5. The search takes 0 because it tries that one first, and never
    // selects type 1. Interface type and choice are numbered differently: type 0 becomes choice 1,
    // type 1 choice 2, and type 3 choice 3.
    library.OpeningTypes = {0, 5};
    S().ProgrammerChoice = 6;
    session->ConnectDevices(-1);
    EXPECT_EQ(S().ProgrammerChoice, 1);
    EXPECT_TRUE(session->ProgrammerOpen());
    EXPECT_EQ(S().DeviceKind, (std::array<std::int32_t, 2>{1, 1}));
    EXPECT_TRUE(catalogNames.empty()); // both sides found: no programmer component
    const std::vector<std::string> types = recording.Of({"SetInterfaceType"});
    EXPECT_EQ(std::count(types.begin(), types.end(), "SetInterfaceType(1)"), 0);
    EXPECT_EQ(session->Side(kSideLeft).SonnikInterfaceType, 0);
    EXPECT_EQ(session->Side(kSideRight).SonnikInterfaceType, 0);

    library.OpeningTypes = {3};
    S().ProgrammerChoice = 6;
    session->ConnectDevices(kSideRight);
    EXPECT_EQ(S().ProgrammerChoice, 3);
    EXPECT_EQ(session->Side(kSideRight).SonnikInterfaceType, 3);
}

TEST_F(corvane_session_Device, AutomaticSearchWithoutAnyInterfaceTriesTheUsbBoxThenAsks) {
    library.OpeningTypes = {};
    S().ProgrammerChoice = 6;
    session->ConnectDevices(-1);
    // Types 0, 1, 3 and 5 in order, then the USB box's component.
    std::vector<std::string> types;
    // The session may select the same type several times in a row. Repeats are folded into one
    // entry, so the comparison is about the order of the types and not the number of calls.
    for (const std::string& c : recording.Of({"SetInterfaceType"}))
        if (types.empty() || types.back() != c)
            types.push_back(c);
    EXPECT_EQ(types, (std::vector<std::string>{"SetInterfaceType(0)", "SetInterfaceType(1)",
                                               "SetInterfaceType(3)", "SetInterfaceType(5)"}));
    EXPECT_EQ(catalogNames, std::vector<std::string>{"VrlUSB"});
    EXPECT_EQ(S().ProgrammerChoice, 6); // back to what was chosen
    ASSERT_EQ(dialogs->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs->Dialogs[0].text, Message(30));
    EXPECT_EQ(dialogs->Dialogs[0].type, mtCustom);
    EXPECT_EQ(dialogs->Dialogs[0].buttons, mbSetRetryCancel);
    EXPECT_EQ(S().DeviceKind, (std::array<std::int32_t, 2>{0, 0}));
    EXPECT_EQ(waitWindow.back(), "close");

    // Retry searches again; the box is there now.
    dialogs->Dialogs.clear();
    dialogs->Answers = {mrRetry};
    int searches = 0;
    session->ShowWaitHook = [&] {
        // The wait window opens once for each search, so its second opening marks the retry. Type
        // 1 becomes available only then, which proves that Retry starts a new search instead of
        // repeating the old result.
        if (++searches == 2)
            library.OpeningTypes = {1};
    };
    session->ConnectDevices(-1);
    EXPECT_EQ(searches, 2);
    EXPECT_EQ(S().ProgrammerChoice, 2);
    EXPECT_EQ(S().DeviceKind, (std::array<std::int32_t, 2>{1, 1}));
}

// The left side has no Sonnik instrument, so the session asks for the programmer that goes with
// choice 1. That programmer opens but finds no chip, which must end quietly: no dialog, and the
// right side keeps what was found.
TEST_F(corvane_session_Device, ASideWithoutInstrumentIsTriedThroughTheProgrammer) {
    library.Present = {false, true};
    S().ProgrammerChoice = 1;
    nextProgrammer = ComPtr<FakeProgrammer>();
    ASSERT_TRUE(SUCCEEDED(FakeProgrammer::Create(nextProgrammer)));
    session->ConnectDevices(-1);
    EXPECT_EQ(S().DeviceKind[kSideRight], dkSonnik);
    EXPECT_EQ(catalogNames, std::vector<std::string>{"VrlZapryx"});
    EXPECT_EQ(nextProgrammer->Opens, 1);
    // The left side: no Sonnik instrument, no chip: no device, and the probe of the left side
    // did not keep the right one from being probed.
    EXPECT_EQ(S().DeviceKind[kSideLeft], dkNone);
    EXPECT_TRUE(dialogs->Texts().empty());
    // The probe of each side, and the detection of the side that answered.
    EXPECT_EQ(recording.Of({"Detect"}).size(), 3u);
}

TEST_F(corvane_session_Device, AProgrammerRefusalAfterTheLibraryKeepsTheSidesItFound) {
    library.Present = {true, false};
    S().ProgrammerChoice = 1; // nextProgrammer is empty: the component cannot be made
    session->ConnectDevices(-1);
    EXPECT_EQ(catalogNames, std::vector<std::string>{"VrlZapryx"});
    EXPECT_EQ(S().DeviceKind, (std::array<std::int32_t, 2>{1, 0}));
    EXPECT_EQ(S().ProgrammerChoice, 1);
    // No "no interface": the left side was found.
    EXPECT_TRUE(dialogs->Texts().empty());
    EXPECT_EQ(waitWindow.back(), "close");

    // Nothing found at all: no interface, Retry runs the whole connection again.
    library.Present = {false, false};
    dialogs->Dialogs.clear();
    dialogs->Answers = {mrRetry};
    session->ConnectDevices(-1);
    // The first message is answered with Retry and the second ends the connection, as no answer is
    // left in the script. Each of the two runs asked for the programmer once, which with the
    // request of the first part makes three names.
    EXPECT_EQ(dialogs->Texts(), (std::vector<std::string>{Message(30), Message(30)}));
    EXPECT_EQ(catalogNames.size(), 3u);
}

TEST_F(corvane_session_Device, ANestedConnectionIsRefused) {
    S().ProgrammerChoice = 1;
    int nested = 0;
    session->PumpMessagesHook = [&] {
        ++nested;
        // Message handling during a connection could start another one, for example through a
        // button. Every connection pumps messages, so if the inner call were not turned away at
        // once it would pump, connect again and never come to an end.
        session->ConnectDevices(-1);
    };
    session->ConnectDevices(-1);
    EXPECT_EQ(recording.Of({"Detect"}).size(), 4u); // one connection: probe and detection
    EXPECT_GT(nested, 0);
    EXPECT_FALSE(session->Connecting());
}

TEST_F(corvane_session_Device, TheMicrocardWaitsASecondBeforeTheRightSide) {
    library.OpeningTypes = {1};
    S().ProgrammerChoice = 2;
    // Time is read from the virtual clock, which moves only when code waits on it. The differences
    // are therefore exact: nothing for the left side and 1000 ms once the right side follows.
    const timing::TimePoint start = timing::now();
    session->ConnectDevices(kSideLeft);
    EXPECT_EQ(timing::now() - start, timing::Duration::zero());
    session->ConnectDevices(kSideRight);
    EXPECT_EQ(timing::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(S().DeviceKind, (std::array<std::int32_t, 2>{1, 1}));
}

TEST_F(corvane_session_Device, AnEmptySonnikTableIsALibraryWithoutInterface) {
    // A table without functions stands for a library that could not be loaded. The search must not
    // call through it but go on to the USB box, as it does when no interface type opens.
    session->SetSonnikFunctions({});
    S().ProgrammerChoice = 6;
    session->ConnectDevices(-1);
    EXPECT_EQ(S().DeviceKind, (std::array<std::int32_t, 2>{0, 0}));
    EXPECT_EQ(catalogNames, std::vector<std::string>{"VrlUSB"});
}

TEST_F(corvane_session_Device, AProgrammerWhoseCloseFailsIsStillReleased) {
    bool alive = true;
    {
        // The inner scope drops this local reference, leaving only the fixture's and later the
        // session's. Once the fixture's is cleared as well, the session holds the last one, and
        // `alive` shows exactly when it lets go.
        ComPtr<FakeProgrammer> p;
        ASSERT_TRUE(SUCCEEDED(FakeProgrammer::Create(p)));
        p->CloseResult = E_FAIL;
        p->OpenResults = {E_FAIL, S_OK}; // the second open succeeds
        p->alive = &alive;
        nextProgrammer = p;
    }
    S().ProgrammerChoice = 5;
    EXPECT_TRUE(session->OpenBrovikProgrammer());
    EXPECT_EQ(nextProgrammer->Opens, 2);
    nextProgrammer = ComPtr<FakeProgrammer>();
    EXPECT_TRUE(alive);
    // Close reports E_FAIL here. The session must still release its reference, or the component
    // would stay alive with ProgrammerOpen() already false, and it must leave no COM error behind
    // for the next caller.
    session->DisconnectDevices(true);
    EXPECT_FALSE(alive);
    EXPECT_FALSE(session->ProgrammerOpen());
    EXPECT_FALSE(com::TakeErrorInfo().has_value());
}

// ---------------------------------------------------------------------------------------------
// Live edits, programs, mute and simulation of Qel sides

class corvane_session_Qel : public corvane_session_Device {
protected:
    // Both sides are found and connected first, and the log is then cleared, so a test sees only
    // the calls its own action causes. The right ear is read last, so the library holds the right
    // ear's image when a test starts.
    void SetUp() override {
        corvane_session_Device::SetUp();
        S().ProgrammerChoice = 1;
        session->ConnectDevices(-1);
        ASSERT_EQ(S().DeviceKind, (std::array<std::int32_t, 2>{1, 1}));
        recording.Clear();
        reloads.clear();
    }
    // The calls from the first selection of the interface on.
    std::vector<std::string> Calls() const { return recording.Calls; }
};

TEST_F(corvane_session_Qel, ALiveEditSelectsTheEarAndLoadsTheChangedPages) {
    S().ActiveMemory[kSideRight] = 1;
    S().WorkingParameters[kSideRight][1][17] = 7;
    session->SlotsToSonnikBlock(kSideRight);
    // No Initialize or Read appears because the library is open and already holds the right ear's
    // image. The ear is selected before SetParams, otherwise the block would go to whichever ear
    // was used last.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SetInterfaceType(0)", "SetRLChannel(1)",
                                                 "SetParams(1)", "Load(-2)"}));
    EXPECT_EQ(library.Loads, (std::vector<std::pair<int, int>>{{kSideRight, -2}}));
    EXPECT_EQ(library.Params[kSideRight].BEQ4_gain[1], 7);
    EXPECT_EQ(library.Params[kSideLeft].BEQ4_gain[1], 0);
}

TEST_F(corvane_session_Qel, AReopenedLibraryReadsTheInstrumentBeforeItLoads) {
    // Another stack took the box, and the library was opened again since: it holds its
    // defaults, which must never reach the instrument.
    session->DisconnectDevices(false);
    S().WorkingParameters[kSideLeft][0][5] = 1;
    session->SlotsToSonnikBlock(kSideLeft);
    // After Close the library has to be opened again, and Read(-1) comes before SetConfig and
    // SetParams. Load(-2) sends changed pages, so the library must know what the instrument holds
    // before it can tell which pages those are.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Close()", "SetInterfaceType(0)",
                                                 "SetRLChannel(0)", "Initialize()", "Read(-1)",
                                                 "SetConfig(1)", "SetParams(1)", "Load(-2)"}));
}

TEST_F(corvane_session_Qel, AFailingLiveWriteIsRetriedAfterThePauseThenAsks) {
    library.LoadResult = jvNoInstrument;
    const Sonnik_Params leftBefore = session->Side(kSideLeft).SonnikBlock;
    std::vector<timing::TimePoint> loads;
    session->SetSonnikFunctions(recording.Wrap([&] {
        SonnikFunctions f = library.Table();
        // `inner` is a copy of the original Load, taken before f.Load is replaced. Calling f.Load
        // from inside would lead back into this lambda.
        f.Load = [&, inner = f.Load](std::int16_t page) {
            loads.push_back(timing::now());
            return inner(page);
        };
        return f;
    }()));
    recording.Clear();
    S().WorkingParameters[kSideRight][0][14] = 3;
    session->SlotsToSonnikBlock(kSideRight);
    // The library was set anew: it is opened and read before the first load.
    ASSERT_EQ(loads.size(), 2u);
    // One automatic retry, exactly 2500 ms after the first attempt on the virtual clock. Only when
    // that fails too is the user asked.
    EXPECT_EQ(loads[1] - loads[0], std::chrono::milliseconds(2500));
    EXPECT_EQ(dialogs->Texts(), std::vector<std::string>{Message(2161)});
    EXPECT_EQ(dialogs->Dialogs[0].type, mtConfirmation);
    EXPECT_EQ(dialogs->Dialogs[0].buttons, mbSetRetryCancel);
    // Cancel: the right side goes on without a device; the left side is as it was.
    EXPECT_EQ(S().DeviceKind, (std::array<std::int32_t, 2>{1, 0}));
    EXPECT_EQ(std::memcmp(&leftBefore, &session->Side(kSideLeft).SonnikBlock, sizeof leftBefore),
              0);
    for (const std::string& c : recording.Of({"SetRLChannel"}))
        EXPECT_EQ(c, "SetRLChannel(1)");

    // Cancel made it a simulated side: nothing of it goes to the instrument any more.
    EXPECT_EQ(session->Side(kSideRight).SonnikInterfaceType, kSonnikSimulation);

    // Found again; retry once more, and it goes through.
    session->ConnectDevices(kSideRight);
    ASSERT_EQ(S().DeviceKind[kSideRight], dkSonnik);
    dialogs->Dialogs.clear();
    dialogs->Answers = {mrRetry};
    // The counter is tested and then lowered, so with 2 the first two loads fail and the third
    // goes through, which is the one made after the user's Retry.
    int failures = 2; // the attempt, its retry after the pause
    session->SetSonnikFunctions(recording.Wrap([&] {
        SonnikFunctions f = library.Table();
        f.Load = [&, inner = f.Load](std::int16_t page) -> std::int16_t {
            if (failures-- > 0)
                return jvNoInstrument;
            library.LoadResult = 0;
            return inner(page);
        };
        return f;
    }()));
    session->SlotsToSonnikBlock(kSideRight);
    EXPECT_EQ(dialogs->Texts(), std::vector<std::string>{Message(2161)});
    EXPECT_EQ(S().DeviceKind[kSideRight], dkSonnik);
    EXPECT_EQ(library.Params[kSideRight].BEQ1_gain[0], 3);
}

TEST_F(corvane_session_Qel, AProgramSwitchSelectsTheEarAndMutesAroundIt) {
    S().ActiveMemory[kSideLeft] = 2;
    // The highest memory index goes to the instrument as its number of programs, so 2 lets it
    // reach memories A to C. Program 2 could not be selected if the configuration came after the
    // switch, hence SetConfig before SetActiveProgram.
    S().HighestMemoryIndex[kSideLeft] = 2;
    session->MuteState = {0, 0};
    session->SelectSonnikProgram(kSideLeft);
    // The library was opened for the right side after the left was read: the left ear's
    // image is read again before anything can be loaded.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "SetInterfaceType(0)", "SetRLChannel(0)", "Read(-1)", "SetConfig(1)",
                           "SetConfig(1)", "Mute()", "SetActiveProgram(2)", "Mute()",
                           "SetInterfaceType(0)", "SetRLChannel(0)", "SetParams(1)", "Load(-2)",
                           "SetInterfaceType(0)", "SetRLChannel(0)", "AudioOn()"}));
    EXPECT_EQ(library.Config[kSideLeft].number_of_programs, 2);
    EXPECT_EQ(library.ActiveProgram[kSideLeft], 2);
    EXPECT_EQ(reloads, std::vector<int>{kSideLeft});
    EXPECT_FALSE(S().ScreenLoading);

    // A factory-mode code in what was read never goes back.
    session->Side(kSideLeft).SonnikConfig.test = 0x2A5A;
    session->SelectSonnikProgram(kSideLeft);
    EXPECT_EQ(library.Config[kSideLeft].test, 0);

    // Muted: no audio afterwards.
    recording.Clear();
    // With the side muted the switch itself still runs, but the closing AudioOn is left out, so
    // changing programs does not undo the user's mute.
    session->MuteState[kSideLeft] = 1;
    session->SelectSonnikProgram(kSideLeft);
    EXPECT_TRUE(recording.Of({"AudioOn"}).empty());
}

TEST_F(corvane_session_Device, ASimulatedSideSendsNoMuteAndTurnsAudioOnOnlyUnmuted) {
    S().Record.Selection[kSideLeft][selCircuit] = kSonnikCircuit;
    session->InitSonnikSimulation(kSideLeft);
    EXPECT_EQ(session->Side(kSideLeft).SonnikInterfaceType, kSonnikSimulation);
    EXPECT_FALSE(S().ScreenLoading);
    // Setting up the simulation makes calls of its own. They are removed here so that the check
    // below covers the program switch alone.
    recording.Clear();
    session->MuteState = {0, 0};
    session->SelectSonnikProgram(kSideLeft);
    EXPECT_TRUE(recording.Of({"Mute", "AudioOn", "Load"}).empty()); // no instrument
    EXPECT_EQ(session->SonnikAudioOn(kSideLeft), 0);
}

TEST_F(corvane_session_Device, SimulationSetsEveryMemoryUpFromTheHighestDown) {
    S().Record.Selection[kSideLeft][selCircuit] = kSonnikCircuit;
    // Slot 223 of memory A in the record holds the highest program. The simulated instrument gets
    // its number of programs from it, as the check for 1 further down shows.
    S().Record.Parameters[kSideLeft][0][223] = 1;
    S().HighestMemoryIndex[kSideLeft] = 3;
    session->InitSonnikSimulation(kSideLeft);
    const std::vector<std::string> programs = recording.Of({"SetActiveProgram"});
    EXPECT_FALSE(programs.empty());
    // The expected program is built from HighestMemoryIndex as it stands after the call, since the
    // setup may change the 3 given above. Going down and ending at 0 leaves memory A active
    // without a further switch.
    EXPECT_EQ(programs.front(),
              "SetActiveProgram(" + std::to_string(S().HighestMemoryIndex[kSideLeft]) + ")");
    EXPECT_EQ(programs.back(), "SetActiveProgram(0)");
    EXPECT_EQ(S().ActiveMemory[kSideLeft], 0);
    EXPECT_EQ(S().CurrentSide, kSideLeft);
    EXPECT_EQ(library.Config[kSideLeft].number_of_programs, 1);
    for (int m = 0; m <= S().HighestMemoryIndex[kSideLeft]; ++m) {
        EXPECT_EQ(S().WorkingParameters[kSideLeft][m][0], 1) << m;
        EXPECT_EQ(S().WorkingParameters[kSideLeft][m][26], 2) << m;
    }
    EXPECT_EQ(reloads, std::vector<int>{kSideLeft}); // once, at the end
    EXPECT_EQ(recording.Of({"Load"}).size(), 0u);
}

TEST_F(corvane_session_Qel, ResettingQelMemoriesSendsDefaultsWithoutReloading) {
    S().Record.Selection[kSideLeft][selCircuit] = kSonnikCircuit;
    SideParameters& p = S().WorkingParameters[kSideLeft];
    // Slots 160 and 223 of memory A survive the reset, while slot 160 of memory B is cleared. Slot
    // 14 is an ordinary setting and goes to 0 in both.
    p[0][160] = 12;
    p[0][223] = 2;
    p[0][14] = 9;
    p[1][160] = 13;
    p[1][14] = 9;
    S().ActiveMemory[kSideLeft] = 1;
    session->ResetMemoriesToDefaults(kSideLeft, 0, 1);
    EXPECT_EQ(p[0][160], 12);
    EXPECT_EQ(p[0][223], 2);
    EXPECT_EQ(p[0][14], 0);
    EXPECT_EQ(p[1][160], 0);
    EXPECT_EQ(p[1][0], 1);
    EXPECT_EQ(p[1][26], 2);
    EXPECT_TRUE(reloads.empty());
    EXPECT_FALSE(S().ScreenLoading);
    EXPECT_EQ(S().ActiveMemory[kSideLeft], 1);
    EXPECT_EQ(library.Params[kSideLeft].input_mux[0], 1);
    EXPECT_EQ(library.Params[kSideLeft].BEQ1_gain[1], 0);
    // Two memories were reset and two loads were made. The screens are not reloaded and the active
    // memory is B again, although the reset went through A as well.
    EXPECT_EQ(library.Loads.size(), 2u);
}

TEST_F(corvane_session_Qel, AFailedAutofitLeavesTheBlockAndStillReloads) {
    const Sonnik_Params before = session->Side(kSideLeft).SonnikBlock;
    recording.Results["AutoFit"] = {jvBadArgument};
    std::array<std::array<double, 11>, 3> targets{};
    // The first curve ends up in sng50 and the second in sng80, each changed from double to float.
    // Different constants, 20 and 10, show that the two are not swapped.
    targets[0].fill(20);
    targets[1].fill(10);
    session->SonnikAutofit(kSideLeft, targets, false);
    EXPECT_TRUE(recording.Calls.empty()); // not asked for
    session->SonnikAutofit(kSideLeft, targets, true);
    // The fit works on a trial block. When it fails, the side's block and the one stored in the
    // library must both be as before, byte for byte, and nothing is loaded into the instrument.
    EXPECT_EQ(std::memcmp(&before, &session->Side(kSideLeft).SonnikBlock, sizeof before), 0);
    EXPECT_EQ(std::memcmp(&before, &library.Stored[kSideLeft], sizeof before), 0);
    EXPECT_EQ(reloads, std::vector<int>{kSideLeft});
    EXPECT_TRUE(recording.Of({"Load"}).empty());
    EXPECT_EQ(session->Side(kSideLeft).SonnikTarget.sng50[3], 20.0f);
    EXPECT_EQ(session->Side(kSideLeft).SonnikTarget.sng80[10], 10.0f);

    // A fit that works: program 0 of the trial goes to the active memory's program.
    S().ActiveMemory[kSideLeft] = 1;
    S().Record.Parameters[kSideLeft][1][1] = 11;
    S().WorkingParameters[kSideLeft][1][0] = 3;
    session->SetSonnikFunctions(recording.Wrap([&] {
        SonnikFunctions f = library.Table();
        f.AutoFit = [&](std::int16_t, std::int16_t, const Sonnik_Target*) -> std::int16_t {
            // Plays the library's part in a fit: the results go into program 0 of the block stored
            // for the selected ear, and GetParams below hands that block back to the session.
            Sonnik_Params& fitted = library.Stored[library.Ear];
            fitted.BEQ12_gain[0] = 19;
            fitted.CB_ratio[0] = 4;
            fitted.MPO_level[0] = 8;
            fitted.Noise_Reduction[0] = 3;
            return 0;
        };
        f.GetParams = [&](std::int16_t, Sonnik_Params* out) -> std::int16_t {
            *out = library.Stored[library.Ear];
            return 0;
        };
        return f;
    }()));
    session->SonnikAutofit(kSideLeft, targets, true);
    const Sonnik_Params& b = session->Side(kSideLeft).SonnikBlock;
    EXPECT_EQ(b.BEQ12_gain[1], 19);
    EXPECT_EQ(b.CB_ratio[1], 4);
    EXPECT_EQ(b.MPO_level[1], 8);
    // Not everything comes from the fit. It proposed 3 for the noise reduction, but the block gets
    // 1, and feedback control is set to 1. The input mux 3 comes from the working slot 0 and the
    // matrix gain 11 from the record's slot 1.
    EXPECT_EQ(b.Noise_Reduction[1], 1);
    EXPECT_EQ(b.FBC_Enable[1], 1);
    EXPECT_EQ(b.input_mux[1], 3);
    EXPECT_EQ(b.matrix_gain[1], 11);
    // The fit wrote 19 into program 0 of the trial. The side's own program 0 keeps its old value,
    // because only the active memory's program, 1, takes the results.
    EXPECT_EQ(b.BEQ12_gain[0], before.BEQ12_gain[0]);
    EXPECT_EQ(library.ActiveProgram[kSideLeft], 1);
}

TEST_F(corvane_session_Qel, AnAutofitWhoseEarCannotBeSelectedSendsNothing) {
    const Sonnik_Params left = session->Side(kSideLeft).SonnikBlock;
    const Sonnik_Params right = session->Side(kSideRight).SonnikBlock;
    std::array<std::array<double, 11>, 3> targets{};
    for (const char* failing : {"SetInterfaceType", "SetRLChannel"}) {
        SCOPED_TRACE(failing);
        // The left ear is made the current one, so if the session went on after a failed
        // selection, the right side's data would land in the left ear and show in the comparisons
        // below.
        session->SonnikAudioOn(kSideLeft); // the left ear is the one selected last
        // Taken anew in each pass and after the audio call, so the comparison covers only what the
        // autofit does.
        const Sonnik_Params leftStored = library.Stored[kSideLeft];
        recording.Clear();
        reloads.clear();
        recording.Results[failing] = {jvBadArgument};
        session->SonnikAutofit(kSideRight, targets, true);
        EXPECT_TRUE(recording
                        .Of({"SetParams", "SetMicResponse", "SetRecResponse", "AutoFit",
                             "GetParams", "SetActiveProgram", "Load"})
                        .empty());
        // Neither the trial nor the right block reached the left ear.
        EXPECT_EQ(std::memcmp(&leftStored, &library.Stored[kSideLeft], sizeof leftStored), 0);
        EXPECT_EQ(std::memcmp(&left, &session->Side(kSideLeft).SonnikBlock, sizeof left), 0);
        EXPECT_EQ(std::memcmp(&right, &session->Side(kSideRight).SonnikBlock, sizeof right), 0);
        EXPECT_EQ(reloads, std::vector<int>{kSideRight});
    }
}

TEST_F(corvane_session_Qel, NeitherAProgramNorAFitBeyondWhatTheMemoriesHoldReachesTheInstrument) {
    // A memory past D would switch the instrument to a program no memory holds.
    S().ActiveMemory[kSideLeft] = 4;
    session->SelectSonnikProgram(kSideLeft);
    EXPECT_TRUE(recording.Of({"SetActiveProgram", "SetParams", "Load", "AudioOn"}).empty());
    EXPECT_EQ(library.ActiveProgram[kSideLeft], 0);
    EXPECT_FALSE(S().ScreenLoading);

    // A stored matrix gain that no block field holds would reach the instrument cut to 16
    // bits: the fit does not run with it.
    S().ActiveMemory[kSideLeft] = 0;
    // Cut to 16 bits, 65541 would become 5, a value that looks ordinary. The range therefore has
    // to be checked before the number is stored in the block, as nothing could tell afterwards.
    S().Record.Parameters[kSideLeft][0][1] = 65536 + 5;
    const Sonnik_Params before = session->Side(kSideLeft).SonnikBlock;
    recording.Clear();
    std::array<std::array<double, 11>, 3> targets{};
    session->SonnikAutofit(kSideLeft, targets, true);
    EXPECT_TRUE(recording.Of({"SetParams", "AutoFit", "Load"}).empty());
    EXPECT_EQ(std::memcmp(&before, &session->Side(kSideLeft).SonnikBlock, sizeof before), 0);
    EXPECT_EQ(reloads, std::vector<int>{kSideLeft});
}

// The prediction's calls, with the active memory at each.
class RecordingPrediction final : public PredictionFacade {
public:
    explicit RecordingPrediction(std::vector<std::string>& log) : log_(log) {}
    void PredictInsitu(int side) override { Log("PredictInsitu", side); }
    void ApplyOpenVentToInsitu(int side) override { Log("ApplyOpenVentToInsitu", side); }
    void PredictFitting(int side) override { Log("PredictFitting", side); }
    void PredictionToParameters(int side) override { Log("PredictionToParameters", side); }
    void Free(int side) override { Log("Free", side); }

private:
    // The active memory is read at the moment of the call. An entry such as
    // "PredictionToParameters(1) memory 3" so shows that the session had switched to that memory
    // before it asked for the parameters.
    void Log(const char* name, int side) {
        log_.push_back(std::string(name) + "(" + std::to_string(side) + ") memory " +
                       std::to_string(Program().ActiveMemory[side]));
    }
    // Refers to a vector the test owns. The session may live longer than that vector, so no
    // prediction may be asked for after the test body ends.
    std::vector<std::string>& log_;
};

TEST_F(corvane_session_Device, ResettingSdkMemoriesPredictsAndTakesTheInputModes) {
    std::vector<std::string> log;
    session->SetPrediction(std::make_unique<RecordingPrediction>(log));
    S().Record.Selection[kSideRight][selCircuit] = kSdkCircuit;
    // The input mode rows of the circuit: a number, a text that is none, and a missing row.
    dataset::Dataset& info = dm->tad_info_;
    dm->OpenDataSet(info);
    info.SetReadOnly(false); // a shipped table: changed here in memory only
    // FindKey matches its values against these fields in this order, so the index has to be set
    // before the first search.
    info.SetIndexFieldNames("clientidno;circ_code;NameTag");
    ASSERT_TRUE(info.FindKey({0, 99, "INPUT_1"}));
    info.Edit();
    info.FieldByName("Value").SetAsString("4");
    info.Post();
    ASSERT_TRUE(info.FindKey({0, 99, "INPUT_2"}));
    info.Edit();
    info.FieldByName("Value").SetAsString("4x");
    info.Post();
    ASSERT_TRUE(info.FindKey({0, 99, "INPUT_3"}));
    info.Delete();
    info.SetReadOnly(true);
    S().ActiveMemory[kSideRight] = 2;
    for (int m = 0; m < 4; ++m)
        S().WorkingParameters[kSideRight][m][3] = 9;
    // Memories 1 to 3 are reset while 2 is active. The prediction itself runs once, with memory 2,
    // and its result is then turned into parameters for each memory in turn, after which memory 2
    // is active again.
    session->ResetMemoriesToDefaults(kSideRight, 1, 3);
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "PredictInsitu(1) memory 2", "ApplyOpenVentToInsitu(1) memory 2",
                  "PredictFitting(1) memory 2", "PredictionToParameters(1) memory 1",
                  "PredictionToParameters(1) memory 2", "PredictionToParameters(1) memory 3"}));
    const SideParameters& p = S().WorkingParameters[kSideRight];
    // Row INPUT_m gives slot 3 of memory m. Memory 0 is outside the range and keeps 9, memory 1
    // takes the 4, and memories 2 and 3 fall back to 1, one for the text "4x" and the other for
    // the deleted row.
    EXPECT_EQ((std::vector<int>{p[0][3], p[1][3], p[2][3], p[3][3]}),
              (std::vector<int>{9, 4, 1, 1}));
    EXPECT_EQ(S().ActiveMemory[kSideRight], 2);
    // Another circuit without a product: nothing.
    log.clear();
    // This circuit is neither the Qel nor the SDK one and the side has no product, so the reset
    // has nothing to work with and must not start a prediction.
    S().Record.Selection[kSideRight][selCircuit] = 77;
    session->ResetMemoriesToDefaults(kSideRight, 0, 3);
    EXPECT_TRUE(log.empty());
}

TEST_F(corvane_session_Device, QelValueTexts) {
    // The bounds may be given from high to low: 12 is stored as the lowest and 0 as the highest.
    // The list still starts at index 0, and each step is worth 2, so index 0 reads -24, index 11
    // reads -2 and index 12 reads 0.
    session->BuildSonnikValueTexts(kSideLeft, 14, 12, 0);
    const std::vector<std::string>& bands = session->SonnikValueTexts[14];
    ASSERT_EQ(bands.size(), 13u);
    EXPECT_EQ(bands[12], "0");
    EXPECT_EQ(bands[11], "-2");
    EXPECT_EQ(bands[0], "-24");
    EXPECT_EQ(session->Side(kSideLeft).SonnikLowest[14], 12);

    // The thresholds fall by 5 for each step from 70, so index 6 reads 40.
    session->BuildSonnikValueTexts(kSideLeft, 10, 0, 6);
    EXPECT_EQ(session->SonnikValueTexts[10],
              (std::vector<std::string>{"70", "65", "60", "55", "50", "45", "40"}));
    // The texts follow the program's saved decimal separator, which is why the ratios below are
    // expected with a comma.
    S().SavedDecimalSeparator = ',';
    session->BuildSonnikValueTexts(kSideLeft, 7, 0, 15);
    EXPECT_EQ(session->SonnikValueTexts[7][1], "1,05");
    EXPECT_EQ(session->SonnikValueTexts[7][15], "4,00");
    session->BuildSonnikValueTexts(kSideLeft, 3, 0, 3);
    EXPECT_EQ(session->SonnikValueTexts[3],
              (std::vector<std::string>{LabelText(200), "7", "10", "13"}));
    session->BuildSonnikValueTexts(kSideLeft, 4, 0, 3);
    EXPECT_EQ(session->SonnikValueTexts[4],
              (std::vector<std::string>{LabelText(200), "0", "-2", "-4"}));
    session->BuildSonnikValueTexts(kSideLeft, 1, 0, 2);
    EXPECT_EQ(session->SonnikValueTexts[1], (std::vector<std::string>{"0", "-1", "-2"}));
    session->BuildSonnikValueTexts(kSideLeft, 0, 0, 2);
    EXPECT_EQ(session->SonnikValueTexts[0], (std::vector<std::string>{"0", "1", "2"}));
    // Bounds of a slot past the texts are kept; a slot the screens have not is refused.
    session->BuildSonnikValueTexts(kSideLeft, 40, 3, 9);
    EXPECT_EQ(session->Side(kSideLeft).SonnikHighest[40], 9);
    session->BuildSonnikValueTexts(kSideLeft, 41, 3, 9);
    // An upper bound of 500 is refused as a whole. The slot's stored bound stays 0 and is not cut
    // down to something that fits.
    session->BuildSonnikValueTexts(kSideLeft, 5, 0, 500);
    EXPECT_EQ(session->Side(kSideLeft).SonnikHighest[5], 0);
}

TEST_F(corvane_session_Qel, ModelResponsesAreGainOverTheOctaveScale) {
    // Neighbouring points are a twelfth of an octave apart and the scale counts octaves above 125
    // Hz, so point i lies at (i + 8) / 12: point 4 at 1.0 and point 28 at 3.0.
    const auto points = session->SonnikResponse(kSideRight, 65);
    ASSERT_EQ(points.size(), 65u);
    EXPECT_DOUBLE_EQ(points[4].first, 1.0);  // 250 Hz
    EXPECT_DOUBLE_EQ(points[28].first, 3.0); // 1000 Hz
    EXPECT_DOUBLE_EQ(points[28].second, 28.0);
    // The model is computed by the library for the ear selected in it, so the interface and the
    // right channel must be chosen before the curves are asked for.
    EXPECT_EQ(Calls().front(), "SetInterfaceType(0)");
    EXPECT_EQ(Calls()[1], "SetRLChannel(1)");
    const auto io = session->SonnikInputOutput(kSideRight);
    // Each curve has 15 points that run from an input of 30 to one of 100. Checking the first
    // point of the first curve and the last point of the last one covers both ends of the range.
    ASSERT_EQ(io[0].size(), 15u);
    EXPECT_EQ(io[0][0], (std::pair<double, double>{30, 40}));
    EXPECT_EQ(io[3][14], (std::pair<double, double>{100, 158}));
}

} // namespace
} // namespace corvane
