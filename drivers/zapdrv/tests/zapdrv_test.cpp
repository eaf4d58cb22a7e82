/*
 * Drives the exported driver calls from end to end, mostly against a simulated box behind a
 * pseudo-terminal, and checks the results, the frames the box received, the settings file and the
 * log. A command needs a login first, while the settings calls work without one. A failing call
 * returns 0 and leaves its reason in GetLastZapryxError, which is cleared by reading it. The
 * driver is reset for each test and then reads its settings afresh, so a test that needs other
 * settings writes the file before its first driver call. Time is virtual, so waits and time-outs
 * can be measured exactly.
 */
#include "zapdrv_fixture.h"

#include "audioswitch/audio_switch.h"
#include "switchbox/switchbox.h"

#include "ipc/named_mutex.h"
#include "serial/fake_line.h"
#include "serial/portmap.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>

using namespace zapdrv_test;
using Bytes = std::vector<std::uint8_t>;

namespace {

class Driver : public ZapdrvFixture {};

// Answers each exchange with the output bits inverted.
class Inverter final : public sim::zapryx::Instrument {
public:
    bool present(int) override { return true; }
    // A fixed count lets the client test expect an exact figure: 1225 comes back through
    // GetMeasuredTimingInput, and (1225 - 25) / 6 gives 200.
    std::uint16_t timing_count(int) override { return 1225; }
    Bytes exchange(int, const Bytes& out, int, int in_bits) override {
        // The reply length follows the requested bits, rounded up to whole bytes, and not the
        // length of the output. Bytes with no output to invert stay 0, which is what an input
        // without any output gets.
        Bytes r((in_bits + 7) / 8);
        for (std::size_t i = 0; i < r.size() && i < out.size(); ++i)
            r[i] = static_cast<std::uint8_t>(~out[i]);
        return r;
    }
};

// Searches from the newest frame backwards, so a command sent twice yields its latest frame. If
// the command never reached the box the result is empty, and the comparison in the test fails with
// a readable message. The first byte is read without a length check, so the box must not record
// empty frames.
Bytes last_frame(const sim::zapryx::Box& box, std::uint8_t command) {
    auto frames = box.frames();
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if ((*it)[0] == command)
            return *it;
    return {};
}

} // namespace

TEST_F(Driver, LoginFindsABoxAt2400AndLeavesBothEndsAt19200) {
    // The settings file says 19200, so the driver cannot reach this box at its configured rate and
    // has to search for it.
    box_.answers_only_at(2400);
    start_box();
    ASSERT_EQ(Login(42), 1) << int(GetLastZapryxError());
    EXPECT_EQ(GetLastZapryxError(), 0);
    EXPECT_EQ(box_.rate(), 19200u);
    ASSERT_TRUE(pty_->port_settings());
    EXPECT_EQ(pty_->port_settings()->baud, 19200u);
    EXPECT_EQ(last_frame(box_, 166), (Bytes{166, 0, 166})) << "19200 set on both ends";
    EXPECT_EQ(AnyLoggedIn(), 1);
    EXPECT_EQ(LoggedIn(42), 1);
    // A login belongs to the number it was made with. Asking about another number returns 0 and
    // also records an error, although a login exists.
    EXPECT_EQ(LoggedIn(7), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrNotLoggedIn);
    char settings[16];
    ASSERT_EQ(GetComSettings(settings), 1);
    EXPECT_STREQ(settings, "COM3,19200");
}

// The box search takes an echo refused with 52 as an answering box; the last check of Login
// wants a real acknowledge.
TEST_F(Driver, RefusedEchoCountsAsAnsweringDuringTheSearch) {
    box_.answers_only_at(2400);
    box_.refuse_echo(true);
    start_box();
    EXPECT_EQ(Login(1), 0);
    // The box's own code reaches the caller unchanged. kErrNoReply here would mean that the search
    // had not accepted the refused echo as an answer.
    EXPECT_EQ(GetLastZapryxError(), 52);
    EXPECT_EQ(box_.rate(), 19200u) << "found at 2400 and moved to 19200";
}

