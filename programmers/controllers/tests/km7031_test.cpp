// The KM7031 and KQ91FPGA controllers' rules at the edges, end to end through VrlUSB over the
// virtual USB box and the virtual KM7031 and KQ91FPGA, on the virtual clock.
#include "fixture.h"

#include <functional>

#include "controllers/factory.h"
#include "device_transport.h"
#include "programmer/errors.h"
#include "programmer/parameters.h"
#include "virtualcontrollers/virtual_km7031.h"

namespace {

using namespace vrlusb_test;
using simcontrollers::KM7031Config;
using simcontrollers::KM7031Fault;
using simcontrollers::KM7031FaultKind;
using simcontrollers::Page;
using simcontrollers::Trimmers;
using simcontrollers::VirtualKM7031;
using simcontrollers::VirtualKQ91FPGA;
namespace text = programmer::text;
using Bytes = std::vector<std::uint8_t>;

using programmer_testing::Coded;
using programmer_testing::kOk;

// A KM7031 word packed from a code and an address (for expected wires beyond the fixed table).
Word W(int code, int address) {
    Word w{static_cast<std::uint8_t>(code << 2), 0, 0x7D};
    for (int k = 0; k < 10; ++k)
        if ((address >> k) & 1)
            w[static_cast<std::size_t>((6 + k) / 8)] |=
                static_cast<std::uint8_t>(0x80 >> ((6 + k) % 8));
    return w;
}

const Word kStatus{0xA0, 0x00, 0x7D};
const Word kSda{0x80, 0x00, 0x7D};
const Word kIdentityLoad{0xE4, 0x78, 0x7D};
const Word kTrimmerOn{0x68, 0x10, 0x7D};
const Word kTrimmerOff{0x6A, 0x10, 0x7D};
const Word kCurrent{0xF8, 0x00, 0x7D};

class KM7031Edges : public Rig {
protected:
    // One part on the left ear, opened and identified (or forced to a name).
    void Start(KM7031Config cfg, const char* forced = "") {
        chip_.emplace(cfg);
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_TRUE(Create());
        ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
        if (*forced == '\0') {
            ASSERT_EQ(WhichChip(fLeft), "KM7031");
        } else {
            ComPtr<IControllerInfo> info;
            com::Bstr name(forced);
            ASSERT_EQ(Fails(programmer_->WhichChip(fLeft, name.get(), info.put())), kOk);
        }
        seen_ = 0;
        Wire();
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
    void Options(bool checkSerial, bool quiet) {
        ComPtr<IProgrammerOptions> options = programmer_.As<IProgrammerOptions>();
        ASSERT_TRUE(options);
        ASSERT_EQ(options->put_CheckSerialID(checkSerial ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ASSERT_EQ(options->put_EnableQuietMode(quiet ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    }
    // The Talvor products' control memory: memory 0 of "KM7031", asked for by name.
    ComPtr<IMemory2> Control() {
        ComPtr<IMemory> mem;
        com::Bstr name("KM7031");
        EXPECT_EQ(Fails(programmer_->GetEmpty(fLeft, 0, name.get(), mem.put())), kOk);
        return mem.As<IMemory2>();
    }
    HRESULT ReadEx(SHORT memoryno, IMemory2* mem) {
        ComPtr<IMemory> m = ComPtr<IMemory2>(mem).As<IMemory>();
        IMemory* io = m.get();
        return programmer_->ReadEx(fLeft, memoryno, &io);
    }
    static void SetTrimmers(IMemory* mem, const Trimmers& r) {
        for (int k = 0; k < 8; ++k)
            SetParam(mem, ("R" + std::to_string(k + 1)).c_str(), r[static_cast<std::size_t>(k)]);
    }
    static Trimmers TrimmersOf(IMemory* mem) {
        Trimmers r{};
        for (int k = 0; k < 8; ++k)
            r[static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(Param(mem, ("R" + std::to_string(k + 1)).c_str()));
        return r;
    }
    static Bytes Of(const Page& p) { return Bytes(p.begin(), p.end()); }

    std::optional<VirtualKM7031> chip_;
    std::optional<VirtualKQ91FPGA> fpga_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    std::size_t seen_ = 0;
};

KM7031Config Part(bool boot = false, bool crc = false) {
    KM7031Config c;
    c.boot_mode = boot;
    c.crc = crc;
    c.trimmers[1] = {1, 2, 3, 4, 5, 6, 7, 8};
    c.trimmers[2] = {15, 14, 13, 12, 11, 10, 9, 8};
    return c;
}

// The packed words of every command the controller builds, in both variants.
TEST_F(KM7031Edges, PacksTheCommandWordsOfBothVariants) {
    struct Case {
        const char* what;
        bool boot;
        std::function<HRESULT()> act;
        std::vector<Word> wire;
    };
    const Trimmers r{1, 1, 2, 3, 5, 8, 13, 15};
    auto burnProgram = [this, r](SHORT m) {
        return [this, r, m]() {
            ComPtr<IMemory2> mem = Empty(fLeft, m);
            SetTrimmers(mem.As<IMemory>().get(), r);
            return programmer_->Burn(fLeft, m, mem.As<IMemory>().get(), VARIANT_FALSE);
        };
    };
    auto trimmerRead = [this]() {
        ComPtr<IMemory2> mem = Empty(fLeft, 0);
        Add(mem.get(), 34, 9, true); // a register read of a trimmer address
        return ReadEx(-1, mem.get());
    };
    auto burnControl = [this]() {
        ComPtr<IMemory2> mem = Empty(fLeft, 4);
        return programmer_->Burn(fLeft, 4, mem.As<IMemory>().get(), VARIANT_FALSE);
    };
    const std::vector<Case> cases = {
        {"init",
         false,
         [this]() { return Init(); },
         {kStatus, {0xEA, 0x04, 0x7D}, kSda, {0x28, 0x04, 0x7D}, kIdentityLoad, kSda}},
        {"init in boot mode",
         true,
         [this]() { return Init(); },
         {kStatus,
          {0x49, 0x08, 0x7D},
          {0xCA, 0x04, 0x7D},
          kSda,
          {0x08, 0x04, 0x7D},
          {0x4B, 0x08, 0x7D},
          {0xC4, 0x78, 0x7D},
          kSda}},
        {"trimmer access", false, trimmerRead, {kTrimmerOn, {0xEA, 0x40, 0x7D}, kSda, kTrimmerOff}},
        {"trimmer access in boot mode",
         true,
         trimmerRead,
         {{0x49, 0x08, 0x7D},
          {0x48, 0x10, 0x7D},
          {0xCA, 0x40, 0x7D},
          kSda,
          {0x4B, 0x08, 0x7D},
          {0x4A, 0x10, 0x7D}}},
        {"identity write", false, burnControl, {kIdentityLoad, kSda, {0x24, 0x78, 0x7D}}},
        {"identity write in boot mode",
         true,
         burnControl,
         {{0xC4, 0x78, 0x7D}, kSda, {0x04, 0x78, 0x7D}}},
        {"trimmer burn of memory 1",
         false,
         burnProgram(1),
         {kIdentityLoad, kSda, {0x31, 0x80, 0x7D}}},
        {"trimmer burn of memory 2",
         false,
         burnProgram(2),
         {kIdentityLoad, kSda, {0x31, 0x40, 0x7D}}},
        {"trimmer write",
         false,
         [this, r]() {
             ComPtr<IMemory2> mem = Empty(fLeft, 3);
             SetTrimmers(mem.As<IMemory>().get(), r);
             return programmer_->Write(fLeft, 3, mem.As<IMemory>().get());
         },
         {kIdentityLoad, kSda, {0x3E, 0x00, 0x7D}}},
        {"trimmer read of memory 3",
         false,
         [this]() {
             ComPtr<IMemory> mem;
             return programmer_->Read(fLeft, 3, mem.put());
         },
         {{0xFA, 0xC0, 0x7D}, kSda}},
        {"memory select",
         false,
         [this]() { return programmer_->SwitchToMemory(fLeft, 1); },
         {kCurrent, kSda, {0xF4, 0x80, 0x7D}}},
        {"memory select 3",
         false,
         [this]() { return programmer_->SwitchToMemory(fLeft, 3); },
         {kCurrent, kSda, {0xF4, 0xC0, 0x7D}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Start(Part(c.boot));
        if (std::string_view(c.what).substr(0, 4) != "init") {
            ASSERT_EQ(Fails(Init()), kOk);
            Wire();
        }
        EXPECT_EQ(Fails(c.act()), kOk);
        EXPECT_EQ(Wire(), c.wire);
    }
}

// Init sets the speed code and turns CRC off; it does not look at the identity number and
// tries once: a failed control read fails it and leaves the part uninitialised.
TEST_F(KM7031Edges, InitTriesOnceWhateverTheIdentityNumber) {
    struct Case {
        const char* what;
        std::uint8_t hybrid;
        bool boot;
        bool crc;
        std::optional<KM7031Fault> fault;
        Failure init;
    };
    const auto identityLoad = [](int code, int address) {
        return (code & ~8) == 0x31 && address == 120;
    };
    const std::vector<Case> cases = {
        {"identity 3 in boot mode", 3, true, false, std::nullopt, kOk},
        {"identity 9", 9, false, false, std::nullopt, kOk},
        {"with CRC", 16, false, true, std::nullopt, kOk},
        {"control read of another chip", 1, false, false,
         KM7031Fault{KM7031FaultKind::WrongSignature, 0, 1, identityLoad},
         Coded(programmer::E_PROGRAMMER, text::kOtherModel)},
        {"control read without reply", 1, false, false,
         KM7031Fault{KM7031FaultKind::NoReply, 0, 1, identityLoad},
         Coded(programmer::E_PROGRAMMER, text::kOtherModel)},
        {"corrupted configuration read", 1, false, true,
         KM7031Fault{KM7031FaultKind::BadCrc, 1, 1, {}},
         Coded(programmer::E_PROGRAMMER, text::kCrcFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        KM7031Config cfg = Part(c.boot, c.crc);
        cfg.identity.hybrid = c.hybrid;
        Start(cfg);
        if (c.fault)
            chip_->InjectFault(*c.fault);
        ComPtr<IMemory> control;
        EXPECT_EQ(Fails(Init(&control)), c.init);
        const auto log = chip_->log();
        const auto loads = std::count_if(log.begin(), log.end(), [](const auto& r) {
            return (r.code & ~8) == 0x31 && r.address == 120;
        });
        ComPtr<IMemory> mem;
        if (c.init == kOk) {
            EXPECT_EQ(loads, 1);
            const Page config = chip_->config_page();
            // The speed code of 256000 bit/s at 14..17.
            EXPECT_EQ(((config[1] & 3) << 2) | (config[2] >> 6), 6);
            EXPECT_FALSE(chip_->crc_enabled());
            EXPECT_FALSE(chip_->config_open());
            EXPECT_EQ(Param(control.get(), "HybridID"), c.hybrid);
            EXPECT_EQ(Param(control.get(), "SerialID"), 654321);
            EXPECT_EQ(Param(control.get(), "ManID"), 0x2A5);
            EXPECT_EQ(Param(control.get(), "LibraryID"), 0x1234);
            EXPECT_EQ(Param(control.get(), "ProductID"), 9);
            EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())), kOk);
        } else {
            EXPECT_LE(loads, 1);
            EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())),
                      Coded(programmer::E_PROGRAMMER, text::kNotInitialized));
        }
    }
}

// Writes: the burn-only rule, the rules of the request model, and what goes out for a
// relative request that is verified.
TEST_F(KM7031Edges, RequestRulesOfWritesAndBurns) {
    Start(Part());
    ASSERT_EQ(Fails(Init()), kOk);
    Options(false, true);
    const Bytes page(32, 0x5A);
    struct Rule {
        SHORT memoryno;
        LONG code;
        LONG address;
        bool absolute;
        bool burn;
        Failure result;
    };
    const Failure burnOnly = Coded(programmer::E_PROG_RANGE, text::kBurnOnly);
    for (const Rule& r :
         {Rule{-1, 1, 40, true, false, burnOnly}, Rule{-1, 3, 40, true, false, burnOnly},
          Rule{-1, 9, 40, true, false, burnOnly}, Rule{-1, 5, 40, true, false, kOk},
          Rule{-1, 2, 40, true, false, kOk}, Rule{-1, 1, 40, true, true, kOk},
          Rule{-1, 2, 40, false, false, Coded(programmer::E_PROGRAMMER, text::kNeedAbsolute)},
          Rule{4, 2, 40, false, true, Coded(programmer::E_PROGRAMMER, text::kNeedAbsolute)},
          Rule{-1, 2, 0x428, true, false, Coded(programmer::E_PROGRAMMER, text::kInvalidAddress)},
          Rule{-1, 0x42, 40, true, false,
               Coded(programmer::E_PROGRAMMER, text::kInvalidAddress)}}) {
        SCOPED_TRACE(testing::Message() << r.code << " at " << r.address << " burn " << r.burn);
        ComPtr<IMemory2> mem = r.memoryno == 4 ? Empty(fLeft, 4) : Control();
        Add(mem.get(), r.code, r.address, r.absolute, page);
        Wire();
        EXPECT_EQ(Fails(r.burn ? programmer_->Burn(fLeft, r.memoryno, mem.As<IMemory>().get(),
                                                   VARIANT_FALSE)
                               : programmer_->Write(fLeft, r.memoryno, mem.As<IMemory>().get())),
                  r.result);
        if (r.result != kOk) {
            EXPECT_EQ(Wire(), std::vector<Word>{});
        }
    }

    // Code 3 at 4 on memory 2 goes to 0x104 with code 0x0B (the memory at address bit 7) and
    // is read back with 0x39 from 0x105 (bit 1 of the code cleared, the register bit set).
    ComPtr<IMemory2> mem = Empty(fLeft, 2);
    Add(mem.get(), 3, 4, false, page);
    Wire();
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, 2, mem.As<IMemory>().get(), VARIANT_TRUE)), kOk);
    EXPECT_EQ(Wire(), (std::vector<Word>{
                          kTrimmerOn, {0x2C, 0x82, 0x7D}, {0xE6, 0x82, 0x7D}, kSda, kTrimmerOff}));
    EXPECT_EQ(Of(chip_->rom(0x104 / 2)), page);

    // A write the part did not take fails its verification.
    ComPtr<IMemory2> lost = Control();
    Add(lost.get(), 0, 4, true, page);
    Wire();
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, -1, lost.As<IMemory>().get(), VARIANT_TRUE)),
              Coded(programmer::E_PROGRAMMER, text::kBurnVerify));
    EXPECT_EQ(Wire(), (std::vector<Word>{W(0x08, 4), W(0x38, 4), kSda}));

    // Page commands need the normal variant.
    Restart();
    Start(Part(true));
    ASSERT_EQ(Fails(Init()), kOk);
    ComPtr<IMemory2> paged = Control();
    Add(paged.get(), 5, 40, true, page);
    Wire();
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, -1, paged.As<IMemory>().get(), VARIANT_FALSE)),
              Coded(programmer::E_PROGRAMMER, text::kIncompatibleCommand));
    // Only the serial check and the open and close around the requests went out.
    EXPECT_EQ(Wire(), (std::vector<Word>{
                          {0xC4, 0x78, 0x7D}, kSda, {0x49, 0x08, 0x7D}, {0x4B, 0x08, 0x7D}}));
}

