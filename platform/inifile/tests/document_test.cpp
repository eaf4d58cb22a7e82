// INI contents in memory: the Windows read rules, what a write keeps, text encodings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inifile/inifile.h"

namespace inifile {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Parses literal text into a document for the tests below. It uses EXPECT because ASSERT only
// works in functions that return void. On a failed parse the test is marked failed but still goes
// on, with the empty document that Parse leaves.
IniDocument Parsed(std::string_view text) {
    IniDocument doc;
    Status s = doc.Parse(text, "test.ini");
    EXPECT_TRUE(s.ok()) << s.message;
    return doc;
}

// Values as the driver settings files hold them, including the awkward ones.
constexpr std::string_view kSettings = "[Settings]\n"
                                       "COMPort = COM2   \n"
                                       "Quoted=\"  padded  \"\n"
                                       "Single='x'\n"
                                       "Mismatch=\"x'\n"
                                       "Empty=\n"
                                       "Dup=first\n"
                                       "dup=second\n"
                                       "lib\\a.dll,sys,t,0\n"
                                       "Inline=value ; not a comment\n";

// Each row reads one key from the same parsed text, so the rows do not depend on each other and a
// new rule needs only a new row.
TEST(IniDocumentRead, StringsFollowTheWindowsRules) {
    const IniDocument doc = Parsed(kSettings);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Settings", "COMPort", "COM2"},
        {"sEtTiNgS", "comport", "COM2"},        // names match case-insensitively
        {"  Settings\t", " COMPort ", "COM2"},  // and trimmed
        {"Settings", "Quoted", "  padded  "},   // quotes dropped, the blanks inside kept
        {"Settings", "Single", "x"},            // single quotes as well
        {"Settings", "Mismatch", "\"x'"},       // only a matching pair counts
        {"Settings", "Empty", ""},              // present but empty: not the default
        {"Settings", "DUP", "first"},           // the first of a doubled key
        {"Settings", "lib\\a.dll,sys,t,0", ""}, // a line without '=' is a key
        {"Settings", "Inline", "value ; not a comment"},
        {"Settings", "Missing", "<default>"},
        {"Other", "COMPort", "<default>"},
    };
    // "<default>" occurs nowhere in the parsed text, which tells an absent key apart from one
    // present with an empty value: Empty must give "", Missing must give the marker.
    for (const auto& c : cases) {
        EXPECT_EQ(doc.ReadString(c.section, c.key, "<default>"), c.expected)
            << "[" << c.section << "] " << c.key;
    }
}

// Shared by the integer, float and bool tests, so a changed line can affect both tests that parse
// it. The view stays valid after the return because a string literal lives as long as the program.
std::string_view NumberFile() {
    return "[N]\n"
           "trailing=12abc\n"
           "blanks=\"  42\"\n"
           "neg=-5\n"
           "plus=+5\n"
           "hex=0x1F\n"
           "HEXUPPER=0XfF\n"
           "word=abc\n"
           "empty=\n"
           "allbits=0xFFFFFFFF\n"
           "wraps=4294967297\n"
           "quoted=\"15\"\n"
           "float=1.5\n"
           "exp=-2e3\n"
           "plusfloat=+0.25\n"
           "comma=1,5\n"
           "floatjunk=1.5x\n"
           "yes=Yes\n"
           "off=OFF\n"
           "two=2\n"
           "zero=0\n";
}

// The default 7 separates two outcomes that look alike: "word=abc" has no digits and gives 0,
// while the empty value gives 7. "wraps" is 2^32 + 1, which leaves 1 modulo 2^32. "blanks" is
// quoted so that its leading blanks survive the trimming of the value and reach the number parser.
TEST(IniDocumentRead, IntegersParseAsTheWindowsCallDoes) {
    const IniDocument doc = Parsed(NumberFile());
    const std::pair<const char*, int32_t> cases[] = {
        {"trailing", 12}, {"blanks", 42},    {"neg", -5},    {"plus", 5},
        {"hex", 31},      {"hexupper", 255}, {"word", 0},    {"empty", 7},
        {"allbits", -1},  {"wraps", 1},      {"quoted", 15}, {"missing", 7},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(doc.ReadInteger("N", key, 7), expected) << key;
    }
}

