// The KM7046 controller's rules at the edges, end to end through VrlUSB over the virtual USB
// box and a virtual KM7046, on the virtual clock.
#include "fixture.h"

#include "controllers/km7046_controller.h"
#include "programmer/errors.h"
#include "virtualcontrollers/virtual_km7046.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

using namespace vrlusb_test;
using simcontrollers::KM7046Command;
using simcontrollers::KM7046Config;
using simcontrollers::KM7046Crc;
using simcontrollers::KM7046Fault;
using simcontrollers::KM7046FaultKind;
using simcontrollers::VirtualKM7046;
using Bytes = std::vector<std::uint8_t>;
namespace text = programmer::text;

using programmer_testing::Coded;
using programmer_testing::kOk;

// A command as the chip expects it: the word, its data and the CRC of both.
Bytes Command(int code, int address, const Bytes& data = {}) {
    // The word is 24 bits: the code on top, then a 15-bit address shifted left by 3. Code 3 with
    // address 0x4808 gives 0E 40 40. The low six bits of an address count 16-bit words and the
    // bits above them pick the first one, so 0x4808 means 8 words from word 288.
    return simcontrollers::KM7046Frame({code, address}, data);
}

// The fetch of an announced read: the word in its fetch form, no CRC.
Bytes Fetch(int code, int address) {
    // Bits 2 and 3 of the code tell a burn (0x04) from a live write (0x08). A plain read has
    // neither and its fetch has both, so read code 0x03 is fetched with 0x0F.
    const auto w = KM7046Command{code | 0x0C, address}.Encode();
    return Bytes(w.begin(), w.end());
}

// Open and close are live writes without data: code 0x18 to addresses 0x2080 and 0x20C0. The last
// test sends the same two addresses as ordinary requests.
const Bytes kAccessOpen = {0x61, 0x04, 0x00, 0x1F, 0x94};
const Bytes kAccessClose = {0x61, 0x06, 0x00, 0x93, 0x97};
// Code 0x18, address 0x42, data 00 06 00 00. The command that closes the window differs only in
// its third data byte, 0C, and so in its CRC.
const Bytes kWindowOpen = {0x60, 0x02, 0x10, 0x00, 0x06, 0x00, 0x00, 0x91, 0xF8};

// Matches whole exchanges only, CRC included; a frame that merely starts with the same bytes does
// not count.
bool Contains(const std::vector<Bytes>& wire, const Bytes& b) {
    return std::find(wire.begin(), wire.end(), b) != wire.end();
}

// Fixture that holds the virtual part, the box it hangs on and the control memory from the last
// Init. Tests call Start, or Begin to have Init done as well, run one operation and then compare
// what Wire returns. A test that starts over calls Restart, sets seen_ to 0 and starts again,
// because the new part begins a new log.
class KM7046Edges : public Rig {
protected:
    // One part on the left ear, opened and identified.
    void Start(KM7046Config cfg = {}) {
        // Replaces any earlier part, and the box below gets a plain pointer into chip_, so chip_
        // has to be filled before the box is added.
        chip_.emplace(cfg);
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_TRUE(Create());
        ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
        ASSERT_EQ(WhichChip(fLeft), "KM7046");
    }
    // Empties control_ first, so a failed Init leaves no control memory from an earlier one. The
    // value in result is not looked at; tests judge by the returned failure alone.
    Failure Init() {
        control_.reset();
        LONG result = 0;
        return Fails(programmer_->Init(fLeft, control_.put(), &result));
    }
    // The closing Wire() throws away the traffic of opening and Init, so the next Wire() holds
    // only what the test itself caused.
    void Begin(KM7046Config cfg = {}) {
        Start(cfg);
        ASSERT_EQ(Init(), kOk);
        Wire();
    }
    // What went to the chip since the last call, one entry per exchange.
    std::vector<Bytes> Wire() {
        // The log keeps the whole history of the part, so seen_ marks how far earlier calls have
        // read. Calling this without using the result is the way to skip traffic.
        const auto log = chip_->log();
        std::vector<Bytes> out;
        for (std::size_t i = seen_; i < log.size(); ++i)
            out.push_back(log[i].sent);
        seen_ = log.size();
        return out;
    }
    // A memory with one request.
    ComPtr<IMemory2> With(SHORT memoryno, LONG space, LONG address, bool absolute,
                          Bytes data = {}) {
        // A relative address takes its memory from the number given to the operation; an absolute
        // one carries it in bits 15-16. The data stays empty for reads and for commands that have
        // none.
        ComPtr<IMemory2> mem = Empty(fLeft, memoryno);
        Add(mem.get(), space, address, absolute, std::move(data));
        return mem;
    }
    Failure ReadEx(SHORT memoryno, IMemory2* mem) {
        // The call wants the address of an interface pointer, so it gets a local copy. Tests read
        // the result from the object they passed in.
        IMemory* io = mem;
        return Fails(programmer_->ReadEx(fLeft, memoryno, &io));
    }
    Failure Write(SHORT memoryno, IMemory2* mem) {
        return Fails(programmer_->Write(fLeft, memoryno, mem));
    }
    Failure Burn(SHORT memoryno, IMemory2* mem, bool verify = false) {
        return Fails(
            programmer_->Burn(fLeft, memoryno, mem, verify ? VARIANT_TRUE : VARIANT_FALSE));
    }
    Failure Switch(SHORT memoryno) { return Fails(programmer_->SwitchToMemory(fLeft, memoryno)); }

