// The analog controllers KP2938, KP2931 and KR6604: their bit streams on a transport that
// hands the exact bit counts to a virtual chip, and the controllers end to end through VrlUSB
// over the virtual USB box; on the virtual clock.
#include "fixture.h"

#include <cstdio>
#include <map>

#include "controllers/analog_controllers.h"
#include "controllers/factory.h"
#include "device_transport.h"
#include "programmer/errors.h"
#include "programmer/parameters.h"
#include "virtualcontrollers/virtual_analog.h"

namespace {

using namespace vrlusb_test;
using programmer::Chip;
using simcontrollers::AnalogChipKind;
using simcontrollers::AnalogConfig;
using simcontrollers::AnalogFault;
using simcontrollers::AnalogFaultKind;
using simcontrollers::VirtualAnalogChip;
namespace text = programmer::text;

using programmer_testing::kOk;
// An expected failure is a code together with its text. The first two share E_PROG_RANGE, so only
// the text tells a part that is not initialised from a memory number out of range.
const Failure kNotInitialised(programmer::E_PROG_RANGE, std::string(text::kNotInitialized));
const Failure kOutOfRange(programmer::E_PROG_RANGE, std::string(text::kOutOfRange));
const Failure kOtherModel(programmer::E_PROG_TIMING, std::string(text::kOtherModel));

using Values = std::map<std::string, LONG>;

// Gives two upper-case digits a byte, with a space before each byte but the first: 0x17 and 0xF0
// become "17 F0". The longest piece is a space, two digits and the terminator, exactly the size of
// b. With n = 0 the result is empty.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

// Widens char by char without decoding, which is right for the ASCII parameter names of these
// tests. A multi-byte character would come out as several wrong units.
std::u16string Wide(const std::string& s) {
    return {s.begin(), s.end()};
}

// Whatever is neither KP2938 nor KP2931 becomes KR6604, so a further chip needs a branch of its
// own here.
AnalogChipKind KindOf(Chip chip) {
    return chip == Chip::KP2938   ? AnalogChipKind::KP2938
           : chip == Chip::KP2931 ? AnalogChipKind::KP2931
                                  : AnalogChipKind::KR6604;
}

// Records each bit operation handed to the chip:
// "Exchange <sent bytes> <sent bits>/<reply bits>", "Write <bytes> <command bits>/<bits>
// [burn] chip <type>", "Timing", each followed by " +<ms since the mark>". Commands() gives
// the same with a write's data bits left out (bytes beyond the command, bits masked).
class WireTransport final : public controllers_test::DeviceTransport {
public:
    explicit WireTransport(simpelagon::SdaDevice& device) : DeviceTransport(device, 16000) {}

    // Empties the log and restarts the time from which the +ms figures count. It has to run right
    // before the step under test, or earlier traffic ends up in the list that is compared.
    void Mark() {
        calls_.clear();
        mark_ = timing::now();
    }
    std::vector<std::string> Calls() const { return Render(false); }
    std::vector<std::string> Commands() const { return Render(true); }
    // Timing measurements that still succeed (-1: all).
    int timings_left = -1;

    // Logs the attempt before measuring, so a measurement that fails still appears in the list and
    // its +ms is the moment it began. The caller's clock is written only on success.
    HRESULT MeasureTiming(EarConstants ear, LONG* clock) override {
        Log({"Timing"});
        LONG measured = 0;
        const HRESULT hr = DeviceTransport::MeasureTiming(ear, &measured);
        // Tested after the real measurement, so the virtual chip and clock go through the same
        // steps whether or not the failure is forced. The counter stays at 0, which makes later
        // measurements fail as well.
        if (timings_left == 0)
            return Fail(programmer::E_PROG_TIMING, kNoClock);
        if (FAILED(hr))
            return hr;
        // Only a positive count runs down. With 1, the first measurement succeeds and the next one
        // fails; -1 is left alone and sets no limit.
        if (timings_left > 0)
            --timings_left;
        *clock = measured;
        return S_OK;
    }
    HRESULT ExchangeBits(EarConstants ear, const std::uint8_t* out, std::uint8_t* in, LONG nOut,
                         LONG nIn) override {
        // Rounds the bits up to whole bytes: 8 bits are one byte, 12 bits are two. The bytes are
        // copied into the log before the exchange, so a failed exchange is recorded too.
        const auto sent = static_cast<std::size_t>((nOut + 7) / 8);
        Log({"Exchange", {out, out + sent}, nOut, nIn});
        return DeviceTransport::ExchangeBits(ear, out, in, nOut, nIn);
    }
    HRESULT WriteBits(EarConstants ear, const std::uint8_t* out, std::uint8_t* in, LONG commandBits,
                      LONG n, bool burn, programmer::ControllerId type) override {
        // For a write, n counts the command bits as well as the data bits. A KP2938 write of 44
        // bits therefore logs 6 bytes: one of command and 36 data bits padded with four zeros.
        const auto sent = static_cast<std::size_t>((n + 7) / 8);
        Log({"Write", {out, out + sent}, commandBits, n, burn, type});
        return DeviceTransport::WriteBits(ear, out, in, commandBits, n, burn, type);
    }

private:
    // The member order is the order in which the Log calls list their values, and the defaults let
    // a timing entry give only its name. Moving a member would silently change what those calls
    // set.
    struct Call {
        std::string op;
        std::vector<std::uint8_t> sent{};
        LONG first = 0; // sent bits of an exchange, command bits of a write
        LONG bits = 0;
        bool burn = false;
        programmer::ControllerId type = 0;
        long long ms = 0;
    };
    void Log(Call call) {
        // Cut down to whole milliseconds. The tests run on the virtual clock, so the figures
        // depend on the pauses the controller asks for and can be compared exactly.
        call.ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(timing::now() - mark_).count();
        calls_.push_back(std::move(call));
    }
    // Turns the log into the strings the tests compare. Timing entries carry no bytes or counts.
    // The bytes are copied before they are shortened, so Calls() and Commands() can both be taken
    // from one log.
    std::vector<std::string> Render(bool commandOnly) const {
        std::vector<std::string> out;
        for (const Call& c : calls_) {
            std::string s = c.op;
            if (c.op != "Timing") {
                std::vector<std::uint8_t> bytes = c.sent;
                if (commandOnly && c.op == "Write") {
                    // Keeps only the bytes that hold command bits: 8 bits keep one byte, 12 bits
                    // keep (12 + 7) / 8 = 2.
                    bytes.resize(static_cast<std::size_t>((c.first + 7) / 8));
                    // A command that ends inside a byte shares it with the first data bits. For 12
                    // bits, 12 % 8 = 4 and the mask is 0xFF << 4 cut to 0xF0, so a write that
                    // begins 0A 59 is shown as 0A 50. With 8 bits there is nothing to mask.
                    if (c.first % 8)
                        bytes.back() &= static_cast<std::uint8_t>(0xFF << (8 - c.first % 8));
                }
                s += " " + Hex(bytes.data(), bytes.size()) + " " + std::to_string(c.first) + "/" +
                     std::to_string(c.bits);
                if (c.op == "Write")
                    s += std::string(c.burn ? " burn" : "") + " chip " + std::to_string(c.type);
            }
            out.push_back(s + " +" + std::to_string(c.ms));
        }
        return out;
    }