// The same text can give different results by type: "abc" is 0 as an integer but the default as a
// float, since a float must use the whole value.
TEST(IniDocumentRead, FloatsNeedTheWholeValueAndBoolsTakeWordsOrNumbers) {
    const IniDocument doc = Parsed(NumberFile());
    const std::pair<const char*, double> floats[] = {
        {"float", 1.5},     {"exp", -2000.0}, {"plusfloat", 0.25}, {"comma", 9.0},
        {"floatjunk", 9.0}, {"word", 9.0},    {"empty", 9.0},      {"missing", 9.0},
    };
    // Exact comparison works here because 1.5, -2000, 0.25 and the default 9.0 are all exact in
    // binary. "1,5" and "1.5x" must give 9.0, not a partial 1 or 1.5.
    for (const auto& [key, expected] : floats) {
        EXPECT_EQ(doc.ReadFloat("N", key, 9.0), expected) << key;
    }
    // "empty" appears with both defaults to show that the default comes through. "word" has the
    // default true but expects false: "abc" is none of the known words, so it reads as the integer
    // 0.
    const std::tuple<const char*, bool, bool> bools[] = {
        // key, default, expected
        {"yes", false, true},    {"off", true, false},    {"two", false, true},
        {"zero", true, false},   {"word", true, false},   {"empty", true, true},
        {"empty", false, false}, {"missing", true, true},
    };
    for (const auto& [key, def, expected] : bools) {
        EXPECT_EQ(doc.ReadBool("N", key, def), expected) << key << " default " << def;
    }
}

TEST(IniDocumentWrite, KeepsOtherSectionsCommentsAndOrder) {
    IniDocument doc = Parsed("; settings of the box driver\n"
                             "; second line\n"
                             "\n"
                             "[Settings]\n"
                             "; where the log goes\n"
                             "DRVLOG=\n"
                             "Install_SERLATCH=YES\n"
                             "\n"
                             "[Other]\n"
                             "Zeta=1\n"
                             "Alpha=2\n"
                             "; closing note\n");
    ASSERT_TRUE(doc.WriteString("settings", "install_serlatch", "NO").ok());
    // Mid must land after Alpha, the last key of its section, yet before the closing note, which
    // belongs to the end of the file and not to [Other].
    ASSERT_TRUE(doc.WriteInteger("Other", "Mid", 3).ok());
    // The new section also goes in ahead of the closing note, parted from its neighbours by blank
    // lines.
    ASSERT_TRUE(doc.WriteString("New", "Key", "v").ok());
    EXPECT_EQ(doc.Serialize(), "; settings of the box driver\n"
                               "; second line\n"
                               "\n"
                               "[Settings]\n"
                               "; where the log goes\n"
                               "DRVLOG=\n"
                               "Install_SERLATCH=NO\n" // updated in place, spelling kept
                               "\n"
                               "[Other]\n"
                               "Zeta=1\n"
                               "Alpha=2\n"
                               "Mid=3\n"
                               "\n"
                               "[New]\n"
                               "Key=v\n"
                               "\n"
                               "; closing note\n");
}

// Sections and keys are deliberately out of alphabetical order, so storage that sorts its names
// would fail here.
TEST(IniDocumentWrite, SectionsAndKeysListInFileOrder) {
    IniDocument doc = Parsed("[Zeta]\nz=1\na=2\nm=3\n[alpha]\n[Mid]\nk=\n");
    EXPECT_THAT(doc.ReadSections(), ElementsAre("Zeta", "alpha", "Mid"));
    EXPECT_THAT(doc.ReadSection("ZETA"), ElementsAre("z", "a", "m"));
    // "b" would sort between "a" and "m"; as a new key it must come last instead.
    ASSERT_TRUE(doc.WriteString("zeta", "b", "4").ok());
    EXPECT_THAT(doc.ReadSectionValues("Zeta"),
                ElementsAre(Pair("z", "1"), Pair("a", "2"), Pair("m", "3"), Pair("b", "4")));
    // An empty section and a missing one both list no keys; only SectionExists tells them apart.
    EXPECT_TRUE(doc.ReadSection("alpha").empty());
    EXPECT_TRUE(doc.ReadSection("missing").empty());
}

