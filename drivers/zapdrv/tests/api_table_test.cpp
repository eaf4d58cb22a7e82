// The error codes of the driver, each brought about the way a caller meets it, and their texts.
#include "zapdrv_fixture.h"

#include "serial/fake_line.h"
#include "serial/portmap.h"

#include <dlfcn.h>

#include <functional>

using namespace zapdrv_test;

namespace {

class Errors : public ZapdrvFixture {};

// Looked up by these exact strings with dlsym, so each export must have an unmangled name. A new
// export needs an entry here and a higher count in the test below.
const char* const kExports[] = {
    "Login",
    "Logout",
    "AnyLoggedIn",
    "LoggedIn",
    "SetComSettings",
    "GetComSettings",
    "SetSwitchSettings",
    "GetSwitchSettings",
    "SetLanguage",
    "GetLanguage",
    "GetLastZapryxError",
    "GetErrorString",
    "BuildBitstream",
    "ExtractBitstreamBlockSize",
    "LockComPort",
    "UnLockComPort",
    "SetSelectedHI",
    "SetHIInterfaceToDefault",
    "SetHItoHighImp",
    "ClearOutputBuffer",
    "EndCommandSequence",
    "StopDataInput",
    "InitIICCommunication",
    "ClearInputBuffer",
    "SystemReset",
    "SetVsupplyTimeout",
    "SetEnable50mAbat",
    "SetEnableProgVoltagePin4",
    "SetProgrammableVoltageSupply",
    "SetOutputVoltage",
    "SetProgrammingVoltage",
    "SetInputThresholdVoltage",
    "SetOutputDataLines",
    "LearnCommandSequence",
    "SetEnableProgVoltageSupply",
    "SetEnableIO",
    "SetEnableResoundMode",
    "SetTimingSpec",
    "SetTimeDelay",
    "AllocateOutputBuffer",
    "AllocateInputBuffer",
    "SetInitialAsyncTimeout",
    "SetOutput4Specification",
    "SetOutput3Specification",
    "SetOutput6Specification",
    "SetNewInputSpecification",
    "SetSynchComSpec",
    "SetAsynchComSpec",
    "SetInputTimingComSpec",
    "SetIOCurrentThresholdSpec",
    "SetTrilogyComSpec",
    "SetOutputBitStream",
    "SetPin3DataOutputBitStream",
    "SetPin4DataOutputBitStream",
    "SetPin3DataOutputBitStreamDiv1",
    "SetPin4DataOutputBitStreamDiv1",
    "SetPin3TimingDataOutputBS",
    "SetPin4TimingDataOutputBS",
    "SetDSDComSpec",
    "SetDSDComSpecRO",
    "SetDSDComSpecExt",
    "SetVariableClockNumber",
    "SetIICComSpec",
    "JumpCommandSequence",
    "ExecuteCommandSequence",
    "StartDataOutput",
    "StartDataInput",
    "StartDataInputAppend",
    "StartDataOutputAndInput",
    "StartDataOutputAndInputAppend",
    "CompareIOData",
    "DownLoadProgramPage",
    "SetZapryxUserID",
    "SetWaitUntil",
    "GetMeasuredIOVoltageValue",
    "GetMeasuredIOCurrentValue",
    "GetInputDataLines",
    "GetLogicIOCurrentData",
    "GetMeasuredPin6CurrentValue",
    "GetEnableProgVoltageSupply",
    "GetProgrammableVoltageSupply",
    "GetMeasuredTimingInput",
    "GetInputData",
    "GetCompareIOResult",
    "StartIICWrite",
    "StartIICRead",
    "GetIICStatus",
    "GetSystemID",
    "GetSystemStatus",
    "GetSelfTestStatus",
    "GetFirstLowImp3",
    "GetFirstLowImp4",
    "GetZapryxUserID",
    "GetWaitUntilStatus",
};

} // namespace

