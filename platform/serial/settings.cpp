/*
 * Parses Windows-style serial settings text into a Settings value, checks it and prints it back in
 * short form. build_settings hands a copy of the caller's settings to a Parser, which skips an
 * optional port name and picks the comma form or the key=value form by looking for an equals sign.
 * The field parsers write into that copy or record an error, and the copy replaces the caller's
 * value only after validate_settings accepts it. A failure therefore leaves the caller's settings
 * as they were.
 */
#include "serial/settings.h"

#include <cctype>
#include <vector>

namespace serial {

namespace {

std::string lower(std::string_view s) {
    // The cast to unsigned char matters: tolower on a negative char value is undefined.
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The parsing methods return true on success, or false with error filled in through fail, so
// callers can chain them with || and stop at the first bad field.
struct Parser {
    std::string_view text;
    std::string error;

    bool fail(const std::string& what) {
        error = "bad serial settings \"" + std::string(text) + "\": " + what;
        return false;
    }

    // At most seven digits are accepted, so stoul cannot go out of range and the value fits 32
    // bits. Short forms are expanded before the range check: 30 becomes 300 and passes, while 31
    // has no long form and is refused as below 50.
    bool baud(std::string_view v, std::uint32_t& out) {
        if (!all_digits(v) || v.size() > 7)
            return fail("baud rate \"" + std::string(v) + "\" is not a number from 50 to 4000000");
        std::uint32_t n = static_cast<std::uint32_t>(std::stoul(std::string(v)));
        // The two-digit short forms of the mode command.
        switch (n) {
        case 11:
            n = 110;
            break;
        case 15:
            n = 150;
            break;
        case 30:
            n = 300;
            break;
        case 60:
            n = 600;
            break;
        case 12:
            n = 1200;
            break;
        case 24:
            n = 2400;
            break;
        case 48:
            n = 4800;
            break;
        case 96:
            n = 9600;
            break;
        case 19:
            n = 19200;
            break;
        default:
            break;
        }
        if (n < 50 || n > 4000000)
            return fail("baud rate \"" + std::string(v) + "\" is not a number from 50 to 4000000");
        out = n;
        return true;
    }

    bool parity(std::string_view v, Parity& out) {
        std::string l = lower(v);
        if (l == "n")
            out = Parity::None;
        else if (l == "e")
            out = Parity::Even;
        else if (l == "o")
            out = Parity::Odd;
        else if (l == "m")
            out = Parity::Mark;
        else if (l == "s")
            out = Parity::Space;
        else
            return fail("parity \"" + std::string(v) + "\" is not n, e, o, m or s");
        return true;
    }

    bool data(std::string_view v, std::uint8_t& out) {
        if (v.size() != 1 || v[0] < '5' || v[0] > '8')
            return fail("data bits \"" + std::string(v) + "\" are not 5, 6, 7 or 8");
        out = static_cast<std::uint8_t>(v[0] - '0');
        return true;
    }

    // The text is compared exactly, so "1.0" is refused. Whether the count suits the data bits is
    // left to validate_settings.
    bool stop(std::string_view v, StopBits& out) {
        if (v == "1")
            out = StopBits::One;
        else if (v == "1.5")
            out = StopBits::OneAndHalf;
        else if (v == "2")
            out = StopBits::Two;
        else
            return fail("stop bits \"" + std::string(v) + "\" are not 1, 1.5 or 2");
        return true;
    }

    bool on_off(std::string_view key, std::string_view v, bool& out) {
        std::string l = lower(v);
        if (l == "on")
            out = true;
        else if (l == "off")
            out = false;
        else
            return fail(std::string(key) + "=\"" + std::string(v) + "\" is not on or off");
        return true;
    }

    // Splits on commas and trims blanks around each field, so "9600, n, 8, 1" works. This form
    // states flow control completely: with no fifth field, any flow control in the settings passed
    // in is switched off.
    bool mode_form(std::string_view rest, Settings& s) {
        std::vector<std::string_view> fields;
        while (true) {
            std::size_t comma = rest.find(',');
            fields.push_back(trim(rest.substr(0, comma)));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        if (fields.size() < 4 || fields.size() > 5)
            return fail("expected baud,parity,data,stop[,x|p]");
        // A trailing comma, as in "9600,n,8,1,", yields an empty fifth field and is refused here.
        for (std::string_view f : fields)
            if (f.empty())
                return fail("expected baud,parity,data,stop[,x|p] (a field is empty)");
        if (!baud(fields[0], s.baud) || !parity(fields[1], s.parity) ||
            !data(fields[2], s.data_bits) || !stop(fields[3], s.stop_bits))
            return false;
        s.xon_xoff = false;
        s.cts_flow = false;
        s.dsr_flow = false;
        // Handshake gives way to a plain raised line; a Disable or Toggle set earlier stays as it
        // was.
        if (s.rts == RtsControl::Handshake)
            s.rts = RtsControl::Enable;
        if (s.dtr == DtrControl::Handshake)
            s.dtr = DtrControl::Enable;
        if (fields.size() == 5) {
            std::string f = lower(fields[4]);
            if (f == "x") {
                s.xon_xoff = true;
            } else if (f == "p") {
                s.cts_flow = true;
                s.rts = RtsControl::Handshake;
            } else {
                return fail("flow control \"" + std::string(fields[4]) + "\" is not x or p");
            }
        }
        return true;
    }

    // Takes blank-separated items in any order and changes only the keys named. A key given twice
    // is applied twice, so the last one wins. "baud=96 parity=e" sets 9600 and even parity and
    // leaves data bits, stop bits and flow control alone.
    bool key_form(std::string_view rest, Settings& s) {
        bool any = false;
        while (true) {
            rest = trim(rest);
            if (rest.empty())
                break;
            std::size_t end = 0;
            while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])))
                ++end;
            std::string_view item = rest.substr(0, end);
            rest.remove_prefix(end);
            std::size_t eq = item.find('=');
            // Blanks may not surround the equals sign: "baud = 96" yields the item "baud", which
            // has none and fails. An empty key or value fails too; a second '=' stays in the
            // value.
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size())
                return fail("\"" + std::string(item) + "\" is not key=value");
            std::string key = lower(item.substr(0, eq));
            std::string_view v = item.substr(eq + 1);
            bool ignored = false;
            if (key == "baud") {
                if (!baud(v, s.baud))
                    return false;
            } else if (key == "parity") {
                if (!parity(v, s.parity))
                    return false;
            } else if (key == "data") {
                if (!data(v, s.data_bits))
                    return false;
            } else if (key == "stop") {
                if (!stop(v, s.stop_bits))
                    return false;
            } else if (key == "xon") {
                if (!on_off(key, v, s.xon_xoff))
                    return false;
            } else if (key == "octs") {
                if (!on_off(key, v, s.cts_flow))
                    return false;
            } else if (key == "odsr") {
                if (!on_off(key, v, s.dsr_flow))
                    return false;
            } else if (key == "to" || key == "idsr") {
                // Infinite time-out and DSR sensitivity have no effect on these lines.
                if (!on_off(key, v, ignored))
                    return false;
            } else if (key == "dtr") {
                std::string l = lower(v);
                if (l == "on")
                    s.dtr = DtrControl::Enable;
                else if (l == "off")
                    s.dtr = DtrControl::Disable;
                else if (l == "hs")
                    s.dtr = DtrControl::Handshake;
                else
                    return fail("dtr=\"" + std::string(v) + "\" is not on, off or hs");
            } else if (key == "rts") {
                std::string l = lower(v);
                if (l == "on")
                    s.rts = RtsControl::Enable;
                else if (l == "off")
                    s.rts = RtsControl::Disable;
                else if (l == "hs")
                    s.rts = RtsControl::Handshake;
                else if (l == "tg")
                    s.rts = RtsControl::Toggle;
                else
                    return fail("rts=\"" + std::string(v) + "\" is not on, off, hs or tg");
            } else {
                return fail("unknown key \"" + std::string(item.substr(0, eq)) + "\"");
            }
            any = true;
        }
        if (!any)
            return fail("no settings given");
        return true;
    }

    // The port number is skipped, neither range-checked nor reported. "COM3:9600,n,8,1" leaves
    // "9600,n,8,1"; "COM3" alone leaves nothing and fails.
    bool parse(Settings& s) {
        std::string_view rest = trim(text);
        // An optional port name: "COMn" followed by ':' or a blank.
        if (rest.size() >= 3 && lower(rest.substr(0, 3)) == "com") {
            std::size_t i = 3;
            while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
                ++i;
            if (i == 3)
                return fail("port name without a number");
            if (i < rest.size() && rest[i] == ':')
                ++i;
            else if (i < rest.size() && !std::isspace(static_cast<unsigned char>(rest[i])))
                return fail("port name must be followed by ':' or a blank");
            rest = trim(rest.substr(i));
        }
        if (rest.empty())
            return fail("no settings given");
        // One '=' anywhere selects the key form, so the two forms cannot be mixed: in "9600,n,8,1
        // xon=on" the first item has no '=' and fails.
        if (rest.find('=') != std::string_view::npos)
            return key_form(rest, s);
        return mode_form(rest, s);
    }
};

} // namespace

