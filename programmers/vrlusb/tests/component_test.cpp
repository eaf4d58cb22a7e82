// VrlUSB end to end: created from the registry store through the core's catalog, over the
// virtual USB box with a virtual KM7049 on each ear, on the virtual clock.
#include "fixture.h"

#include <unistd.h>

#include "programmer/errors.h"

namespace vrlusb_test {
namespace {

using simcontrollers::KM7049Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7049;
namespace text = programmer::text;

// The three-byte command words as they appear on the wire, so a whole sequence can be compared in
// one assertion. Load and write of the same page differ only in the first byte, 0xF8 against 0x38,
// as in kIdentityLoad and kIdentityWrite.
constexpr Word kStatus{0xA0, 0x00, 0x0B};
constexpr Word kReadSda{0x80, 0x00, 0x0B};
constexpr Word kIdentityCheck{0xE4, 0xA0, 0x0B};
constexpr Word kConfigRead{0xEA, 0x20, 0x0B};
constexpr Word kConfigWrite{0x28, 0x20, 0x0B};
constexpr Word kSpeed6{0x76, 0x30, 0x0B};
constexpr Word kValidityLoad{0xF8, 0x5F, 0x0B};
constexpr Word kIdentityLoad{0xF8, 0x5F, 0x8B};
constexpr Word kIdentityWrite{0x38, 0x5F, 0x8B};
constexpr Word kLowGainOn{0x71, 0x2A, 0x0B};
constexpr Word kLowGainOff{0x71, 0x6A, 0x0B};
constexpr Word kSwitchTo2{0x78, 0x80, 0x8B};

// Programs 0 and 2 are valid, 1 and 3 are not; the tests of the valid flags and of switching rely
// on this pattern. The hybrid number decides how Init sets the speed: 0 goes through the
// configuration page, 5 through a speed command.
KM7049Config Chip(std::uint32_t serial, std::uint8_t hybrid) {
    KM7049Config c;
    c.identity.serial = serial;
    c.identity.hybrid = hybrid;
    c.identity.library = 0x0ABC;
    c.identity.product = 9;
    c.identity.man = 4;
    c.valid = {true, false, true, false};
    return c;
}

// Counts up from the seed and wraps after 0xFF. Two pages with different seeds differ in every
// byte, so an old image cannot pass for a new one.
Page Filled(std::uint8_t seed) {
    Page p{};
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(seed + i);
    return p;
}

std::vector<std::uint8_t> Bytes(const Page& p) {
    return {p.begin(), p.end()};
}

// Sets up one box with a part on each ear. The box is added before Create, because the component
// lists the boxes while it is being connected. Tests that need other boxes call Restart first and
// add their own.
class VrlUsbComponent : public Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        box_ = AddBox(&left_, &right_);
        ASSERT_TRUE(Create());
    }
    // The command words carried since the last call.
    std::vector<Word> Wire() { return WordsSince(*box_, seen_); }

    // The box is given plain pointers to these parts, so they are declared before it and outlive
    // the fixture's own reference to it.
    VirtualKM7049 left_{Chip(1001, 5)};
    VirtualKM7049 right_{Chip(2002, 0)};
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    // How far Wire has read. It belongs to box_, so Wire tells nothing about boxes a test adds
    // itself.
    std::size_t seen_ = 0;
};

