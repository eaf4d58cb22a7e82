// The KM7049 controller's rules at the edges, end to end through VrlUSB over the virtual USB
// box and a virtual KM7049, on the virtual clock.
#include "fixture.h"

#include "programmer/errors.h"

namespace {

using namespace vrlusb_test;
using simcontrollers::KM7049Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7049;
namespace text = programmer::text;

using programmer_testing::Coded;
using programmer_testing::kOk;

class KM7049Edges : public Rig {
protected:
    // One part on the left ear, opened and identified.
    void Start(KM7049Config cfg) {
        chip_.emplace(cfg);
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_TRUE(Create());
        ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
        ASSERT_EQ(WhichChip(fLeft), "KM7049");
    }
    HRESULT Init() {
        ComPtr<IMemory> control;
        LONG result = 0;
        return programmer_->Init(fLeft, control.put(), &result);
    }
    std::vector<Word> Wire() { return WordsSince(*box_, seen_); }
    static KM7049Config Part(std::uint8_t hybrid, bool boot = false) {
        KM7049Config c;
        c.identity.hybrid = hybrid;
        c.boot_mode = boot;
        return c;
    }

    std::optional<VirtualKM7049> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    std::size_t seen_ = 0;
};

TEST_F(KM7049Edges, BootModeUsesTheModeVariantsAndRefusesPageRequests) {
    Start(Part(0, true));
    Wire();
    ASSERT_EQ(Fails(Init()), kOk);
    EXPECT_EQ(Wire(), (std::vector<Word>{{0xA0, 0x00, 0x0B},
                                         {0x49, 0x08, 0x0B},
                                         {0xC4, 0xA0, 0x0B},
                                         {0x80, 0x00, 0x0B},
                                         {0xCA, 0x20, 0x0B},
                                         {0x80, 0x00, 0x0B},
                                         {0x08, 0x20, 0x0B},
                                         {0x4B, 0x08, 0x0B},
                                         {0xD8, 0x5F, 0x0B},
                                         {0x80, 0x00, 0x0B},
                                         {0xD8, 0x5F, 0x8B},
                                         {0x80, 0x00, 0x0B}}));
    ComPtr<IMemory2> mem = Empty(fLeft, 0);
    Add(mem.get(), 6, 8, false);
    IMemory* in_out = mem.As<IMemory>().get();
    EXPECT_EQ(Fails(programmer_->ReadEx(fLeft, 0, &in_out)),
              Coded(programmer::E_PROGRAMMER, text::kIncompatibleCommand));
}

// The identity number on EEPROM page 10 and the status flags decide what Init sends; a part
// that answers with CRC checks them on every reply, and the configuration write turns them off.
TEST_F(KM7049Edges, IdentityNumbersAndStatusDecideHowFarInitGoes) {
    const Word status{0xA0, 0x00, 0x0B}, sda{0x80, 0x00, 0x0B}, check{0xE4, 0xA0, 0x0B};
    const Word config_read{0xEA, 0x20, 0x0B}, config_write{0x28, 0x20, 0x0B};
    const Word speed6{0x76, 0x30, 0x0B}, validity{0xF8, 0x5F, 0x0B}, identity{0xF8, 0x5F, 0x8B};
    struct Case {
        std::uint8_t hybrid;
        bool boot;
        bool crc;
        Failure init;
        bool initialised;
        std::vector<Word> wire;
        std::vector<std::pair<int, int>> bits; // sent and reply bits of each exchange
        bool crc_after;
    };
    // Without CRC: a command alone, and the SDA page read; with CRC 16 more reply bits, and
    // commands sent through a write clock out as many bits as they read.
    const std::pair<int, int> one{24, 24}, page{24, 280}, one_crc{24, 40}, page_crc{24, 296};
    const std::vector<Case> cases = {
        {3,
         true,
         false,
         Coded(programmer::E_PROGRAMMER, text::kInvalidMode),
         false,
         {status, {0x49, 0x08, 0x0B}, {0xC4, 0xA0, 0x0B}, sda},
         {one, one, one, page},
         false},
        {9, false, false, kOk, false, {status, check, sda}, {one, one, page}, false},
        {3,
         false,
         false,
         kOk,
         true,
         {status, check, sda, speed6, validity, sda, identity, sda},
         {one, one, page, one, one, page, one, page},
         false},
        {5,
         false,
         true,
         kOk,
         true,
         {status, check, sda, speed6, validity, sda, identity, sda},
         {one, one_crc, page_crc, {40, 40}, one_crc, page_crc, one_crc, page_crc},
         true},
        {0,
         false,
         true,
         kOk,
         true,
         {status, check, sda, config_read, sda, config_write, validity, sda, identity, sda},
         {one, one_crc, page_crc, one_crc, page_crc, {296, 296}, one, page, one, page},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "identity " << int(c.hybrid) << " crc " << c.crc);
        Restart();
        seen_ = 0;
        KM7049Config cfg = Part(c.hybrid, c.boot);
        cfg.crc = c.crc;
        Start(cfg);
        Wire();
        const std::size_t before = chip_->chip().log().size();
        EXPECT_EQ(Fails(Init()), c.init);
        EXPECT_EQ(Wire(), c.wire);
        EXPECT_EQ(chip_->chip().crc_enabled(), c.crc_after);
        const auto log = chip_->chip().log();
        std::vector<std::pair<int, int>> bits;
        for (std::size_t i = before; i < log.size(); ++i)
            bits.emplace_back(log[i].sent_bits, log[i].reply_bits);
        EXPECT_EQ(bits, c.bits);
        // A part that sends CRCs gets 20 ms after the status before the next command.
        ASSERT_GE(log.size(), before + 2);
        const auto gap = log[before + 1].at - log[before].at;
        if (c.crc)
            EXPECT_GE(gap, timing::Milliseconds(20));
        else
            EXPECT_LT(gap, timing::Milliseconds(20));
        ComPtr<IMemory> mem;
        EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())),
                  c.initialised ? kOk : Coded(programmer::E_PROGRAMMER, text::kNotInitialized));
    }
}