    std::optional<VirtualKM7046> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    ComPtr<IMemory> control_;
    // Index of the first log entry that Wire has not yet returned. It must go back to 0 with a new
    // part, or the first exchanges of the new log would be skipped.
    std::size_t seen_ = 0;
};

TEST(KM7046Crc16, HasTheCheckValueAndMatchesThePart) {
    const controllers::km7046::Crc16 crc;
    const std::string digits = "123456789";
    EXPECT_EQ(crc.Compute(Bytes(digits.begin(), digits.end())), 0xFEE8);
    // The controller and the virtual part each have their own CRC code. Comparing the two, on
    // empty input as well, keeps a failure elsewhere from being a mere disagreement between them.
    for (const Bytes& b : {Bytes{}, Bytes{0x00}, Bytes{0xFF, 0xFF}, kAccessOpen, kWindowOpen})
        EXPECT_EQ(crc.Compute(b), KM7046Crc(b));
}

// Each command of the protocol, as the operation that uses it sends it.
TEST_F(KM7046Edges, CommandsGoOutWithTheirCrc) {
    // Start and not Begin, since the loop below runs Init ahead of each case.
    Start();
    struct Case {
        const char* role;
        std::function<void()> action;
        Bytes bytes;
    };
    // ASSERT macros return without a value, so these helpers return void and the table stores them
    // as void functions.
    auto read = [this](SHORT m) {
        ComPtr<IMemory> mem;
        ASSERT_EQ(Fails(programmer_->Read(fLeft, m, mem.put())), kOk);
    };
    // A memory without requests still opens the programming window and writes the valid flag,
    // which is what the two burn cases look for.
    auto burn0 = [this] { ASSERT_EQ(Burn(0, Empty(fLeft, 0).get()), kOk); };
    auto init = [this] { ASSERT_EQ(Init(), kOk); };
    auto switch0 = [this] { ASSERT_EQ(Switch(0), kOk); };
    const std::vector<Case> cases = {
        {"access open", [&] { read(0); }, kAccessOpen},
        {"access close", [&] { read(0); }, kAccessClose},
        {"speed byte", init, {0xA0, 0x04, 0x08, 0x00, 0x18, 0x63, 0xF0}},
        {"programming window", burn0, kWindowOpen},
        {"valid flag of memory 0", [&] { read(0); }, {0x00, 0x7E, 0x08, 0x04, 0x36}},
        {"valid flag write", burn0, {0x10, 0x7E, 0x08, 0x00, 0x01, 0x9F, 0x31}},
        {"identity block", init, {0x0E, 0x40, 0x40, 0x81, 0x5E}},
        {"serial check",
         [&] { ASSERT_EQ(Write(0, Empty(fLeft, 0).get()), kOk); },
         {0x0E, 0x40, 0x38, 0x80, 0x4E}},
        {"algorithm version", init, {0x80, 0x12, 0x08, 0x66, 0x30}},
        {"static-mode status", switch0, {0x0E, 0xB4, 0x08, 0xB8, 0xE2}},
        {"switch to memory 0", switch0, {0xF0, 0x00, 0x00, 0x0C, 0xC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        // Init makes the part's state unknown again to the programmer. Without it the valid flag
        // write would be missing, because the burn two cases earlier has already set the same
        // value and an unchanged flag is not sent twice.
        ASSERT_EQ(Init(), kOk);
        Wire();
        c.action();
        EXPECT_TRUE(Contains(Wire(), c.bytes)) << chip_->FormatLog();
    }

    // The identity write: the word 9C 00 40, the 16 bytes and their CRC.
    ASSERT_EQ(Init(), kOk);
    Wire();
    ASSERT_EQ(Burn(4, control_.As<IMemory2>().get()), kOk);
    const std::vector<Bytes> wire = Wire();
    // Found by its command word alone, so the test need not spell out the contents of the block.
    const auto it = std::find_if(wire.begin(), wire.end(), [](const Bytes& b) {
        return b.size() >= 3 && b[0] == 0x9C && b[1] == 0x00 && b[2] == 0x40;
    });
    ASSERT_NE(it, wire.end());
    EXPECT_EQ(it->size(), 21u);
    // A CRC run over a frame that ends in its own CRC comes to 0, so this checks the last two
    // bytes without naming them. The size above is 3 + 16 + 2 = 21.
    EXPECT_EQ(KM7046Crc(*it), 0);
}

TEST_F(KM7046Edges, InitWritesTheSpeedByteThenReadsTheControlMemory) {
    // The values all differ, so two fields swapped in decoding would show in the table below.
    KM7046Config cfg;
    cfg.identity = {0x71020304, 17, 9, 0xBEEF, 0x0A0B, 0x1234, {1, 2, 3, 4}};
    cfg.algorithm_version = 0x0708;
    Start(cfg);
    Wire();
    ASSERT_EQ(Init(), kOk);
    // The speed byte goes out before the access is opened. Then come 8 words from word 288 of
    // memory 3, the identity, and one word at 0x241, the algorithm version, as a read and fetch
    // pair each.
    EXPECT_EQ(Wire(), (std::vector<Bytes>{
                          Command(0x28, 0x81, {0x00, 0x18}),
                          kAccessOpen,
                          Command(3, 0x4808),
                          Fetch(3, 0x4808),
                          Command(0x20, 0x241),
                          Fetch(0x20, 0x241),
                          kAccessClose,
                      }));
    struct Row {
        const char* name;
        LONG value;
    };
    // 0xBEEF has its top bit set and must come back as 48879, so the 16-bit fields must not be
    // sign-extended.
    for (const Row& r : {Row{"SerialID", 0x71020304}, Row{"HybridID", 17}, Row{"ManID", 9},
                         Row{"LibraryID", 0xBEEF}, Row{"LibraryVer", 0x0A0B},
                         Row{"ProductID", 0x1234}, Row{"BimraAlgorithmVersion", 0x0708}})
        EXPECT_EQ(Param(control_.get(), r.name), r.value) << r.name;

    // The fetch waits 10 ms after its read; every write 50 ms after what went before.
    const auto log = chip_->log();
    // Runs over the whole log, so the exchanges made while opening are held to the same waits. It
    // starts at 1 because a gap needs a predecessor.
    for (std::size_t i = 1; i < log.size(); ++i) {
        const KM7046Command& c = log[i].command;
        const auto gap = log[i].at - log[i - 1].at;
        if (c.both_forms()) {
            EXPECT_GE(gap, timing::Milliseconds(10)) << i;
        } else if (c.burn() || c.ram_write()) {
            EXPECT_GE(gap, timing::Milliseconds(50)) << i;
        }
    }

    // The speed byte follows the box's top speed.
    struct Speed {
        std::uint32_t top; // 0: no setting (256000)
        std::uint8_t byte;
    };
    // The values sit on both sides of the two limits: 256000 gives 0x18 but 255999 gives 0x0C, and
    // 64000 still gives 0x0C but 63999 gives 0x00.
    for (const Speed& s : {Speed{0, 0x18}, Speed{256000, 0x18}, Speed{255999, 0x0C},
                           Speed{64000, 0x0C}, Speed{63999, 0x00}}) {
        SCOPED_TRACE(s.top);
        Restart();
        seen_ = 0;
        // Has to be in place before Start, which creates and opens the programmer.
        SetUsbDword("SetTopSpeed", s.top);
        Start();
        ASSERT_EQ(Init(), kOk);
        EXPECT_EQ(chip_->speed_byte(), s.byte);
    }
}

// Requests on the extended-window words of space 1 read with the access closed, and leave it so.
TEST_F(KM7046Edges, ExtendedWindowRequestsReadWithTheAccessClosed) {
    struct Case {
        LONG subAddress; // absolute: memory in bits 15-16
        int code;
        int address;
        Bytes first;
        Bytes last;
        std::size_t exchanges;
    };
    // Access, the request's read and fetch, the valid flag's read and fetch (, access close).
    const std::vector<Case> cases = {
        {0x12E83, 0x12, 0x2E83, kAccessClose, Fetch(0, 0xFC1), 5},
        {0x12B03, 0x12, 0x2B03, kAccessOpen, kAccessClose, 6}, // word 172: an ordinary register
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subAddress);
        Restart();
        seen_ = 0;
        Begin();
        // 0x2E83 >> 6 is 186 and its low six bits are 3, so the three words from 186 on are filled
        // with 0x1111, 0x2222 and 0x3333 and the request reads exactly these.
        const int word = (c.address >> 6) & 0x1FF;
        for (int i = 0; i < 3; ++i)
            chip_->set_register_word(1, 2, word + i, static_cast<std::uint16_t>(0x1111 * (i + 1)));
        // 0x12E83 has 2 in bits 15-16, so the request reads memory 2 with code 0x12, although
        // ReadEx is called for memory 0. The valid flag read after it is still that of memory 0.
        ComPtr<IMemory2> mem = With(0, 1, c.subAddress, true);
        ASSERT_EQ(ReadEx(0, mem.get()), kOk);
        const std::vector<Bytes> wire = Wire();
        // Must stop the test on a mismatch, since the lines below index into the list.
        ASSERT_EQ(wire.size(), c.exchanges) << chip_->FormatLog();
        EXPECT_EQ(wire[0], c.first);
        EXPECT_EQ(wire[1], Command(c.code, c.address));
        EXPECT_EQ(wire[2], Fetch(c.code, c.address));
        EXPECT_EQ(wire.back(), c.last);
        // Words arrive high byte first. The request's data is 64 bytes long and stays zero behind
        // the 6 bytes read.
        Bytes expected = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33};
        expected.resize(64, 0);
        EXPECT_EQ(Data(mem.get(), 0), expected);
    }
}