// Initialises one part of each kind and compares both the words sent and the state the virtual
// part ends up in.
TEST_F(VrlUsbComponent, IdentifiesAndInitialisesBothEarsWithThePackedWords) {
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(WhichChip(fLeft), "KM7049");
    EXPECT_EQ(WhichChip(fRight), "KM7049");
    // Drops the words of opening and identifying, so the next comparison starts at Init.
    Wire();

    // Identity 0: the configuration page carries the speed code.
    ComPtr<IMemory> control;
    LONG result = 0;
    ASSERT_EQ(Fails(programmer_->Init(fRight, control.put(), &result)),
              Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(result, 20); // the period of the 200 kHz part
    EXPECT_EQ(Wire(),
              (std::vector<Word>{kStatus, kIdentityCheck, kReadSda, kConfigRead, kReadSda,
                                 kConfigWrite, kValidityLoad, kReadSda, kIdentityLoad, kReadSda}));
    // Speed code 6 at positions 15..18, CRC off at 33.
    const Page config = right_.chip().config_page();
    // Bits count from the top of byte 0, so position 15 is the lowest bit of byte 1 and 16..18 are
    // the top three of byte 2. Code 6 is 0110: the first gives 0, the other three give 6.
    EXPECT_EQ((config[1] & 1) << 3 | config[2] >> 5, 6);
    // Position 33 is the second bit from the top of byte 4, hence the mask 0x40.
    EXPECT_EQ(config[4] & 0x40, 0);
    EXPECT_EQ(Param(control.get(), "SerialID"), 2002);
    EXPECT_EQ(Param(control.get(), "HybridID"), 0);

    // Identity 5: the speed command instead.
    ASSERT_EQ(Fails(programmer_->Init(fLeft, control.put(), &result)),
              Failure(S_OK, "(succeeded)"));
    // Compared with the other ear, the read and write of the configuration page are gone and a
    // single speed word stands in their place.
    EXPECT_EQ(Wire(), (std::vector<Word>{kStatus, kIdentityCheck, kReadSda, kSpeed6, kValidityLoad,
                                         kReadSda, kIdentityLoad, kReadSda}));
    EXPECT_EQ(left_.speed_code(), 6);
    struct Row {
        const char* name;
        LONG value;
    };
    for (const Row& r : {Row{"SerialID", 1001}, Row{"HybridID", 5}, Row{"LibraryID", 0x0ABC},
                         Row{"ProductID", 9}, Row{"ManID", 4}})
        EXPECT_EQ(Param(control.get(), r.name), r.value) << r.name;

    // The programs' valid flags as the validity page holds them.
    for (SHORT m = 0; m < 4; ++m) {
        // Chip marks the even programs valid, so the expected flags are 1, 0, 1, 0.
        ComPtr<IMemory> mem;
        ASSERT_EQ(programmer_->Read(fLeft, m, mem.put()), S_OK);
        EXPECT_EQ(Param(mem.get(), "Valid"), m % 2 == 0 ? 1 : 0) << m;
    }
    // Nothing went over the wire: the flags came from the validity page that Init had already
    // loaded.
    EXPECT_EQ(Wire(), std::vector<Word>{});
}

// Every family's identity reply through the box.
TEST_F(VrlUsbComponent, IdentifiesEachFamilyByItsReply) {
    struct Case {
        const char* family; // the device on the left ear; "" for none, "?" for a stranger
        std::string expected;
    };
    // The last two rows fail in different places. A stranger is present and answers, but its reply
    // matches no family, so the programmer's own text comes back; an empty ear is already refused
    // by the box in SelectEar, with the transport's text.
    const std::vector<Case> cases = {
        {"KM7049", "KM7049"},
        {"KP2931", "KP2931"},
        {"KP2938", "KP2938"},
        {"KR6604", "KR6604"},
        {"KM7044", "KM7044"},
        {"KM7031", "KM7031"},
        {"KM7046", "KM7046"},
        {"?", "failed: " + std::string(text::kNoDevice)},
        {"", "failed: " + std::string(vrlusb::UsbTextOf(vrlusb::kTextNoDevice))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // Takes away the box made by SetUp, or by the row before, so that only this row's box is
        // found.
        Restart();
        std::unique_ptr<simpelagon::SdaDevice> device;
        if (std::string(c.family) == "KM7049")
            device = std::make_unique<VirtualKM7049>(Chip(1, 0));
        else if (std::string(c.family) == "?")
            device =
                std::make_unique<simcontrollers::IdentityDevice>(std::vector<std::uint8_t>{0x50});
        else if (*c.family != '\0')
            device = simcontrollers::MakeIdentityDevice(c.family);
        AddBox(device.get(), nullptr);
        ASSERT_TRUE(Create());
        ASSERT_EQ(programmer_->Open(kWindow), S_OK);
        EXPECT_EQ(WhichChip(fLeft), c.expected);
        // Done while device still exists, because the box was given a plain pointer to it.
        Restart();
    }
}

// Takes one part through a read, a live write, a burn and two switches. Each step checks the words
// on the wire as well as the memory of the part, and Wire is emptied between steps.
TEST_F(VrlUsbComponent, ReadsWritesBurnsAndSwitchesPrograms) {
    const Page old_image = Filled(0x10);
    left_.set_rom(32, old_image); // page 0 of program 2
    ComPtr<IMemory> control = OpenAndInit(fLeft);
    Wire();

    // A page read of program 2: the memory number goes into the address (0x408).
    ComPtr<IMemory2> read = Empty(fLeft, 2);
    // The third argument chooses the target: 8 reaches the stored copy of page 0, and the 16 used
    // further down reaches its registers.
    Add(read.get(), 6, 8, false);
    IMemory* in_out = read.As<IMemory>().get();
    ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, 2, &in_out)), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(Data(read.get(), 0), Bytes(old_image));
    // 0x408 is 0x400 for program 2 plus 8 for the page. The 8 shows as 0x40 in the second byte and
    // the 0x400 as 0x80 in the third.
    EXPECT_EQ(Wire(), (std::vector<Word>{{0xF8, 0x40, 0x8B}, kReadSda}));

    // A live write to the registers of page 0: quiet mode around it, no burn.
    const Page live = Filled(0x40);
    ComPtr<IMemory2> write = Empty(fLeft, 2);
    Add(write.get(), 6, 16, false, Bytes(live));
    ASSERT_EQ(Fails(programmer_->Write(fLeft, 2, write.As<IMemory>().get())),
              Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(left_.registers(0), live);
    // The identity is loaded first to check the serial, and only then is the gain lowered. The
    // page is written once and not read back.
    EXPECT_EQ(Wire(), (std::vector<Word>{
                          kIdentityLoad, kReadSda, kLowGainOn, {0x38, 0x20, 0x0B}, kLowGainOff}));
    EXPECT_FALSE(left_.low_gain());

    // Burning the non-volatile copy, verified by reading it back.
    const Page new_image = Filled(0x80);
    ComPtr<IMemory2> burn = Empty(fLeft, 2);
    Add(burn.get(), 6, 8, false, Bytes(new_image));
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, 2, burn.As<IMemory>().get(), VARIANT_TRUE)),
              Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(left_.rom(32), new_image);
    // The same frame as for the live write, but with VARIANT_TRUE the page just burned is loaded
    // and read again before the gain returns to normal.
    EXPECT_EQ(Wire(), (std::vector<Word>{kIdentityLoad,
                                         kReadSda,
                                         kLowGainOn,
                                         {0x38, 0x40, 0x8B},
                                         {0xF8, 0x40, 0x8B},
                                         kReadSda,
                                         kLowGainOff}));

    // Switching: a valid program, then one the validity page has clear.
    ASSERT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 2)), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(left_.running_program(), 2);
    EXPECT_EQ(Wire(), (std::vector<Word>{kValidityLoad, kReadSda, kSwitchTo2}));
    // The validity page is loaded afresh for each switch. Program 1 is clear there, so the call
    // ends after the load, no switch word is sent and program 2 keeps running.
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 1)),
              Failure(programmer::E_PROG_INVALID, std::string(text::kSwitchNeedsValid)));
    EXPECT_EQ(Wire(), (std::vector<Word>{kValidityLoad, kReadSda}));
    EXPECT_EQ(left_.running_program(), 2);
}