// The later "dup" line has to go as well as the first one changing, or the old value "second"
// would stay in the file.
TEST(IniDocumentWrite, ADoubledKeyBecomesOneAtItsFirstPlace) {
    IniDocument doc = Parsed("[S]\nDup=first\nother=1\ndup=second\n");
    ASSERT_TRUE(doc.WriteString("s", "DUP", "new").ok());
    EXPECT_EQ(doc.Serialize(), "[S]\nDup=new\nother=1\n");
}

TEST(IniDocumentWrite, EraseAndDelete) {
    IniDocument doc = Parsed("[A]\nx=1\n[B]\ny=2\nz=3\n[C]\nw=4\n");
    EXPECT_TRUE(doc.EraseSection("b"));
    EXPECT_FALSE(doc.SectionExists("B"));
    EXPECT_FALSE(doc.ValueExists("B", "y"));
    // A second removal of the same name finds nothing and returns false, as does the repeated
    // DeleteKey below.
    EXPECT_FALSE(doc.EraseSection("B"));
    EXPECT_TRUE(doc.DeleteKey("a", "X"));
    EXPECT_FALSE(doc.DeleteKey("A", "x"));
    EXPECT_TRUE(doc.SectionExists("A")); // the emptied section stays, as on Windows
    EXPECT_FALSE(doc.ValueExists("A", "x"));
    EXPECT_TRUE(doc.ValueExists("c", "W"));
    // The expected text has a blank line between the two sections although the input had none, so
    // spacing between sections is not kept byte for byte.
    EXPECT_EQ(doc.Serialize(), "[A]\n\n[C]\nw=4\n");
}

TEST(IniDocumentWrite, ValuesReadBackAsWritten) {
    const char* values[] = {
        "  leading", "trailing  ", "\ttab", "\"quoted\"", "'single'", "\"",
        "\"\"",      "a=b",        "x ; y", "in\tside",   "Grüße €",  "",
    };
    // Starts without a Parse: the first WriteString creates section S, and each later value
    // replaces the one before under the same key.
    IniDocument doc;
    for (const char* v : values) {
        ASSERT_TRUE(doc.WriteString("S", "k", v).ok()) << v;
        EXPECT_EQ(doc.ReadString("S", "k"), v);
        // The second parse checks the written text itself. Without quoting, "  leading" would lose
        // its blanks and "'single'" its quotes on the way back.
        IniDocument again = Parsed(doc.Serialize());
        EXPECT_EQ(again.ReadString("S", "k"), v) << doc.Serialize();
    }
    // 0.1 has no exact binary form, so equality holds only if the text carries enough digits. The
    // default 0 is none of these values, so a failed read cannot pass.
    const double floats[] = {0.1, -2.5e-300, 1e20, 3.0};
    for (double f : floats) {
        ASSERT_TRUE(doc.WriteFloat("S", "f", f).ok());
        EXPECT_EQ(Parsed(doc.Serialize()).ReadFloat("S", "f", 0), f);
    }
    // INT32_MIN is the edge case for sign handling: its magnitude, 2147483648, does not fit in an
    // int32_t.
    ASSERT_TRUE(doc.WriteInteger("S", "i", INT32_MIN).ok());
    EXPECT_EQ(Parsed(doc.Serialize()).ReadInteger("S", "i", 0), INT32_MIN);
    ASSERT_TRUE(doc.WriteBool("S", "b", true).ok());
    EXPECT_EQ(doc.ReadString("S", "b"), "1");
}