// Every step of a write and a burn, in order, with nothing else on the wire.
TEST_F(KM7046Edges, WritesAndBurnsSendTheirStepsInOrder) {
    const Bytes windowClose = Command(0x18, 0x42, {0x00, 0x06, 0x0C, 0x00});
    // The serial check reads 7 words from word 288, while the identity read takes 8 from the same
    // place. That one count tells the two apart on the wire.
    const Bytes serial0 = Command(3, 0x4807);
    const Bytes serial1 = Fetch(3, 0x4807);
    // Begin uses the default configuration, so writing back the unchanged control memory must send
    // this same block.
    const auto block = VirtualKM7046::IdentityBlock(KM7046Config{}.identity);
    const Bytes data = {0x0A, 0x0B};
    struct Case {
        const char* what;
        std::function<Failure()> action;
        std::vector<Bytes> wire;
    };
    // A plain write needs only the access, while a burn also needs the programming window. The
    // control memory is burned (code 0x27) even through Write, so its row has the window too, and
    // it reads the old block first to keep its tail. The verified burn sends the valid flag ahead
    // of the data and reads register word 172 back at memory word 17.
    const std::vector<Case> cases = {
        {"write of a program",
         [&] { return Write(0, With(0, 1, 172 << 6 | 1, false, data).get()); },
         {kAccessOpen, serial0, serial1, Command(0x18, 172 << 6 | 1, data), kAccessClose}},
        {"verified burn of a program",
         [&] { return Burn(0, With(0, 2, 172 << 6 | 1, false, data).get(), true); },
         {kAccessOpen, kWindowOpen, serial0, serial1, Command(0x04, 0xFC1, {0x00, 0x01}),
          Command(0x24, 172 << 6 | 1, data), Command(0x00, 17 << 6 | 1), Fetch(0x00, 17 << 6 | 1),
          windowClose, kAccessClose,
          // The component's own read-back of the burned memory.
          kAccessOpen, Command(0, 0xFC1), Fetch(0, 0xFC1), kAccessClose}},
        {"write of the control memory",
         [&] { return Write(4, control_.As<IMemory2>().get()); },
         {kAccessOpen, kWindowOpen, serial0, serial1, Command(3, 0x4808), Fetch(3, 0x4808),
          Command(0x27, 0x08, Bytes(block.begin(), block.end())), windowClose, kAccessClose}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        seen_ = 0;
        Begin();
        EXPECT_EQ(c.action(), kOk);
        EXPECT_EQ(Wire(), c.wire) << chip_->FormatLog();
    }
}

TEST_F(KM7046Edges, ValidComesFromBitZeroOfTheSecondByte) {
    Begin();
    struct Case {
        std::uint16_t word;
        LONG valid;
    };
    // The flag is word 63 with its high byte first: 0x0100 arrives as 01 00, so the second byte is
    // 0 and the memory is not valid, while 0x8001 arrives as 80 01 and is.
    for (const Case& c : {Case{0x0001, 1}, Case{0x0100, 0}, Case{0xFFFE, 0}, Case{0x8001, 1}}) {
        SCOPED_TRACE(c.word);
        chip_->set_memory_word(0, 63, c.word);
        ComPtr<IMemory> mem;
        ASSERT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())), kOk);
        EXPECT_EQ(Param(mem.get(), "Valid"), c.valid);
    }
}