// Memory 4 is the control memory. Burning it writes the identity page, and the new serial then
// becomes the one later writes are checked against.
TEST_F(VrlUsbComponent, BurningTheControlMemoryRewritesTheIdentity) {
    ComPtr<IMemory> control = OpenAndInit(fLeft);
    SetParam(control.get(), "SerialID", 4242);
    Wire();
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, 4, control.get(), VARIANT_FALSE)),
              Failure(S_OK, "(succeeded)"));
    // The identity is written after the gain is back to normal, and without verification no load
    // follows it.
    EXPECT_EQ(Wire(), (std::vector<Word>{kIdentityLoad, kReadSda, kLowGainOn, kLowGainOff,
                                         kIdentityWrite}));
    EXPECT_EQ(left_.identity().serial, 4242u);
    // The library number was not changed in the control memory, so it must survive the rewrite of
    // the whole page.
    EXPECT_EQ(left_.identity().library, 0x0ABC);
    EXPECT_TRUE(left_.identity_signed());

    // The serial check now compares with the new serial, and sees another part come.
    ComPtr<IMemory2> write = Empty(fLeft, 2);
    Add(write.get(), 6, 16, false, Bytes(Filled(1)));
    EXPECT_EQ(Fails(programmer_->Write(fLeft, 2, write.As<IMemory>().get())),
              Failure(S_OK, "(succeeded)"));
    simcontrollers::KM7049Identity other = left_.identity();
    other.serial = 77;
    // Changes the page inside the part directly, past the programmer, so the component still
    // expects 4242 and finds 77.
    left_.set_rom(simcontrollers::kIdentityPage, VirtualKM7049::IdentityPage(other));
    EXPECT_EQ(Fails(programmer_->Write(fLeft, 2, write.As<IMemory>().get())),
              Failure(programmer::E_PROGRAMMER, std::string(text::kNewDevice)));
}