TEST_F(Driver, GetSystemIdReturnsTheBoxTextsAndTheLogShowsTheExchange) {
    box_.set_identity({"ZAPRYX PROGRAMMER", "ZPX", "2.30", "A0117"});
    start_box();
    ASSERT_EQ(Login(1), 1) << int(GetLastZapryxError());
    // Each buffer has one byte more than the longest text it can receive, for the closing zero:
    // 20, 4, 4 and 5 characters from the box.
    char a[21], b[5], c[5], d[6], version[5];
    ASSERT_EQ(GetSystemID(a, b, c, d, version), 1) << int(GetLastZapryxError());
    EXPECT_STREQ(a, "ZAPRYX PROGRAMMER");
    EXPECT_STREQ(b, "ZPX");
    EXPECT_STREQ(c, "2.30");
    EXPECT_STREQ(d, "A0117");
    // This text is the driver's own version and does not come from the box, which reports 2.30 in
    // this test.
    EXPECT_STREQ(version, "2.25");
    // The fixture turns HEXLOG on, so the log holds hex pairs, with >> before sent bytes and <<
    // before received ones.
    const std::string text = log();
    EXPECT_NE(text.find("Debug Log to ZAPRYX driver 2.25"), std::string::npos);
    EXPECT_NE(text.find("\r\n>>A0 A0 "), std::string::npos) << text; // command 160 and its sum
    EXPECT_NE(text.find("\r\n<<44 5A 41 50 52 59 58 "), std::string::npos) << text; // 'D' "ZAPRYX"
}

TEST_F(Driver, CommandsSendTheirArgumentsAsStated) {
    start_box();
    ASSERT_EQ(Login(1), 1);
    // The flag travels inverted: 1 is sent as 0. Other values are sent as they are, so 5 gives 73
    // + 5 = 78 as the sum.
    EXPECT_EQ(SetEnableIO(1), 1);
    EXPECT_EQ(last_frame(box_, 73), (Bytes{73, 0, 73}));
    EXPECT_EQ(SetEnableIO(5), 1);
    EXPECT_EQ(last_frame(box_, 73), (Bytes{73, 5, 78}));
    // Unlike the flag above, this argument is reduced before it is sent: 7 goes out as 1.
    EXPECT_EQ(SetSelectedHI(7), 1);
    EXPECT_EQ(last_frame(box_, 70), (Bytes{0x46, 0x01, 0x47}));
    EXPECT_EQ(box_.selected_side(), 1);
    EXPECT_EQ(SetTimingSpec(0x0102), 1);
    EXPECT_EQ(last_frame(box_, 86), (Bytes{86, 1, 2, 89}));
    // Only the last argument is inverted here, so 0 becomes 1 and the sum is 81 + 7 + 8 + 1 = 97.
    EXPECT_EQ(SetOutput6Specification(7, 8, 0), 1);
    EXPECT_EQ(last_frame(box_, 81), (Bytes{81, 7, 8, 1, 97}));
    // The ID field in the frame is always six bytes long. A longer ID is cut, as TELVEX100 becomes
    // TELVEX, and a shorter one is filled up with zeros, which add nothing to the sum.
    EXPECT_EQ(SetZapryxUserID("TELVEX100"), 1);
    EXPECT_EQ(box_.user_id(), "TELVEX");
    char id[7];
    ASSERT_EQ(GetZapryxUserID(id), 1);
    EXPECT_STREQ(id, "TELVEX");
    EXPECT_EQ(SetZapryxUserID("VRL"), 1);
    EXPECT_EQ(last_frame(box_, 195), (Bytes{195, 'V', 'R', 'L', 0, 0, 0,
                                            static_cast<std::uint8_t>(195 + 'V' + 'R' + 'L')}));
    // Only the low 16 bits of the count fit into the frame: 0x10001 is sent as 0, 1 and the call
    // still succeeds.
    EXPECT_EQ(StartDataInputAppend(0x10001), 1);
    EXPECT_EQ(last_frame(box_, 148), (Bytes{148, 0, 1, 149}));
    EXPECT_EQ(StartDataInput(1), 1);
    EXPECT_EQ(last_frame(box_, 132), (Bytes{132, 0, 1, 133}));
}

// The stream lock is held across exchanges and given back; only its holder can give it back.
TEST_F(Driver, StreamLockAroundExchanges) {
    start_box();
    ASSERT_EQ(Login(1), 1);
    ASSERT_EQ(LockComPort(), 1);
    EXPECT_EQ(SetEnableIO(1), 1);
    // Starts at -1 so that the 0 checked below can only come from the call. The unlock runs in a
    // thread of its own because the lock belongs to the thread that took it.
    std::int32_t other = -1;
    std::thread([&] { other = UnLockComPort(); }).join();
    EXPECT_EQ(other, 0) << "a thread that does not hold the stream";
    EXPECT_EQ(UnLockComPort(), 1);
}