// The memory space takes burns only, and never at words 5 to 7 except on memory 3.
TEST_F(KM7046Edges, MemorySpaceWritesNeedABurnAndAvoidTheReservedWords) {
    struct Case {
        SHORT memory;
        bool burn;
        Failure result;
        bool stored;
    };
    // The address 6 << 6 | 1 is one word at word 6. Memory 0 is refused for using Write at all,
    // memory 1 for the word although it burns, and memory 3 may have it.
    const std::vector<Case> cases = {
        {0, false, Coded(programmer::E_PROG_RANGE, text::kBurnOnly), false},
        {1, true, Coded(programmer::E_PROGRAMMER, text::kInvalidAddress), false},
        {3, true, kOk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        Restart();
        seen_ = 0;
        Begin();
        ComPtr<IMemory2> mem = With(c.memory, 0, 6 << 6 | 1, false, {0xAB, 0xCD});
        EXPECT_EQ(c.burn ? Burn(c.memory, mem.get()) : Write(c.memory, mem.get()), c.result);
        EXPECT_EQ(chip_->memory_word(c.memory, 6) == 0xABCD, c.stored);
        // Nothing was sent to word 6 of the memory space unless it was stored.
        const std::vector<Bytes> wire = Wire();
        const bool sent = std::any_of(wire.begin(), wire.end(), [&](const Bytes& b) {
            // Space, word and direction must match together, so reads and the burn of the valid
            // flag at word 63 are not mistaken for the refused write.
            const KM7046Command k = KM7046Command::Decode(b.data());
            return k.space() == 0 && k.word() == 6 && (k.burn() || k.ram_write());
        });
        EXPECT_EQ(sent, c.stored);
    }
}

// Verification reads register words back from the memory words they are mirrored to.
TEST_F(KM7046Edges, BurnVerificationReadsTheMirroredMemoryWord) {
    struct Case {
        const char* what;
        int word;
        bool ignored; // the part answers the burn but does not take it
        Failure result;
    };
    const std::vector<Case> cases = {
        {"mirrored", 172, false, kOk},
        {"not in the table", 150, false, Coded(programmer::E_PROGRAMMER, text::kInvalidAddress)},
        {"not taken", 172, true, Coded(programmer::E_PROGRAMMER, text::kBurnVerify)},
    };
    const Bytes data = {0x12, 0x34, 0x56, 0x78};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        seen_ = 0;
        Begin();
        // Injected after Begin, because Init itself uses space 2 for the speed byte and the
        // algorithm version and would run into the fault.
        if (c.ignored)
            chip_->InjectFault({KM7046FaultKind::Ignores, 0, 1,
                                [](const KM7046Command& k) { return k.space() == 2; }});
        ComPtr<IMemory2> mem = With(1, 2, c.word << 6 | 2, false, data);
        EXPECT_EQ(Burn(1, mem.get(), true), c.result);
        const std::vector<Bytes> wire = Wire();
        // The write went out before the verification judged it.
        EXPECT_TRUE(Contains(wire, Command(0x25, c.word << 6 | 2, data)));
        if (c.word == 172) {
            EXPECT_TRUE(Contains(wire, Command(0x01, 17 << 6 | 2)));
            EXPECT_TRUE(Contains(wire, Fetch(0x01, 17 << 6 | 2)));
        }
        if (!c.ignored) {
            // Holds for word 150 too: the verification fails for lack of a mirror word, but the
            // burn before it is not undone.
            EXPECT_EQ(chip_->register_word(2, 1, c.word), 0x1234);
        }
        // Two words were burned from 172 on, and they show up at memory words 17 and 18. Word 150
        // leaves both alone.
        EXPECT_EQ(chip_->memory_word(1, 17) == 0x1234 && chip_->memory_word(1, 18) == 0x5678,
                  c.word == 172 && !c.ignored);
    }
}

