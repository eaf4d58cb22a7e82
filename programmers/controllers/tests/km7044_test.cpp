// The KM7044 controller's rules at the edges, end to end through VrlUSB over the virtual USB
// box and a virtual KM7044 (or KQ91), on the virtual clock.
#include "fixture.h"

#include <functional>

#include "controllers/km7044_controller.h"
#include "programmer/descriptors.h"
#include "programmer/errors.h"
#include "programmer/parameters.h"
#include "virtualcontrollers/virtual_km7044.h"

namespace {

using namespace vrlusb_test;
using simcontrollers::Cell;
using simcontrollers::KM7044Config;
using simcontrollers::KM7044Fault;
using simcontrollers::KM7044FaultKind;
using simcontrollers::VirtualKM7044;
namespace text = programmer::text;

using programmer_testing::Coded;
using programmer_testing::kOk;

// The words of the commands the controller builds itself.
const Word kStatus{0x0C, 0x00, 0x0D}, kControl{0x10, 0x00, 0x0D}, kSerial{0x00, 0x00, 0x0D};
const Word kProbe{0x20, 0x00, 0x0D}, kReg7Read{0x1C, 0x00, 0x0D}, kSpeed{0x8C, 0x00, 0x0D};
const Word kFeature{0x84, 0x00, 0x0D}, kControlBurn{0x50, 0x00, 0x0D};
const Word kReg7Write{0x9C, 0x00, 0x0D}, kReg7Burn{0x5C, 0x00, 0x0D};
const Word kBypassOn{0x96, 0xC0, 0x0D}, kBypassOff{0x16, 0xC0, 0x0D};
const Word kBracket{0xA4, 0x00, 0x0D};

TEST(KM7044CommandWords, PackTheCommandTable) {
    struct Row {
        int code;
        int address;
        Word packed;
    };
    const std::vector<Row> rows = {
        {3, 0, kStatus},
        {4, 0, kControl},
        {0, 0, kSerial},
        {8, 0, kProbe},
        {7, 0, kReg7Read},
        {0, 32, {0x00, 0x10, 0x0D}},
        {0, 2048 + 32, {0x00, 0x10, 0x4D}},
        {0, 2 * 2048 + 32, {0x00, 0x10, 0x2D}},
        {0, 3 * 2048 + 32, {0x00, 0x10, 0x6D}},
        {35, 0, kSpeed},
        {33, 0, kFeature},
        {20, 0, kControlBurn},
        {39, 0, kReg7Write},
        {23, 0, kReg7Burn},
        {37, 13, kBypassOn},
        {5, 13, kBypassOff},
        {41, 0, kBracket},
        {24, 32, {0x60, 0x10, 0x0D}},
        {63, 0, {0xFC, 0x00, 0x0D}},
        {63, 4 * 2048, {0xFC, 0x00, 0x1D}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.code << " at " << r.address);
        EXPECT_EQ(controllers::km7044::CommandWord(r.code, r.address), r.packed);
    }
}

class KM7044Edges : public Rig {
protected:
    // One part on the left ear, opened and identified.
    void Start(KM7044Config cfg, const char* name = "KM7044") {
        chip_.emplace(cfg);
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_TRUE(Create());
        ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
        ASSERT_EQ(WhichChip(fLeft), name);
        Wire();
    }
    // A case of a table: a fresh component, box and part.
    void Again(KM7044Config cfg, const char* name = "KM7044") {
        Restart();
        seen_ = 0;
        Start(cfg, name);
    }
    HRESULT Init(ComPtr<IMemory>* control = nullptr) {
        ComPtr<IMemory> mem;
        LONG result = 0;
        const HRESULT hr = programmer_->Init(fLeft, mem.put(), &result);
        if (control)
            *control = mem;
        return hr;
    }
    std::vector<Word> Wire() { return WordsSince(*box_, seen_); }
    // The data bytes the part last took with a command of this code.
    std::vector<std::uint8_t> LastData(int code) const {
        std::vector<std::uint8_t> data;
        for (const auto& e : chip_->log())
            if (e.code == code)
                data = e.data;
        return data;
    }
    ComPtr<IProgrammerOptions> Options() { return programmer_.As<IProgrammerOptions>(); }
    static KM7044Config Part(std::uint8_t hybrid = 1, int version = 2) {
        KM7044Config c;
        c.control.hybrid = hybrid;
        c.version = version;
        return c;
    }
    static LONG Count(IMemory* mem) {
        ComPtr<IParameters> params;
        EXPECT_EQ(mem->get_Parameters(params.put()), S_OK);
        LONG n = -1;
        EXPECT_EQ(params->get_Count(&n), S_OK);
        return n;
    }
    static std::vector<std::uint8_t> Bytes(int n, std::uint8_t fill) {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(n), fill);
    }