// A burn of three pages that fails on its second: the coded failure, never a success over
// a mix, each page old or new, and the gain back to normal before the failure is told.
TEST_F(VrlUsbComponent, FailedBurnsAreReportedAndRestoreTheGain) {
    enum class Fault { NoReply, BadCrc, BoxStops };
    struct Case {
        Fault fault;
        Failure expected;
        std::array<bool, 3> written; // which pages hold the new image afterwards
        int reset;                   // box resets expected
    };
    // A missing reply leaves the second page old. With a bad CRC the page was written and only the
    // reply is spoilt, so that page is new although the burn fails. When the box stops answering,
    // the read times out and Recover restarts it once. The third page is never reached in any of
    // the cases.
    const std::vector<Case> cases = {
        {Fault::NoReply,
         Failure(programmer::E_PROGRAMMER, std::string(text::kOtherModel)),
         {true, false, false},
         0},
        {Fault::BadCrc,
         Failure(programmer::E_PROGRAMMER, std::string(text::kCrcFailed)),
         {true, true, false},
         0},
        {Fault::BoxStops,
         Failure(programmer::E_PROGRAMMER, std::string(vrlusb::UsbTextOf(1))),
         {true, false, false},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        Restart();
        KM7049Config cfg = Chip(1001, 5);
        // The part uses its CRC only in the row that spoils it.
        cfg.crc = c.fault == Fault::BadCrc;
        VirtualKM7049 chip(cfg);
        // The old images have seeds 0 to 2 and the new ones 0xA0 to 0xA2, so each page shows by
        // itself whether it was written.
        for (int p = 0; p < 3; ++p)
            chip.set_rom(p, Filled(static_cast<std::uint8_t>(p)));
        auto box = AddBox(&chip, nullptr);
        ASSERT_TRUE(Create());
        OpenAndInit(fLeft);

        ComPtr<IMemory2> burn = Empty(fLeft, 0);
        // The pages go to addresses 8, 40 and 72, which are 32 apart.
        for (int p = 0; p < 3; ++p)
            Add(burn.get(), 6, p * 32 + 8, false,
                Bytes(Filled(static_cast<std::uint8_t>(0xA0 + p))));
        // Address 40 is 8 plus 32, which turns the second byte 0x40 into 0x50. The match is on the
        // write word, so the first page gets through and the fault strikes the second.
        auto second_page = [](const pelagon::SdaCommand& cmd) {
            return cmd.bytes[0] == 0x38 && cmd.bytes[1] == 0x50; // page 1, address 40
        };
        if (c.fault == Fault::NoReply) {
            // The fault strikes once, so the word that restores the gain still reaches the part.
            chip.chip().InjectFault({simpelagon::FaultKind::NoReply, 0, 1, {}, second_page});
        } else if (c.fault == Fault::BadCrc) {
            chip.chip().InjectFault({simpelagon::FaultKind::BadCrc, 0, 1, {}, second_page});
        } else {
            box->InjectFault({simusb::BoxFault::StopsAnswering, 0, 1,
                              [&](const std::array<std::uint8_t, 74>& block) {
                                  pelagon::SdaCommand cmd;
                                  // The command word sits in bytes 1 to 3 of the block, after the
                                  // leading byte. Picking out this one block lets the box stop
                                  // exactly at the second page.
                                  std::copy_n(block.begin() + 1, 3, cmd.bytes.begin());
                                  return block[0] == 12 && second_page(cmd);
                              }});
        }
        const timing::TimePoint start = timing::now();
        EXPECT_EQ(Fails(programmer_->Burn(fLeft, 0, burn.As<IMemory>().get(), VARIANT_FALSE)),
                  c.expected);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(chip.rom(p), Filled(static_cast<std::uint8_t>(c.written[p] ? 0xA0 + p : p)))
                << "page " << p;
        EXPECT_FALSE(chip.low_gain());
        // The list must not be empty: this proves that the gain was lowered at all, and the last
        // entry that it was raised again.
        ASSERT_FALSE(chip.gain_changes().empty());
        EXPECT_FALSE(chip.gain_changes().back().low_gain);
        EXPECT_EQ(box->resets(), c.reset);
        if (c.fault == Fault::BoxStops) {
            // The read has to wait out the whole kReadLimit of 5000 ms before it is given up.
            EXPECT_GE(timing::now() - start, timing::Milliseconds(5000));
        }
        Restart();
    }
}

// Init's second attempt after a failed control read waits by the speed code.
TEST_F(VrlUsbComponent, InitRetriesAfterAPauseThatFollowsTheSpeed) {
    struct Case {
        std::optional<std::uint32_t> top_speed; // none: the setting is missing
        int speed_code;
        int failures;
        int pause_ms;
    };
    // A setting of 0 counts as missing and gives speed code 6 as well. That row fails twice, so
    // Init gives up and its pause is not looked at. The slower setting of 16000 gives code 2 and a
    // pause ten times as long.
    const std::vector<Case> cases = {{std::nullopt, 6, 1, 500}, {16000, 2, 1, 5000}, {0, 6, 2, 0}};
    for (const Case& c : cases) {
        // A missing setting is shown as 1, to tell it apart from the row with 0.
        SCOPED_TRACE(c.top_speed.value_or(1));
        Restart();
        if (c.top_speed)
            SetUsbDword(vrlusb::kValueTopSpeed, *c.top_speed);
        VirtualKM7049 chip(Chip(1001, 5));
        AddBox(&chip, nullptr);
        ASSERT_TRUE(Create());
        ASSERT_EQ(programmer_->Open(kWindow), S_OK);
        ASSERT_EQ(WhichChip(fLeft), "KM7049");
        // The bytes are those of kValidityLoad, the first page Init loads after the speed is set.
        // The third value is how many times the fault strikes.
        chip.chip().InjectFault(
            {simpelagon::FaultKind::NoReply, 0, c.failures, {}, [](const pelagon::SdaCommand& cmd) {
                 return cmd.bytes == std::array<std::uint8_t, 3>{0xF8, 0x5F, 0x0B};
             }});
        ComPtr<IMemory> control;
        LONG result = 0;
        const HRESULT hr = programmer_->Init(fLeft, control.put(), &result);
        EXPECT_EQ(chip.speed_code(), c.speed_code);
        if (c.failures == 2) {
            EXPECT_EQ(Fails(hr), Failure(programmer::E_PROGRAMMER, std::string(text::kOtherModel)));
            // After both attempts failed the ear must not count as initialised, so a read is
            // refused with its own text.
            ComPtr<IMemory> mem;
            EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())),
                      Failure(programmer::E_PROGRAMMER, std::string(text::kNotInitialized)));
            continue;
        }
        ASSERT_EQ(Fails(hr), Failure(S_OK, "(succeeded)"));
        // From the unanswered load to the second speed command: the pause, then the timing
        // measurement's own 25 ms.
        const auto log = chip.chip().log();
        // Just one fault struck in the rows that get here, so this is the moment of the failed
        // load.
        std::optional<timing::TimePoint> failed;
        std::vector<timing::TimePoint> speeds;
        for (const auto& r : log) {
            if (r.fault)
                failed = r.at;
            // Searching backwards from position 0 matches only at the start of the text, which
            // makes this a prefix test.
            if (r.command.rfind("speed code", 0) == 0)
                speeds.push_back(r.at);
        }
        ASSERT_TRUE(failed);
        // One speed command for each attempt: the retry repeats the setup and not just the failed
        // load.
        ASSERT_EQ(speeds.size(), 2u);
        // The difference is exact: 525 ms for the first row and 5025 ms for the second.
        EXPECT_EQ(speeds[1] - *failed, timing::Milliseconds(c.pause_ms + 25));
    }
}