TEST_F(KM7046Edges, SwitchChecksTheValidFlagThenStaticMode) {
    struct Case {
        SHORT memory;
        bool static_mode;
        Failure result;
        int running; // afterwards
    };
    // The checks run in the order range, valid flag, static mode. Memory 1 is not valid and stops
    // before the static status is read; memory 4 is refused with nothing sent.
    const std::vector<Case> cases = {
        {1, false, Coded(programmer::E_PROG_INVALID, text::kSwitchNeedsValid), 0},
        {2, true, Coded(programmer::E_PROG_STATIC, text::kSwitchStatic), 0},
        {2, false, kOk, 2},
        {4, false, Coded(programmer::E_PROGRAMMER, text::kOutOfRange), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.memory << " static " << c.static_mode);
        Restart();
        seen_ = 0;
        KM7046Config cfg;
        cfg.valid = {true, false, true, false};
        cfg.static_mode = c.static_mode;
        Begin(cfg);
        const auto before = clock_.now();
        EXPECT_EQ(Switch(c.memory), c.result);
        EXPECT_EQ(chip_->running_memory(), c.running);
        const std::vector<Bytes> wire = Wire();
        std::vector<Bytes> expected;
        // Builds the list up to the point where the switch stops. No access close is expected in
        // any case, not even after a refusal.
        if (c.memory <= 3)
            expected = {kAccessOpen, Command(c.memory, 0xFC1), Fetch(c.memory, 0xFC1)};
        if (c.memory == 2)
            expected.insert(expected.end(), {Command(3, 0x5681), Fetch(3, 0x5681)});
        if (c.result == kOk) {
            // The memory number sits in the low two bits of the code, so switching to memory 2
            // sends 0x3E. The switch also takes at least 600 ms of virtual time.
            expected.push_back(Command(0x3C | c.memory, 0));
            EXPECT_GE(clock_.now() - before, timing::Milliseconds(600));
        }
        EXPECT_EQ(wire, expected);
    }
}