    std::optional<VirtualKM7044> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    std::size_t seen_ = 0;
};

// The probe block's byte 7 (hybrid id 6, raw 0x60) tells the KQ91; a probe that gets no
// answer says no and never fails the identification.
TEST_F(KM7044Edges, ProbeTellsTheKQ91) {
    struct Case {
        std::uint8_t hybrid;
        bool probe_answers;
        const char* name;
    };
    for (const Case& c :
         {Case{6, true, "KQ91"}, Case{1, true, "KM7044"}, Case{6, false, "KM7044"}}) {
        SCOPED_TRACE(c.name);
        Restart();
        seen_ = 0;
        chip_.emplace(Part(c.hybrid));
        if (!c.probe_answers)
            chip_->InjectFault(
                {KM7044FaultKind::NoReply, 0, -1, [](int code, int) { return code == 8; }});
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_TRUE(Create());
        ASSERT_EQ(programmer_->Open(kWindow), S_OK);
        EXPECT_EQ(WhichChip(fLeft), c.name);
        const std::vector<Word> wire = Wire();
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire.back(), kProbe);
        // The name only: a KQ91 is served by the same controller.
        ComPtr<IMemory> control;
        EXPECT_EQ(Fails(Init(&control)), kOk);
        EXPECT_EQ(Count(control.get()), 20);
    }
}

// Init sends the speed code of the box's top speed (three bits reversed into raw bits 4-6)
// only from 32000 bits per second; the chip version comes from the status block.
TEST_F(KM7044Edges, InitSetsTheSpeedOfTheTopSpeed) {
    struct Case {
        std::uint32_t top_speed; // 0: the box's default, 256000
        std::optional<int> code; // none: the speed is left alone
    };
    for (const Case& c : {Case{16000, std::nullopt}, Case{31999, std::nullopt}, Case{32000, 3},
                          Case{0, 6}, Case{512000, 7}}) {
        SCOPED_TRACE(c.top_speed);
        SetUsbDword("SetTopSpeed", c.top_speed);
        KM7044Config cfg = Part(1, 5);
        cfg.control.baud = 1;
        cfg.control.mss = true;
        cfg.control.current = 9;
        Again(cfg);
        ComPtr<IMemory> control;
        ASSERT_EQ(Fails(Init(&control)), kOk);
        if (c.code) {
            EXPECT_EQ(Wire(), (std::vector<Word>{kStatus, kSpeed, kControl}));
            const std::vector<std::uint8_t> sent = LastData(35);
            ASSERT_EQ(sent.size(), 2u);
            // Bits 0-3 and 7 stay as the status had them (MSS, current trim).
            const std::uint8_t raw0 =
                controllers::km7044::Reverse(static_cast<std::uint8_t>(1 | 1 << 1 | 9 << 4));
            EXPECT_EQ(sent[0] & 0x8F, raw0 & 0x8F);
            EXPECT_EQ(chip_->speed_code(), *c.code);
        } else {
            EXPECT_EQ(Wire(), (std::vector<Word>{kStatus, kControl}));
            EXPECT_EQ(chip_->speed_code(), 1);
        }
        EXPECT_EQ(Param(control.get(), "ControllerVersion"), 5);
        // The read shows what the part keeps, not the speed in use.
        EXPECT_EQ(Param(control.get(), "BaudRate"), 1);
    }
    SetUsbDword("SetTopSpeed", 256000);
    Again(Part());
    ASSERT_EQ(Fails(Init()), kOk);
    EXPECT_EQ(LastData(35).at(0) & 0x70, 0x30); // speed code 6, 110 reversed
}