// Reads of requests that are not absolute: on memories 0 to 3 code bit 0 puts the memory
// number at address bit 7, 0x20 joins the code and code bit 1 sets address bit 0; on any other
// memory they are refused before the request goes out (trimmer access, switched on for a
// trimmer request, is switched off again).
TEST_F(KM7031Edges, RelativeReadsCarryTheMemory) {
    Start(Part());
    ASSERT_EQ(Fails(Init()), kOk);
    Options(false, true);
    Page nv{};
    nv.fill(0x4E);
    Page regs{};
    regs.fill(0x52);
    chip_->set_rom(0x104 / 2, nv);
    chip_->set_registers(5 / 2, regs);
    chip_->set_rom(40 / 2, regs);
    const Failure needAbsolute = Coded(programmer::E_PROGRAMMER, text::kNeedAbsolute);
    struct Case {
        SHORT memoryno;
        LONG code;
        LONG address;
        Failure result;
        std::vector<Word> wire;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {2, 1, 4, kOk, {W(0x39, 0x104), kSda}, Of(nv)},
        {2, 2, 4, kOk, {kTrimmerOn, W(0x3A, 5), kSda, kTrimmerOff}, Of(regs)},
        {2, 3, 4, kOk, {kTrimmerOn, W(0x3B, 0x105), kSda, kTrimmerOff}, Of(nv)},
        {1, 0, 40, kOk, {W(0x38, 40), kSda}, Of(regs)},
        {4, 1, 4, needAbsolute, {}, {}},
        {-1, 2, 4, needAbsolute, {kTrimmerOn, kTrimmerOff}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "memory " << c.memoryno << " code " << c.code);
        ComPtr<IMemory2> mem = c.memoryno == -1 ? Control() : Empty(fLeft, c.memoryno);
        Add(mem.get(), c.code, c.address, false);
        Wire();
        EXPECT_EQ(Fails(ReadEx(c.memoryno, mem.get())), c.result);
        EXPECT_EQ(Wire(), c.wire);
        if (c.result == kOk) {
            EXPECT_EQ(Data(mem.get(), 0), c.data);
        }
    }
}