TEST(Exports, AllNinetyFourArePublished) {
    // CORVANE_BIN_DIR must be set, because a std::string cannot be built from a null pointer.
    const std::string lib = std::string(std::getenv("CORVANE_BIN_DIR")) + "/libzapdrv.so";
    // RTLD_NOW binds the library's functions at once, so an unresolved one fails here and not at
    // some later call; RTLD_LOCAL keeps its symbols out of the global lookup.
    void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Must stop the test: with a null handle dlsym may search the running process instead and find
    // names the library lacks.
    ASSERT_NE(h, nullptr) << ::dlerror();
    EXPECT_EQ(sizeof kExports / sizeof kExports[0], 94u);
    for (const char* name : kExports)
        EXPECT_NE(::dlsym(h, name), nullptr) << name;
    // The mangled name of zapdrv::Driver::get(), standing for the internal C++ symbols.
    EXPECT_EQ(::dlsym(h, "_ZN6zapdrv6Driver3getEv"), nullptr) << "internals stay hidden";
    ::dlclose(h);
}

// Runs every row on one silent line. The first row makes its call without a Login, and each row
// ends with Logout, so none starts with a session left by the one before.
TEST_F(Errors, EachCodeAsCallersMeetIt) {
    struct Row {
        std::uint8_t code;
        const char* what;
        std::function<std::int32_t(ZapdrvFixture&)> call;
    };
    auto login = [](ZapdrvFixture&) { return Login(1); };
    const Row rows[] = {
        {zapdrv::kErrNotLoggedIn, "a command before Login",
         [](ZapdrvFixture&) { return SetTimingSpec(1); }},
        {zapdrv::kErrNoReply, "no box on the line", login},
        {zapdrv::kErrArgument, "a bad settings text",
         [](ZapdrvFixture&) { return SetComSettings("COM1:19200", 0); }},
        {zapdrv::kErrLanguage, "a missing language file",
         [](ZapdrvFixture&) { return SetLanguage("NOWHERE.XX", 0); }},
    };
    start_silent();
    for (const Row& r : rows) {
        EXPECT_EQ(r.call(*this), 0) << r.what;
        // Read straight after the failing call, before Logout, so that no other driver call comes
        // between the failure and its code.
        EXPECT_EQ(GetLastZapryxError(), r.code) << r.what;
        (void)Logout();
    }
}

// Each row gets a box of its own, because the self-test result and the damaged checksum are
// settings of that box and must not reach the next row.
TEST_F(Errors, BoxAnswersThatFail) {
    struct Row {
        std::uint8_t code;
        const char* what;
        std::function<void(sim::zapryx::Box&)> arrange;
        std::function<std::int32_t()> call;
    };
    // The texts are thrown away; the call is here because its reply carries data and therefore a
    // checksum to damage.
    auto sysid = [] {
        char a[21], b[5], c[5], d[6], v[5];
        return GetSystemID(a, b, c, d, v);
    };
    const Row rows[] = {
        {zapdrv::kErrSelfTest8, "self test 8 '$' 0x80",
         [](sim::zapryx::Box& b) {
             b.set_self_test({8, '$', 0x80});
         },
         [] { return Login(1); }},
        {zapdrv::kErrSelfTest, "self test otherwise",
         [](sim::zapryx::Box& b) {
             b.set_self_test({0, 1, 0});
         },
         [] { return Login(1); }},
        {zapdrv::kErrChecksum, "a damaged data reply",
         [](sim::zapryx::Box& b) { b.corrupt_next_checksum(); }, sysid},
    };
    for (const Row& r : rows) {
        sim::zapryx::Box& box = start_own_box();
        // The self-test rows fail inside Login itself, so for them Login is the call under test
        // and must not be made beforehand.
        const bool at_login = r.code == zapdrv::kErrSelfTest8 || r.code == zapdrv::kErrSelfTest;
        if (!at_login) {
            ASSERT_EQ(Login(1), 1) << r.what << " " << int(GetLastZapryxError());
        }
        // Comes after the Login of the checksum row: the damage hits the next checksum sent, and
        // arranged earlier it could be used up by a reply to Login.
        r.arrange(box);
        EXPECT_EQ(r.call(), 0) << r.what;
        EXPECT_EQ(GetLastZapryxError(), r.code) << r.what;
        (void)Logout();
        running_.reset();
    }
}