// A thread waiting for the stream lock leaves the driver free: the thread that holds the stream
// (here another holder of the lock) must still get its calls through.
TEST_F(Driver, WaitingForTheStreamDoesNotBlockOtherCalls) {
    // Opens the same named lock that LockComPort waits for and holds it in the test's thread,
    // standing in for another user of the port.
    ipc::NamedMutex held;
    ASSERT_TRUE(held.Open("BOXCTL Stream control"));
    ASSERT_TRUE(held.TryLock());
    // Stays -1 until LockComPort has returned, which tells a thread that is still waiting from one
    // whose call failed with 0.
    std::atomic<int> locked{-1};
    timing::Thread waiter("stream waiter", [&] {
        locked = LockComPort();
        (void)UnLockComPort();
    });
    // Virtual time moves only once the waiter sits in its wait for the lock.
    timing::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(locked.load(), -1);
    std::atomic<bool> answered{false};
    std::thread caller([&] {
        char settings[16];
        (void)GetComSettings(settings);
        answered = true;
    });
    // The limit runs on the real clock, so a caller that is held up fails the test after five
    // seconds instead of leaving it in this loop for good.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!answered && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_TRUE(answered) << "a call was held up by the thread waiting for the stream";
    // The lock must be released before the joins: the waiter cannot finish while the test holds
    // it, and join would then never return.
    held.Unlock();
    waiter.join();
    caller.join();
    EXPECT_EQ(locked.load(), 1);
}

TEST_F(Driver, RefusalLeavesTheBoxErrorByte) {
    start_box();
    ASSERT_EQ(Login(1), 1);
    // 86 is the command byte that SetTimingSpec sends. The next such frame is answered with a
    // refusal carrying 42, and the caller sees that same number.
    box_.refuse_next(86, 42);
    EXPECT_EQ(SetTimingSpec(10), 0);
    EXPECT_EQ(GetLastZapryxError(), 42);
    EXPECT_EQ(GetLastZapryxError(), 0) << "read and cleared";
}

TEST_F(Driver, LearnedSequenceExchangesWithTheInstrument) {
    sim::zapryx::Box& box = start_own_box(std::make_shared<Inverter>());
    ASSERT_EQ(Login(1), 1);
    // From here to EndCommandSequence the calls are stored in the box as sequence 1 instead of
    // being carried out. The four calls between become its four steps, and the exchange with the
    // instrument happens only at ExecuteCommandSequence.
    ASSERT_EQ(LearnCommandSequence(1), 1);
    ASSERT_EQ(SetInputThresholdVoltage(104), 1);
    ASSERT_EQ(SetEnableIO(1), 1);
    ASSERT_EQ(StartDataOutputAndInput(0, 1, 1), 1);
    ASSERT_EQ(SetEnableIO(0), 1);
    ASSERT_EQ(EndCommandSequence(), 1);
    ASSERT_TRUE(box.sequence(1));
    EXPECT_EQ(box.sequence(1)->size(), 4u);
    // The output is set after the learning and before the run, so the stored sequence works on
    // data supplied later. The descriptor only points to this array, which therefore has to stay
    // alive while it is in use.
    std::uint8_t out[2] = {0x0F, 0xF0};
    Bitstream os;
    ASSERT_EQ(BuildBitstream(&os, 0, 0, 1, 0, 16, out), &os);
    EXPECT_EQ(ExtractBitstreamBlockSize(&os), 16);
    ASSERT_EQ(SetDSDComSpecRO(16, 16, 200), 1);
    ASSERT_EQ(SetOutputBitStream(&os), 1);
    ASSERT_EQ(ExecuteCommandSequence(1), 1);
    std::uint8_t in[2] = {};
    Bitstream is;
    // For input the bit count states how much the buffer can take, here 16 bits, and GetInputData
    // replaces it with the number received. The instrument inverts each byte, so 0x0F returns as
    // 0xF0.
    BuildBitstream(&is, 0, 0, 1, 0, 16, in);
    ASSERT_EQ(GetInputData(&is), 1) << int(GetLastZapryxError());
    EXPECT_EQ(is.BitCount, 16);
    EXPECT_EQ(in[0], 0xF0);
    EXPECT_EQ(in[1], 0x0F);
    // A reply longer than the caller's buffer is refused and nothing is copied.
    std::uint8_t small = 0x5A;
    Bitstream one;
    // The box still answers with 16 bits, but this descriptor offers room for 8. On a refusal both
    // the byte and the bit count must keep their old values.
    BuildBitstream(&one, 0, 0, 1, 0, 8, &small);
    EXPECT_EQ(GetInputData(&one), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrRange);
    EXPECT_EQ(small, 0x5A);
    EXPECT_EQ(one.BitCount, 8);
    // The driver is in step with the box again.
    EXPECT_EQ(SetEnableIO(0), 1);
}