TEST(IniDocumentWrite, RefusesWhatAnIniLineCannotHold) {
    IniDocument doc = Parsed("[S]\nk=v\n");
    const std::string before = doc.Serialize();
    // The fields are std::string, with explicit lengths in the last two rows, because a plain C
    // string would end at the NUL and hide it.
    struct Case {
        std::string section, key, value;
    } cases[] = {
        {"", "k", "v"},
        {"  ", "k", "v"},
        {"a]b", "k", "v"},
        {"a\nb", "k", "v"},
        {"S", "", "v"},
        {"S", "a=b", "v"},
        {"S", ";k", "v"},
        {"S", "#k", "v"},
        {"S", "[k", "v"},
        {"S", "a\rb", "v"},
        {"S", "k", "line\nbreak"},
        {"S", "k", "bell\x07"},
        {"S", "k", "\xFF\xFE"},
        {"S", std::string("k\0x", 3), "v"},
        {"S", "k", std::string("v\0w", 3)},
    };
    // Parse was given the name "test.ini", and the document must remember it for the messages of
    // later writes.
    for (const auto& c : cases) {
        const Status s = doc.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(s.code, ErrorCode::InvalidArgument) << "[" << c.section << "] " << c.key;
        EXPECT_THAT(s.message, HasSubstr("test.ini"));
    }
    // A refused write must leave no trace, such as a newly added section or key.
    EXPECT_EQ(doc.Serialize(), before);
}

// The encoding is decided per byte sequence, not per file: 0xFC and 0x80 do not form UTF-8 and
// become "ü" and "€", while the pair 0xC3 0xB6 in the same text stays "ö".
TEST(IniDocumentText, LegacyBytesReadAsWindows1252) {
    // A file of the Windows era: "Müller" and the euro sign in Windows-1252, then a line
    // that a newer editor added in UTF-8.
    IniDocument doc = Parsed("[P]\nName=M\xFCller \x80\nCity=K\xC3\xB6ln\n");
    EXPECT_EQ(doc.ReadString("P", "Name"), "Müller €");
    EXPECT_EQ(doc.ReadString("P", "City"), "Köln");
    EXPECT_EQ(doc.Serialize(), "[P]\nName=Müller €\nCity=Köln\n"); // written back as UTF-8
}

TEST(IniDocumentText, KeepsByteOrderMarkAndLineEndings) {
    IniDocument doc = Parsed("\xEF\xBB\xBF[S]\r\na=1\r\n");
    ASSERT_TRUE(doc.WriteString("S", "b", "2").ok());
    // The added line takes the CRLF ending of the existing ones, and the mark stays at the front.
    EXPECT_EQ(doc.Serialize(), "\xEF\xBB\xBF[S]\r\na=1\r\nb=2\r\n");
    EXPECT_EQ(Parsed("[S]\na=1\n\x1A").ReadString("S", "a"), "1"); // DOS end-of-file mark
}

// Blank lines count towards the reported line, and the first bad byte is the one named: 0x01, not
// the 0x02 after it. The UTF-16 mark needs its own check, as 0xFF and 0xFE are both valid
// Windows-1252 characters.
TEST(IniDocumentText, BinaryDataIsCorrupt) {
    const std::pair<std::string, const char*> cases[] = {
        {std::string("[S]\na=1\0\n", 9), "NUL byte at line 2"},
        {"[S]\n\na=\x01\x02", "control character 0x01 at line 3"},
        {"[S]\na=\x81", "byte 0x81 at line 2"},
        {"\xFF\xFE[\0S\0]\0", "UTF-16"},
        {"[S]\na=\x7F", "control character 0x7F"},
    };
    for (const auto& [bytes, why] : cases) {
        IniDocument doc;
        // The path is only a label for the message; the bytes come from the table and no file is
        // opened.
        const Status s = doc.Parse(bytes, "/cfg/BOXCTL.INI");
        EXPECT_EQ(s.code, ErrorCode::Corrupt);
        EXPECT_THAT(s.message, HasSubstr("/cfg/BOXCTL.INI"));
        EXPECT_THAT(s.message, HasSubstr(why));
        EXPECT_TRUE(doc.Empty());
    }
}

} // namespace
} // namespace inifile