TEST_F(KM7049Edges, RawCommandsNeedNoInit) {
    Start(Part(0));
    ComPtr<IMemory2> mem = Empty(fLeft, 0);
    Add(mem.get(), 0, 0, true, {0xA0, 0x00, 0x0B});
    IMemory* in_out = mem.As<IMemory>().get();
    ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, 100, &in_out)), kOk);
    const std::vector<std::uint8_t> reply = Data(mem.get(), 0);
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[0], 0xD2);
    EXPECT_EQ(reply[1], 0x42);
    EXPECT_EQ(reply[2] & 0x80, 0);

    // Less than a command word is refused before anything goes out.
    Wire();
    for (const bool read : {true, false}) {
        ComPtr<IMemory2> shorter = Empty(fLeft, 0);
        Add(shorter.get(), 0, 0, true, {0xA0, 0x00});
        IMemory* io = shorter.As<IMemory>().get();
        EXPECT_EQ(Fails(read ? programmer_->ReadEx(fLeft, 100, &io)
                             : programmer_->Write(fLeft, 100, shorter.As<IMemory>().get())),
                  Coded(programmer::E_PROGRAMMER, text::kInvalidAddress));
    }
    EXPECT_EQ(Wire(), std::vector<Word>{});

    // A raw write: the command word and its data go out unchanged.
    ComPtr<IMemory2> write = Empty(fLeft, 0);
    Add(write.get(), 0, 0, true, {0x71, 0x2A, 0x0B});
    ASSERT_EQ(Fails(programmer_->Write(fLeft, 100, write.As<IMemory>().get())), kOk);
    EXPECT_TRUE(chip_->low_gain());

    // A raw read of the long kind (code bits 0, 2 and 3; the address taken from the raw bytes
    // has bits 13, 12, 11 and 6) clocks out all its bytes; any other clocks out the word only.
    struct Long {
        std::uint8_t byte1;
        int sent_bits;
    };
    for (const Long& l : {Long{0x84, 280}, Long{0x04, 24}, Long{0x80, 24}}) {
        SCOPED_TRACE(int(l.byte1));
        std::vector<std::uint8_t> command(35, 0);
        command[0] = 0x37;
        command[1] = l.byte1;
        command[2] = 0x0B;
        ComPtr<IMemory2> raw = Empty(fLeft, 0);
        Add(raw.get(), 0, 0, true, command);
        IMemory* io = raw.As<IMemory>().get();
        ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, 100, &io)), kOk);
        const auto log = chip_->chip().log();
        EXPECT_EQ(log.back().sent_bits, l.sent_bits);
        EXPECT_EQ(log.back().reply_bits, 280);
    }
}