// A control memory built from layout variant 0 gets its 12 rows; the variant-2 memory of
// GetEmpty all 20, with the chip version.
TEST_F(KM7044Edges, ControlMemoryOfEachLayout) {
    KM7044Config cfg = Part(3, 4);
    cfg.control = {true, 2,    7,      17,     1,      true, 0x99, 0x7FFFFFF0,
                   3,    0x44, 0xBEEF, 0x0A0B, 0xC0DE, 0xA5, true, {}};
    Start(cfg);
    ComPtr<IMemory> control;
    ASSERT_EQ(Fails(Init(&control)), kOk);
    struct Row {
        const char* name;
        LONG value;
    };
    const std::vector<Row> rows = {
        {"MSS", 1},
        {"BaudRate", 2},
        {"CurrentTrim", 7},
        {"OscTrim", 17},
        {"BatteryTrim", 1},
        {"Invalid", 1},
        {"SerialID", 0x7FFFFFF0},
        {"HybridID", 3},
        {"ManID", 0x44},
        {"LibraryID", 0xBEEF},
        {"LibraryVer", 0x0A0B},
        {"ProductID", 0xC0DE},
        {"ADCurrentTrim", 5},
        {"MemChangeTone", 0},
        {"MemChangeMultiBeep", 0},
        {"PORTone", 1},
        {"P3Switch", 0},
        {"MemDOnly", 1},
        {"ControllerVersion", 4},
        {"IsKM7053", 1},
    };
    EXPECT_EQ(Count(control.get()), 20);
    for (const Row& r : rows)
        EXPECT_EQ(Param(control.get(), r.name), r.value) << r.name;
    // The part's bytes 3-14, every multi-byte field high byte first.
    const Cell stored = chip_->memory_cell(0);
    std::vector<std::uint8_t> logical;
    for (int k = 3; k < 15; ++k)
        logical.push_back(controllers::km7044::Reverse(stored[static_cast<std::size_t>(k)]));
    EXPECT_EQ(logical, (std::vector<std::uint8_t>{0x7F, 0xFF, 0xFF, 0xF0, 3, 0x44, 0xBE, 0xEF, 0x0A,
                                                  0x0B, 0xC0, 0xDE}));

    // Variant 0: the 12 rows, built as a product library builds them.
    const programmer::MemoryDescriptor* v0 =
        programmer::DescriptorOf(programmer::Chip::KM7044).Memory(4, 0);
    ComPtr<IParameters> params;
    ASSERT_EQ(programmer::BuildMemoryParameters(core_.get(), v0->rows, v0->rowCount, params.put()),
              S_OK);
    ComPtr<IControllers> controllers;
    ASSERT_EQ(programmer_->get_Controllers(controllers.put()), S_OK);
    com::Variant name("KM7044");
    ComPtr<IControllerInfo> info;
    ASSERT_EQ(controllers->get_Item(&name, info.put()), S_OK);
    ComPtr<IMemory> small;
    ASSERT_EQ(core_->CreateMemory(info.get(), params.get(), fControl, small.put()), S_OK);
    IMemory* io = small.get();
    ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, 4, &io)), kOk);
    EXPECT_EQ(Count(small.get()), 12);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(Param(small.get(), rows[i].name), rows[i].value) << rows[i].name;
    // Write checks the 12 rows of variant 0 only: the small memory may be written.
    EXPECT_EQ(Fails(programmer_->Write(fLeft, 4, small.get())), kOk);
}

// The baud rate a write or burn may put into the part; a refusal sends nothing.
TEST_F(KM7044Edges, BaudRateLimitsOfWriteAndBurn) {
    struct Case {
        bool burn;
        LONG baud;
        Failure result;
    };
    const Failure write_baud = Coded(programmer::E_PROGRAMMER, text::kWriteBaud);
    const Failure burn_baud = Coded(programmer::E_PROGRAMMER, text::kBurnBaud);
    for (const Case& c : {Case{false, 6, kOk}, Case{false, 7, write_baud}, Case{true, 2, kOk},
                          Case{true, 3, burn_baud}}) {
        SCOPED_TRACE(testing::Message() << (c.burn ? "burn " : "write ") << c.baud);
        Again(Part());
        ComPtr<IMemory> control;
        ASSERT_EQ(Fails(Init(&control)), kOk);
        Wire();
        SetParam(control.get(), "BaudRate", c.baud);
        const HRESULT hr = c.burn ? programmer_->Burn(fLeft, 4, control.get(), VARIANT_FALSE)
                                  : programmer_->Write(fLeft, 4, control.get());
        EXPECT_EQ(Fails(hr), c.result);
        const std::vector<Word> wire = Wire();
        if (c.result != kOk) {
            EXPECT_EQ(wire, std::vector<Word>{});
        } else if (c.burn) {
            EXPECT_EQ(wire, (std::vector<Word>{kSerial, kControl, kSpeed, kControlBurn}));
            EXPECT_EQ(chip_->stored_control().baud, c.baud);
        } else {
            // A write changes the live bytes only.
            EXPECT_EQ(wire, (std::vector<Word>{kSerial, kControl, kSpeed, kFeature}));
            EXPECT_EQ(chip_->speed_code(), c.baud);
            EXPECT_EQ(chip_->stored_control().baud, 0);
        }
    }
}