    std::vector<Call> calls_;
    // Holds a default time point until the first Mark(), so the +ms figures mean something only
    // after that call.
    timing::TimePoint mark_{};
};

// One controller bound to the left ear of the wire, on a virtual chip, with parameters made
// by the core from the chip's descriptor rows.
class AnalogWire : public Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        core_ = New<ICore>("Brovik.Core2");
        ASSERT_TRUE(core_);
    }
    // Builds chip, transport and controller anew, so one test can go through several chips. The
    // transport refers to the chip and the controller is given a plain pointer to the transport,
    // so the old ones are dropped in the order controller, wire, chip. A failed ASSERT in here
    // leaves only this function, not the calling test.
    void Start(Chip chip, AnalogConfig config = {}) {
        chip_id_ = chip;
        controller_.reset();
        wire_.reset();
        chip_ = std::make_unique<VirtualAnalogChip>(KindOf(chip), std::move(config));
        wire_ = std::make_unique<WireTransport>(*chip_);
        controller_ = controllers::MakeController(programmer::DescriptorOf(chip),
                                                  {nullptr, wire_.get(), fLeft, true});
        ASSERT_TRUE(controller_);
    }
    // Builds the parameter set from the memory's descriptor rows, then sets the named values over
    // it. A parameter that is not named keeps what the core gave it. Each call returns a separate
    // set, so a test can read into one that has not seen the values it wrote.
    ComPtr<IParameters> Params(SHORT memoryno, const Values& values = {}) {
        const programmer::MemoryDescriptor* d =
            programmer::DescriptorOf(chip_id_).Memory(memoryno, 0);
        EXPECT_TRUE(d);
        ComPtr<IParameters> params;
        EXPECT_EQ(
            programmer::BuildMemoryParameters(core_.get(), d->rows, d->rowCount, params.put()),
            S_OK);
        for (const auto& [name, v] : values)
            EXPECT_EQ(programmer::SetParameterValue(params.get(), Wide(name), v), S_OK) << name;
        return params;
    }
    // Every parameter of the memory by name.
    Values Read(IParameters* params, SHORT memoryno) {
        Values out;
        for (const auto& row : programmer::DescriptorOf(chip_id_).Memory(memoryno, 0)->Rows()) {
            // The result of the lookup is not checked. No map that is compared with this one holds
            // -1, so a value that was not filled in shows up as a difference.
            LONG v = -1;
            programmer::GetParameterValue(params, row.name, &v);
            // The row names are UTF-16 while the maps are keyed by char strings. Narrowing unit by
            // unit is exact for ASCII names only.
            std::u16string_view w(row.name);
            out[std::string(w.begin(), w.end())] = v;
        }
        return out;
    }
    // Runs the controller's Init with a new parameter set for the control memory, which is memory
    // 0 on the KP2931 and memory 4 on the others. A caller that does not want the measured clock
    // leaves result null and a local takes it.
    Failure Init(LONG* result = nullptr) {
        LONG r = 0;
        const SHORT control = chip_id_ == Chip::KP2931 ? 0 : 4;
        ComPtr<IParameters> params = Params(control);
        return Fails(controller_->Init(params.get(), nullptr, 0, result ? result : &r));
    }
    controllers::KR6604Controller& KR6604() {
        // The cast is to a reference, so calling this while another chip's controller is bound
        // throws std::bad_cast instead of giving a null pointer.
        return dynamic_cast<controllers::KR6604Controller&>(*controller_);
    }

    Chip chip_id_ = Chip::KP2938;
    // Declared in the order in which they depend on each other. Members are destroyed in reverse,
    // so the controller goes before the wire it points to, and the wire before the chip it refers
    // to.
    std::unique_ptr<VirtualAnalogChip> chip_;
    std::unique_ptr<WireTransport> wire_;
    std::unique_ptr<programmer::ChipController> controller_;
};

// KR6604 memory 4 with the raw maker byte 0x5A in B2 (ManID 0x5A reads the same reversed).
constexpr std::uint64_t kKR6604Control5A = 0x05A0001;