// A caller lays the descriptor out byte by byte as the packed record: mode at 0, the words at
// 1 and 3 (native order), option at 5, bit count at 6, the data pointer at 8.
TEST_F(Driver, BitstreamIsThePackedRecordCallersBuild) {
    // The size leaves no room for padding, and the words start at odd offsets. A compiler's normal
    // alignment would move them and break callers that build the record by hand.
    EXPECT_EQ(sizeof(Bitstream), 8 + sizeof(void*));
    EXPECT_EQ(offsetof(Bitstream, Mode), 0u);
    EXPECT_EQ(offsetof(Bitstream, FirstWord), 1u);
    EXPECT_EQ(offsetof(Bitstream, SecondWord), 3u);
    EXPECT_EQ(offsetof(Bitstream, Option), 5u);
    EXPECT_EQ(offsetof(Bitstream, BitCount), 6u);
    EXPECT_EQ(offsetof(Bitstream, Data), 8u);

    sim::zapryx::Box& box = start_own_box(std::make_shared<Inverter>());
    ASSERT_EQ(Login(1), 1) << int(GetLastZapryxError());
    // The fields are copied with memcpy because the words lie at odd offsets, where writing
    // through a 16-bit pointer would be misaligned.
    auto record = [](std::uint8_t mode, std::uint16_t first, std::uint16_t second,
                     std::uint8_t option, std::uint16_t bits, std::uint8_t* data) {
        std::array<std::uint8_t, 8 + sizeof(void*)> r{};
        r[0] = mode;
        std::memcpy(&r[1], &first, 2);
        std::memcpy(&r[3], &second, 2);
        r[5] = option;
        std::memcpy(&r[6], &bits, 2);
        std::memcpy(&r[8], &data, sizeof data);
        return r;
    };
    std::uint8_t out[2] = {0xA5, 0x3C};
    // Every header byte has a different value, so a swapped or shifted field shows up in the
    // frame.
    auto sent = record(0x12, 0x3456, 0x789A, 0xBC, 16, out);
    ASSERT_EQ(SetOutputBitStream(reinterpret_cast<const Bitstream*>(sent.data())), 1)
        << int(GetLastZapryxError());
    // Words are in native order in memory but go out high byte first: 0x3456 is sent as 0x34, 0x56
    // and the bit count 16 as 0, 16. The pointer itself is not sent, only the bytes it leads to.
    EXPECT_EQ(last_frame(box, 98),
              (Bytes{98, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 16, 0xA5, 0x3C,
                     static_cast<std::uint8_t>(98 + 0x12 + 0x34 + 0x56 + 0x78 + 0x9A + 0xBC + 16 +
                                               0xA5 + 0x3C)}));
    auto built = record(0, 0, 0, 0, 0, nullptr);
    std::uint8_t in[2] = {};
    ASSERT_EQ(BuildBitstream(reinterpret_cast<Bitstream*>(built.data()), 0x12, 0x3456, 0x789A, 0xBC,
                             16, out),
              reinterpret_cast<Bitstream*>(built.data()));
    // Comparing the whole array also covers the pointer, so a record made by BuildBitstream and
    // one laid out by hand are interchangeable.
    EXPECT_EQ(built, sent);
    EXPECT_EQ(ExtractBitstreamBlockSize(reinterpret_cast<const Bitstream*>(sent.data())), 16);

    // The reply's bit count lands at offset 6 and its bits behind the pointer at 8.
    ASSERT_EQ(LearnCommandSequence(1), 1);
    ASSERT_EQ(StartDataOutputAndInput(0, 1, 1), 1);
    ASSERT_EQ(EndCommandSequence(), 1);
    ASSERT_EQ(SetDSDComSpecRO(16, 16, 200), 1);
    ASSERT_EQ(SetOutputBitStream(reinterpret_cast<const Bitstream*>(sent.data())), 1);
    ASSERT_EQ(ExecuteCommandSequence(1), 1);
    // A new record for the input, with room for 16 bits. After the inversion 0xA5 comes back as
    // 0x5A and 0x3C as 0xC3.
    auto input = record(0, 0, 1, 0, 16, in);
    ASSERT_EQ(GetInputData(reinterpret_cast<Bitstream*>(input.data())), 1)
        << int(GetLastZapryxError());
    std::uint16_t count = 0;
    std::memcpy(&count, &input[6], 2);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(in[0], 0x5A);
    EXPECT_EQ(in[1], 0xC3);
}