// Covers numbering, the list of ids, selection by id, and the difference between the list and what
// Open finds.
TEST_F(VrlUsbComponent, ListsTheBoxesAndTakesTheSelectedOne) {
    Restart();
    simusb::BoxConfig first;
    first.id = 0x00C0FFEE;
    simusb::BoxConfig second;
    second.id = 0x0BADF00D;
    auto a = AddBox(nullptr, nullptr, first);
    auto b = AddBox(&left_, nullptr, second);
    ASSERT_TRUE(Create());
    // Creating the component is enough to number the boxes, in the order they were found, before
    // any Open.
    EXPECT_EQ(a->number(), 1);
    EXPECT_EQ(b->number(), 2);
    ComPtr<IValueList> list;
    ASSERT_EQ(programmer_->get_ConnectedProgrammers(list.put()), S_OK);
    LONG count = 0;
    list->get_Count(&count);
    ASSERT_EQ(count, 2);
    double id = 0;
    list->get_Item(0, &id);
    EXPECT_EQ(id, static_cast<double>(0x00C0FFEE));
    list->get_Item(1, &id);
    EXPECT_EQ(id, static_cast<double>(0x0BADF00D));

    INT selected = 0;
    programmer_->get_SelectedProgrammer(&selected);
    // -1 stands for no selection, in which case Open takes the first box.
    EXPECT_EQ(selected, -1);
    ASSERT_EQ(programmer_->put_SelectedProgrammer(0x0BADF00D), S_OK);
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(WhichChip(fLeft), "KM7049"); // only the second box has a part
    ASSERT_EQ(programmer_->Close(), S_OK);

    // The id is accepted although no box has it; only Open fails.
    ASSERT_EQ(programmer_->put_SelectedProgrammer(77), S_OK);
    EXPECT_EQ(Fails(programmer_->Open(kWindow)),
              Failure(programmer::E_PROGRAMMER, std::string(vrlusb::UsbTextOf(6))));

    // A box plugged in later: not in the list made at the core connection, but Open finds it.
    simusb::BoxConfig third;
    third.id = 77;
    AddBox(nullptr, &right_, third);
    ASSERT_EQ(programmer_->get_ConnectedProgrammers(list.put()), S_OK);
    list->get_Count(&count);
    EXPECT_EQ(count, 2);
    // The selection is still 77 from before, and the box with that id is there now.
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(WhichChip(fRight), "KM7049");
}