// A burn of a program sets its valid flag when it changed and runs it when it is valid.
TEST_F(KM7046Edges, BurnOfAProgramSetsItsValidFlagAndSwitchesToIt) {
    struct Case {
        LONG valid;
        bool static_mode;
        Failure result;
        bool flag_write;
        int running;
    };
    const std::vector<Case> cases = {
        {1, false, kOk, true, 1},
        {0, false, kOk, true, 0},
        {1, true, Coded(programmer::E_PROGRAMMER, text::kBurnStatic), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.valid << " static " << c.static_mode);
        Restart();
        seen_ = 0;
        KM7046Config cfg;
        // Memory 1 starts with the opposite of the flag to be burned, so the flag changes in each
        // case and has to be written.
        cfg.valid = {true, c.valid == 0, false, false};
        cfg.static_mode = c.static_mode;
        Begin(cfg);
        ComPtr<IMemory2> mem = Empty(fLeft, 1);
        SetParam(mem.get(), "Valid", c.valid);
        // On a static part the burn reports kBurnStatic only after the flag is stored: the flag
        // reads valid, yet memory 0 keeps running.
        EXPECT_EQ(Burn(1, mem.get()), c.result);
        const std::vector<Bytes> wire = Wire();
        const Bytes flag = Command(0x05, 0xFC1, {0x00, static_cast<std::uint8_t>(c.valid)});
        EXPECT_EQ(Contains(wire, flag), c.flag_write);
        EXPECT_EQ(chip_->valid(1), c.valid != 0);
        EXPECT_EQ(chip_->running_memory(), c.running);
        // The switch inside a burn does not read the valid flag again.
        EXPECT_FALSE(Contains(wire, Command(0x01, 0xFC1)));
        if (c.result == kOk) {
            EXPECT_FALSE(chip_->programming_window_open());
        }
    }

    // Once known, an unchanged flag is not written again.
    ComPtr<IMemory2> again = Empty(fLeft, 1);
    // Builds on the last case above, whose static part already has memory 1 marked valid. The burn
    // tries the switch again and fails the same way, but sends no flag. Reordering the cases would
    // break this.
    SetParam(again.get(), "Valid", 1);
    ASSERT_EQ(Burn(1, again.get()), Coded(programmer::E_PROGRAMMER, text::kBurnStatic));
    EXPECT_FALSE(Contains(Wire(), Command(0x05, 0xFC1, {0x00, 0x01})));
}