// A burn of the control memory keeps what is not a parameter (byte 2, bytes 17-31, and the
// hybrid id of a part with id 6) and stores the new serial, which the next check expects.
TEST_F(KM7044Edges, BurnOfTheControlMemoryKeepsTheDevicesBytes) {
    for (const std::uint8_t hybrid : {std::uint8_t{1}, std::uint8_t{6}}) {
        SCOPED_TRACE(int(hybrid));
        KM7044Config cfg = Part(hybrid, 1);
        cfg.control.byte2 = 0x5A;
        cfg.control.tail[3] = 0x77;
        Again(cfg, hybrid == 6 ? "KQ91" : "KM7044");
        ComPtr<IMemory> control;
        ASSERT_EQ(Fails(Init(&control)), kOk);
        SetParam(control.get(), "SerialID", 990001);
        SetParam(control.get(), "HybridID", 9);
        SetParam(control.get(), "MemDOnly", 1);
        Wire();
        // The part with id 6 keeps it, so the read-back differs from what was asked for.
        EXPECT_EQ(Fails(programmer_->Burn(fLeft, 4, control.get(), VARIANT_TRUE)),
                  hybrid == 6 ? Coded(programmer::E_PROGRAMMER, text::kBurnVerify) : kOk);
        // Version 1: inside the burn bracket, no feature byte, bytes 0-1 unchanged.
        EXPECT_EQ(Wire(), (std::vector<Word>{kSerial, kBracket, kControl, kControlBurn, kBracket,
                                             kControl}));
        const simcontrollers::KM7044Control stored = chip_->stored_control();
        EXPECT_EQ(stored.serial, 990001u);
        EXPECT_EQ(stored.hybrid, hybrid == 6 ? 6 : 9);
        EXPECT_EQ(stored.byte2, 0x5A);
        EXPECT_EQ(stored.tail[3], 0x77);
        EXPECT_EQ(stored.features & 0x80, 0x80);
        EXPECT_FALSE(chip_->bracket_open());
        ComPtr<IMemory2> mem = Empty(fLeft, 1);
        EXPECT_EQ(Fails(programmer_->Burn(fLeft, 1, mem.As<IMemory>().get(), VARIANT_FALSE)), kOk);
    }
    // A write of the control memory leaves the part's serial: the check still expects it.
    Again(Part());
    ComPtr<IMemory> control;
    ASSERT_EQ(Fails(Init(&control)), kOk);
    SetParam(control.get(), "SerialID", 5);
    ASSERT_EQ(Fails(programmer_->Write(fLeft, 4, control.get())), kOk);
    ComPtr<IMemory2> mem = Empty(fLeft, 1);
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, 1, mem.As<IMemory>().get(), VARIANT_FALSE)), kOk);
    // Another part on the box: the burn refuses.
    chip_->set_stored_control([] {
        simcontrollers::KM7044Control other;
        other.serial = 1234;
        return other;
    }());
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, 1, mem.As<IMemory>().get(), VARIANT_FALSE)),
              Coded(programmer::E_PROGRAMMER, text::kNewDevice));
}

// Quiet areas are read with the volume lowered and the bypass on; the volume comes back.
TEST_F(KM7044Edges, QuietModeAroundQuietAreas) {
    const Word area5{0x0A, 0x80, 0x0D}; // class 2 at 5
    const Word plain{0x18, 0x00, 0x0D}; // class 6 at 0
    struct Case {
        bool quiet;
        bool bypass_during_read;
        LONG address;
        std::vector<Word> wire;
    };
    const std::vector<Case> cases = {
        {true,
         false,
         5,
         {kReg7Read, kReg7Write, kReg7Write, kBypassOn, area5, kBypassOff, kReg7Write}},
        {false, false, 5, {kBypassOn, area5, kReg7Read, kBypassOff}},
        {true, true, 0, {kBypassOn, plain, kReg7Read, kBypassOff}},
        {true, false, 0, {plain, kReg7Read}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quiet << c.bypass_during_read << " at " << c.address);
        KM7044Config cfg = Part();
        cfg.volume = 0x42; // bit 1 set: the lowered volume goes out twice
        Again(cfg);
        ASSERT_EQ(Fails(Init()), kOk);
        ASSERT_EQ(Options()->put_EnableQuietMode(c.quiet ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ASSERT_EQ(Options()->put_EnableBypassDuringRead(c.bypass_during_read ? VARIANT_TRUE
                                                                             : VARIANT_FALSE),
                  S_OK);
        ComPtr<IMemory2> mem = Empty(fLeft, 0);
        Add(mem.get(), c.address == 5 ? 2 : 6, c.address, true);
        Add(mem.get(), 7, 0, true); // register 7: the volume as it was, not the lowered one
        IMemory* io = mem.As<IMemory>().get();
        Wire();
        ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, -1, &io)), kOk);
        EXPECT_EQ(Wire(), c.wire);
        if (c.quiet && c.address == 5) {
            EXPECT_EQ(LastData(39), std::vector<std::uint8_t>{0x42});
        }
        EXPECT_EQ(Data(mem.get(), 1).at(0), 0x42);
        EXPECT_EQ(Data(mem.get(), 1).size(), 64u);
        EXPECT_EQ(chip_->volume(), 0x42);
        EXPECT_FALSE(chip_->bypass());
    }
    // The lowered volume: top nibble set, bit 1 cleared.
    Again(Part());
    ASSERT_EQ(Fails(Init()), kOk);
    ComPtr<IMemory2> mem = Empty(fLeft, 0);
    Add(mem.get(), 2, 5, true);
    IMemory* io = mem.As<IMemory>().get();
    chip_->ClearLog();
    ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, -1, &io)), kOk);
    std::vector<std::vector<std::uint8_t>> volumes;
    for (const auto& e : chip_->log())
        if (e.code == 39)
            volumes.push_back(e.data);
    EXPECT_EQ(volumes, (std::vector<std::vector<std::uint8_t>>{{0xF0}, {0xF0}, {0x42}}));
}