TEST_F(VrlUsbComponent, TheOwnerLockKeepsOthersOff) {
    // Another live process owns the box through another window.
    SetUsbDword(telvex_usb::kValuePid, static_cast<std::uint32_t>(::getppid()));
    SetUsbDword(telvex_usb::kValueHandle, 99);
    EXPECT_EQ(Fails(programmer_->Open(kWindow)),
              Failure(programmer::E_PROGRAMMER, std::string(vrlusb::UsbTextOf(0))));

    // Released, it is ours; Close releases it and keeps the window.
    SetUsbDword(telvex_usb::kValuePid, telvex_usb::kReleasedPid);
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(UsbDword(telvex_usb::kValuePid), static_cast<std::uint32_t>(::getpid()));
    ASSERT_EQ(programmer_->Close(), S_OK);
    EXPECT_EQ(UsbDword(telvex_usb::kValuePid), telvex_usb::kReleasedPid);
    EXPECT_EQ(UsbDword(telvex_usb::kValueHandle), static_cast<std::uint32_t>(kWindow));
}

// What the catalog shows of the component, and the error object of a transport failure.
TEST_F(VrlUsbComponent, NamesItselfAndReportsFailuresAsItsProgId) {
    EXPECT_EQ(programmer_testing::Shown(programmer_.get()),
              (std::vector<std::string>{"VrlUSB", "Standard USB Component", "3.0.6 [01/31/2006]"}));
    // No box has this id, which makes Open fail in the search and not on the wire.
    ASSERT_EQ(programmer_->put_SelectedProgrammer(77), S_OK);
    // Compared as unsigned, because a failure code is negative as an HRESULT.
    EXPECT_EQ(static_cast<std::uint32_t>(programmer_->Open(kWindow)), 0x800405EFu);
    const testsupport::ErrorObject e = testsupport::TakeError();
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.description, "The DSP Programmer was not found");
    // The source is the ProgId with its version, not the version-independent one.
    EXPECT_EQ(e.source, "VrlUSB.Programmer.1");
    EXPECT_TRUE(e.iid == IProgrammer::iid);
}

} // namespace
} // namespace vrlusb_test