// Trimmer settings R1..R8 of memories 0 to 3: read from and written to the trimmer pages
// when the memory carries no requests and has the rows; the framework reads a burn back.
TEST_F(KM7031Edges, TrimmerSettingsOfThePrograms) {
    Start(Part());
    ASSERT_EQ(Fails(Init()), kOk);
    ComPtr<IMemory> read;
    ASSERT_EQ(Fails(programmer_->Read(fLeft, 2, read.put())), kOk);
    EXPECT_EQ(TrimmersOf(read.get()), (Trimmers{15, 14, 13, 12, 11, 10, 9, 8}));

    // A memory of layout variant 0 (no rows): the page is read, nothing is set.
    ComPtr<IControllers> controllers;
    ASSERT_EQ(programmer_->get_Controllers(controllers.put()), S_OK);
    com::Variant name("KM7031");
    ComPtr<IControllerInfo> info;
    ASSERT_EQ(controllers->get_Item(&name, info.put()), S_OK);
    ComPtr<ICreateParameters> rows;
    ASSERT_EQ(core_->CreateParameterList(rows.put()), S_OK);
    ComPtr<IMemory> bare;
    ASSERT_EQ(core_->CreateMemory(info.get(), rows.As<IParameters>().get(), fResistor, bare.put()),
              S_OK);
    Wire();
    IMemory* io = bare.get();
    ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, 2, &io)), kOk);
    EXPECT_EQ(Wire(), (std::vector<Word>{{0xFA, 0x40, 0x7D}, kSda}));
    ComPtr<IParameters> params;
    ASSERT_EQ(bare->get_Parameters(params.put()), S_OK);
    LONG count = -1;
    ASSERT_EQ(params->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(com::TakeErrorDescription(), "");

    // A verified burn of memory 1 without requests: the trimmer page, then the framework's
    // read-back. With a request on the memory, the controller verifies that and no page follows.
    const Trimmers r{3, 1, 4, 1, 5, 9, 2, 6};
    ComPtr<IMemory2> burn = Empty(fLeft, 1);
    SetTrimmers(burn.As<IMemory>().get(), r);
    Wire();
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, 1, burn.As<IMemory>().get(), VARIANT_TRUE)), kOk);
    EXPECT_EQ(Wire(), (std::vector<Word>{
                          kIdentityLoad, kSda, {0x31, 0x80, 0x7D}, {0xFA, 0x80, 0x7D}, kSda}));
    EXPECT_EQ(chip_->trimmers(1), r);
    Add(burn.get(), 2, 40, true, Bytes(32, 7));
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, 1, burn.As<IMemory>().get(), VARIANT_TRUE)), kOk);
    EXPECT_EQ(Wire(), (std::vector<Word>{kIdentityLoad, kSda, W(0x0A, 40), W(0x3A, 41), kSda}));

    // A part that does not answer the trimmer page fails the burn.
    chip_->InjectFault(
        KM7031Fault{KM7031FaultKind::NoReply, 0, 1, [](int code, int) { return code == 0x0C; }});
    ComPtr<IMemory2> lost = Empty(fLeft, 3);
    SetTrimmers(lost.As<IMemory>().get(), r);
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, 3, lost.As<IMemory>().get(), VARIANT_TRUE)),
              Coded(programmer::E_PROGRAMMER, text::kOtherModel));

    // A write sets the running memory's trimmers and burns nothing.
    ComPtr<IMemory2> live = Empty(fLeft, 2);
    SetTrimmers(live.As<IMemory>().get(), r);
    ASSERT_EQ(Fails(programmer_->Write(fLeft, 2, live.As<IMemory>().get())), kOk);
    EXPECT_EQ(chip_->live_trimmers(), r);
    EXPECT_EQ(chip_->trimmers(2), (Trimmers{15, 14, 13, 12, 11, 10, 9, 8}));
}