// Memory classes can only be burned; the register classes may be written live.
TEST_F(KM7044Edges, MemoryClassesAreBurnOnly) {
    Start(Part());
    ASSERT_EQ(Fails(Init()), kOk);
    for (const LONG cls : {0, 4, 8, 12, 2, 6, 10, 14}) {
        SCOPED_TRACE(cls);
        ComPtr<IMemory2> mem = Empty(fLeft, 1);
        Add(mem.get(), cls, 20, false, Bytes(64, 0x3C));
        Wire();
        const bool memory_class = (cls & 3) == 0;
        EXPECT_EQ(Fails(programmer_->Write(fLeft, 1, mem.As<IMemory>().get())),
                  memory_class ? Coded(programmer::E_PROG_RANGE, text::kBurnOnly) : kOk);
        if (memory_class) {
            EXPECT_EQ(Wire(), std::vector<Word>{kSerial});
            // Burned, the row lands in memory 1: row 20 shifted by 6, the memory at bit 11.
            EXPECT_EQ(Fails(programmer_->Burn(fLeft, 1, mem.As<IMemory>().get(), VARIANT_TRUE)),
                      kOk);
            const Cell cell = chip_->memory_cell(2048 + 20 * 64);
            const int n = controllers::km7044::ClassLength(cls);
            EXPECT_EQ(std::vector<std::uint8_t>(cell.begin(), cell.begin() + n), Bytes(n, 0x3C));
        } else {
            const Cell cell = chip_->register_cell(20);
            EXPECT_EQ(cell[0], 0x3C);
        }
    }
    // Classes without a length, and addresses beyond the command word, go nowhere.
    for (const auto& [cls, address] : {std::pair<LONG, LONG>{5, 0}, {16, 0}, {6, 0x4000}}) {
        ComPtr<IMemory2> mem = Empty(fLeft, 1);
        Add(mem.get(), cls, address, true, Bytes(8, 1));
        Wire();
        EXPECT_EQ(Fails(programmer_->Write(fLeft, 1, mem.As<IMemory>().get())),
                  Coded(programmer::E_PROGRAMMER, text::kInvalidAddress));
        EXPECT_EQ(Wire(), std::vector<Word>{kSerial});
    }
}

// A burn whose Valid differs from what the controller knows writes the validity block of
// the chip version; the same burn again sends none.
TEST_F(KM7044Edges, BurnWritesTheValidityBlock) {
    struct Case {
        int version;
        LONG valid;
        std::vector<std::uint8_t> block;
    };
    const std::vector<Case> cases = {
        {2, 1, {0xB1, 0xC0, 0x40, 0x40, 0xC0, 0x00, 0x80, 0x80, 0x40, 0x40, 0x40, 0, 0, 0, 0, 0}},
        {1, 1, {0xD1, 0xC0, 0x40, 0x40, 0xC0, 0x00, 0x80, 0x80, 0x40, 0x00, 0x00, 0, 0, 0, 0, 0}},
        {2, 0, std::vector<std::uint8_t>(16, 0)},
    };
    const Word validity2{0x60, 0x10, 0x2D};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " valid " << c.valid);
        Again(Part(1, c.version));
        ASSERT_EQ(Fails(Init()), kOk);
        ComPtr<IMemory2> mem = Empty(fLeft, 2);
        SetParam(mem.As<IMemory>().get(), "Valid", c.valid);
        Wire();
        ASSERT_EQ(Fails(programmer_->Burn(fLeft, 2, mem.As<IMemory>().get(), VARIANT_FALSE)), kOk);
        std::vector<Word> wire{kSerial, validity2};
        if (c.version == 1) {
            // Inside the bracket, and a valid memory is switched to (status, switch, status).
            wire = {kSerial, kBracket, validity2};
            if (c.valid)
                wire.insert(wire.end(), {kStatus, {0xFC, 0x00, 0x2D}, kStatus});
            wire.push_back(kBracket);
        }
        EXPECT_EQ(Wire(), wire);
        EXPECT_EQ(LastData(24), c.block);
        EXPECT_EQ(chip_->valid(2), c.valid != 0);
        ASSERT_EQ(Fails(programmer_->Burn(fLeft, 2, mem.As<IMemory>().get(), VARIANT_FALSE)), kOk);
        for (const Word& w : Wire())
            EXPECT_NE(w, validity2);
    }
}