TEST_F(KM7049Edges, RequestRulesOfWritesAndBurns) {
    Start(Part(5));
    ASSERT_EQ(Fails(Init()), kOk);
    const std::vector<std::uint8_t> page(32, 0x5A);

    // The non-volatile copy (a page at +8) and the EEPROM (code bit 0 without bit 1) can only
    // be burned.
    struct BurnOnly {
        LONG code;
        LONG address;
        bool refused;
    };
    for (const BurnOnly& b :
         {BurnOnly{6, 0x28, true}, BurnOnly{1, 16, true}, BurnOnly{9, 0x30, true},
          BurnOnly{6, 0x30, false}, BurnOnly{7, 0x28, false}, BurnOnly{3, 16, false}}) {
        SCOPED_TRACE(testing::Message() << b.code << " at " << b.address);
        ComPtr<IMemory2> mem = Empty(fLeft, 0);
        Add(mem.get(), b.code, b.address, false, page);
        EXPECT_EQ(Fails(programmer_->Write(fLeft, 0, mem.As<IMemory>().get())),
                  b.refused ? Coded(programmer::E_PROG_RANGE, text::kBurnOnly) : kOk);
    }
    ComPtr<IMemory2> rom = Empty(fLeft, 0);
    Add(rom.get(), 6, 0x28, false, page);
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, 0, rom.As<IMemory>().get(), VARIANT_FALSE)), kOk);
    const Page stored = chip_->rom(1);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), page);

    // Registers of a program that is not valid: refused before any request goes out.
    ComPtr<IMemory2> regs = Empty(fLeft, 1);
    SetParam(regs.As<IMemory>().get(), "Valid", 0);
    Add(regs.get(), 2, 2, false, page);
    Wire();
    EXPECT_EQ(Fails(programmer_->Burn(fLeft, 1, regs.As<IMemory>().get(), VARIANT_FALSE)),
              Coded(programmer::E_PROGRAMMER, text::kBurnRegistersInvalid));
    // Only the serial check went out.
    EXPECT_EQ(Wire(), (std::vector<Word>{{0xF8, 0x5F, 0x8B}, {0x80, 0x00, 0x0B}}));

    // Outside the programs, requests must be absolute; and every request must fit the
    // command word (a relative read adds 0x20 to its code).
    struct Bad {
        SHORT memoryno;
        LONG code;
        LONG address;
        bool absolute;
        std::string_view text;
    };
    Wire();
    for (const Bad& b : {Bad{-1, 38, 360, false, text::kNeedAbsolute},
                         Bad{-1, 0x46, 360, true, text::kInvalidAddress},
                         Bad{0, 0x26, 8, false, text::kInvalidAddress},
                         Bad{-1, 6, 0x4008, true, text::kInvalidAddress},
                         Bad{-1, 6, -8, true, text::kInvalidAddress}}) {
        SCOPED_TRACE(testing::Message() << b.code << " at " << b.address);
        ComPtr<IMemory2> scratch = Empty(fLeft, 0);
        Add(scratch.get(), b.code, b.address, b.absolute);
        IMemory* in_out = scratch.As<IMemory>().get();
        EXPECT_EQ(Fails(programmer_->ReadEx(fLeft, b.memoryno, &in_out)),
                  Coded(programmer::E_PROGRAMMER, b.text));
    }
    EXPECT_EQ(Wire(), std::vector<Word>{});
}