// Replies a box may give that the driver must refuse, scripted on a fake line: each row faults
// one command and names the code its export must leave.
TEST_F(Errors, RepliesOfTheWrongKind) {
    using Bytes = std::vector<std::uint8_t>;
    // Appends the checksum the driver expects: {'N', 42} becomes 78, 42, 120. Rows that test the
    // checksum leave it out and spell their wrong byte.
    auto sum = [](Bytes b) {
        std::uint8_t s = 0;
        for (std::uint8_t x : b)
            s = static_cast<std::uint8_t>(s + x);
        b.push_back(s);
        return b;
    };
    // The faulty reply is given only to a frame that starts with `command`; other frames get a
    // good answer.
    struct Row {
        std::uint8_t code;
        const char* what;
        std::uint8_t command;
        Bytes reply;
        std::function<std::int32_t()> call;
    };
    // Declared outside the table because the rows' lambdas hold references to them; both are set
    // again before each call.
    std::uint8_t byte = 0;
    std::int32_t word = 0;
    // Each row breaks one rule only. The range rows carry a correct sum, and the checksum rows
    // carry acceptable values: {'D', 1, 0, 0} is a count of 256, above the minimum of 60, whose
    // sum should be 69 and not 0.
    const Row rows[] = {
        {zapdrv::kErrReplyType,
         "busy to an acknowledged command",
         86,
         {'B'},
         [] { return SetTimingSpec(1); }},
        {zapdrv::kErrReplyType, "data to an acknowledged command", 97, sum({'D', 1}),
         [] { return ClearOutputBuffer(); }},
        {zapdrv::kErrReplyType,
         "an acknowledge to a data command",
         144,
         {'A'},
         [&] { return GetIICStatus(&byte); }},
        {zapdrv::kErrRange, "a timing count below 60", 136, sum({'D', 0, 59}),
         [&] { return GetMeasuredTimingInput(&word); }},
        {zapdrv::kErrRange, "a flag that is not 0 or 1", 140, sum({'D', 2}),
         [&] { return GetCompareIOResult(&word); }},
        {zapdrv::kErrRange, "an input bit count above 3200", 137, sum({'D', 0x0C, 0x81}),
         [] {
             // 400 bytes hold 3200 bits, the largest count allowed; the scripted reply announces
             // 0x0C81, which is 3201.
             std::uint8_t buf[400];
             Bitstream s;
             BuildBitstream(&s, 0, 0, 1, 0, 3200, buf);
             return GetInputData(&s);
         }},
        {zapdrv::kErrChecksum,
         "a data reply with a wrong sum",
         34,
         {'D', 7, 0},
         [&] { return GetInputDataLines(&byte); }},
        {zapdrv::kErrChecksum,
         "a flag with a wrong sum",
         140,
         {'D', 1, 0},
         [&] { return GetCompareIOResult(&word); }},
        {zapdrv::kErrChecksum,
         "a timing count with a wrong sum",
         136,
         {'D', 1, 0, 0},
         [&] { return GetMeasuredTimingInput(&word); }},
        {42, "a refusal", 67, sum({'N', 42}), [] { return SetVsupplyTimeout(1); }},
    };
    for (const Row& r : rows) {
        serial::FakeSerialLine* line = nullptr;
        // Makes port 3 open onto the fake line for this iteration only, so every row starts with a
        // fresh line and responder.
        const serial::ScopedPortOpener opener3(3, [&](std::unique_ptr<serial::SerialLine>& out) {
            auto fake = std::make_unique<serial::FakeSerialLine>("fake COM3");
            fake->set_responder([&r](serial::FakeSerialLine& l, const Bytes& chunk) {
                // An empty chunk has no command byte to look at.
                if (chunk.empty())
                    return;
                // Tested first, so the row's fault wins for its command. Command 162 needs a data
                // reply for Login to pass: three zero bytes, whose sum is that of 'D' alone, which
                // is why the checksum is written as 'D' again. The rest are acknowledged.
                if (chunk[0] == r.command)
                    l.far_write(r.reply);
                else if (chunk[0] == 162)
                    l.far_write(Bytes{'D', 0, 0, 0, 'D'});
                else
                    l.far_write(Bytes{'A'});
            });
            line = fake.get();
            out = std::move(fake);
            return serial::Result::ok();
        });
        ASSERT_EQ(Login(1), 1) << r.what << " " << int(GetLastZapryxError());
        // Marker values that no reply in the table would produce, so a write by the failing call
        // shows up.
        byte = 0x5A;
        word = -7;
        EXPECT_EQ(r.call(), 0) << r.what;
        EXPECT_EQ(GetLastZapryxError(), r.code) << r.what;
        EXPECT_EQ(byte, 0x5A) << r.what << ": a failing call writes no output";
        EXPECT_EQ(word, -7) << r.what << ": a failing call writes no output";
        // Bytes left over from the faulty reply would be read as the answer to this command, so
        // its success shows that they were discarded.
        EXPECT_EQ(SetEnableIO(0), 1) << r.what << ": in step with the box again";
        (void)Logout();
    }

    // The frame leaves the driver but never the port: 228.
    serial::FakeSerialLine* line = nullptr;
    // The same good answers as above, with no command faulted, so the only trouble is the held
    // output.
    const serial::ScopedPortOpener opener3(3, [&](std::unique_ptr<serial::SerialLine>& out) {
        auto fake = std::make_unique<serial::FakeSerialLine>("fake COM3");
        fake->set_responder([](serial::FakeSerialLine& l, const Bytes& chunk) {
            if (!chunk.empty())
                l.far_write(chunk[0] == 162 ? Bytes{'D', 0, 0, 0, 'D'} : Bytes{'A'});
        });
        line = fake.get();
        out = std::move(fake);
        return serial::Result::ok();
    });
    ASSERT_EQ(Login(1), 1) << int(GetLastZapryxError());
    // The opener fills `line` when Login opens the port; it must be set before it is used below.
    ASSERT_NE(line, nullptr);
    // Held only after Login, whose own frames have to get through.
    line->hold_output(64);
    EXPECT_EQ(SetHItoHighImp(), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrDrain);
    // Released before Logout, so that closing down does not meet the held output.
    line->release_output();
    (void)Logout();
}