// Requests that the part's hybrid id cannot take are refused before anything is sent.
TEST_F(KM7044Edges, ConfigurationCheckRefusesBeforeSending) {
    struct Case {
        std::uint8_t hybrid;
        LONG cls;
        LONG address;
        std::size_t at; // the data byte that carries the value
        std::uint8_t value;
        bool refused;
    };
    const std::vector<Case> cases = {
        {4, 7, 0, 0, 0x0C, true},   {2, 7, 0, 0, 0x0C, true},   {1, 7, 0, 0, 0x0C, false},
        {4, 7, 0, 0, 0x08, false},  {8, 6, 0, 2, 0x0C, true},   {3, 6, 0, 2, 0x0C, false},
        {5, 6, 3, 16, 0x60, true},  {5, 6, 3, 16, 0x40, false}, {6, 14, 3, 16, 0xE0, true},
        {1, 6, 3, 16, 0xE0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "hybrid " << int(c.hybrid) << " class " << c.cls << " at " << c.address);
        Again(Part(c.hybrid), c.hybrid == 6 ? "KQ91" : "KM7044");
        ASSERT_EQ(Fails(Init()), kOk);
        std::vector<std::uint8_t> data = Bytes(32, 0);
        data[c.at] = c.value;
        ComPtr<IMemory2> mem = Empty(fLeft, 0);
        Add(mem.get(), c.cls, c.address, false, data);
        Wire();
        const HRESULT hr = programmer_->Burn(fLeft, 0, mem.As<IMemory>().get(), VARIANT_FALSE);
        if (c.refused) {
            EXPECT_EQ(Fails(hr), Coded(programmer::E_PROG_STATIC, text::kIncompatibleConfig));
            EXPECT_EQ(Wire(), std::vector<Word>{});
        } else {
            EXPECT_EQ(Fails(hr), kOk);
        }
    }
}

// Switching: a valid memory is switched to with the version's address; static mode, an
// invalid memory and a part that stays where it is are refused with their codes.
TEST_F(KM7044Edges, SwitchToMemoryRules) {
    struct Case {
        int version;
        bool mss;
        bool valid;
        bool ignores;
        Failure result;
        std::vector<Word> wire;
    };
    const Word valid1{0x00, 0x10, 0x4D};
    const Word to1_v2{0xFC, 0x00, 0x5D}; // (1 + 4) x 2048
    const Word to1_v1{0xFC, 0x00, 0x4D}; // 1 x 2048
    const Failure static_mode = Coded(programmer::E_PROG_STATIC, text::kSwitchStatic);
    const std::vector<Case> cases = {
        {2, false, true, false, kOk, {valid1, kStatus, to1_v2, kStatus}},
        {1, false, true, false, kOk, {valid1, kStatus, to1_v1, kStatus}},
        {2, true, true, false, static_mode, {valid1, kStatus}},
        {1, true, true, false, static_mode, {valid1, kStatus}},
        {2,
         false,
         false,
         false,
         Coded(programmer::E_PROG_INVALID, text::kSwitchNeedsValid),
         {valid1}},
        {2,
         false,
         true,
         true,
         Coded(programmer::E_PROGRAMMER, text::kSwitchFailed),
         {valid1, kStatus, to1_v2, kStatus}},
        {1,
         false,
         true,
         true,
         Coded(programmer::E_PROGRAMMER, text::kSwitchFailed),
         {valid1, kStatus, to1_v1, kStatus, to1_v1, kStatus, to1_v1, kStatus, to1_v1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " mss " << c.mss << " valid "
                                        << c.valid << " ignores " << c.ignores);
        KM7044Config cfg = Part(1, c.version);
        cfg.control.mss = c.mss;
        cfg.valid = {true, c.valid, false, false};
        Again(cfg);
        ASSERT_EQ(Fails(Init()), kOk);
        if (c.ignores)
            chip_->InjectFault({KM7044FaultKind::IgnoreSwitch, 0, -1, {}});
        Wire();
        EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 1)), c.result);
        EXPECT_EQ(Wire(), c.wire);
        EXPECT_EQ(chip_->current_memory(), c.result == kOk ? 1 : 0);
    }
    // A status read lost after the switch is made once more, a second later.
    Again(Part());
    ASSERT_EQ(Fails(Init()), kOk);
    chip_->InjectFault({KM7044FaultKind::NoReply, 1, 1, [](int code, int) { return code == 3; }});
    chip_->ClearLog();
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 1)), kOk);
    const auto log = chip_->log();
    ASSERT_EQ(log.size(), 5u); // valid word, status, switch, the lost status, status
    EXPECT_FALSE(log[3].answered);
    EXPECT_EQ(log[4].code, 3);
    EXPECT_GE(log[4].at - log[3].at, timing::Milliseconds(1000));
    EXPECT_EQ(chip_->current_memory(), 1);
    // Memory 4 is no program: refused without traffic.
    Wire();
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 4)),
              Coded(programmer::E_PROGRAMMER, text::kOutOfRange));
    EXPECT_EQ(Wire(), std::vector<Word>{});
}