// What a burn writes into the validity and identity pages, how it is read back, and what a
// control-memory read takes from its own requests.
TEST_F(KM7049Edges, PagesTheControllerKeepsAndReadsBack) {
    Start(Part(5));
    ASSERT_EQ(Fails(Init()), kOk);
    const Word sda{0x80, 0x00, 0x0B}, identity_load{0xF8, 0x5F, 0x8B};
    const Word gain_on{0x71, 0x2A, 0x0B}, gain_off{0x71, 0x6A, 0x0B};

    // A validity page written by a request keeps the programs' flags as the controller knows
    // them (program 0 valid, 1 to 3 not).
    ComPtr<IMemory2> valid = Empty(fLeft, 0);
    Add(valid.get(), 6, 1000, true, std::vector<std::uint8_t>(32, 0xFF));
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, -1, valid.As<IMemory>().get(), VARIANT_FALSE)), kOk);
    std::vector<std::uint8_t> expected(32, 0xFF);
    expected[31] = 0xF1;
    const Page validity = chip_->rom(simcontrollers::kValidityPage);
    EXPECT_EQ(std::vector<std::uint8_t>(validity.begin(), validity.end()), expected);

    // An identity page written by a request gets the kept extra byte and the signature; the
    // serial it carries is what the next serial check expects.
    simcontrollers::KM7049Identity moved = chip_->identity();
    moved.serial = 999;
    moved.extra = 0x11;
    const Page moved_page = VirtualKM7049::IdentityPage(moved);
    ComPtr<IMemory2> ident = Empty(fLeft, 0);
    Add(ident.get(), 6, 2024, true,
        std::vector<std::uint8_t>(moved_page.begin(), moved_page.end()));
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, -1, ident.As<IMemory>().get(), VARIANT_FALSE)), kOk);
    EXPECT_EQ(chip_->identity().serial, 999u);
    EXPECT_EQ(chip_->identity().extra, 0x5A);
    EXPECT_TRUE(chip_->identity_signed());
    ComPtr<IMemory2> regs = Empty(fLeft, 2);
    Add(regs.get(), 6, 16, false, std::vector<std::uint8_t>(32, 1));
    EXPECT_EQ(Fails(programmer_->Write(fLeft, 2, regs.As<IMemory>().get())), kOk);

    // A verified burn of both copies (+24) reads back the non-volatile one (+8).
    Wire();
    ComPtr<IMemory2> both = Empty(fLeft, 0);
    Add(both.get(), 6, 56, true, std::vector<std::uint8_t>(32, 0x3C));
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, -1, both.As<IMemory>().get(), VARIANT_TRUE)), kOk);
    EXPECT_EQ(
        Wire(),
        (std::vector<Word>{
            identity_load, sda, gain_on, {0x38, 0x70, 0x0B}, {0xF8, 0x50, 0x0B}, sda, gain_off}));

    // A control-memory read whose requests read both pages loads neither again.
    ComPtr<IMemory2> control = Empty(fLeft, 4);
    Add(control.get(), 6, 1000, true);
    Add(control.get(), 6, 2024, true);
    IMemory* io = control.As<IMemory>().get();
    ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, 4, &io)), kOk);
    EXPECT_EQ(Wire(), (std::vector<Word>{{0x78, 0x5F, 0x0B}, sda, {0x78, 0x5F, 0x8B}, sda}));
    EXPECT_EQ(Param(control.As<IMemory>().get(), "SerialID"), 999);

    // A request in the read form gets the status's further flag in bit 7 of byte 0.
    chip_->chip().set_status(0, true);
    ComPtr<IMemory2> flag = Empty(fLeft, 0);
    Add(flag.get(), 0x10, 0, true);
    io = flag.As<IMemory>().get();
    ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, -1, &io)), kOk);
    EXPECT_EQ(Wire(), (std::vector<Word>{{0x60, 0x00, 0x0B}, {0xA0, 0x00, 0x0B}}));
    std::vector<std::uint8_t> flagged(32, 0);
    flagged[0] = 0x80;
    EXPECT_EQ(Data(flag.get(), 0), flagged);
}

// Only the four programs can be switched to; other numbers send nothing.
TEST_F(KM7049Edges, SwitchesOnlyToPrograms) {
    Start(Part(5));
    ASSERT_EQ(Fails(Init()), kOk);
    Wire();
    for (const SHORT m : {SHORT(4), SHORT(-1)}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, m)),
                  Coded(programmer::E_PROGRAMMER, text::kOutOfRange));
    }
    EXPECT_EQ(Wire(), std::vector<Word>{});
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 0)), kOk);
    EXPECT_EQ(Wire(),
              (std::vector<Word>{{0xF8, 0x5F, 0x0B}, {0x80, 0x00, 0x0B}, {0x78, 0x80, 0x0B}}));
}