// A settings file that cannot be written fails the setter that saves (229, with its text);
// the settings in memory keep the change, and without save the same call succeeds.
TEST_F(Driver, SettersReportASettingsFileThatCannotBeWritten) {
    start_box();
    // The language file has to exist, because a missing one gives way to the default and the row
    // below would read back another name. The copy needs CORVANE_BIN_DIR to be set in the
    // environment.
    const fs::path other = dir_ / "OTHER.UK";
    fs::copy_file(fs::path(std::getenv("CORVANE_BIN_DIR")) / "ZAPRYXWIN.UK", other);
    // A folder where the file should be: no write replaces it, not even root's.
    fs::remove(dir_ / "ZAPRYX.INI");
    fs::create_directory(dir_ / "ZAPRYX.INI");
    // One row pairs a setter, called with or without save, with a reader of the value in memory,
    // so all three setters go through the same checks.
    struct Row {
        const char* what;
        std::function<std::int32_t(std::int32_t save)> set;
        std::function<std::string()> now;
        const char* expected;
    };
    const std::string language = other.string();
    const Row rows[] = {
        {"SetComSettings", [](std::int32_t save) { return SetComSettings("COM3,9600", save); },
         [] {
             char t[16] = {};
             GetComSettings(t);
             return std::string(t);
         },
         "COM3,9600"},
        {"SetLanguage", [&](std::int32_t save) { return SetLanguage(language.c_str(), save); },
         [] {
             char t[13] = {};
             GetLanguage(t);
             return std::string(t);
         },
         "OTHER.UK"},
        {"SetSwitchSettings",
         [](std::int32_t save) { return SetSwitchSettings("OUT2", "NONE", save); },
         [] {
             char o[5] = {}, k[5] = {};
             GetSwitchSettings(o, k);
             return std::string(o) + "," + k;
         },
         "OUT2,NONE"},
    };
    for (const Row& r : rows) {
        // The failing save comes first and the value is read before the second call. That call
        // makes the same change itself and would hide one lost by the failure.
        EXPECT_EQ(r.set(1), 0) << r.what;
        EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrSettingsFile) << r.what;
        EXPECT_EQ(r.now(), r.expected) << r.what << ": the change is kept in memory";
        EXPECT_EQ(r.set(0), 1) << r.what;
        EXPECT_EQ(GetLastZapryxError(), 0) << r.what;
    }
    EXPECT_EQ(std::string(GetErrorString(zapdrv::kErrSettingsFile)),
              "The settings file ZAPRYX.INI could not be written.");
    EXPECT_TRUE(fs::is_directory(dir_ / "ZAPRYX.INI"));
}

TEST_F(Driver, SecretsSentThroughTheBoxStayOutOfTheLog) {
    start_box();
    ASSERT_EQ(Login(1), 1);
    // The values are distinctive, so finding them in the log could not be chance. The 40 bits are
    // five bytes and appear in the logged header as 28 in hex.
    std::uint8_t key[5] = {0xC3, 0x5E, 0x77, 0x91, 0x2D};
    Bitstream s;
    BuildBitstream(&s, 0, 0, 1, 0, 40, key);
    ASSERT_EQ(SetOutputBitStream(&s), 1);
    std::uint8_t page[64];
    for (int i = 0; i < 64; ++i)
        page[i] = static_cast<std::uint8_t>(0xB0 + i % 7);
    ASSERT_EQ(DownLoadProgramPage(1, 2, page), 1);
    const std::string text = log();
    EXPECT_EQ(text.find("C3 5E 77 91 2D"), std::string::npos) << text;
    // The command and its eight header bytes stay readable. The six masked places are the five
    // data bytes and the sum, which is calculated from them.
    EXPECT_NE(text.find("62 00 00 00 00 01 00 00 28 ** ** ** ** ** ** "), std::string::npos)
        << text;
    EXPECT_EQ(text.find("B0 B1 B2"), std::string::npos);
}