TEST_F(Errors, LineErrorsWhenTheBoxFallsSilent) {
    // A known flag has its own code; 0x40 has none in this table and falls to the general line
    // error. No flags at all means plain silence. That row comes last, so it would also fail if
    // flags of an earlier row were reported again.
    const std::pair<std::uint32_t, std::uint8_t> rows[] = {
        {serial::ce::kRxOver, zapdrv::kErrRxOver},
        {serial::ce::kOverrun, zapdrv::kErrOverrun},
        {serial::ce::kRxParity, zapdrv::kErrParity},
        {serial::ce::kFrame, zapdrv::kErrFrame},
        {serial::ce::kBreak, zapdrv::kErrBreak},
        {serial::ce::kTxFull, zapdrv::kErrTxFull},
        {0x40, zapdrv::kErrLine},
        {0, zapdrv::kErrNoReply},
    };
    start_box();
    ASSERT_EQ(Login(1), 1);
    // The box is needed for Login only; once it is stopped the next command waits in vain, and the
    // flags on the line decide the code.
    stop_box();
    for (auto [flags, code] : rows) {
        pty_->inject_errors(flags);
        // The session outlives each failure: there is no new Login in the loop, and a lost one
        // would give kErrNotLoggedIn instead.
        EXPECT_EQ(SetHItoHighImp(), 0);
        EXPECT_EQ(GetLastZapryxError(), code) << std::hex << flags;
    }
}