// SwitchToMemory reads the current memory first: the same memory sends nothing more, a
// number outside the programs fails after that read.
TEST_F(KM7031Edges, SwitchesByTheCurrentMemory) {
    KM7031Config cfg = Part();
    cfg.current_memory = 2;
    Start(cfg);
    ASSERT_EQ(Fails(Init()), kOk);
    Wire();
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 2)), kOk);
    EXPECT_EQ(Wire(), (std::vector<Word>{kCurrent, kSda}));
    for (const SHORT m : {SHORT(4), SHORT(-1)}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, m)),
                  Coded(programmer::E_PROGRAMMER, text::kOutOfRange));
        EXPECT_EQ(Wire(), (std::vector<Word>{kCurrent, kSda}));
    }
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 5)),
              Coded(programmer::E_PROGRAMMER, text::kOutOfRange));
    EXPECT_EQ(Wire(), std::vector<Word>{});
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 0)), kOk);
    EXPECT_EQ(chip_->current_memory(), 0);
}

// The road of the Talvor products: memory 0 of "KM7031" as a control memory whose absolute
// requests go to memory -1 through Burn, Write and ReadEx.
TEST_F(KM7031Edges, TalvorControlMemoryRoad) {
    Start(Part());
    const Bytes a(32, 0xA1), b(32, 0xB2), regs(32, 0x33);

    // Before Init the part takes nothing but the raw channel.
    ComPtr<IMemory2> early = Control();
    Add(early.get(), 2, 2 * 40, true, regs);
    EXPECT_EQ(Fails(programmer_->Write(fLeft, -1, early.As<IMemory>().get())),
              Coded(programmer::E_PROGRAMMER, text::kNotInitialized));
    ComPtr<IMemory2> raw = Control();
    Add(raw.get(), 0, 0, true, {0xA0, 0x00, 0x7D});
    ASSERT_EQ(Fails(ReadEx(100, raw.get())), kOk);
    const Bytes status = Data(raw.get(), 0);
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[0], 0xD2);
    EXPECT_EQ(status[1], 0x82);
    ComPtr<IMemory2> mute = Control();
    Add(mute.get(), 0, 0, true, {0x6B, 0x50, 0x7D}); // control 43, raw
    ASSERT_EQ(Fails(programmer_->Write(fLeft, 100, mute.As<IMemory>().get())), kOk);
    EXPECT_TRUE(chip_->muted());

    ASSERT_EQ(Fails(Init()), kOk);
    Wire();
    // A configuration load: pages burned into the non-volatile copy and verified.
    ComPtr<IMemory2> load = Control();
    Add(load.get(), 1, 2 * 40, true, a);
    Add(load.get(), 1, 2 * 41, true, b);
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, -1, load.As<IMemory>().get(), VARIANT_TRUE)), kOk);
    EXPECT_EQ(Wire(), (std::vector<Word>{kIdentityLoad, kSda, W(0x09, 80), W(0x39, 80), kSda,
                                         W(0x09, 82), W(0x39, 82), kSda}));
    EXPECT_EQ(Of(chip_->rom(40)), a);
    EXPECT_EQ(Of(chip_->rom(41)), b);

    // A memory image into the registers and a mute: written, nothing burned.
    ComPtr<IMemory2> image = Control();
    Add(image.get(), 2, 2 * 40, true, regs);
    Add(image.get(), 26, 42, true); // unmute
    ASSERT_EQ(Fails(programmer_->Write(fLeft, -1, image.As<IMemory>().get())), kOk);
    EXPECT_EQ(Of(chip_->registers(40)), regs);
    EXPECT_EQ(Of(chip_->rom(40)), a);
    EXPECT_FALSE(chip_->muted());

    // Register page 0 carries the clock setting: the box measures the clock after writing it.
    ComPtr<IMemory2> clock = Control();
    Add(clock.get(), 2, 0, true, regs);
    const std::size_t mark = box_->commands().size();
    ASSERT_EQ(Fails(programmer_->Write(fLeft, -1, clock.As<IMemory>().get())), kOk);
    std::vector<std::string> steps;
    const auto blocks = box_->commands();
    for (std::size_t i = mark; i < blocks.size(); ++i) {
        const auto& b = blocks[i].block;
        if (b[0] % 10 == 1)
            steps.push_back("measure");
        else if (b[0] % 10 == 2 && Word{b[1], b[2], b[3]} == W(0x0A, 0))
            steps.push_back("page 0");
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"page 0", "measure", "measure"}));
    seen_ = blocks.size();

    // Reads: each reply in its request, in request order.
    ComPtr<IMemory2> full = Control();
    Add(full.get(), 33, 2 * 41, true);
    Add(full.get(), 33, 2 * 40, true);
    Add(full.get(), 34, 2 * 40 + 1, true);
    Wire();
    ASSERT_EQ(Fails(ReadEx(-1, full.get())), kOk);
    EXPECT_EQ(Data(full.get(), 0), b);
    EXPECT_EQ(Data(full.get(), 1), a);
    EXPECT_EQ(Data(full.get(), 2), regs);
    EXPECT_EQ(Wire(), (std::vector<Word>{W(0x39, 82), kSda, W(0x39, 80), kSda, W(0x3A, 81), kSda}));

    // Every write checks the serial first: another part on the ear is refused, unless the
    // check is off; a burn of memory 4 rewrites the identity, whose serial the check then takes.
    KM7031Config other = Part();
    other.identity.serial = 777;
    VirtualKM7031 stranger(other);
    box_->Attach(0, &stranger);
    EXPECT_EQ(Fails(programmer_->Write(fLeft, -1, image.As<IMemory>().get())),
              Coded(programmer::E_PROGRAMMER, text::kNewDevice));
    Options(false, true);
    EXPECT_EQ(Fails(programmer_->Write(fLeft, -1, image.As<IMemory>().get())), kOk);
    ComPtr<IMemory2> identity = Empty(fLeft, 4);
    SetParam(identity.As<IMemory>().get(), "SerialID", 777);
    SetParam(identity.As<IMemory>().get(), "HybridID", 4);
    SetParam(identity.As<IMemory>().get(), "ManID", 0x155);
    SetParam(identity.As<IMemory>().get(), "LibraryID", 0x4321);
    SetParam(identity.As<IMemory>().get(), "ProductID", 200);
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, 4, identity.As<IMemory>().get(), VARIANT_FALSE)), kOk);
    EXPECT_EQ(Of(stranger.rom(simcontrollers::kKM7031IdentityPage)),
              Of(VirtualKM7031::IdentityPage({777, 4, 0x155, 0x4321, 200})));
    Options(true, true);
    EXPECT_EQ(Fails(programmer_->Write(fLeft, -1, image.As<IMemory>().get())), kOk);
    box_->Attach(0, &*chip_);
}