TEST_F(Driver, SettingsFileInvalidValuesAreRewritten) {
    write_ini("COMPort=COM9\nBaudrate=14400\nSwPort=OUT7\nKestrumSwitch=int\n");
    char settings[16], out[5], sw[5];
    // Reading the settings is what corrects the file, so the file is looked at only after these
    // calls. COM9 gives way to COM1, not to the port the fixture had set, while the lower-case int
    // is valid and is just returned in capitals.
    ASSERT_EQ(GetComSettings(settings), 1);
    EXPECT_STREQ(settings, "COM1,19200");
    ASSERT_EQ(GetSwitchSettings(out, sw), 1);
    EXPECT_STREQ(out, "NONE");
    EXPECT_STREQ(sw, "INT");
    const std::string ini = testsupport::ReadAll(dir_ / "ZAPRYX.INI");
    EXPECT_NE(ini.find("COMPort=COM1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Baudrate=19200"), std::string::npos) << ini;
    EXPECT_NE(ini.find("SwPort=NONE"), std::string::npos) << ini;
}

// Keys that are missing take their defaults without being written; a language file that does
// not exist gives way to the default one.
TEST_F(Driver, SettingsFileMissingKeysAndLanguageFile) {
    write_ini("COMPort=COM3\nLanguageWIN=NOWHERE.LNG\n");
    start_box();
    ASSERT_EQ(Login(1), 1) << int(GetLastZapryxError());
    char name[13];
    ASSERT_EQ(GetLanguage(name), 1);
    EXPECT_STREQ(name, "ZAPRYXWIN.UK");
    EXPECT_EQ(std::string(GetErrorString(215)),
              "The reply of the Zapryx box was damaged (checksum error).");
    const std::string ini = testsupport::ReadAll(dir_ / "ZAPRYX.INI");
    for (const char* key : {"SwPort", "KestrumSwitch", "Baudrate"})
        EXPECT_EQ(ini.find(key), std::string::npos) << key << "\n" << ini;
    // The fallback changes only the language in use. The name in the file is left alone, unlike
    // the invalid port and rate in the test above.
    EXPECT_NE(ini.find("LanguageWIN=NOWHERE.LNG"), std::string::npos) << ini;
}

// When no box answers at any rate, the configured rate stays as it was, and SetComSettings
// keeps the settings file as it was.
TEST_F(Driver, NoBoxLeavesTheConfiguredSettings) {
    write_ini("COMPort=COM3\nBaudrate=4800\n");
    start_silent();
    EXPECT_EQ(Login(1), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrNoReply);
    char settings[16];
    ASSERT_EQ(GetComSettings(settings), 1);
    EXPECT_STREQ(settings, "COM3,4800");
    (void)Logout();
    // The box is asked before anything is saved. Without an answer the call fails and the file
    // keeps 4800, yet the settings in memory already hold the new 9600.
    EXPECT_EQ(SetComSettings("COM3,9600", 1), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrNoReply);
    ASSERT_EQ(GetComSettings(settings), 1);
    EXPECT_STREQ(settings, "COM3,9600");
    const std::string ini = testsupport::ReadAll(dir_ / "ZAPRYX.INI");
    EXPECT_NE(ini.find("Baudrate=4800"), std::string::npos) << ini;
}

TEST_F(Driver, ComAndSwitchSettings) {
    start_box();
    // In turn: wrong separator, unknown rate, no rate at all, a port that is not COM, no port
    // name, an empty rate, and a port number outside the accepted range.
    const char* bad[] = {"COM2:9600", "COM2,9601", "COM2",     "LPT1,9600",
                         ",9600",     "COM2,",     "COM7,9600"};
    for (const char* s : bad) {
        EXPECT_EQ(SetComSettings(s, 0), 0) << s;
        EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrArgument) << s;
    }
    // The box follows to 9600; with save the file keeps the new settings.
    ASSERT_EQ(SetComSettings("com3,9600", 1), 1) << int(GetLastZapryxError());
    EXPECT_EQ(box_.rate(), 9600u);
    char settings[16];
    GetComSettings(settings);
    EXPECT_STREQ(settings, "COM3,9600");
    const std::string ini = testsupport::ReadAll(dir_ / "ZAPRYX.INI");
    EXPECT_NE(ini.find("Baudrate=9600"), std::string::npos) << ini;
    EXPECT_NE(ini.find("COMPort=COM3"), std::string::npos) << ini;

    EXPECT_EQ(SetSwitchSettings("out3", "ext", 1), 1);
    char out[5], sw[5];
    GetSwitchSettings(out, sw);
    EXPECT_STREQ(out, "OUT3");
    EXPECT_STREQ(sw, "EXT");
    const std::string saved = testsupport::ReadAll(dir_ / "ZAPRYX.INI");
    EXPECT_NE(saved.find("SwPort=OUT3"), std::string::npos) << saved;
    EXPECT_NE(saved.find("KestrumSwitch=EXT"), std::string::npos) << saved;
    // One bad value is enough to refuse the call: OUT5 fails beside a valid INT, and AUX beside a
    // valid NONE.
    EXPECT_EQ(SetSwitchSettings("OUT5", "INT", 0), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrArgument);
    EXPECT_EQ(SetSwitchSettings("NONE", "AUX", 0), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrArgument);
}