// A burn of the registers of another memory needs a valid memory and no static mode; the
// registers land in that memory and come back when it is switched to.
TEST_F(KM7044Edges, BurnOfRegistersSwitchesToTheirMemory) {
    KM7044Config cfg = Part();
    cfg.valid = {true, true, true, false};
    Start(cfg);
    ASSERT_EQ(Fails(Init()), kOk);
    ComPtr<IMemory2> regs = Empty(fLeft, 2);
    Add(regs.get(), 6, 5, false, Bytes(32, 0x21));
    Add(regs.get(), 7, 0, false, {0x37});
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, 2, regs.As<IMemory>().get(), VARIANT_TRUE)), kOk);
    EXPECT_EQ(chip_->current_memory(), 2);
    ASSERT_TRUE(chip_->stored_register_cell(2, 5).has_value());
    EXPECT_EQ(chip_->stored_register_cell(2, 5)->at(31), 0x21);
    // Register 7 of the request is what quiet mode restores, burned.
    EXPECT_EQ(chip_->stored_volume(2), std::optional<std::uint8_t>(0x37));
    EXPECT_EQ(chip_->volume(), 0x37);
    EXPECT_FALSE(chip_->bypass());

    // A live volume, then a burn that is refused: the volume comes back live only, and the
    // stored one of the running memory stays.
    ComPtr<IMemory2> live = Empty(fLeft, 0);
    Add(live.get(), 7, 0, true, {0x55});
    ASSERT_EQ(Fails(programmer_->Write(fLeft, -1, live.As<IMemory>().get())), kOk);
    EXPECT_EQ(chip_->volume(), 0x55);
    ComPtr<IMemory2> invalid = Empty(fLeft, 3);
    SetParam(invalid.As<IMemory>().get(), "Valid", 0);
    Add(invalid.get(), 6, 5, false, Bytes(32, 0x22));
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, 3, invalid.As<IMemory>().get(), VARIANT_FALSE)),
              Coded(programmer::E_PROGRAMMER, text::kBurnRegistersInvalid));
    EXPECT_EQ(chip_->volume(), 0x55);
    EXPECT_EQ(chip_->stored_volume(2), std::optional<std::uint8_t>(0x37));
    EXPECT_FALSE(chip_->bypass());

    // Static mode: the switch inside a burn reports the burn's text.
    KM7044Config fixed = cfg;
    fixed.control.mss = true;
    Again(fixed);
    ASSERT_EQ(Fails(Init()), kOk);
    ComPtr<IMemory2> other = Empty(fLeft, 1);
    Add(other.get(), 6, 5, false, Bytes(32, 0x23));
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, 1, other.As<IMemory>().get(), VARIANT_FALSE)),
              Coded(programmer::E_PROGRAMMER, text::kBurnStatic));
    EXPECT_EQ(chip_->stored_register_cell(1, 5), std::nullopt);

    // A reply that differs from what was burned fails the verification.
    Again(cfg);
    ASSERT_EQ(Fails(Init()), kOk);
    ComPtr<IMemory2> checked = Empty(fLeft, 0);
    Add(checked.get(), 10, 20, true, Bytes(16, 0x44));
    chip_->InjectFault({KM7044FaultKind::CorruptData, 0, 1,
                        [](int code, int address) { return code == 10 && address == 20; }});
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, 0, checked.As<IMemory>().get(), VARIANT_TRUE)),
              Coded(programmer::E_PROGRAMMER, text::kBurnVerify));
}