// Records the first byte of each exchange handed to the device with its bit counts.
class BitsTransport final : public controllers_test::DeviceTransport {
public:
    struct Call {
        std::uint8_t first = 0;
        LONG out = 0; // sent bits (a write: all its bits)
        LONG in = 0;
        bool operator==(const Call&) const = default;
    };
    explicit BitsTransport(simpelagon::SdaDevice& device) : DeviceTransport(device, 256000) {}
    std::vector<Call> calls;

    HRESULT ExchangeBits(EarConstants ear, const std::uint8_t* out, std::uint8_t* in, LONG nOut,
                         LONG nIn) override {
        calls.push_back({out[0], nOut, nIn});
        return DeviceTransport::ExchangeBits(ear, out, in, nOut, nIn);
    }
    HRESULT WriteBits(EarConstants ear, const std::uint8_t* out, std::uint8_t* in, LONG commandBits,
                      LONG n, bool burn, programmer::ControllerId type) override {
        calls.push_back({out[0], n, n});
        return DeviceTransport::WriteBits(ear, out, in, commandBits, n, burn, type);
    }
};

// The bit counts on the line: 10 CRC bits after every KM7031 reply while CRC is on, and the
// KQ91FPGA's block lengths (a write's length counts its command byte).
TEST_F(KM7031Edges, ExactBitCountsOnTheLine) {
    core_ = New<ICore>("Brovik.Core2");
    ASSERT_TRUE(core_);
    auto params = [&](programmer::Chip chip, SHORT memoryno) {
        const programmer::MemoryDescriptor* d = programmer::DescriptorOf(chip).Memory(memoryno, 1);
        ComPtr<IParameters> p;
        EXPECT_EQ(programmer::BuildMemoryParameters(core_.get(), d->rows, d->rowCount, p.put()),
                  S_OK);
        return p;
    };

    VirtualKM7031 chip(Part(false, true));
    BitsTransport wire(chip);
    auto km7031 = controllers::MakeController(programmer::DescriptorOf(programmer::Chip::KM7031),
                                              {nullptr, &wire, fLeft, true});
    ASSERT_TRUE(km7031);
    LONG result = 0;
    ComPtr<IParameters> control = params(programmer::Chip::KM7031, 4);
    ASSERT_EQ(Fails(km7031->Init(control.get(), nullptr, 0, &result)), kOk);
    EXPECT_EQ(wire.calls, (std::vector<BitsTransport::Call>{{0xA0, 24, 24},
                                                            {0xEA, 24, 34},
                                                            {0x80, 24, 290},
                                                            {0x28, 290, 290},
                                                            {0xE4, 24, 24},
                                                            {0x80, 24, 280}}));

    VirtualKQ91FPGA fpga;
    BitsTransport fwire(fpga);
    auto kq91 = controllers::MakeController(programmer::DescriptorOf(programmer::Chip::KQ91FPGA),
                                            {nullptr, &fwire, fLeft, true});
    ASSERT_TRUE(kq91);
    ComPtr<IControllerInfo> info;
    com::Bstr name("KQ91FPGA");
    ASSERT_EQ(core_->CreateControllerInfo(name.get(), 5, info.put()), S_OK);
    ComPtr<IMemory> mem;
    ASSERT_EQ(core_->CreateMemory(info.get(), params(programmer::Chip::KQ91FPGA, 0).get(),
                                  fResistor, mem.put()),
              S_OK);
    ComPtr<IMemory2> mem2 = mem.As<IMemory2>();
    Add(mem2.get(), 0, 9, true, Bytes(64, 0xFF));
    Add(mem2.get(), 0, 0, true, Bytes(64, 0x0F));
    ComPtr<IRequests> requests = Requests(mem2.get());
    ASSERT_EQ(Fails(kq91->Init(nullptr, nullptr, 0, &result)), kOk);
    ASSERT_EQ(Fails(kq91->WriteBurn(0, nullptr, requests.get(), 2, true, true)), kOk);
    ASSERT_EQ(Fails(kq91->Read(0, nullptr, requests.get(), 2)), kOk);
    EXPECT_EQ(fwire.calls, (std::vector<BitsTransport::Call>{
                               {0x92, 45, 45}, {0x80, 256, 256}, {0x93, 8, 45}, {0x81, 8, 256}}));
    // 37 of block 9's 45 bits came after the command byte.
    EXPECT_EQ(fpga.block(9), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}));
    EXPECT_EQ(Data(mem2.get(), 0), []() {
        Bytes b(64, 0);
        std::fill_n(b.begin(), 4, 0xFF);
        b[4] = 0xF8;
        return b;
    }());
}