// Writing the control memory rewrites the identity block (its last four bytes kept), and the
// serial check then compares with the new serial.
TEST_F(KM7046Edges, ControlMemoryWritesRewriteTheIdentityAndTheSerialCheckFollows) {
    for (const bool burn : {false, true}) {
        SCOPED_TRACE(burn);
        Restart();
        seen_ = 0;
        Begin();
        ComPtr<IMemory2> control = control_.As<IMemory2>();
        SetParam(control.get(), "SerialID", 0x01020304);
        SetParam(control.get(), "HybridID", 21);
        SetParam(control.get(), "ManID", 6);
        SetParam(control.get(), "LibraryID", 0x4321);
        SetParam(control.get(), "LibraryVer", 0x0203);
        SetParam(control.get(), "ProductID", 0x0777);
        ASSERT_EQ(burn ? Burn(4, control.get()) : Write(4, control.get()), kOk);
        const simcontrollers::KM7046Identity id = chip_->identity();
        EXPECT_EQ(id.serial, 0x01020304u);
        EXPECT_EQ(id.hybrid, 21);
        EXPECT_EQ(id.man, 6);
        EXPECT_EQ(id.library, 0x4321);
        EXPECT_EQ(id.library_version, 0x0203);
        EXPECT_EQ(id.product, 0x0777);
        EXPECT_EQ(id.kept, (KM7046Config{}.identity.kept));
        EXPECT_FALSE(chip_->programming_window_open());
        EXPECT_FALSE(chip_->access_open());
        // Passes only if the check compares with the serial just written and not with the one read
        // at Init.
        EXPECT_EQ(Write(0, Empty(fLeft, 0).get()), kOk);
    }

    // Another part on the box: refused until CheckSerialID is off, which skips the check.
    for (int i = 0; i < 2; ++i) {
        // Words 288 and 289 of memory 3 begin the identity block and hold the serial, so the part
        // now answers with another serial than the programmer knows.
        chip_->set_memory_word(3, 288 + i, 0x5555);
    }
    EXPECT_EQ(Write(0, Empty(fLeft, 0).get()), Coded(programmer::E_PROGRAMMER, text::kNewDevice));
    ComPtr<IProgrammerOptions> options = programmer_.As<IProgrammerOptions>();
    ASSERT_EQ(options->put_CheckSerialID(VARIANT_FALSE), S_OK);
    // Drops the serial read of the refused write, which would otherwise be found by the last
    // check.
    Wire();
    EXPECT_EQ(Write(0, Empty(fLeft, 0).get()), kOk);
    EXPECT_FALSE(Contains(Wire(), Command(3, 0x4807)));
}

TEST_F(KM7046Edges, RepliesWithoutTheSignatureOrWithABadCrcFail) {
    using Pick = std::function<bool(const KM7046Command&)>;
    const Pick announce = [](const KM7046Command& k) {
        return !k.both_forms() && !k.burn() && !k.ram_write();
    };
    const Pick fetch = [](const KM7046Command& k) { return k.both_forms(); };
    // In a Read the first live write is the command that opens the access, so this fault strikes
    // before any data is asked for.
    const Pick write = [](const KM7046Command& k) { return k.ram_write(); };
    struct Case {
        const char* what;
        KM7046FaultKind kind;
        Pick when;
        Failure result;
    };
    const Failure other = Coded(programmer::E_PROGRAMMER, text::kOtherModel);
    // A missing reply is reported like a wrong signature, as another model. Only a reply that has
    // the signature but fails its CRC gives kCrcFailed.
    const std::vector<Case> cases = {
        {"signature of a read", KM7046FaultKind::WrongSignature, announce, other},
        {"signature of a fetch", KM7046FaultKind::WrongSignature, fetch, other},
        {"signature of a write", KM7046FaultKind::WrongSignature, write, other},
        {"no reply", KM7046FaultKind::NoReply, fetch, other},
        {"corrupted data", KM7046FaultKind::CorruptReply, fetch,
         Coded(programmer::E_PROGRAMMER, text::kCrcFailed)},
        {"read lost before its fetch", KM7046FaultKind::Ignores, announce,
         Coded(programmer::E_PROGRAMMER, text::kCrcFailed)},
    };
    Begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the fault of the case before, so that one fault acts at a time. The part is not
        // started again, and the final read shows that no failure needs a new Init.
        chip_->ClearFaults();
        chip_->InjectFault({c.kind, 0, 1, c.when});
        ComPtr<IMemory> mem;
        EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())), c.result);
    }
    chip_->ClearFaults();
    ComPtr<IMemory> mem;
    EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())), kOk);
}