// Through the switch box: the RTS trace of the open selects the configured output.
TEST_F(Driver, LoginThroughTheSwitchBoxSelectsItsOutput) {
    write_ini("COMPort=COM3\nBaudrate=19200\nSwPort=OUT3\n");
    start_box();
    ASSERT_EQ(Login(1), 1) << int(GetLastZapryxError());
    EXPECT_EQ(sim::switchbox::selected_output(pty_->events()), 3);
    auto trains = sim::switchbox::decode(pty_->events());
    ASSERT_FALSE(trains.empty());
    // Output 3 goes with four pulses, one more than its number. Only the last train is checked, so
    // earlier ones do not matter.
    EXPECT_EQ(trains.back().pulses, 4);
}

// A frame the line will not take is written once more after a pause; when that fails too, the
// call fails with the line's error code (201 without a flag).
TEST_F(Driver, WriteThatFailsTwiceGivesTheLineErrorCode) {
    // The driver takes over the line when it opens the port. This pointer only borrows it and is
    // valid for as long as the driver keeps the port open.
    serial::FakeSerialLine* line = nullptr;
    const serial::ScopedPortOpener opener3(3, [&](std::unique_ptr<serial::SerialLine>& out) {
        auto fake = std::make_unique<serial::FakeSerialLine>("fake COM3");
        fake->set_responder([](serial::FakeSerialLine& l, const Bytes& chunk) {
            if (chunk.empty())
                return;
            // Command 162 needs a data reply, here three zero bytes, so the sum equals 'D' itself.
            // A plain acknowledge satisfies the other commands of the login.
            if (chunk[0] == 162)
                l.far_write(Bytes{'D', 0, 0, 0, 'D'});
            else
                l.far_write(Bytes{'A'});
        });
        line = fake.get();
        out = std::move(fake);
        return serial::Result::ok();
    });
    ASSERT_EQ(Login(1), 1) << int(GetLastZapryxError());
    ASSERT_NE(line, nullptr);
    // Output is blocked only after the login, whose own frames have to get through.
    line->hold_output(0);
    const auto t0 = timing::now();
    // The frame has four bytes, so one time-out is 4 * 8 + 1500 = 1532 ms. Two of them and the
    // pause make 4064 ms, all in virtual time.
    EXPECT_EQ(SetTimingSpec(5), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrWrite);
    // Two write time-outs (8 ms a byte plus 1500 ms) and the pause of 1000 ms between them.
    EXPECT_GE(timing::now() - t0, std::chrono::milliseconds(2 * (4 * 8 + 1500) + 1000));
    const std::string text = log();
    // The log shows the line's own error flag, which is 0 here, while the caller gets kErrWrite in
    // its place. The sum is 86 + 5 = 91, or 5B in hex.
    EXPECT_NE(text.find("Retransmitting: 56 00 05 5B ... failed with error: 0"), std::string::npos)
        << text;
    EXPECT_NE(text.find("... failed with error: 0"), std::string::npos) << text;
    // Must come before Logout, after which the line may be gone and the pointer with it.
    line->release_output();
    (void)Logout();
}