Result build_settings(std::string_view text, Settings& settings) {
    Parser p{text, {}};
    Settings s = settings;
    if (!p.parse(s))
        return Result::fail(kInvalidParameter, p.error);
    // The field parsers check one value each; bad combinations, such as 1.5 stop bits with 8 data
    // bits, are caught here.
    Result v = validate_settings(s);
    if (!v)
        return Result::fail(kInvalidParameter,
                            "bad serial settings \"" + std::string(text) + "\": " + v.message);
    settings = s;
    return Result::ok();
}

// Stops at the first rule broken. The baud rate need only be nonzero here; the range 50 to 4000000
// is applied to parsed text alone.
Result validate_settings(const Settings& s) {
    if (s.baud == 0)
        return Result::fail(kInvalidParameter, "baud rate 0");
    if (s.data_bits < 5 || s.data_bits > 8)
        return Result::fail(kInvalidParameter,
                            "data bits " + std::to_string(s.data_bits) + " (not 5 to 8)");
    // Five data bits go with 1 or 1.5 stop bits, six to eight with 1 or 2, so "9600,n,5,1.5"
    // passes and "9600,n,5,2" fails.
    if (s.stop_bits == StopBits::OneAndHalf && s.data_bits != 5)
        return Result::fail(kInvalidParameter, "1.5 stop bits need 5 data bits");
    if (s.stop_bits == StopBits::Two && s.data_bits == 5)
        return Result::fail(kInvalidParameter, "2 stop bits cannot go with 5 data bits");
    return Result::ok();
}

// Gives the four-field comma form. Flow control, RTS and DTR are left out, so the text does not
// carry a full Settings.
std::string format_settings(const Settings& s) {
    // Both tables are indexed by the numeric values of Parity and StopBits, so they must follow
    // any change in the order of those enums.
    static const char parity[] = {'n', 'o', 'e', 'm', 's'};
    static const char* const stop[] = {"1", "1.5", "2"};
    return std::to_string(s.baud) + "," + parity[static_cast<int>(s.parity)] + "," +
           std::to_string(s.data_bits) + "," + stop[static_cast<int>(s.stop_bits)];
}

} // namespace serial