// Low gain holds 192 ms before the first request and after it is lifted; a switch, or the
// refusal of one, holds 600 ms before the call returns.
TEST_F(KM7049Edges, PacesTheQuietModeAndTheSwitches) {
    Start(Part(5));
    ASSERT_EQ(Fails(Init()), kOk);
    const auto since = [&](timing::TimePoint at) { return timing::now() - at; };
    // When the chip took the last command whose name starts with `name`; a command it never
    // took fails the test and counts as taken just now, so no pause check can pass without it.
    const auto last = [&](std::string_view name) {
        std::optional<timing::TimePoint> at;
        for (const auto& r : chip_->chip().log())
            if (r.command.rfind(name, 0) == 0)
                at = r.at;
        EXPECT_TRUE(at.has_value()) << name;
        return at.value_or(timing::now());
    };

    ComPtr<IMemory2> regs = Empty(fLeft, 2);
    Add(regs.get(), 6, 16, false, std::vector<std::uint8_t>(32, 1));
    ASSERT_EQ(Fails(programmer_->Write(fLeft, 2, regs.As<IMemory>().get())), kOk);
    const auto gains = chip_->gain_changes();
    ASSERT_EQ(gains.size(), 2u);
    const auto write = last("page write");
    EXPECT_GE(write - gains[0].at, timing::Milliseconds(192));
    EXPECT_LT(write - gains[0].at, timing::Milliseconds(250)); // and the transfer
    EXPECT_GE(since(gains[1].at), timing::Milliseconds(192));

    ASSERT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 0)), kOk);
    EXPECT_GE(since(last("switch to program")), timing::Milliseconds(600));
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 1)),
              Coded(programmer::E_PROG_INVALID, text::kSwitchNeedsValid));
    EXPECT_GE(since(last("read SDA page")), timing::Milliseconds(600));
}

// The identity number and the options decide whether a write checks the serial first and
// runs in low gain; parts of identity 2 to 4 read a burned identity page back from its copy.
TEST_F(KM7049Edges, IdentityAndOptionsShapeAWrite) {
    const Word sda{0x80, 0x00, 0x0B}, identity_load{0xF8, 0x5F, 0x8B};
    const Word on{0x71, 0x2A, 0x0B}, off{0x71, 0x6A, 0x0B}, page1{0x38, 0x50, 0x0B};
    const Word identity_write{0x38, 0x5F, 0x8B};
    struct Case {
        std::uint8_t hybrid;
        bool check_serial;
        bool quiet;
        LONG address; // of the burned page
        std::vector<Word> wire;
    };
    const std::vector<Case> cases = {
        {5, true, true, 40, {identity_load, sda, on, page1, off}},
        {5, false, true, 40, {on, page1, off}},
        {5, false, false, 40, {page1}},
        {7, false, false, 40, {identity_load, sda, page1}},
        {1, true, true, 40, {page1}},
        {3, false, false, 2024, {identity_write, {0xF8, 0x5A, 0x8B}, sda}},
        {5, false, false, 2024, {identity_write, identity_load, sda}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "identity " << int(c.hybrid) << " at " << c.address);
        Restart();
        seen_ = 0;
        Start(Part(c.hybrid));
        ASSERT_EQ(Fails(Init()), kOk);
        ComPtr<IProgrammerOptions> options = programmer_.As<IProgrammerOptions>();
        ASSERT_TRUE(options);
        ASSERT_EQ(options->put_CheckSerialID(c.check_serial ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ASSERT_EQ(options->put_EnableQuietMode(c.quiet ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        const Page data = c.address == 2024 ? chip_->rom(simcontrollers::kIdentityPage) : Page{};
        ComPtr<IMemory2> burn = Empty(fLeft, 0);
        Add(burn.get(), 6, c.address, true, std::vector<std::uint8_t>(data.begin(), data.end()));
        Wire();
        EXPECT_EQ(Fails(programmer_->Burn(fLeft, -1, burn.As<IMemory>().get(),
                                          c.address == 2024 ? VARIANT_TRUE : VARIANT_FALSE)),
                  kOk);
        EXPECT_EQ(Wire(), c.wire);
    }
}

} // namespace