// The road a Zapryx client takes at open and when it measures an instrument's clock: the
// learned sequence 0 holds the timing measurement, run later by ExecuteCommandSequence.
TEST_F(Driver, OpenAndTimingRoadOfAClient) {
    sim::zapryx::Box& box = start_own_box(std::make_shared<Inverter>());
    ASSERT_EQ(AnyLoggedIn(), 0);
    ASSERT_EQ(Login(0x1234), 1);
    ASSERT_EQ(ClearInputBuffer(), 1);
    ASSERT_EQ(ClearOutputBuffer(), 1);
    ASSERT_EQ(SetHIInterfaceToDefault(), 1);
    char t1[21], t2[5], fw[5], t4[6], version[5];
    ASSERT_EQ(GetSystemID(t1, t2, fw, t4, version), 1);
    EXPECT_GE(std::stod(fw), 2.2);
    ASSERT_EQ(SetOutputDataLines(4), 1);
    ASSERT_EQ(SetInputTimingComSpec(0, 1, 1, 60, 61, 1, 200), 1);
    // These five steps are only recorded, the time delay included. Nothing is measured until the
    // sequence is run further down, after the ID and the voltage have been dealt with.
    ASSERT_EQ(LearnCommandSequence(0), 1);
    ASSERT_EQ(SetInputThresholdVoltage(104), 1);
    ASSERT_EQ(SetEnableIO(1), 1);
    ASSERT_EQ(StartDataInput(1), 1);
    ASSERT_EQ(SetTimeDelay(3688), 1);
    ASSERT_EQ(SetEnableIO(0), 1);
    ASSERT_EQ(EndCommandSequence(), 1);
    ASSERT_EQ(SetZapryxUserID("TELVEX100"), 1);

    char id[7];
    ASSERT_EQ(GetZapryxUserID(id), 1);
    EXPECT_STREQ(id, "TELVEX");
    ASSERT_EQ(SetSelectedHI(1), 1);
    std::uint8_t volts[3];
    ASSERT_EQ(GetMeasuredIOVoltageValue(volts), 1);
    EXPECT_GE(volts[0], 150) << "an instrument answers";
    // One run yields both results: the timing count and the input bits. They are fetched
    // afterwards with separate calls.
    ASSERT_EQ(ExecuteCommandSequence(0), 1);
    std::int32_t count = 0;
    ASSERT_EQ(GetMeasuredTimingInput(&count), 1);
    EXPECT_EQ(count, 1225);
    std::uint8_t bits8 = 0;
    Bitstream in;
    BuildBitstream(&in, 0, 0, 1, 0, 8, &bits8);
    ASSERT_EQ(GetInputData(&in), 1);
    EXPECT_EQ(in.BitCount, 8);
    EXPECT_EQ((count - 25) / 6, 200);
    ASSERT_EQ(Logout(), 1);
    EXPECT_EQ(AnyLoggedIn(), 0);
    EXPECT_EQ(SetTimingSpec(1), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrNotLoggedIn);
    EXPECT_EQ(box.user_id(), "TELVEX") << "the box keeps the ID across a logout";
}

TEST_F(Driver, DelayedLogIsWrittenAtLogout) {
    write_ini("COMPort=COM3\nDELAYEDLOG=1\n");
    start_box();
    ASSERT_EQ(Login(1), 1);
    // The login has already exchanged frames, so an empty file shows that the entries are being
    // held back.
    EXPECT_TRUE(log().empty());
    ASSERT_EQ(Logout(), 1);
    const std::string text = log();
    EXPECT_NE(text.find("Debug Log to ZAPRYX driver 2.25"), std::string::npos);
    // The echo is command 165 with no arguments, so its sum repeats the command byte, and both are
    // logged as they are.
    EXPECT_NE(text.find("\r\n>>\xA5\xA5"), std::string::npos) << "raw bytes without HEXLOG";
}

// Through the audiometer switch: the programming connection is selected first, then the box
// behind it is found.
TEST_F(Driver, LoginThroughTheAudiometerSwitch) {
    write_ini("COMPort=COM3\nBaudrate=19200\nKestrumSwitch=int\n");
    // The switch has a rate of its own, 9600, apart from the 19200 used for the box behind it.
    std::ofstream(dir_ / "KESTRUM.INI") << "[Settings]\nBaudrate=9600\n";
    // The switch takes the far end of the pseudo-terminal, so start_box is not called and the box
    // gets its bytes through the callback. The switch is local to the test, which is why Logout is
    // called here and not left to TearDown.
    sim::audioswitch::AudioSwitch audiometer(*pty_, 9600);
    audiometer.connect("INT",
                       [this](const std::uint8_t* p, std::size_t n) { return box_.feed(p, n); });
    ASSERT_EQ(Login(1), 1) << int(GetLastZapryxError());
    EXPECT_EQ(audiometer.selected(), "INT");
    ASSERT_FALSE(box_.frames().empty());
    // Checking the first frame also shows that none of the bytes meant for the switch were taken
    // by the box as a command.
    EXPECT_EQ(box_.frames().front(), (Bytes{165, 165})) << "the echo reached the box";
    char a[21], b[5], c[5], d[6], v[5];
    EXPECT_EQ(GetSystemID(a, b, c, d, v), 1);
    char out[5], sw[5];
    GetSwitchSettings(out, sw);
    EXPECT_STREQ(sw, "INT");
    (void)Logout();
}