TEST_F(KM7031Edges, KQ91FPGAMovesNumberedBlocks) {
    fpga_.emplace();
    VirtualKQ91FPGA& fpga = *fpga_;
    box_ = AddBox(&fpga, nullptr);
    ASSERT_TRUE(Create());
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);

    // Reached only by its name; the name alone sends nothing.
    EXPECT_EQ(WhichChip(fLeft), "failed: " + std::string(text::kNoDevice));
    const std::size_t before = box_->commands().size();
    ComPtr<IControllerInfo> info;
    com::Bstr name("KQ91FPGA");
    ASSERT_EQ(Fails(programmer_->WhichChip(fLeft, name.get(), info.put())), kOk);
    EXPECT_EQ(box_->commands().size(), before);
    ComPtr<IMemory> mem0;
    EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem0.put())),
              Coded(programmer::E_PROGRAMMER, text::kNotInitialized));
    ComPtr<IMemory2> blocked = Empty(fLeft, 0);
    Add(blocked.get(), 0, 0, true, {1});
    EXPECT_EQ(Fails(programmer_->Write(fLeft, 0, blocked.As<IMemory>().get())),
              Coded(programmer::E_PROGRAMMER, text::kNotInitialized));
    ASSERT_EQ(Fails([&] {
                  ComPtr<IMemory> control;
                  LONG result = 0;
                  return programmer_->Init(fLeft, control.put(), &result);
              }()),
              kOk);
    EXPECT_EQ(Param(blocked.As<IMemory>().get(), "R1"), 0); // variant 1: R1..R8

    // Every block: its read and write command, and its length on the line (the write's
    // length counts the command byte).
    const std::array<int, 11> bits = {256, 126, 165, 98, 204, 204, 246, 246, 158, 45, 20};
    for (int k = 0; k < 11; ++k) {
        SCOPED_TRACE(k);
        const int bytes = (bits[static_cast<std::size_t>(k)] + 7) / 8;
        Bytes data(64);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(0x11 * (k + 1) + i);
        ComPtr<IMemory2> write = Empty(fLeft, 0);
        Add(write.get(), 0, k, true, data);
        ASSERT_EQ(Fails(programmer_->Burn(fLeft, 0, write.As<IMemory>().get(), VARIANT_TRUE)), kOk);
        const auto w = fpga.log().back();
        EXPECT_EQ(w.sent.at(0), 0x80 + 2 * k);
        EXPECT_EQ(w.sent_bits, 8 * bytes);
        EXPECT_EQ(Bytes(w.sent.begin() + 1, w.sent.end()),
                  Bytes(data.begin(), data.begin() + bytes - 1));

        ComPtr<IMemory2> read = Empty(fLeft, 0);
        Add(read.get(), 0, k, true);
        ASSERT_EQ(Fails(ReadEx(0, read.get())), kOk);
        const auto r = fpga.log().back();
        EXPECT_EQ(r.sent, Bytes{static_cast<std::uint8_t>(0x81 + 2 * k)});
        EXPECT_EQ(r.reply_bits, 8 * bytes);
        const Bytes got = Data(read.get(), 0);
        ASSERT_EQ(got.size(), 64u);
        const Bytes block = fpga.block(k);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + bytes), block);
        EXPECT_EQ(Bytes(got.begin() + bytes, got.end()), Bytes(64 - bytes, 0));
    }

    // Block numbers outside 0..10 send nothing; switching memories does nothing.
    const std::size_t sent = fpga.log().size();
    for (const LONG k : {LONG(11), LONG(-1)}) {
        ComPtr<IMemory2> bad = Empty(fLeft, 0);
        Add(bad.get(), 0, k, true);
        EXPECT_EQ(Fails(ReadEx(0, bad.get())),
                  Coded(programmer::E_PROGRAMMER, text::kInvalidAddress));
        EXPECT_EQ(Fails(programmer_->Write(fLeft, 0, bad.As<IMemory>().get())),
                  Coded(programmer::E_PROGRAMMER, text::kInvalidAddress));
    }
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 3)), kOk);
    EXPECT_EQ(fpga.log().size(), sent);
}

} // namespace