// Init: the timing measurement, the chip's pause, the control memory, and the KR6604's closing
// pause and second measurement; the result is the clock measured last.
TEST_F(AnalogWire, InitMeasuresPausesAndReadsTheControlMemory) {
    struct Case {
        Chip chip;
        std::uint64_t control; // the control memory's contents
        std::vector<std::string> calls;
        Values values;
    };
    // The KP2938 word has 36 bits, high bit first: 0xA0CFFFFFF is 1, 0, 1000001, 1001, then 22
    // ones and a last 1, which gives MS 1, SO 0, ManID 0x41, HybridCode 9, DeviceID 0x3FFFFF and
    // Valid 1. In the KP2931's 15-bit 0xBFF the first eight bits are 0x17, and 0x17 >> 2 is ManID
    // 5.
    const std::vector<Case> cases = {
        {Chip::KP2938,
         0xA0CFFFFFF,
         {"Timing +0", "Exchange 1A 8/44 +20"},
         {{"MS", 1},
          {"SO", 0},
          {"ManID", 0x41},
          {"HybridCode", 9},
          {"DeviceID", 0x3FFFFF},
          {"Valid", 1}}},
        {Chip::KP2931, 0xBFF, {"Timing +0", "Exchange 06 8/23 +20"}, {{"ManID", 5}}},
        {Chip::KR6604,
         0xA482C49,
         {"Timing +0", "Exchange 17 F0 12/40 +100", "Timing +103"},
         {{"Baud", 1}, {"MSS", 1}, {"ManID", 0x12}, {"DeviceID", 0x1234}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(programmer::DescriptorOf(c.chip).asciiName);
        AnalogConfig cfg;
        // Six zero words give every memory number a slot whichever chip is started; then just the
        // control memory of this chip is filled.
        cfg.burned = {0, 0, 0, 0, 0, 0};
        cfg.burned[c.chip == Chip::KP2931 ? 0 : 4] = c.control;
        cfg.clock_hz = 150000;
        Start(c.chip, cfg);
        wire_->Mark();
        const SHORT control = c.chip == Chip::KP2931 ? 0 : 4;
        ComPtr<IParameters> params = Params(control);
        LONG result = 0;
        EXPECT_EQ(Fails(controller_->Init(params.get(), nullptr, 0, &result)), kOk);
        EXPECT_EQ(wire_->Calls(), c.calls);
        // The transport reports the clock in kHz: 150000 Hz comes back as 150. A rate other than
        // the 200000 of other tests shows that the figure is really measured.
        EXPECT_EQ(result, 150);
        EXPECT_TRUE(controller_->Initialised());
        EXPECT_EQ(Read(params.get(), control), c.values);
    }
    // The KR6604 keeps the maker byte as the chip sent it.
    EXPECT_EQ(KR6604().ManufacturerByte(), 0x48);
}

TEST_F(AnalogWire, InitThatFailsLeavesThePartUninitialised) {
    struct Case {
        Chip chip;
        int timings; // measurements that succeed
        std::optional<AnalogFaultKind> fault;
        Failure init;
        std::vector<std::string> calls;
    };
    const Failure no_clock(programmer::E_PROG_TIMING, std::string(WireTransport::kNoClock));
    const Failure no_answer(programmer::E_PROGRAMMER, std::string(WireTransport::kNoAnswer));
    // Each list ends at the step that fails. With timings 1 the KR6604 gets through its first
    // measurement and its read, and fails at the closing measurement; even then the part must not
    // count as initialised.
    const std::vector<Case> cases = {
        {Chip::KP2938, 0, std::nullopt, no_clock, {"Timing +0"}},
        {Chip::KP2938,
         -1,
         AnalogFaultKind::WrongSignature,
         kOtherModel,
         {"Timing +0", "Exchange 1A 8/44 +20"}},
        {Chip::KP2931,
         -1,
         AnalogFaultKind::NoReply,
         no_answer,
         {"Timing +0", "Exchange 06 8/23 +20"}},
        {Chip::KR6604,
         1,
         std::nullopt,
         no_clock,
         {"Timing +0", "Exchange 17 F0 12/40 +100", "Timing +103"}},
        {Chip::KR6604,
         -1,
         AnalogFaultKind::WrongSignature,
         kOtherModel,
         {"Timing +0", "Exchange 17 F0 12/40 +100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(programmer::DescriptorOf(c.chip).asciiName);
        Start(c.chip);
        ASSERT_EQ(Init(), kOk); // a part initialised before: Init clears the flag first
        if (c.fault)
            chip_->InjectFault({*c.fault, 0, 1, {}});
        // Set after the first Init, which needs working measurements of its own. The count applies
        // only to the Init that is meant to fail.
        wire_->timings_left = c.timings;
        wire_->Mark();
        EXPECT_EQ(Init(), c.init);
        EXPECT_EQ(wire_->Calls(), c.calls);
        EXPECT_FALSE(controller_->Initialised());
    }
}

// The command of every memory in its read, write and burn form, with the bit counts of the
// exchange and what the transport is told of the burn. The KR6604 has read maker byte 0x5A.
TEST_F(AnalogWire, CommandsAndBitCountsOfEveryMemory) {
    struct Case {
        Chip chip;
        SHORT memory;
        std::vector<std::string> read, write, burn;
    };
    // On the KP2938 and KR6604 the first hex digit is the burn bit followed by the memory number
    // in three bits, low bit first: memory 1 is 100, so 4 to read and C to burn; memory 3 is 110,
    // so 6 and E. The KP2931 instead sets 0x80 to write, 0x40 more to burn and 0x10 for memory 1:
    // 16, 96, D6. Outside memory 4, the KR6604 sends the raw maker byte inverted after that digit:
    // 0x5A goes out as A5, hence 0A 50.
    const std::vector<Case> cases = {
        {Chip::KP2938,
         0,
         {"Exchange 0A 8/44 +0"},
         {"Write 0A 8/44 chip 3 +0"},
         {"Write 8A 8/44 burn chip 3 +0"}},
        {Chip::KP2938,
         1,
         {"Exchange 4A 8/44 +0"},
         {"Write 4A 8/44 chip 3 +0"},
         {"Write CA 8/44 burn chip 3 +0"}},
        {Chip::KP2938,
         2,
         {"Exchange 2A 8/44 +0"},
         {"Write 2A 8/44 chip 3 +0"},
         {"Write AA 8/44 burn chip 3 +0"}},
        {Chip::KP2938,
         3,
         {"Exchange 6A 8/44 +0"},
         {"Write 6A 8/44 chip 3 +0"},
         {"Write EA 8/44 burn chip 3 +0"}},
        {Chip::KP2938,
         4,
         {"Exchange 1A 8/44 +0"},
         {"Write 1A 8/44 chip 3 +0"},
         {"Write 9A 8/44 burn chip 3 +0"}},
        {Chip::KP2938,
         5,
         {"Exchange 5A 8/44 +0"},
         {"Write 5A 8/44 chip 3 +0"},
         {"Write DA 8/44 burn chip 3 +0"}},
        // A KP2931 burn measures the timing and pauses before anything is sent; memory 0 is
        // read before it is written.
        {Chip::KP2931,
         0,
         {"Exchange 06 8/23 +0"},
         {"Exchange 06 8/23 +0", "Write 86 8/23 chip 2 +0"},
         {"Timing +0", "Exchange 06 8/23 +20", "Write C6 8/23 burn chip 2 +20"}},
        {Chip::KP2931,
         1,
         {"Exchange 16 8/42 +0"},
         {"Write 96 8/42 chip 2 +0"},
         {"Timing +0", "Write D6 8/42 burn chip 2 +20"}},
        {Chip::KR6604,
         0,
         {"Exchange 0A 50 12/40 +0"},
         {"Write 0A 50 12/40 chip 1 +0"},
         {"Write 8A 50 12/40 burn chip 1 +0"}},
        {Chip::KR6604,
         1,
         {"Exchange 4A 50 12/40 +0"},
         {"Write 4A 50 12/40 chip 1 +0"},
         {"Write CA 50 12/40 burn chip 1 +0"}},
        {Chip::KR6604,
         2,
         {"Exchange 2A 50 12/40 +0"},
         {"Write 2A 50 12/40 chip 1 +0"},
         {"Write AA 50 12/40 burn chip 1 +0"}},
        {Chip::KR6604,
         3,
         {"Exchange 6A 50 12/40 +0"},
         {"Write 6A 50 12/40 chip 1 +0"},
         {"Write EA 50 12/40 burn chip 1 +0"}},
        // A burn of the control memory ends with a pause and a timing measurement.
        {Chip::KR6604,
         4,
         {"Exchange 17 F0 12/40 +0"},
         {"Write 17 F0 12/40 chip 1 +0"},
         {"Write 97 F0 12/40 burn chip 1 +0", "Timing +3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << programmer::DescriptorOf(c.chip).asciiName << " memory " << c.memory);
        AnalogConfig cfg;
        // The word in slot 4 matters to the KR6604, whose later commands carry the maker byte read
        // from it during Init. The other two chips' commands do not depend on what is stored.
        cfg.burned = {0, 0, 0, 0, kKR6604Control5A};
        Start(c.chip, cfg);
        ASSERT_EQ(Init(), kOk);
        ComPtr<IParameters> params = Params(c.memory);
        // The steps share one parameter set and run in this order, so the write and the burns send
        // back what the read filled in. The lambdas capture by reference and are called within the
        // same iteration, while c and params still exist.
        const std::pair<std::vector<std::string>, std::function<HRESULT()>> steps[] = {
            {c.read, [&] { return controller_->Read(c.memory, params.get(), nullptr, 0); }},
            {c.write,
             [&] {
                 // The last two arguments are burn and verify. This is a plain write, with both
                 // off.
                 return controller_->WriteBurn(c.memory, params.get(), nullptr, 0, false, false);
             }},
            {c.burn,
             [&] {
                 return controller_->WriteBurn(c.memory, params.get(), nullptr, 0, true, true);
             }},
            // The verify flag changes nothing inside the controller.
            {c.burn,
             [&] {
                 return controller_->WriteBurn(c.memory, params.get(), nullptr, 0, true, false);
             }},
        };
        for (const auto& [expected, step] : steps) {
            wire_->Mark();
            EXPECT_EQ(Fails(step()), kOk);
            // Commands() leaves the data bits out, so the table need not know the contents of each
            // memory. The data is checked by the next test.
            EXPECT_EQ(wire_->Commands(), expected);
        }
    }
}

// The data fields of a write, plain and reversed, against hand-worked streams; a read of the
// memory gives the values back.
TEST_F(AnalogWire, DataFieldsGoOutAndComeBackAsLaidOut) {
    struct Case {
        const char* what;
        Chip chip;
        SHORT memory;
        bool burn;
        Values values;
        std::string write;
        Values back{}; // what a read gives back, when the write cut a value
    };
    // Every field is named, even where it is 0, because the maps are also compared with a full
    // read of the memory.
    const Values kp2938_zero{{"R1", 0}, {"R2", 0}, {"R3", 0}, {"R4", 0}, {"R5", 0},
                             {"R6", 0}, {"R7", 0}, {"R8", 0}, {"S", 0},  {"Valid", 0}};
    Values r1 = kp2938_zero;
    r1["R1"] = 1;
    Values too_wide = kp2938_zero;
    // R1 is four bits wide and R7 five. 0x11 loses its top bit and becomes 1, and -1 keeps five
    // ones and becomes 31; those are the values put in cut for the read back.
    too_wide["R1"] = 0x11;
    too_wide["R7"] = -1;
    Values cut = kp2938_zero;
    cut["R1"] = 1;
    cut["R7"] = 31;
    // A reversed field goes out low bit first. In the resistor case of the KP2938, R2 = 2 is 0100
    // and R3 = 3 is 1100, while the five-bit R7 = 1 and R8 = 16 are 10000 and 00001; with S and
    // Valid that ends the stream in 80 70, the last four bits being padding. Plain fields go high
    // bit first: XB 0x1234 is simply 12 34. The KR6604's DeviceID 0x1234 is fifteen bits reversed,
    // followed by a 1, which gives 2C 49.
    const std::vector<Case> cases = {
        {"R1 = 1 reversed", Chip::KP2938, 1, true, r1,
         "Write CA 80 00 00 00 00 8/44 burn chip 3 +0"},
        {"ManID 0x41 across D1 and D2",
         Chip::KP2938,
         4,
         false,
         {{"MS", 0}, {"SO", 0}, {"ManID", 0x41}, {"HybridCode", 0}, {"DeviceID", 0}, {"Valid", 0}},
         "Write 1A 20 80 00 00 00 8/44 chip 3 +0"},
        {"every resistor field",
         Chip::KP2938,
         0,
         false,
         {{"R1", 0},
          {"R2", 2},
          {"R3", 3},
          {"R4", 8},
          {"R5", 15},
          {"R6", 5},
          {"R7", 1},
          {"R8", 16},
          {"S", 1},
          {"Valid", 1}},
         "Write 0A 04 C1 FA 80 70 8/44 chip 3 +0"},
        {"every control field",
         Chip::KP2938,
         4,
         false,
         {{"MS", 1},
          {"SO", 0},
          {"ManID", 0x41},
          {"HybridCode", 9},
          {"DeviceID", 0x3FFFFF},
          {"Valid", 1}},
         "Write 1A A0 CF FF FF F0 8/44 chip 3 +0"},
        {"storage",
         Chip::KP2938,
         5,
         false,
         {{"XB", 0x1234}, {"SerialID", 0xABCDE}},
         "Write 5A 12 34 AB CD E0 8/44 chip 3 +0"},
        {"every resistor field, plain",
         Chip::KP2931,
         1,
         false,
         {{"S", 1},
          {"R1", 1},
          {"R2", 2},
          {"R3", 3},
          {"R4", 4},
          {"R5", 5},
          {"R6", 6},
          {"R7", 0x11},
          {"R8", 9}},
         "Write 96 89 1A 2B 46 40 8/42 chip 2 +0"},
        {"Baud 1 and MSS 1",
         Chip::KR6604,
         4,
         false,
         {{"Baud", 1}, {"MSS", 1}, {"ManID", 0}, {"DeviceID", 0}},
         "Write 17 FA 00 00 01 12/40 chip 1 +0"},
        {"every control field, reversed",
         Chip::KR6604,
         4,
         false,
         {{"Baud", 1}, {"MSS", 1}, {"ManID", 0x12}, {"DeviceID", 0x1234}},
         "Write 17 FA 48 2C 49 12/40 chip 1 +0"},
        {"every resistor field, reversed",
         Chip::KR6604,
         0,
         false,
         {{"S1", 1},
          {"S2", 0},
          {"R1", 1},
          {"R2", 2},
          {"R3", 3},
          {"R4", 4},
          {"R5", 5},
          {"R6", 6},
          {"Valid", 1}},
         "Write 0A 59 30 A1 A9 12/40 chip 1 +0"},
        // Each value is cut to its field's width.
        {"values wider than their fields", Chip::KP2938, 0, false, too_wide,
         "Write 0A 80 00 00 F8 00 8/44 chip 3 +0", cut},
        {"values wider than their fields, reversed",
         Chip::KR6604,
         4,
         false,
         {{"Baud", 5}, {"MSS", 2}, {"ManID", 0x1FF}, {"DeviceID", 0x8001}},
         "Write 17 F8 FF 80 01 12/40 chip 1 +0",
         {{"Baud", 1}, {"MSS", 0}, {"ManID", 0xFF}, {"DeviceID", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalogConfig cfg;
        // One word for each of the six memories, since the check of the burned contents below
        // indexes this list with the case's memory number.
        cfg.burned = {0, 0, 0, 0, kKR6604Control5A, 0};
        Start(c.chip, cfg);
        // Writes are refused before Init. On the KR6604, Init also reads the maker byte, which is
        // why the resistor write below begins 0A 5.
        ASSERT_EQ(Init(), kOk);
        ComPtr<IParameters> params = Params(c.memory, c.values);
        wire_->Mark();
        EXPECT_EQ(Fails(controller_->WriteBurn(c.memory, params.get(), nullptr, 0, c.burn, false)),
                  kOk);
        // Exactly one operation is expected, so a stray read or timing measurement fails the case
        // as well. None of the cases is a write that needs an extra step.
        EXPECT_EQ(wire_->Calls(), std::vector<std::string>{c.write});
        // The burn flag in the command makes the chip keep the data.
        EXPECT_EQ(chip_->burned(c.memory),
                  c.burn ? chip_->live(c.memory) : cfg.burned[static_cast<std::size_t>(c.memory)]);
        // A separate set is read into, so the comparison sees what came from the chip and not the
        // values that were sent.
        ComPtr<IParameters> back = Params(c.memory);
        EXPECT_EQ(Fails(controller_->Read(c.memory, back.get(), nullptr, 0)), kOk);
        EXPECT_EQ(Read(back.get(), c.memory), c.back.empty() ? c.values : c.back);
    }
}

// A KP2931 write of memory 0 changes only ManID: the device's other bits go back unchanged.
TEST_F(AnalogWire, KP2931ControlWriteKeepsTheDeviceBits) {
    // Memory 0 reads D1 = 0x03, then the seven D2 bits 1111111.
    Start(Chip::KP2931, AnalogConfig{200000, {0x1FF}});
    ASSERT_EQ(Init(), kOk);
    ComPtr<IParameters> params = Params(0, {{"ManID", 5}});
    wire_->Mark();
    EXPECT_EQ(Fails(controller_->WriteBurn(0, params.get(), nullptr, 0, false, false)), kOk);
    // The controller reads first because the parameters hold only ManID. 5 << 2 is 0x14, and with
    // the kept 0x03 the first byte is 0x17. The seven ones and a padding 0 make FE.
    EXPECT_EQ(wire_->Calls(),
              (std::vector<std::string>{"Exchange 06 8/23 +0", "Write 86 17 FE 8/23 chip 2 +0"}));
    // 0x17 followed by seven ones is 0xBFF. The write had no burn flag, so the burned word is
    // still the one the chip started with.
    EXPECT_EQ(chip_->live(0), 0xBFFu);
    EXPECT_EQ(chip_->burned(0), 0x1FFu);
}

// The echo byte of a KR6604 resistor memory is the maker byte of the last read of memory 4
// with parameters: a write of memory 4 or a read without parameters does not change it.
TEST_F(AnalogWire, KR6604EchoFollowsTheLastReadOfTheControlMemory) {
    Start(Chip::KR6604, AnalogConfig{200000, {0, 0, 0, 0, kKR6604Control5A}});
    ASSERT_EQ(Init(), kOk);
    EXPECT_EQ(KR6604().ManufacturerByte(), 0x5A);
    ComPtr<IParameters> params = Params(2);
    // Marks before it reads, so the list returned holds this read alone. Without a second argument
    // it fills the set made for memory 2, which is also passed when memory 0 is read.
    auto read = [&](SHORT m, IParameters* p = nullptr) {
        wire_->Mark();
        const Failure f = Fails(controller_->Read(m, p ? p : params.get(), nullptr, 0));
        return std::pair(f, wire_->Calls());
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(read(2), std::pair(kOk, Calls{"Exchange 2A 50 12/40 +0"}));
    // The fault falls on the read that follows and is then used up: the switch after it expects
    // success again.
    chip_->InjectFault({AnalogFaultKind::WrongSignature, 0, 1, {}});
    EXPECT_EQ(read(2), std::pair(kOtherModel, Calls{"Exchange 2A 50 12/40 +0"}));
    // Switching is the read command of the memory, with nothing to fill.
    wire_->Mark();
    EXPECT_EQ(Fails(controller_->SwitchToMemory(3, 0)), kOk);
    EXPECT_EQ(wire_->Calls(), Calls{"Exchange 6A 50 12/40 +0"});

    // Puts another maker byte into the chip's live control memory without reading it. ManID 0x12
    // is 0x48 in wire order, so from here on the chip and the controller hold different bytes.
    ComPtr<IParameters> control =
        Params(4, {{"Baud", 0}, {"MSS", 0}, {"ManID", 0x12}, {"DeviceID", 0}});
    ASSERT_EQ(Fails(controller_->WriteBurn(4, control.get(), nullptr, 0, false, false)), kOk);
    EXPECT_EQ(chip_->live(4), 0x0480001u);
    EXPECT_EQ(KR6604().ManufacturerByte(), 0x5A);
    // Still sends A5, the inverse of 0x5A: the controller goes by the byte it has kept, not by the
    // one just written.
    EXPECT_EQ(read(0), std::pair(kOk, Calls{"Exchange 0A 50 12/40 +0"}));
    wire_->Mark();
    // A switch to memory 4 puts the same read command on the wire, and the reply carries 0x48, but
    // without parameters to fill the controller keeps its old byte.
    EXPECT_EQ(Fails(controller_->SwitchToMemory(4, 0)), kOk);
    EXPECT_EQ(wire_->Calls(), Calls{"Exchange 17 F0 12/40 +0"});
    EXPECT_EQ(KR6604().ManufacturerByte(), 0x5A);

    ComPtr<IParameters> fresh = Params(4);
    // Now the read has parameters, so 0x48 is kept. The next command carries its inverse 0xB7,
    // which split over the two bytes gives 0B 70.
    EXPECT_EQ(read(4, fresh.get()), std::pair(kOk, Calls{"Exchange 17 F0 12/40 +0"}));
    EXPECT_EQ(KR6604().ManufacturerByte(), 0x48);
    EXPECT_EQ(read(0), std::pair(kOk, Calls{"Exchange 0B 70 12/40 +0"}));
}

// A chip whose replies have some bits of bytes 0 and 1 inverted.
class FlippedReply final : public simpelagon::SdaDevice {
public:
    FlippedReply(simpelagon::SdaDevice& chip, std::uint8_t mask0, std::uint8_t mask1)
        : chip_(chip), mask0_(mask0), mask1_(mask1) {}
    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override {
        if (!chip_.Exchange(sent, sent_bits, reply, reply_bits))
            return false;
        // The real chip answers first and the flips come after, so the chip itself has seen a
        // correct command. A mask of 0 leaves its byte as it was, and a reply of one byte has no
        // second one to change.
        reply[0] ^= mask0_;
        if (reply.size() > 1)
            reply[1] ^= mask1_;
        return true;
    }
    std::optional<double> MeasureClock() override { return chip_.MeasureClock(); }

private:
    simpelagon::SdaDevice& chip_;
    std::uint8_t mask0_, mask1_;
};

// The KR6604 reply check looks at the echo in bits 4-11 only, every one of its bits, and not
// at the high nibble of byte 0.
TEST_F(AnalogWire, KR6604ChecksEveryEchoBitAndNothingElse) {
    struct Case {
        std::uint8_t mask0, mask1;
        Failure result;
    };
    // Memory 4 is answered with echo 0x80. Flipping 0x08 in byte 0 makes it 0x00, and flipping
    // 0x10 in byte 1 makes it 0x81, both of which must be refused. The mask 0x0F touches data bits
    // ahead of the maker byte, so 0x5A is still read.
    const std::vector<Case> cases = {
        {0xF0, 0x00, kOk},         // the high nibble of byte 0
        {0x00, 0x0F, kOk},         // data bits
        {0x08, 0x00, kOtherModel}, // the echo's first bit
        {0x00, 0x10, kOtherModel}, // its last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.mask0} << " " << int{c.mask1});
        Start(Chip::KR6604, AnalogConfig{200000, {0, 0, 0, 0, kKR6604Control5A}});
        // This pair lives for one iteration and wraps the chip that Start made. The controller
        // from Start is replaced by one bound to the local wire, so every reply passes through the
        // masks.
        FlippedReply flipped(*chip_, c.mask0, c.mask1);
        WireTransport wire(flipped);
        controller_ = controllers::MakeController(programmer::DescriptorOf(Chip::KR6604),
                                                  {nullptr, &wire, fLeft, true});
        ASSERT_TRUE(controller_);
        // Memory 4 (echo 0x80), then memory 2 (echo 0x5A, the maker byte just read).
        EXPECT_EQ(Init(), c.result);
        // A failed Init leaves nothing to read with, so the second echo value is tried only where
        // the first was accepted.
        if (c.result == kOk) {
            EXPECT_EQ(KR6604().ManufacturerByte(), 0x5A);
            ComPtr<IParameters> program = Params(2);
            EXPECT_EQ(Fails(controller_->Read(2, program.get(), nullptr, 0)), kOk);
        }
        // The controller points to the local wire, which is destroyed at the end of this
        // iteration. It has to go first; leaving it to the next Start would be too late.
        controller_.reset();
    }
}

// The codes the analog controllers give (0x800405F0 for not initialised and out of range,
// 0x800405ED for another model), transport failures passed on unchanged, and what is sent.
// A failure leaves the initialised flag as it was.
TEST_F(AnalogWire, FailuresKeepTheirCodesAndSendNothingBeyondTheirStep) {
    enum class Op { Read, Write, Burn };
    struct Case {
        const char* what;
        Chip chip;
        bool init;
        Op op;
        SHORT memory;
        std::optional<AnalogFaultKind> fault;
        int timings; // measurements that succeed after Init
        Failure result;
        std::vector<std::string> calls;
    };
    const Failure no_clock(programmer::E_PROG_TIMING, std::string(WireTransport::kNoClock));
    const Failure no_answer(programmer::E_PROGRAMMER, std::string(WireTransport::kNoAnswer));
    // An empty list means the controller refused before using the wire. The last two rows show
    // that the place of the failure matters: without a clock the KP2931 sends no burn at all,
    // while the KR6604 has already sent its burn when the closing measurement fails. 0F F0 in the
    // KR6604 write is the inverse of a maker byte 0x00, which Init read from the default chip.
    const std::vector<Case> cases = {
        {"read of a program before Init",
         Chip::KP2938,
         false,
         Op::Read,
         0,
         {},
         -1,
         kNotInitialised,
         {}},
        {"read of the control memory before Init",
         Chip::KP2938,
         false,
         Op::Read,
         4,
         {},
         -1,
         kOk,
         {"Exchange 1A 8/44 +0"}},
        {"KP2931 control memory before Init",
         Chip::KP2931,
         false,
         Op::Read,
         0,
         {},
         -1,
         kOk,
         {"Exchange 06 8/23 +0"}},
        {"KR6604 program before Init",
         Chip::KR6604,
         false,
         Op::Read,
         3,
         {},
         -1,
         kNotInitialised,
         {}},
        {"write of the control memory before Init",
         Chip::KP2938,
         false,
         Op::Write,
         4,
         {},
         -1,
         kNotInitialised,
         {}},
        {"burn before Init", Chip::KP2931, false, Op::Burn, 1, {}, -1, kNotInitialised, {}},
        {"read of memory 6", Chip::KP2938, true, Op::Read, 6, {}, -1, kOutOfRange, {}},
        {"read of memory -1", Chip::KR6604, true, Op::Read, -1, {}, -1, kOutOfRange, {}},
        {"write of memory 2", Chip::KP2931, true, Op::Write, 2, {}, -1, kOutOfRange, {}},
        {"burn of memory 100", Chip::KP2931, true, Op::Burn, 100, {}, -1, kOutOfRange, {}},
        {"write of memory 5", Chip::KR6604, true, Op::Write, 5, {}, -1, kOutOfRange, {}},
        {"wrong signature on a read",
         Chip::KP2938,
         true,
         Op::Read,
         0,
         AnalogFaultKind::WrongSignature,
         -1,
         kOtherModel,
         {"Exchange 0A 8/44 +0"}},
        {"wrong signature on a write",
         Chip::KP2931,
         true,
         Op::Write,
         1,
         AnalogFaultKind::WrongSignature,
         -1,
         kOtherModel,
         {"Write 96 00 00 00 00 00 8/42 chip 2 +0"}},
        {"wrong signature on the read before a write",
         Chip::KP2931,
         true,
         Op::Write,
         0,
         AnalogFaultKind::WrongSignature,
         -1,
         kOtherModel,
         {"Exchange 06 8/23 +0"}},
        {"wrong echo on a burn",
         Chip::KR6604,
         true,
         Op::Burn,
         4,
         AnalogFaultKind::WrongSignature,
         -1,
         kOtherModel,
         {"Write 97 F0 00 00 01 12/40 burn chip 1 +0"}},
        {"no answer to a read",
         Chip::KP2938,
         true,
         Op::Read,
         5,
         AnalogFaultKind::NoReply,
         -1,
         no_answer,
         {"Exchange 5A 8/44 +0"}},
        {"no answer to a write",
         Chip::KR6604,
         true,
         Op::Write,
         0,
         AnalogFaultKind::NoReply,
         -1,
         no_answer,
         {"Write 0F F0 00 00 01 12/40 chip 1 +0"}},
        {"no clock before a KP2931 burn",
         Chip::KP2931,
         true,
         Op::Burn,
         0,
         {},
         0,
         no_clock,
         {"Timing +0"}},
        {"no clock after a KR6604 burn of memory 4",
         Chip::KR6604,
         true,
         Op::Burn,
         4,
         {},
         0,
         no_clock,
         {"Write 97 F0 00 00 01 12/40 burn chip 1 +0", "Timing +3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.chip);
        // Left out for the rows that test a part before Init. Only a control memory may be read
        // then, and reading it does not set the flag.
        if (c.init) {
            ASSERT_EQ(Init(), kOk);
        }
        if (c.fault)
            chip_->InjectFault({*c.fault, 0, 1, {}});
        // Faults and the measurement limit are set after Init, because Init itself measures and
        // exchanges and would use them up.
        wire_->timings_left = c.timings;
        // A memory number out of range has no descriptor rows, so the set of memory 0 stands in.
        // The number alone has to make the controller refuse.
        const SHORT rows = c.memory >= 0 && c.memory < controller_->MemoryCount() ? c.memory : 0;
        ComPtr<IParameters> params = Params(rows);
        wire_->Mark();
        HRESULT hr = S_OK;
        if (c.op == Op::Read)
            hr = controller_->Read(c.memory, params.get(), nullptr, 0);
        else
            hr =
                controller_->WriteBurn(c.memory, params.get(), nullptr, 0, c.op == Op::Burn, false);
        EXPECT_EQ(Fails(hr), c.result);
        EXPECT_EQ(wire_->Calls(), c.calls);
        // Holds for success and failure alike: only Init changes the flag, so a wrong signature or
        // a lost clock in these operations leaves an initialised part initialised.
        EXPECT_EQ(controller_->Initialised(), c.init);
    }
    // A write without parameters would send every field as 0: refused before anything goes out.
    for (const bool burn : {false, true}) {
        Start(Chip::KP2931);
        ASSERT_EQ(Init(), kOk);
        wire_->Mark();
        // The null check comes before the timing measurement with which a KP2931 burn otherwise
        // begins, so the log is empty for the burn too.
        EXPECT_EQ(controller_->WriteBurn(1, nullptr, nullptr, 0, burn, false), E_POINTER);
        EXPECT_TRUE(wire_->Calls().empty());
    }
}

// ---- end to end through VrlUSB

// A chip on the left ear of the virtual USB box, through the registered component.
class AnalogUsb : public Rig {
protected:
    // Sets up a new box and component for each chip. The read position goes back to 0 because the
    // new box has a command list of its own. Opening and identifying happen here, so their
    // commands stay in that list until a test calls Wire().
    void Start(Chip chip, AnalogConfig config) {
        Restart();
        seen_ = 0;
        chip_ = std::make_unique<VirtualAnalogChip>(KindOf(chip), std::move(config));
        box_ = AddBox(chip_.get(), nullptr);
        ASSERT_TRUE(Create());
        ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
        ASSERT_EQ(WhichChip(fLeft), programmer::DescriptorOf(chip).asciiName);
    }
    // Hands over the control memory and the result only if the caller asks for them. The memory is
    // passed on after a failure too, in whatever state the component left it.
    Failure Init(ComPtr<IMemory>* control = nullptr, LONG* result = nullptr) {
        ComPtr<IMemory> mem;
        LONG r = 0;
        const Failure f = Fails(programmer_->Init(fLeft, mem.put(), result ? result : &r));
        if (control)
            *control = mem;
        return f;
    }
    // The bit exchanges the box carried since the last call: "read <bytes sent>" or "write
    // <bytes sent>"; every other command as its code ("timing", "ear").
    std::vector<std::string> Wire() {
        // The box keeps its whole command list, so seen_ marks how far earlier calls have read.
        // Calling Wire() and dropping the result is how the tests skip traffic they do not check.
        const std::vector<simusb::CommandRecord> all = box_->commands();
        std::vector<std::string> out;
        for (std::size_t i = seen_; i < all.size(); ++i) {
            const auto& b = all[i].block;
            // Two codes stand for each kind of command and are shown alike. In a bit exchange, 255
            // at index 72 marks a write, whose byte count is then at index 71; otherwise index 72
            // is itself the count. The bytes sent start at index 1.
            if (b[0] == 2 || b[0] == 12) {
                const bool write = b[72] == 255;
                out.push_back((write ? "write " : "read ") +
                              Hex(b.data() + 1, write ? b[71] : b[72]));
            } else if (b[0] == 3 || b[0] == 13) {
                out.push_back("ear");
            } else if (b[0] == 1 || b[0] == 11) {
                out.push_back("timing");
            } else if (b[0] == 4 || b[0] == 14) {
                out.push_back("set timing");
            } else {
                // A code not listed above appears as a bare number, so an unexpected command makes
                // the comparison fail instead of going unnoticed.
                out.push_back(std::to_string(b[0]));
            }
        }
        seen_ = all.size();
        return out;
    }

    // The box is given a plain pointer to this chip, so the chip is declared first and is
    // destroyed after the box_ reference has been released.
    std::unique_ptr<VirtualAnalogChip> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    std::size_t seen_ = 0;
};

// Each chip identified, initialised, read, written and switched through the component: what
// the box carries, what the chip uses and keeps.
TEST_F(AnalogUsb, IdentifiesInitialisesReadsWritesAndSwitchesEachChip) {
    using Lines = std::vector<std::string>;
    // One measurement by a controller takes three commands on the box. The KR6604 measures twice
    // in Init, so its list holds this group before and after the read.
    const Lines timing{"timing", "timing", "set timing"};
    auto join = [](std::initializer_list<Lines> parts) {
        Lines all;
        for (const Lines& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        Chip chip;
        std::vector<std::uint64_t> burned;
        Lines init;
        Values control;
        SHORT memory;
        Values before, after;
        Lines write;
        std::uint64_t live;
        Lines switched;
    };
    // The words follow the field layouts: on the KP2938, 0x800000000 is R1 = 1, and adding R2 = 2,
    // S and Valid makes 0x840000003. On the KR6604 only S1 and S2 trade places, so the top digit
    // goes from 1001 to 0101 and 0x930A1A9 becomes 0x530A1A9. The KP2931 case again shows the read
    // that comes before a write of memory 0.
    const std::vector<Case> cases = {
        {Chip::KP2938,
         {0, 0x800000000, 0, 0, 0x208000001, 0},
         join({{"ear"}, timing, {"read 1A"}}),
         {{"MS", 0}, {"SO", 0}, {"ManID", 0x41}, {"HybridCode", 0}, {"DeviceID", 0}, {"Valid", 1}},
         1,
         {{"R1", 1},
          {"R2", 0},
          {"R3", 0},
          {"R4", 0},
          {"R5", 0},
          {"R6", 0},
          {"R7", 0},
          {"R8", 0},
          {"S", 0},
          {"Valid", 0}},
         {{"R1", 1},
          {"R2", 2},
          {"R3", 0},
          {"R4", 0},
          {"R5", 0},
          {"R6", 0},
          {"R7", 0},
          {"R8", 0},
          {"S", 1},
          {"Valid", 1}},
         {"ear", "write 4A 84 00 00 00 30"},
         0x840000003,
         {"ear", "read 4A"}},
        {Chip::KP2931,
         {0x1FF, 0},
         join({{"ear"}, timing, {"read 06"}}),
         {{"ManID", 0}},
         0,
         {{"ManID", 0}},
         {{"ManID", 5}},
         {"ear", "read 06", "write 86 17 FE"},
         0xBFF,
         {"ear", "read 06"}},
        {Chip::KR6604,
         {0x930A1A9, 0, 0, 0, kKR6604Control5A},
         join({{"ear"}, timing, {"read 17 F0"}, timing}),
         {{"Baud", 0}, {"MSS", 0}, {"ManID", 0x5A}, {"DeviceID", 0}},
         0,
         {{"S1", 1},
          {"S2", 0},
          {"R1", 1},
          {"R2", 2},
          {"R3", 3},
          {"R4", 4},
          {"R5", 5},
          {"R6", 6},
          {"Valid", 1}},
         {{"S1", 0},
          {"S2", 1},
          {"R1", 1},
          {"R2", 2},
          {"R3", 3},
          {"R4", 4},
          {"R5", 5},
          {"R6", 6},
          {"Valid", 1}},
         {"ear", "write 0A 55 30 A1 A9"},
         0x530A1A9,
         {"ear", "read 0A 50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(programmer::DescriptorOf(c.chip).asciiName);
        Start(c.chip, AnalogConfig{200000, c.burned});
        // Drops the commands of opening and identifying, so the next list is that of Init alone.
        Wire();
        ComPtr<IMemory> control;
        LONG result = 0;
        ASSERT_EQ(Init(&control, &result), kOk);
        EXPECT_EQ(result, 20); // the period of the 200 kHz part
        EXPECT_EQ(Wire(), c.init);
        for (const auto& [name, v] : c.control)
            EXPECT_EQ(Param(control.get(), name.c_str()), v) << name;

        ComPtr<IMemory> mem;
        ASSERT_EQ(Fails(programmer_->Read(fLeft, c.memory, mem.put())), kOk);
        for (const auto& [name, v] : c.before)
            EXPECT_EQ(Param(mem.get(), name.c_str()), v) << name;
        Wire();
        // Changes the memory object that was just read, and that same object is written. The table
        // names every field, so the expected word does not depend on leftovers.
        for (const auto& [name, v] : c.after)
            SetParam(mem.get(), name.c_str(), v);
        EXPECT_EQ(Fails(programmer_->Write(fLeft, c.memory, mem.get())), kOk);
        EXPECT_EQ(Wire(), c.write);
        // The write reaches the live contents and leaves the burned ones alone. The two words
        // differ in each case, so mixing them up would be noticed.
        EXPECT_EQ(chip_->live(c.memory), c.live);
        EXPECT_EQ(chip_->burned(c.memory), c.burned[static_cast<std::size_t>(c.memory)]);

        ComPtr<IMemory> back;
        ASSERT_EQ(Fails(programmer_->Read(fLeft, c.memory, back.put())), kOk);
        for (const auto& [name, v] : c.after)
            EXPECT_EQ(Param(back.get(), name.c_str()), v) << name;
        Wire();
        // Empties the chip's own log so that the check for writes below covers the switch only,
        // not the write made earlier.
        chip_->ClearLog();
        EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, c.memory)), kOk);
        // Switching costs one exchange, the read command of the memory. The chip acts on that
        // command, and no data is written.
        EXPECT_EQ(Wire(), c.switched);
        EXPECT_TRUE(chip_->writes().empty());
        // A power cycle shows that nothing was burned.
        chip_->PowerCycle();
        EXPECT_EQ(chip_->live(c.memory), c.burned[static_cast<std::size_t>(c.memory)]);
    }
}

// The USB box cannot burn an analog chip: the burn fails with its text, the burn stream is
// never sent and the chip keeps what it had, with and without verify.
TEST_F(AnalogUsb, RefusesToBurnEachAnalogChipAndSendsNothing) {
    const Failure refused(programmer::E_PROGRAMMER,
                          std::string(vrlusb::UsbTextOf(vrlusb::kTextAnalogBurn)));
    struct Case {
        Chip chip;
        SHORT memory;
        std::vector<std::string> wire; // what goes out before the refusal
    };
    // The refusal comes when the burn stream would go out, so the steps a controller takes before
    // that are still seen. The KP2931 measures the timing first, and for memory 0 it also reads
    // the bits it has to keep. The KR6604's closing measurement after a burn of memory 4 is not
    // reached.
    const std::vector<Case> cases = {
        {Chip::KP2938, 1, {"ear"}},
        {Chip::KP2938, 4, {"ear"}},
        {Chip::KP2931, 1, {"ear", "timing", "timing", "set timing"}},
        {Chip::KP2931, 0, {"ear", "timing", "timing", "set timing", "read 06"}},
        {Chip::KR6604, 0, {"ear"}},
        {Chip::KR6604, 4, {"ear"}},
    };
    for (const Case& c : cases) {
        for (const bool verify : {false, true}) {
            SCOPED_TRACE(testing::Message() << programmer::DescriptorOf(c.chip).asciiName
                                            << " memory " << c.memory << " verify " << verify);
            // Non-zero contents, with a different word in memory 0, make a change visible
            // whichever memory the case burns.
            Start(c.chip, AnalogConfig{200000, {0x1FF, 0x3, 0x3, 0x3, 0x3, 0x3}});
            ASSERT_EQ(Init(), kOk);
            ComPtr<IMemory> mem;
            ASSERT_EQ(Fails(programmer_->Read(fLeft, c.memory, mem.put())), kOk);
            Wire();
            EXPECT_EQ(Fails(programmer_->Burn(fLeft, c.memory, mem.get(),
                                              verify ? VARIANT_TRUE : VARIANT_FALSE)),
                      refused);
            EXPECT_EQ(Wire(), c.wire);
            // Checked on the chip as well as on the box, so a burn sent under some other command
            // would also be caught.
            EXPECT_TRUE(chip_->writes().empty());
            EXPECT_EQ(chip_->burned(c.memory), c.memory == 0 ? 0x1FFu : 0x3u);
        }
    }
}

// The controllers' own codes through the component: 0x800405F0 where the framework would say
// 0x800405EF for the same text, and 0x800405ED for another model.
TEST_F(AnalogUsb, ControllerCodesReachTheCaller) {
    Start(Chip::KP2938, AnalogConfig{200000, {}});
    ComPtr<IMemory> mem;
    // The component passes the request on before Init, and the controller refuses it with its own
    // code.
    EXPECT_EQ(Fails(programmer_->Read(fLeft, 0, mem.put())), kNotInitialised);
    ComPtr<IMemory> control;
    // The control memory may be read before Init. The object it gives is reused below for the
    // calls that must fail.
    EXPECT_EQ(Fails(programmer_->Read(fLeft, 4, control.put())), kOk);
    EXPECT_EQ(Fails(programmer_->Write(fLeft, 4, control.get())), kNotInitialised);
    ASSERT_EQ(Init(), kOk);

    // Numbers from 100 up reach the controller unchecked; so does a memory passed to ReadEx.
    EXPECT_EQ(Fails(programmer_->Write(fLeft, 100, control.get())), kOutOfRange);
    // ReadEx takes the address of an interface pointer. The raw copy adds no reference; control
    // keeps the object alive through the call.
    IMemory* in_out = control.get();
    EXPECT_EQ(Fails(programmer_->ReadEx(fLeft, 6, &in_out)), kOutOfRange);
    // The framework's own check of SwitchToMemory keeps its code.
    EXPECT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 6)),
              Failure(programmer::E_PROGRAMMER, std::string(text::kOutOfRange)));

    // Clears the earlier traffic so that the list below belongs to the failed read alone. It shows
    // that the command did go out and that the reply was what got refused.
    Wire();
    chip_->InjectFault({AnalogFaultKind::WrongSignature, 0, 1, {}});
    ComPtr<IMemory> other;
    EXPECT_EQ(Fails(programmer_->Read(fLeft, 2, other.put())), kOtherModel);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"ear", "read 2A"}));
}

// Requests queued on a memory are neither sent nor changed, and verify has no effect inside
// the controller: the streams are those of the memory without them.
TEST_F(AnalogUsb, RequestsAreIgnored) {
    Start(Chip::KR6604, AnalogConfig{200000, {0x1234567, 0, 0, 0, kKR6604Control5A}});
    ASSERT_EQ(Init(), kOk);
    ComPtr<IMemory2> plain = Empty(fLeft, 0);
    ComPtr<IMemory2> queued = Empty(fLeft, 0);
    // The two requests differ in address, sub-address, absolute flag and length, so the check does
    // not hang on one form of request.
    Add(queued.get(), 6, 8, false, {1, 2, 3});
    Add(queued.get(), 0x17, 4, true, {9});
    std::vector<std::vector<std::string>> wires;
    // Runs the same read and write on both memories. The ComPtr named as holds the reference for
    // the whole pass, while in_out is only a plain pointer for the calls.
    for (const ComPtr<IMemory2>* m : {&plain, &queued}) {
        const ComPtr<IMemory> as = m->As<IMemory>();
        IMemory* in_out = as.get();
        Wire();
        EXPECT_EQ(Fails(programmer_->ReadEx(fLeft, 0, &in_out)), kOk);
        EXPECT_EQ(Fails(programmer_->Write(fLeft, 0, in_out)), kOk);
        wires.push_back(Wire());
    }
    // Comparing the two lists shows that the requests make no difference; comparing with the fixed
    // list shows that both are right. The 28 data bits 0x1234567 follow the 12 command bits 0A 5,
    // so the first data digit shares a byte with the command and gives 51.
    EXPECT_EQ(wires[0], wires[1]);
    EXPECT_EQ(wires[1],
              (std::vector<std::string>{"ear", "read 0A 50", "ear", "write 0A 51 23 45 67"}));
    // The queued data must still be there after a read and a write, in the order in which the
    // requests were added.
    EXPECT_EQ(Data(queued.get(), 0), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Data(queued.get(), 1), (std::vector<std::uint8_t>{9}));
}

} // namespace
