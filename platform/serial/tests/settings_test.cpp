/*
 * Checks how text becomes serial settings and how COM names become device paths, without opening a
 * device. The settings tests feed build_settings both the comma form and the key=value form and
 * compare the whole result, so a field changed by mistake shows as well. Rejected texts must leave
 * the target as it was and say what was wrong. The name tests go from parsing a number to
 * resolving a path, where a scoped override beats the environment and the environment beats the
 * built-in default.
 */
#include "serial/portmap.h"
#include "serial/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace serial;

namespace {

Settings make(std::uint32_t baud, Parity p, int data, StopBits stop) {
    Settings s;
    s.baud = baud;
    s.parity = p;
    // Taken as int so that callers can pass plain numbers; the value must fit in 8 bits.
    s.data_bits = static_cast<std::uint8_t>(data);
    s.stop_bits = stop;
    return s;
}

TEST(SerialSettings, ReadsModeAndKeyForms) {
    struct Case {
        const char* text;
        Settings expect;
    };
    // The trailing x adds XON/XOFF and nothing else; the trailing P below turns on CTS flow and
    // the RTS handshake together.
    Settings xon = make(9600, Parity::Space, 8, StopBits::One);
    xon.xon_xoff = true;
    Settings hw = make(9600, Parity::None, 8, StopBits::One);
    hw.cts_flow = true;
    hw.rts = RtsControl::Handshake;
    // The key form sets the RTS handshake without CTS flow, unlike the P suffix.
    Settings keys = make(4800, Parity::Even, 7, StopBits::Two);
    keys.dtr = DtrControl::Disable;
    keys.rts = RtsControl::Handshake;
    // The rows also cover short rates (96 gives 9600, 19 gives 19200), either letter case, a space
    // after the colon and a text with no port name.
    const Case cases[] = {
        {"COM1:9600,n,8,1", make(9600, Parity::None, 8, StopBits::One)},
        {"com2: 19200,E,7,2", make(19200, Parity::Even, 7, StopBits::Two)},
        {"38400,o,8,1", make(38400, Parity::Odd, 8, StopBits::One)},
        {"COM1:96,n,8,1", make(9600, Parity::None, 8, StopBits::One)},
        {"COM1:19,n,8,1", make(19200, Parity::None, 8, StopBits::One)},
        {"COM3:1200,m,5,1.5", make(1200, Parity::Mark, 5, StopBits::OneAndHalf)},
        {"COM1:9600,s,8,1,x", xon},
        {"COM1:9600,n,8,1,P", hw},
        {"COM12 baud=4800 parity=e data=7 stop=2 dtr=off rts=hs", keys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings s;
        Result r = build_settings(c.text, s);
        ASSERT_TRUE(r) << r.message;
        EXPECT_EQ(s, c.expect);
    }
}

TEST(SerialSettings, KeyFormChangesOnlyTheKeysGiven) {
    // Parity, data bits, stop bits and DTR are given values that the text does not mention, so a
    // reset to defaults would be caught.
    Settings s = make(19200, Parity::Odd, 7, StopBits::Two);
    s.dtr = DtrControl::Disable;
    ASSERT_TRUE(build_settings("COM1: baud=1200", s));
    Settings expect = make(1200, Parity::Odd, 7, StopBits::Two);
    expect.dtr = DtrControl::Disable;
    EXPECT_EQ(s, expect);
}

TEST(SerialSettings, RejectsBadTextsAndChangesNothing) {
    struct Case {
        const char* text;
        const char* says;
    };
    // Two rows fail on a pair of values that are each valid alone: 2 stop bits do not go with 5
    // data bits, and 1.5 stop bits do not go with 8, though 1.5 with 5 is accepted above.
    const Case cases[] = {
        {"", "no settings"},
        {"COM1:", "no settings"},
        {"COM:9600,n,8,1", "without a number"},
        {"COM1x9600,n,8,1", "followed by"},
        {"COM1:9600,q,8,1", "parity \"q\""},
        {"COM1:9600,n,9,1", "data bits \"9\""},
        {"COM1:9600,n,8,3", "stop bits \"3\""},
        {"COM1:0,n,8,1", "baud rate \"0\""},
        {"COM1:abc,n,8,1", "baud rate \"abc\""},
        {"COM1:99999999,n,8,1", "baud rate"},
        {"COM1:9600,n,8", "expected baud,parity,data,stop"},
        {"COM1:9600,,8,1", "empty"},
        {"COM1:9600,n,8,1,z", "flow control \"z\""},
        {"COM1:9600,n,5,2", "2 stop bits"},
        {"COM1:9600,n,8,1.5", "1.5 stop bits"},
        {"baud=9600 colour=red", "unknown key \"colour\""},
        {"baud=", "not key=value"},
        {"baud=9600 dtr=maybe", "dtr=\"maybe\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // None of the texts asks for these values, so a parser that stored fields before finding
        // the error would be caught.
        Settings s = make(2400, Parity::Even, 7, StopBits::Two);
        const Settings before = s;
        Result r = build_settings(c.text, s);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.code, kInvalidParameter);
        // The message quotes the full text as given, while says names the part that was refused.
        EXPECT_NE(r.message.find("\"" + std::string(c.text) + "\""), std::string::npos)
            << r.message;
        EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
        EXPECT_EQ(s, before);
    }
}

TEST(SerialPortNames, ParseOnlyComOneTo255) {
    struct Case {
        const char* name;
        int port; // 0: not a port name
    };
    // The range ends are tested from both sides: 1 and 255 pass, 0 and 256 do not. The device
    // prefix and one trailing colon are accepted, but a leading zero is not, so a port has just
    // one number form.
    const Case cases[] = {
        {"COM1", 1},  {"com12", 12}, {"\\\\.\\COM3", 3}, {"COM4:", 4}, {"COM255", 255},
        {"COM0", 0},  {"COM256", 0}, {"COM01", 0},       {"LPT1", 0},  {"COM", 0},
        {"COM1x", 0}, {"", 0},       {"COM 1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<int> n = parse_port_name(c.name);
        if (c.port == 0)
            EXPECT_FALSE(n.has_value());
        else
            EXPECT_EQ(n, c.port);
    }
}

TEST(SerialPortNames, MapThroughOverrideThenEnvironmentThenDefault) {
    std::string path;
    ASSERT_TRUE(resolve_port("COM3", path));
    // Device numbers start at 0 and COM numbers at 1, so COM3 is ttyS2. This expects no variable
    // for COM3 in the environment yet.
    EXPECT_EQ(path, "/dev/ttyS2");

    ::setenv("CORVANE_COM3", "/dev/ttyUSB7", 1);
    // The name is given in lower case, yet the variable with the upper-case name is found.
    ASSERT_TRUE(resolve_port("com3", path));
    EXPECT_EQ(path, "/dev/ttyUSB7");
    {
        ScopedPortPath outer(3, "/tmp/outer");
        {
            // Overrides of one port nest: the inner one hides the outer until its block ends, and
            // then the outer path is back.
            ScopedPortPath inner(3, "/tmp/inner");
            ASSERT_TRUE(resolve_port("COM3", path));
            EXPECT_EQ(path, "/tmp/inner");
        }
        ASSERT_TRUE(resolve_port("COM3", path));
        EXPECT_EQ(path, "/tmp/outer");
    }
    // With both overrides gone, the variable, which stayed set all along, counts again.
    ASSERT_TRUE(resolve_port("COM3", path));
    EXPECT_EQ(path, "/dev/ttyUSB7");
    ::unsetenv("CORVANE_COM3");

    Result r = resolve_port("LPT1", path);
    EXPECT_EQ(r.code, kFileNotFound);
    EXPECT_NE(r.message.find("LPT1"), std::string::npos);
}

} // namespace
