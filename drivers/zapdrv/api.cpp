// The exports: one frame and one reply each, under the driver's lock.
#include "zapdrv.h"

#include "driver.h"
#include "language.h"

#include "boxctl/boxctl.h"
#include "inifile/inifile.h"
#include "timing/clock.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

using namespace zapdrv;
using namespace std::chrono_literals;

namespace {

// Runs an export body under the lock; an escaping exception fails the call with 201.
template <class F>
std::int32_t run(F&& body) {
    // The mutex is recursive because some bodies call other exports, as StartDataInputAppend calls
    // StartDataInput. A body that returns false is expected to have had its error code recorded
    // already, since nothing is recorded for it here.
    Driver& d = Driver::get();
    try {
        std::lock_guard<std::recursive_mutex> g(d.m);
        return body(d) ? 1 : 0;
    } catch (...) {
        d.error = kErrWrite;
        return 0;
    }
}

// The frame is sent only if ensure_port succeeds. The frame is built before the lock is taken, so
// this helper suits commands whose contents and wait do not depend on driver state.
std::int32_t cmd_ack(Frame f, int wait_ms = 0) {
    return run([&](Driver& d) { return d.ensure_port() && d.ack(f, wait_ms); });
}

// This builder and the next two differ only in the Frame method that encodes the argument. The
// command decides which one is right: using with_byte where with_inverted belongs would send the
// opposite meaning.
Frame with_byte(std::uint8_t cmd, std::int32_t b) {
    Frame f(cmd);
    f.byte(b);
    return f;
}
Frame with_inverted(std::uint8_t cmd, std::int32_t b) {
    Frame f(cmd);
    f.inverted(b);
    return f;
}
Frame with_word(std::uint8_t cmd, std::int32_t w) {
    Frame f(cmd);
    f.word(w);
    return f;
}

// A data command: frame out, optional wait, 'D', then `read` for the contents and the sum.
// `commit` hands the contents to the caller's outputs once the whole reply was good, so a
// failing call never writes them.
template <class R, class C>
std::int32_t cmd_data(Frame f, int wait_ms, R&& read, C&& commit, bool checksum = true) {
    return run([&](Driver& d) {
        if (!d.ensure_port() || !d.send(f))
            return false;
        // Gives commands with slow answers extra time before the reply is read; with 0 the step is
        // left out.
        if (wait_ms > 0)
            d.wait_input(wait_ms);
        if (!d.wait_output_empty())
            return false;
        PortSource src(d);
        ReplyReader r(src);
        // The order is fixed by the reply: the data mark, the contents, then the sum. The && chain
        // stops at the first step that fails, so nothing further is read from a reply already
        // refused.
        if (!r.expect_data() || !read(r) || (checksum && !r.read_checksum())) {
            if (r.error() == kErrRange || r.error() == kErrReplyType)
                d.long_drain(); // what was refused must not be read as the next reply
            return d.fail(r.error());
        }
        commit();
        return true;
    });
}

// The null check goes through run so that the error code is recorded under the lock and nothing is
// sent. n must not exceed the 8 bytes of tmp, because the commit copies n bytes from it; the
// callers here ask for 3 at most.
std::int32_t data_bytes(Frame f, std::uint8_t* out, std::size_t n, int wait_ms = 0) {
    if (!out)
        return run([](Driver& d) { return d.fail(kErrArgument); });
    std::uint8_t tmp[8] = {};
    return cmd_data(
        f, wait_ms, [&](ReplyReader& r) { return r.read_bytes(tmp, n, sizeof tmp); },
        [&] { std::memcpy(out, tmp, n); });
}

std::int32_t data_bytes(std::uint8_t cmd, std::uint8_t* out, std::size_t n) {
    return data_bytes(Frame(cmd), out, n);
}

std::int32_t data_flag(std::uint8_t cmd, std::int32_t* out, bool invert) {
    if (!out)
        return run([](Driver& d) { return d.fail(kErrArgument); });
    bool v = false;
    // The comparison works as an exclusive or. With invert set, a flag read as true gives 0 and
    // one read as false gives 1; without it the flag passes unchanged.
    return cmd_data(
        Frame(cmd), 0, [&](ReplyReader& r) { return r.read_flag(v); },
        [&] { *out = (v != invert) ? 1 : 0; });
}

// Reads driver state without locking, so it is called from inside a run body. After
// SetInitialAsyncTimeout(6000) the stored value is 12000, and a minimum of 10000 gives 12000; with
// a stored 0 the minimum applies.
int async_at_least(int ms) {
    return std::max(Driver::get().async_timeout_ms, ms);
}

std::int32_t bitstream_cmd(std::uint8_t cmd, const Bitstream* s, bool full) {
    // A null data pointer is accepted only together with a bit count of 0, where no byte is read
    // from it.
    if (!s || (s->BitCount > 0 && !s->Data))
        return run([](Driver& d) { return d.fail(kErrArgument); });
    Frame f(cmd);
    // The full form carries mode, both words and option; the short form carries only the first
    // word, and the other three fields of the caller's struct are ignored. The bit count and the
    // data follow in both.
    if (full) {
        f.byte(s->Mode);
        f.word(s->FirstWord);
        f.word(s->SecondWord);
        f.byte(s->Option);
    } else {
        f.word(s->FirstWord);
    }
    f.word(s->BitCount);
    // Rounds up to whole bytes: 13 bits give 2 bytes and the largest count, 65535, gives 8192. The
    // caller's buffer must hold that many.
    f.secret(s->Data, (s->BitCount + 7u) / 8u);
    return cmd_ack(f, 3000);
}

// The capacity includes the terminating zero and must be at least 1, since 0 would wrap in the
// subtraction. Longer text is cut, and the result is terminated in either case.
void copy_text(char* dst, const std::string& s, std::size_t capacity) {
    if (!dst)
        return;
    const std::size_t n = std::min(s.size(), capacity - 1);
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

// Writes keys of [Settings] in one replacement of the file; a file that cannot be written
// fails the call with kErrSettingsFile (the settings in memory keep the change).
bool save_settings(Driver& d, std::initializer_list<std::pair<const char*, std::string>> keys) {
    inifile::IniFile ini{std::filesystem::path(d.ini_path())};
    const inifile::Status st = ini.Update([&](inifile::IniDocument& doc) {
        // The first key that cannot be set ends the update with its status, and the keys after it
        // are not tried.
        for (const auto& [key, value] : keys)
            if (inifile::Status w = doc.WriteString("Settings", key, value); !w)
                return w;
        return inifile::Status::Ok();
    });
    if (!st) {
        d.log.text("Settings not saved: " + st.message + "\r\n");
        return d.fail(kErrSettingsFile);
    }
    return true;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// ---------------------------------------------------------------- management

ZAPDRV_API std::int32_t Login(std::int32_t client_id) {
    return run([&](Driver& d) {
        d.load_settings();
        d.client = client_id;
        // A shorter reply timeout applies while the box is searched for. It goes back to 400
        // before the result is tested, so a failed search does not leave the short one in force.
        d.reply_timeout_ms = 200;
        const bool found = d.find_box();
        d.reply_timeout_ms = 400;
        if (!found)
            return false;
        // Clears out input that the search may have left, so that the self-test reply is read from
        // its beginning.
        d.long_drain();
        if (!d.send(Frame(162)) || !d.wait_output_empty())
            return false;
        PortSource src(d);
        ReplyReader r(src);
        std::uint8_t res[3] = {};
        if (!r.expect_data() || !r.read_bytes(res, 3, 3) || !r.read_checksum())
            return d.fail(r.error());
        // This exact triple has its own error code and must be tested first, because the general
        // test below matches it too. Three zero bytes mean the self-test passed.
        if (res[0] == 8 && res[1] == '$' && res[2] == 0x80)
            return d.fail(kErrSelfTest8);
        if (res[0] || res[1] || res[2])
            return d.fail(kErrSelfTest);
        // Drops a code recorded earlier, so GetLastZapryxError returns 0 after a successful login.
        d.error = 0;
        return true;
    });
}

ZAPDRV_API std::int32_t Logout(void) {
    return run([](Driver& d) {
        // The client is forgotten before the port is dealt with, so AnyLoggedIn reports 0
        // afterwards even when closing the port fails.
        d.client = 0;
        d.log.flush();
        if (!d.port_open()) {
            d.forget_port();
            return true;
        }
        if (!d.close_port())
            return d.fail(kErrClose);
        return true;
    });
}

ZAPDRV_API std::int32_t AnyLoggedIn(void) {
    // Client 0 stands for nobody. Only one id is stored, so a later Login replaces the earlier
    // one.
    return run([](Driver& d) { return d.client != 0; });
}

ZAPDRV_API std::int32_t LoggedIn(std::int32_t client_id) {
    return run([&](Driver& d) {
        // Id 0 is refused explicitly, because it would otherwise match the value stored while
        // nobody is logged in. For the right client the call does more than compare: it also
        // requires ensure_port to succeed.
        if (client_id == 0 || client_id != d.client)
            return d.fail(kErrNotLoggedIn);
        return d.ensure_port();
    });
}

ZAPDRV_API std::int32_t SetComSettings(const char* text, std::int32_t save) {
    return run([&](Driver& d) {
        d.load_settings();
        if (!text)
            return d.fail(kErrArgument);
        const std::string s = text;
        const auto comma = s.find(',');
        // The prefix may be in either case and the comma is required. For "com2," followed by a
        // rate, the port becomes COM2 and everything after the comma is the rate text.
        if (s.size() < 4 || upper(s.substr(0, 3)) != "COM" || comma == std::string::npos)
            return d.fail(kErrArgument);
        const std::string port = upper(s.substr(0, comma));
        if (port.size() != 4 || port[3] < '1' || port[3] > '4')
            return d.fail(kErrArgument); // the switch layers serve COM1..COM4 only
        const std::string baud = s.substr(comma + 1);
        int code = -1;
        // The rate must equal one of the five texts exactly, so a space after the comma is
        // refused. The index of the match is the code kept in the settings.
        for (int i = 0; i < 5; ++i)
            if (baud == kRateTexts[i])
                code = i;
        if (code < 0)
            return d.fail(kErrArgument);
        (void)d.close_port();
        d.settings.port = port;
        d.settings.baud_code = code;
        d.reply_timeout_ms = 200;
        const bool found = d.find_box();
        d.reply_timeout_ms = 400;
        if (!found) {
            (void)d.close_port();
            return false;
        }
        // Only settings under which the box answered are kept in the file; both keys in one
        // replacement of the file, so a failing write leaves neither.
        if (save)
            return save_settings(d, {{"Baudrate", kRateTexts[code]}, {"COMPort", port}});
        return true;
    });
}

ZAPDRV_API std::int32_t GetComSettings(char* text) {
    return run([&](Driver& d) {
        d.load_settings();
        if (!text)
            return d.fail(kErrArgument);
        // The caller's buffer needs 11 bytes: up to ten characters and the terminating zero. The
        // text has the form SetComSettings accepts, port first, then a comma and the rate.
        copy_text(text, d.settings.port + "," + kRateTexts[d.settings.baud_code], 11);
        return true;
    });
}

ZAPDRV_API std::int32_t SetSwitchSettings(const char* output, const char* sw, std::int32_t save) {
    return run([&](Driver& d) {
        d.load_settings();
        if (!output || !sw)
            return d.fail(kErrArgument);
        const std::string o = upper(output), k = upper(sw);
        // Both arguments are checked before either setting changes, so a refused call leaves the
        // pair as it was. The output is NONE or OUT0 to OUT4, in either case.
        const bool o_ok = o == "NONE" || (o.size() == 4 && o.compare(0, 3, "OUT") == 0 &&
                                          o[3] >= '0' && o[3] <= '4');
        if (!o_ok || !(k == "INT" || k == "EXT" || k == "NONE"))
            return d.fail(kErrArgument);
        // The output is kept as one character: "out3" is stored as '3' and NONE as '-'.
        // GetSwitchSettings turns it back into text.
        d.settings.output = o == "NONE" ? '-' : o[3];
        d.settings.kestrum = k;
        if (save)
            return save_settings(d, {{"SwPort", o}, {"KestrumSwitch", k}});
        return true;
    });
}

ZAPDRV_API std::int32_t GetSwitchSettings(char* output, char* sw) {
    return run([&](Driver& d) {
        d.load_settings();
        if (!output || !sw)
            return d.fail(kErrArgument);
        // Both buffers need 5 bytes, as the longest values, such as OUT3 and NONE, have four
        // characters and a terminating zero.
        copy_text(output,
                  d.settings.output == '-' ? std::string("NONE")
                                           : std::string("OUT") + d.settings.output,
                  5);
        copy_text(sw, d.settings.kestrum, 5);
        return true;
    });
}

ZAPDRV_API std::int32_t SetLanguage(const char* path, std::int32_t save) {
    return run([&](Driver& d) {
        d.load_settings();
        if (!path || !*path)
            return d.fail(kErrArgument);
        // The path is taken even when the file is missing, so that the text of 253 names it.
        d.settings.language = path;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(d.language_path(), ec))
            return d.fail(kErrLanguage);
        if (save)
            return save_settings(d, {{"LanguageWIN", path}});
        return true;
    });
}

ZAPDRV_API std::int32_t GetLanguage(char* name) {
    return run([&](Driver& d) {
        d.load_settings();
        if (!name)
            return d.fail(kErrArgument);
        // Only the language is read again: the port settings in use stay as they are.
        inifile::IniFile ini{std::filesystem::path(d.ini_path())};
        if (ini.ValueExists("Settings", "LanguageWIN")) {
            const std::string p = ini.ReadString("Settings", "LanguageWIN", "");
            if (!p.empty())
                d.settings.language = p;
            // Falls back to the default language when the chosen file does not exist. This happens
            // only when the settings file has the key; without it the language in memory stays
            // unchecked.
            if (!d.language_exists())
                d.settings.language = "ZAPRYXWIN.UK";
        }
        const std::string& p = d.settings.language;
        // Keeps only the part after the last backslash, colon or slash, so C:\LANG\X.UK gives
        // X.UK. The caller's buffer needs 13 bytes; the default name has 12 characters and just
        // fits.
        const auto cut = p.find_last_of("\\:/");
        copy_text(name, cut == std::string::npos ? p : p.substr(cut + 1), 13);
        return true;
    });
}

ZAPDRV_API std::int32_t GetLastZapryxError(void) {
    Driver& d = Driver::get();
    std::lock_guard<std::recursive_mutex> g(d.m);
    const std::uint8_t e = d.error;
    // Reading clears the code, so a second call returns 0 unless another call has failed
    // meanwhile. The function does not use run, which would reduce the code to 1 or 0.
    d.error = 0;
    return e;
}

ZAPDRV_API const char* GetErrorString(std::int32_t code) {
    Driver& d = Driver::get();
    // A plain buffer per thread: a thread-local with a destructor would keep the library
    // loaded (and its state alive) until the thread ends.
    thread_local char text[kErrorTextSize];
    try {
        std::lock_guard<std::recursive_mutex> g(d.m);
        d.load_settings();
        copy_text(text, error_text(d, code), sizeof text);
    } catch (...) {
        copy_text(text, "Unknown error", sizeof text);
    }
    // The pointer belongs to the library and must not be freed. The text stays until the same
    // thread calls again; other threads have their own buffer.
    return text;
}

ZAPDRV_API void ZapdrvReset(void) {
    Driver::release();
}

ZAPDRV_API Bitstream* BuildBitstream(Bitstream* s, std::int32_t mode, std::int32_t first,
                                     std::int32_t second, std::int32_t option,
                                     std::int32_t bit_count, std::uint8_t* data) {
    if (!s)
        return s;
    // The arguments are cut to the width of their fields: a bit count of 65537 is stored as 1. The
    // data is not copied, so the caller's buffer must live as long as the struct is used.
    s->Mode = static_cast<std::uint8_t>(mode);
    s->FirstWord = static_cast<std::uint16_t>(first);
    s->SecondWord = static_cast<std::uint16_t>(second);
    s->Option = static_cast<std::uint8_t>(option);
    s->BitCount = static_cast<std::uint16_t>(bit_count);
    s->Data = data;
    return s;
}

ZAPDRV_API std::int32_t ExtractBitstreamBlockSize(const Bitstream* s) {
    // The result is in bits, not bytes, and is 0 for a null pointer.
    return s ? s->BitCount : 0;
}

namespace {
// The configured port's name, taken under the driver's lock.
std::string configured_port() {
    Driver& d = Driver::get();
    std::lock_guard<std::recursive_mutex> g(d.m);
    d.load_settings();
    // Returned as a copy, so the name stays valid after the lock is released and the settings
    // change.
    return d.settings.port;
}
} // namespace

// The stream lock is waited for outside the driver's lock: the thread that holds the stream
// must still reach the driver while another thread waits for it.
ZAPDRV_API std::int32_t LockComPort(void) {
    try {
        return EnterStream(configured_port().c_str()) != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ZAPDRV_API std::int32_t UnLockComPort(void) {
    try {
        // The port name is read again here, not remembered from LockComPort. Changing the port
        // between the two calls would make this one name a different stream.
        return ExitStream(configured_port().c_str()) != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ZAPDRV_API std::int32_t SetSelectedHI(std::int32_t side) {
    // Any nonzero side is sent as 1.
    return cmd_ack(with_byte(70, side != 0 ? 1 : 0));
}

// ---------------------------------------------------------------- acknowledged, no arguments

ZAPDRV_API std::int32_t SetHIInterfaceToDefault(void) {
    return run([](Driver& d) {
        if (!(d.ensure_port() && d.ack(Frame(64))))
            return false;
        // Reset only after the box has acknowledged the command. With 0 stored, the waits that use
        // async_at_least return to their minimums.
        d.async_timeout_ms = 0;
        return true;
    });
}
ZAPDRV_API std::int32_t SetHItoHighImp(void) {
    return cmd_ack(Frame(65));
}
ZAPDRV_API std::int32_t ClearOutputBuffer(void) {
    return cmd_ack(Frame(97));
}
ZAPDRV_API std::int32_t EndCommandSequence(void) {
    return cmd_ack(Frame(130));
}
ZAPDRV_API std::int32_t StopDataInput(void) {
    return cmd_ack(Frame(133));
}
ZAPDRV_API std::int32_t InitIICCommunication(void) {
    return cmd_ack(Frame(143));
}
ZAPDRV_API std::int32_t ClearInputBuffer(void) {
    return cmd_ack(Frame(145));
}
ZAPDRV_API std::int32_t SystemReset(void) {
    return run([](Driver& d) {
        if (!(d.ensure_port() && d.ack(Frame(167))))
            return false;
        // Waits three seconds after the acknowledgement while the driver's lock is held, so other
        // exports that need the lock cannot send a frame in that time.
        timing::sleep_for(3000ms);
        return true;
    });
}

// ---------------------------------------------------------------- one byte

ZAPDRV_API std::int32_t SetVsupplyTimeout(std::int32_t v) {
    return cmd_ack(with_byte(67, v));
}
ZAPDRV_API std::int32_t SetEnable50mAbat(std::int32_t v) {
    return cmd_ack(with_byte(68, v));
}
ZAPDRV_API std::int32_t SetEnableProgVoltagePin4(std::int32_t v) {
    return cmd_ack(with_byte(69, v));
}
ZAPDRV_API std::int32_t SetProgrammableVoltageSupply(std::int32_t v) {
    return cmd_ack(with_byte(75, v));
}
ZAPDRV_API std::int32_t SetOutputVoltage(std::int32_t v) {
    return cmd_ack(with_byte(76, v));
}
ZAPDRV_API std::int32_t SetProgrammingVoltage(std::int32_t v) {
    return cmd_ack(with_byte(77, v));
}
ZAPDRV_API std::int32_t SetInputThresholdVoltage(std::int32_t v) {
    return cmd_ack(with_byte(78, v));
}
ZAPDRV_API std::int32_t SetOutputDataLines(std::int32_t v) {
    return cmd_ack(with_byte(96, v));
}
ZAPDRV_API std::int32_t LearnCommandSequence(std::int32_t v) {
    return cmd_ack(with_byte(129, v));
}
ZAPDRV_API std::int32_t SetEnableProgVoltageSupply(std::int32_t v) {
    // Sent through the inverting encoder. GetEnableProgVoltageSupply inverts the flag it reads in
    // turn, so the caller sees the same sense on both sides.
    return cmd_ack(with_inverted(72, v));
}
ZAPDRV_API std::int32_t SetEnableIO(std::int32_t v) {
    return cmd_ack(with_inverted(73, v));
}
ZAPDRV_API std::int32_t SetEnableResoundMode(std::int32_t v) {
    return cmd_ack(with_inverted(88, v));
}

// ---------------------------------------------------------------- one word

ZAPDRV_API std::int32_t SetTimingSpec(std::int32_t v) {
    return cmd_ack(with_word(86, v));
}
ZAPDRV_API std::int32_t SetTimeDelay(std::int32_t v) {
    return cmd_ack(with_word(135, v));
}
ZAPDRV_API std::int32_t AllocateOutputBuffer(std::int32_t v) {
    return cmd_ack(with_word(138, v));
}
ZAPDRV_API std::int32_t AllocateInputBuffer(std::int32_t v) {
    return cmd_ack(with_word(147, v));
}
ZAPDRV_API std::int32_t SetInitialAsyncTimeout(std::int32_t v) {
    return run([&](Driver& d) {
        if (!(d.ensure_port() && d.ack(with_word(111, v))))
            return false;
        // Keeps twice the low 16 bits, in milliseconds: 6000 gives 12000, 65535 gives 131070 and
        // 65536 gives 0. It is stored only after the acknowledgement, so a refused command does
        // not change later waits.
        d.async_timeout_ms = 2 * (v & 0xFFFF);
        return true;
    });
}

// ---------------------------------------------------------------- other acknowledged commands

namespace {
// The arguments go into the frame in parameter order. Callers may add further fields to the
// returned frame.
Frame bytes3(std::uint8_t cmd, std::int32_t a, std::int32_t b, std::int32_t c) {
    Frame f(cmd);
    f.byte(a);
    f.byte(b);
    f.byte(c);
    return f;
}
} // namespace

ZAPDRV_API std::int32_t SetOutput4Specification(std::int32_t a, std::int32_t b, std::int32_t c) {
    return cmd_ack(bytes3(79, a, b, c));
}
ZAPDRV_API std::int32_t SetOutput3Specification(std::int32_t a, std::int32_t b, std::int32_t c) {
    return cmd_ack(bytes3(80, a, b, c));
}
ZAPDRV_API std::int32_t SetOutput6Specification(std::int32_t a, std::int32_t b, std::int32_t c) {
    Frame f(81);
    f.byte(a);
    f.byte(b);
    // The third argument is inverted here, which is why bytes3 cannot build this frame.
    f.inverted(c);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t SetNewInputSpecification(std::int32_t a, std::int32_t b, std::int32_t c) {
    return cmd_ack(bytes3(82, a, b, c));
}
ZAPDRV_API std::int32_t SetSynchComSpec(std::int32_t a, std::int32_t b, std::int32_t c) {
    return cmd_ack(bytes3(83, a, b, c));
}
ZAPDRV_API std::int32_t SetAsynchComSpec(std::int32_t b1, std::int32_t b2, std::int32_t w1,
                                         std::int32_t w2) {
    Frame f(84);
    f.byte(b1);
    f.byte(b2);
    f.word(w1);
    f.word(w2);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t SetInputTimingComSpec(std::int32_t b1, std::int32_t b2, std::int32_t b3,
                                              std::int32_t w1, std::int32_t w2, std::int32_t w3,
                                              std::int32_t w4) {
    Frame f = bytes3(85, b1, b2, b3);
    f.word(w1);
    f.word(w2);
    f.word(w3);
    f.word(w4);
    return cmd_ack(f, 200);
}
ZAPDRV_API std::int32_t SetIOCurrentThresholdSpec(std::int32_t b1, std::int32_t b2) {
    Frame f(87);
    f.byte(b1);
    f.byte(b2);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t SetTrilogyComSpec(std::int32_t b1, std::int32_t b2, std::int32_t b3,
                                          std::int32_t b4, std::int32_t b5, std::int32_t b6,
                                          std::int32_t w1, std::int32_t w2) {
    Frame f = bytes3(89, b1, b2, b3);
    f.byte(b4);
    f.byte(b5);
    f.byte(b6);
    f.word(w1);
    f.word(w2);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t SetOutputBitStream(const Bitstream* s) {
    // The only stream command that sends the full header. The six below use the short form, so the
    // mode, second word and option of their struct have no effect.
    return bitstream_cmd(98, s, true);
}
ZAPDRV_API std::int32_t SetPin3DataOutputBitStream(const Bitstream* s) {
    return bitstream_cmd(99, s, false);
}
ZAPDRV_API std::int32_t SetPin4DataOutputBitStream(const Bitstream* s) {
    return bitstream_cmd(104, s, false);
}
ZAPDRV_API std::int32_t SetPin3DataOutputBitStreamDiv1(const Bitstream* s) {
    return bitstream_cmd(105, s, false);
}
ZAPDRV_API std::int32_t SetPin4DataOutputBitStreamDiv1(const Bitstream* s) {
    return bitstream_cmd(106, s, false);
}
ZAPDRV_API std::int32_t SetPin3TimingDataOutputBS(const Bitstream* s) {
    return bitstream_cmd(103, s, false);
}
ZAPDRV_API std::int32_t SetPin4TimingDataOutputBS(const Bitstream* s) {
    return bitstream_cmd(109, s, false);
}
ZAPDRV_API std::int32_t SetDSDComSpec(std::int32_t w1, std::int32_t w2) {
    Frame f(100);
    f.word(w1);
    f.word(w2);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t SetDSDComSpecRO(std::int32_t b1, std::int32_t w1, std::int32_t w2) {
    Frame f(101);
    f.byte(b1);
    f.word(w1);
    f.word(w2);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t SetDSDComSpecExt(std::int32_t b1, std::int32_t b2, std::int32_t b3,
                                         std::int32_t b4, std::int32_t b5, std::int32_t b6,
                                         std::int32_t b7, std::int32_t b8, std::int32_t w1,
                                         std::int32_t w2) {
    Frame f = bytes3(102, b1, b2, b3);
    f.byte(b4);
    f.byte(b5);
    f.byte(b6);
    f.byte(b7);
    f.byte(b8);
    f.word(w1);
    f.word(w2);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t SetVariableClockNumber(std::int32_t w1, std::int32_t w2) {
    Frame f(107);
    f.word(w1);
    f.word(w2);
    return cmd_ack(f, 5000);
}
ZAPDRV_API std::int32_t SetIICComSpec(std::int32_t b1, std::int32_t b2, std::int32_t b3,
                                      std::int32_t b4) {
    Frame f = bytes3(108, b1, b2, b3);
    f.byte(b4);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t JumpCommandSequence(std::int32_t b1, std::int32_t w1, std::int32_t w2,
                                            std::int32_t w3) {
    Frame f(110);
    f.byte(b1);
    f.word(w1);
    f.word(w2);
    f.word(w3);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t ExecuteCommandSequence(std::int32_t sequence) {
    return run([&](Driver& d) {
        // Does not go through cmd_ack, because the wait depends on the stored timeout, which must
        // be read under the lock. The wait is at least 10 seconds.
        return d.ensure_port() && d.ack(with_byte(128, sequence), async_at_least(10000));
    });
}
ZAPDRV_API std::int32_t StartDataOutput(std::int32_t w1, std::int32_t w2) {
    Frame f(131);
    f.word(w1);
    f.word(w2);
    return cmd_ack(f, 5000);
}
ZAPDRV_API std::int32_t StartDataInput(std::int32_t w1) {
    return run([&](Driver& d) {
        // The append flag selects the command number and nothing else. It is read under the lock,
        // so only a StartDataInputAppend on the same thread can have set it.
        Frame f(d.append ? 148 : 132);
        f.word(w1);
        return d.ensure_port() && d.ack(f, async_at_least(2500));
    });
}
ZAPDRV_API std::int32_t StartDataInputAppend(std::int32_t w1) {
    return run([&](Driver& d) {
        // The lock is held from setting the flag to clearing it, so no other thread's
        // StartDataInput can pick it up. The inner call locks again, which the recursive mutex
        // allows, and it turns exceptions in its body into 0, so the flag is cleared after a
        // failure as well.
        d.append = true;
        const std::int32_t r = StartDataInput(w1 & 0xFFFF);
        d.append = false;
        return r != 0;
    });
}
ZAPDRV_API std::int32_t StartDataOutputAndInput(std::int32_t w1, std::int32_t w2, std::int32_t w3) {
    return run([&](Driver& d) {
        Frame f(d.append ? 149 : 134);
        f.word(w1);
        f.word(w2);
        f.word(w3);
        return d.ensure_port() && d.ack(f, async_at_least(5000));
    });
}
ZAPDRV_API std::int32_t StartDataOutputAndInputAppend(std::int32_t w1, std::int32_t w2,
                                                      std::int32_t w3) {
    return run([&](Driver& d) {
        // Works like StartDataInputAppend: the flag is lent to the inner call under the same lock.
        // The inner call has already recorded the error, so only its success is passed on.
        d.append = true;
        const std::int32_t r = StartDataOutputAndInput(w1, w2, w3 & 0xFFFF);
        d.append = false;
        return r != 0;
    });
}
ZAPDRV_API std::int32_t CompareIOData(std::int32_t w1, std::int32_t w2, std::int32_t w3,
                                      std::int32_t b1, std::int32_t b2, std::int32_t b3) {
    Frame f(139);
    f.word(w1);
    f.word(w2);
    f.word(w3);
    f.byte(b1);
    f.byte(b2);
    f.byte(b3);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t DownLoadProgramPage(std::int32_t w1, std::int32_t w2,
                                            const std::uint8_t* page) {
    if (!page)
        return run([](Driver& d) { return d.fail(kErrArgument); });
    Frame f(164);
    f.word(w1);
    f.word(w2);
    // The page has a fixed size: 64 bytes are taken whatever the two words say, so the caller's
    // buffer must hold at least that many.
    f.secret(page, 64);
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t SetZapryxUserID(const char* id) {
    if (!id)
        return run([](Driver& d) { return d.fail(kErrArgument); });
    Frame f(195);
    bool ended = false;
    for (int i = 0; i < 6; ++i) {
        // Nothing past the text's end is read.
        if (!ended && id[i] == '\0')
            ended = true;
        // Six bytes are sent in each case. "AB" goes out as A, B and four zeros, and a longer id
        // is cut after six characters. The cast keeps characters above 127 from becoming negative.
        f.byte(ended ? 0 : static_cast<unsigned char>(id[i]));
    }
    return cmd_ack(f);
}
ZAPDRV_API std::int32_t SetWaitUntil(std::int32_t b1, std::int32_t b2, std::int32_t w1) {
    Frame f(197);
    f.byte(b1);
    f.byte(b2);
    f.word(w1);
    return cmd_ack(f);
}

// ---------------------------------------------------------------- data commands

ZAPDRV_API std::int32_t GetMeasuredIOVoltageValue(std::uint8_t* v) {
    // The caller's buffer must hold the number of bytes given here, 3 in this case. The same
    // applies to the calls below, whose last argument is 2, 1 or 3.
    return data_bytes(32, v, 3);
}
ZAPDRV_API std::int32_t GetMeasuredIOCurrentValue(std::uint8_t* v) {
    return data_bytes(33, v, 2);
}
ZAPDRV_API std::int32_t GetInputDataLines(std::uint8_t* v) {
    return data_bytes(34, v, 1);
}
ZAPDRV_API std::int32_t GetLogicIOCurrentData(std::uint8_t* v) {
    return data_bytes(35, v, 1);
}
ZAPDRV_API std::int32_t GetMeasuredPin6CurrentValue(std::uint8_t* v) {
    return data_bytes(36, v, 1);
}
ZAPDRV_API std::int32_t GetEnableProgVoltageSupply(std::int32_t* v) {
    return data_flag(71, v, true);
}
ZAPDRV_API std::int32_t GetProgrammableVoltageSupply(std::uint8_t* v) {
    return data_bytes(74, v, 1);
}
ZAPDRV_API std::int32_t GetMeasuredTimingInput(std::int32_t* count) {
    if (!count)
        return run([](Driver& d) { return d.fail(kErrArgument); });
    std::uint16_t w = 0;
    // Only a count from 60 to 65535 is accepted. The local word takes the value first, so the
    // caller's variable changes only after the checksum has matched.
    return cmd_data(
        Frame(136), 0, [&](ReplyReader& r) { return r.read_word_range(w, 60, 65535); },
        [&] { *count = w; });
}
ZAPDRV_API std::int32_t GetInputData(Bitstream* s) {
    if (!s || (s->BitCount > 0 && !s->Data))
        return run([](Driver& d) { return d.fail(kErrArgument); });
    std::uint16_t bits = s->BitCount;
    // Unlike the other data commands, the contents go straight into the caller's buffer, so a
    // failed call may already have changed it. The count starts as the caller's BitCount and is
    // stored back only on success. The final false leaves out the checksum step of cmd_data.
    return cmd_data(
        Frame(137), 0, [&](ReplyReader& r) { return read_input_data(r, s->Data, bits); },
        [&] { s->BitCount = bits; }, false);
}
ZAPDRV_API std::int32_t GetCompareIOResult(std::int32_t* v) {
    return data_flag(140, v, false);
}
ZAPDRV_API std::int32_t StartIICWrite(std::int32_t w1, std::int32_t w2, std::uint8_t* status) {
    Frame f(141);
    f.word(w1);
    f.word(w2);
    // The 2000 ms are spent waiting for input before the reply is read, since the answer may come
    // later than that of a plain query.
    return data_bytes(f, status, 1, 2000);
}
ZAPDRV_API std::int32_t StartIICRead(std::int32_t w1, std::uint8_t* value) {
    return data_bytes(with_word(142, w1), value, 1, 2000);
}
ZAPDRV_API std::int32_t GetIICStatus(std::uint8_t* v) {
    return data_bytes(144, v, 1);
}
ZAPDRV_API std::int32_t GetSystemID(char* t1, char* t2, char* t3, char* t4, char* version) {
    if (!t1 || !t2 || !t3 || !t4 || !version)
        return run([](Driver& d) { return d.fail(kErrArgument); });
    return run([&](Driver& d) {
        if (!d.ensure_port() || !d.send(Frame(160)))
            return false;
        // Does not use cmd_data, because the wait for input is repeated before each text and
        // before the checksum, not made just once.
        d.wait_input(500);
        if (!d.wait_output_empty())
            return false;
        PortSource src(d);
        ReplyReader r(src);
        char a[21], b[5], c[5], e[6];
        // Each local buffer is one byte longer than its text, for the terminating zero. The
        // caller's buffers need the same sizes: 21, 5, 5 and 6 bytes.
        const std::size_t lengths[4] = {20, 4, 4, 5};
        char* bufs[4] = {a, b, c, e};
        const std::size_t caps[4] = {sizeof a, sizeof b, sizeof c, sizeof e};
        if (!r.expect_data())
            return d.fail(r.error());
        for (int i = 0; i < 4; ++i) {
            d.wait_input(500);
            if (!r.read_text(bufs[i], lengths[i], caps[i]))
                return d.fail(r.error());
        }
        d.wait_input(500);
        if (!r.read_checksum())
            return d.fail(r.error());
        // Copied only after the checksum, so a failed call leaves all five outputs alone. Just the
        // text and its zero are copied; the rest of a caller's buffer is not cleared.
        std::memcpy(t1, a, std::strlen(a) + 1);
        std::memcpy(t2, b, std::strlen(b) + 1);
        std::memcpy(t3, c, std::strlen(c) + 1);
        std::memcpy(t4, e, std::strlen(e) + 1);
        // The version is the driver's own constant and not part of the box's reply.
        std::memcpy(version, kVersion, std::strlen(kVersion) + 1);
        return true;
    });
}
ZAPDRV_API std::int32_t GetSystemStatus(std::int32_t* v) {
    // The flag is inverted: a raw true from the box is reported as 0.
    return data_flag(161, v, true);
}
ZAPDRV_API std::int32_t GetSelfTestStatus(std::uint8_t* v) {
    // Sends the same command as Login but hands over the three raw bytes without judging them.
    // Login takes three zeros as a pass.
    return data_bytes(162, v, 3);
}
ZAPDRV_API std::int32_t GetFirstLowImp3(std::int32_t b1, std::uint8_t* v) {
    return data_bytes(with_byte(192, b1), v, 1, 1000);
}
ZAPDRV_API std::int32_t GetFirstLowImp4(std::int32_t b1, std::uint8_t* v) {
    return data_bytes(with_byte(193, b1), v, 1, 1000);
}
ZAPDRV_API std::int32_t GetZapryxUserID(char* id) {
    if (!id)
        return run([](Driver& d) { return d.fail(kErrArgument); });
    char tmp[7] = {};
    // The caller's buffer needs 7 bytes, for six characters and the terminating zero. It is
    // written only after the whole reply has been accepted.
    return cmd_data(
        Frame(194), 0, [&](ReplyReader& r) { return r.read_text(tmp, 6, sizeof tmp); },
        [&] { std::memcpy(id, tmp, std::strlen(tmp) + 1); });
}
ZAPDRV_API std::int32_t GetWaitUntilStatus(std::int32_t* v) {
    return data_flag(198, v, false);
}