TEST_F(KM7046Edges, RequestsNeedInitAndUsableAddresses) {
    Start();
    // Before Init only the control memory can be read.
    ComPtr<IMemory> mem;
    const Failure uninit = Coded(programmer::E_PROGRAMMER, text::kNotInitialized);
    EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())), uninit);
    EXPECT_EQ(Write(0, Empty(fLeft, 0).get()), uninit);
    EXPECT_EQ(Burn(0, Empty(fLeft, 0).get()), uninit);
    EXPECT_EQ(Switch(0), uninit);
    EXPECT_EQ(Fails(programmer_->Read(fLeft, 4, mem.put())), kOk);
    ASSERT_EQ(Init(), kOk);
    Wire();

    struct Case {
        const char* what;
        SHORT memory;
        LONG space;
        LONG address;
        bool absolute;
        Failure result;
    };
    const Failure invalid = Coded(programmer::E_PROGRAMMER, text::kInvalidAddress);
    // The limits follow from the layout: 0x8000 needs a 16th address bit, and 0x20000 lies above
    // the memory number in bits 15-16. Memory -1 is the scratch area, which belongs to no memory
    // and so cannot complete a relative address.
    const std::vector<Case> cases = {
        {"relative on the scratch area", -1, 1, 172 << 6 | 1, false,
         Coded(programmer::E_PROGRAMMER, text::kNeedAbsolute)},
        {"relative on the control memory", 4, 1, 172 << 6 | 1, false,
         Coded(programmer::E_PROGRAMMER, text::kNeedAbsolute)},
        {"no such space", 0, 4, 172 << 6 | 1, false, invalid},
        {"negative space", 0, -1, 172 << 6 | 1, false, invalid},
        {"address wider than the word", 0, 1, 0x8000, false, invalid},
        {"absolute address wider than the word", -1, 1, 0x20000, true, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMemory2> req =
            With(c.memory == 4 ? 4 : 0, c.space, c.address, c.absolute, {0x01, 0x02});
        EXPECT_EQ(Write(c.memory, req.get()), c.result);
        const std::vector<Bytes> wire = Wire();
        EXPECT_FALSE(std::any_of(wire.begin(), wire.end(), [](const Bytes& b) {
            // A frame without data is 3 + 2 = 5 bytes, so a longer one carries data. None of those
            // may reach word 172 once the request is refused.
            return b.size() > 5 && KM7046Command::Decode(b.data()).word() == 172;
        }));
    }

    // The scratch area takes absolute requests: memory 2 from bits 15-16, as a live write.
    ComPtr<IMemory2> scratch = With(0, 1, 2 << 15 | 172 << 6 | 1, true, {0x0A, 0x0B});
    ASSERT_EQ(Write(-1, scratch.get()), kOk);
    EXPECT_EQ(chip_->register_word(1, 2, 172), 0x0A0B);
    // Live write code 0x18 with memory 2 in its low bits gives 0x1A.
    EXPECT_TRUE(Contains(Wire(), Command(0x1A, 172 << 6 | 1, {0x0A, 0x0B})));
}

// A product that opens the access by its own request keeps it open across operations.
TEST_F(KM7046Edges, AccessOpenedByARequestStaysOpen) {
    Begin();
    // Address 0x2080 without data is the access open command itself. The programmer then leaves
    // the access alone, so neither this write nor the read after it ends with a close.
    ASSERT_EQ(Write(0, With(0, 1, 0x2080, false).get()), kOk);
    EXPECT_TRUE(chip_->access_open());
    EXPECT_FALSE(Contains(Wire(), kAccessClose));
    ComPtr<IMemory> mem;
    ASSERT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())), kOk);
    EXPECT_TRUE(chip_->access_open());
    EXPECT_FALSE(Contains(Wire(), kAccessClose));

    // A request that closes it ends that.
    ASSERT_EQ(Write(0, With(0, 1, 0x20C0, false).get()), kOk);
    EXPECT_FALSE(chip_->access_open());
    ASSERT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())), kOk);
    EXPECT_EQ(Wire().back(), kAccessClose);
}

} // namespace