TEST_F(Errors, AudiometerSwitchSilenceGives200) {
    // The settings must be in place before Login opens the port. The switch is turned on here, and
    // its silence must give the same code as a silent box.
    write_ini("COMPort=COM3\nKestrumSwitch=INT\n");
    start_silent();
    EXPECT_EQ(Login(1), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrNoReply);
}

TEST_F(Errors, OpenFailureGives202) {
    ::setenv("CORVANE_COM4", (dir_ / "missing-tty").c_str(), 1);
    // COM4 is mapped through the environment to a path that does not exist, so the failure comes
    // from opening the port and not from a missing reply.
    write_ini("COMPort=COM4\n");
    // EXPECT and not ASSERT here and below: a fatal failure would return before the variable is
    // unset and leave it to later tests.
    EXPECT_EQ(Login(1), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrOpen);
    ::unsetenv("CORVANE_COM4");
}

TEST_F(Errors, TextsComeFromTheLanguageFileAsData) {
    // Catches entries that are present but empty; an absent one takes the text of Error255 with
    // the code added.
    for (int code = 200; code <= 228; ++code) {
        const std::string t = GetErrorString(code);
        EXPECT_FALSE(t.empty()) << code;
    }
    EXPECT_EQ(std::string(GetErrorString(215)),
              "The reply of the Zapryx box was damaged (checksum error).");
    // The line break is written in the language file as a doubled quote.
    EXPECT_EQ(std::string(GetErrorString(218)),
              "The Zapryx box failed its self test.\r\nPlease contact your supplier.");
    // 77 has no entry, so the text of Error255 is used with the number behind it.
    EXPECT_EQ(std::string(GetErrorString(77)), "Unknown Zapryx error 77");

    // A language file whose texts hold format directives: only the first numeric field of
    // 213 and 201 is filled; everything else stays as written.
    std::ofstream(dir_ / "TEST.LNG") << "[ERRORS]\nError213=flags %lu then %s %n %x\n"
                                        "Error201=%08lX!\nError200=%s%s%s%n\n";
    // The temporary stream above is destroyed at the end of its statement, so the file is complete
    // before it is read.
    ASSERT_EQ(SetLanguage((dir_ / "TEST.LNG").c_str(), 1), 1);
    start_box();
    ASSERT_EQ(Login(1), 1);
    stop_box();
    // Leaves 0x40 in the stored line flags, which is 64 for "%lu" and 00000040 for "%08lX".
    pty_->inject_errors(0x40);
    EXPECT_EQ(SetHItoHighImp(), 0);
    EXPECT_EQ(std::string(GetErrorString(213)), "flags 64 then %s %n %x");
    EXPECT_EQ(std::string(GetErrorString(201)), "00000040!");
    // Code 200 takes no number, so its text comes back untouched.
    EXPECT_EQ(std::string(GetErrorString(200)), "%s%s%s%n");
    // Room for eight characters, a dot, three more and the terminator. The name comes back without
    // the folder it was set with.
    char name[13];
    ASSERT_EQ(GetLanguage(name), 1);
    EXPECT_STREQ(name, "TEST.LNG");
    // A missing file: the stated text names it (as data), then the default file serves again.
    EXPECT_EQ(SetLanguage("%s%n.LNG", 0), 0);
    EXPECT_EQ(GetLastZapryxError(), zapdrv::kErrLanguage);
    // Asked for before any other text, because this lookup names the failed file and then puts the
    // default language back, which the last check relies on.
    const std::string t = GetErrorString(253);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(t.rfind("Could not load Language file ", 0), 0u) << t;
    EXPECT_NE(t.find("/%s%n.LNG\r\nError 253"), std::string::npos) << t;
    EXPECT_EQ(std::string(GetErrorString(215)),
              "The reply of the Zapryx box was damaged (checksum error).");
}