// A burn's read-back is compared from the request's first byte that is its own: a register 7
// request by its low nibble, the quiet areas at 1 and 11 from byte 1 and 2, the start of a
// memory (whose other bytes stay the device's) at byte 2 only; everything else in full.
TEST_F(KM7044Edges, VerificationComparesTheRequestsOwnBytes) {
    struct Case {
        LONG cls;
        LONG address;
        bool absolute;
        std::size_t at; // the read-back byte whose bits are inverted
        std::uint8_t mask;
        bool fails;
    };
    const std::vector<Case> cases = {
        {7, 0, false, 0, 0xF0, false},  {7, 0, false, 0, 0x01, true},
        {15, 0, false, 0, 0xF0, true},  {7, 0, true, 0, 0xF0, true},
        {6, 1, false, 0, 0xFF, false},  {6, 1, false, 1, 0x01, true},
        {6, 11, false, 1, 0xFF, false}, {6, 11, false, 2, 0x01, true},
        {6, 5, false, 0, 0x01, true},   {6, 1, true, 0, 0x01, true},
        {4, 0, false, 0, 0xFF, false},  {4, 0, false, 5, 0xFF, false},
        {4, 0, false, 2, 0x01, true},   {8, 3, false, 0, 0x01, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "class " << c.cls << " at " << c.address << (c.absolute ? " absolute" : "")
                     << ", byte " << c.at << " ^ " << int(c.mask));
        Again(Part());
        ASSERT_EQ(Fails(Init()), kOk);
        ComPtr<IMemory2> mem = Empty(fLeft, 0);
        Add(mem.get(), c.cls, c.address, c.absolute, Bytes(64, 0x05));
        // The start of a memory is read once before it is burned; the read-back comes next.
        const int read = static_cast<int>(c.cls);
        const int address = c.cls == 8 ? 3 << 6 : static_cast<int>(c.address);
        chip_->InjectFault({KM7044FaultKind::CorruptData, c.cls == 4 ? 1 : 0, 1,
                            [=](int code, int at) { return code == read && at == address; }, c.mask,
                            c.at});
        EXPECT_EQ(Fails(programmer_->Burn(fLeft, 0, mem.As<IMemory>().get(), VARIANT_TRUE)),
                  c.fails ? Coded(programmer::E_PROGRAMMER, text::kBurnVerify) : kOk);
    }
}

// The box asks for a pause after a command write; the controller adds its own after burn
// commands, longer for more than 32 data bytes.
TEST_F(KM7044Edges, PausesAfterBurnCommands) {
    struct Case {
        bool burn;
        LONG cls;
        int at_least; // ms until the next command: the box's pause, then the controller's
    };
    for (const Case& c : {Case{false, 6, 15}, Case{true, 6, 30}, Case{true, 14, 50}}) {
        SCOPED_TRACE(testing::Message() << (c.burn ? "burn " : "write ") << c.cls);
        Again(Part());
        ASSERT_EQ(Fails(Init()), kOk);
        ComPtr<IMemory2> mem = Empty(fLeft, 0);
        Add(mem.get(), c.cls, 40, true, Bytes(64, 0x12));
        Add(mem.get(), 6, 41, true, Bytes(32, 0x34));
        chip_->ClearLog();
        ASSERT_EQ(Fails(c.burn
                            ? programmer_->Burn(fLeft, -1, mem.As<IMemory>().get(), VARIANT_FALSE)
                            : programmer_->Write(fLeft, -1, mem.As<IMemory>().get())),
                  kOk);
        const auto log = chip_->log();
        ASSERT_EQ(log.size(), 3u); // serial check, the two requests
        const timing::Duration gap = log[2].at - log[1].at;
        EXPECT_GE(gap, timing::Milliseconds(c.at_least));
        EXPECT_LT(gap, timing::Milliseconds(c.at_least + 10));
    }
}

// A reply without the family's signature is another model, in every operation.
TEST_F(KM7044Edges, WrongSignatureIsAnotherModel) {
    const Failure other = Coded(programmer::E_PROGRAMMER, text::kOtherModel);
    enum class Op { Init, Read, Write, Switch };
    for (const Op op : {Op::Init, Op::Read, Op::Write, Op::Switch}) {
        SCOPED_TRACE(static_cast<int>(op));
        Again(Part());
        if (op != Op::Init) {
            ASSERT_EQ(Fails(Init()), kOk);
        }
        // A write meets it at its own command (class 6 written: 0x26), the others at once.
        std::function<bool(int, int)> when;
        if (op == Op::Write)
            when = [](int code, int) { return code == 0x26; };
        chip_->InjectFault({KM7044FaultKind::WrongSignature, 0, 1, when});
        ComPtr<IMemory2> mem = Empty(fLeft, 1);
        IMemory* io = mem.As<IMemory>().get();
        HRESULT hr = S_OK;
        switch (op) {
        case Op::Init:
            hr = Init();
            break;
        case Op::Read:
            hr = programmer_->ReadEx(fLeft, 1, &io);
            break;
        case Op::Write:
            Add(mem.get(), 6, 3, false, Bytes(32, 1));
            hr = programmer_->Write(fLeft, 1, mem.As<IMemory>().get());
            break;
        case Op::Switch:
            hr = programmer_->SwitchToMemory(fLeft, 1);
            break;
        }
        EXPECT_EQ(Fails(hr), other);
        EXPECT_FALSE(chip_->bypass());
    }
    // A part that never answers its own signature fails Init and stays uninitialised.
    KM7044Config stranger = Part();
    stranger.signature = {0xD2, 0x22, 0x23};
    Again(stranger);
    EXPECT_EQ(Fails(Init()), other);
    ComPtr<IMemory> mem;
    EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())),
              Coded(programmer::E_PROGRAMMER, text::kNotInitialized));
}

} // namespace
