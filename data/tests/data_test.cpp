// The shipped tables: the seed tool's checks, and a text for every code the program uses.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "fixture.h"
#include "schemas.h"
#include "testing/process.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Reads one code per line and skips empty lines. A list that cannot be opened gives an empty set
// rather than an error, so a caller has to check the size before it relies on the result.
std::set<int> Codes(const char* file) {
    std::ifstream in(fs::path(CORVANE_DATA_SOURCE_DIR) / "codes" / file);
    std::set<int> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.insert(std::stoi(line));
    return out;
}

// The codes that have a usable text in a seeded table: rows of language 1 whose item is not empty.
// A row with an empty item is left out, so its code counts as one without a text.
std::set<int> TextCodes(const char* table) {
    dataset::Dataset ds(table);
    ds.LoadFromFile((test::BinDir() / "Data" / (std::string(table) + ".cds")).string());
    std::set<int> out;
    for (ds.First(); !ds.Eof(); ds.Next())
        if (ds.FieldByName("lang_code").AsInteger() == 1 &&
            !ds.FieldByName("item").AsString().empty())
            out.insert(ds.FieldByName("Code").AsInteger());
    return out;
}

// Compares the code lists kept with the data sources against the seeded tables. The check runs one
// way: a listed code without a text fails, while a text whose code is not listed passes.
TEST(data_ShippedTexts, EveryListedCodeHasAnEnglishText) {
    const std::set<int> labels = TextCodes("label_");
    const std::set<int> messages = TextCodes("errorhin_");
    std::set<int> wantedLabels = Codes("label_codes.txt");
    std::set<int> wantedMessages = Codes("message_codes.txt");
    // Guards against a missing or cut-off list: with an empty set the loops below would check next
    // to nothing and still pass.
    ASSERT_GT(wantedLabels.size(), 100u);
    ASSERT_GT(wantedMessages.size(), 30u);
    ASSERT_TRUE(wantedMessages.count(2036));
    // The codes the core asks for itself: button captions, titles, message 3.
    for (int c : {58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 69, 70, 71, 72})
        wantedLabels.insert(c);
    wantedMessages.insert(3);
    // EXPECT rather than ASSERT, so that one run names every code that lacks a text.
    for (int c : wantedLabels)
        EXPECT_TRUE(labels.count(c)) << "label " << c << " has no text";
    for (int c : wantedMessages)
        EXPECT_TRUE(messages.count(c)) << "message " << c << " has no text";
}

// Every literal code that the program's code asks for, in every source file under app/.
TEST(data_ShippedTexts, EveryCodeTheProgramAsksForHasAText) {
    // Scans the source text itself, so a new call with an unknown code fails here without anyone
    // adding it to a list.
    const std::set<int> labels = TextCodes("label_");
    const std::set<int> messages = TextCodes("errorhin_");
    // Group 1 is the function, group 2 the code. Only a plain number as the sole argument matches:
    // LabelText( 58 ) is found, LabelText(code) is not, so codes worked out at run time are
    // outside this check.
    const std::regex call(R"((LabelText|MessageText)\s*\(\s*(\d+)\s*\))");
    int calls = 0;
    for (const auto& e : fs::recursive_directory_iterator(CORVANE_APP_SOURCE_DIR)) {
        const std::string ext = e.path().extension().string();
        // Test sources may ask for codes that need no text, so paths with a tests folder are left
        // out.
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h") ||
            e.path().string().find("/tests/") != std::string::npos)
            continue;
        std::ifstream in(e.path());
        std::ostringstream text;
        text << in.rdbuf();
        // The whole file is held in one string, which lets \s* match a call broken over two lines.
        // The string must be a named variable that outlives the loop, because the regex iterators
        // point into it.
        const std::string src = text.str();
        for (std::sregex_iterator it(src.begin(), src.end(), call), end; it != end; ++it) {
            ++calls;
            const int code = std::stoi((*it)[2]);
            const bool label = (*it)[1] == "LabelText";
            EXPECT_TRUE((label ? labels : messages).count(code))
                << e.path() << ": " << (*it)[0] << " has no text";
        }
    }
    // With a wrong folder or a pattern that no longer fits the calls, the loop would find nothing
    // and the test would pass without having checked a code.
    EXPECT_GT(calls, 0);
}

// Unlike TextCodes this keeps empty texts, since its callers look at the wording. If a code had
// two rows of language 1, the later one would replace the earlier; EveryCodeHasOneTextPerLanguage
// checks that this does not happen.
std::map<int, std::string> Texts(const char* table) {
    dataset::Dataset ds(table);
    ds.LoadFromFile((test::BinDir() / "Data" / (std::string(table) + ".cds")).string());
    std::map<int, std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next())
        if (ds.FieldByName("lang_code").AsInteger() == 1)
            out[ds.FieldByName("Code").AsInteger()] = ds.FieldByName("item").AsString();
    return out;
}

// The cast to unsigned char matters for UTF-8 texts: a byte above 0x7F may be negative as a plain
// char, and std::tolower is undefined for negative values other than EOF.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The messages shown when the help file does not open say what went wrong with it, each by
// the shell's reason: a file not found, a folder not found, access denied, and so on.
TEST(data_ShippedTexts, HelpFailureMessagesSpeakOfTheHelpFile) {
    const std::map<int, std::string> messages = Texts("errorhin_");
    const struct {
        int code;
        const char* reason; // a word the text must hold
    } cases[] = {
        {135, "memory"},    {136, "damaged"},    {137, "denied"},  {138, "type"},
        {139, "busy"},      {140, "could not"},  {141, "in time"}, {142, "library"},
        {143, "not found"}, {144, "no program"}, {145, "memory"},  {146, "folder"},
        {147, "in use"},
    };
    // Holds the lower-case texts met so far. Codes 135 and 145 both have to contain "memory", so
    // the reason words alone would let them share one text.
    std::set<std::string> seen;
    for (const auto& c : cases) {
        // ASSERT, because at() on the next line would throw for a code that is not there.
        ASSERT_TRUE(messages.count(c.code)) << c.code;
        const std::string text = Lower(messages.at(c.code));
        EXPECT_NE(text.find("help"), std::string::npos) << c.code << ": " << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << c.code << ": " << text;
        // The help file has nothing to do with the hardware, so a text that names a device belongs
        // to some other failure.
        for (const char* device : {"instrument", "programmer", "interface"})
            EXPECT_EQ(text.find(device), std::string::npos) << c.code << ": " << text;
        // insert gives false in second when the text is already in the set. Texts that differ only
        // in case count as the same.
        EXPECT_TRUE(seen.insert(text).second) << c.code << " repeats another reason";
    }
}

// No caption or hint shows a placeholder or a component's internal name, and the texts that
// users met in their place read as a fitting program's.
TEST(data_ShippedTexts, NoTextIsAPlaceholderOrAnInternalName) {
    const std::map<int, std::string> labels = Texts("label_");
    const std::map<int, std::string> messages = Texts("errorhin_");
    // Entries must be in lower case: they are searched for in the lowered text, and one with a
    // capital would never match.
    const char* const internal[] = {"vrlusb",        "vrlzapryx",       "vrlmicrocard",
                                    "telvex",        "zapdrv",          "boxctl",
                                    "portctl",       "brovik",          "sonnik",
                                    "update labels", "update messages", "hint of this control",
                                    "todo",          "placeholder",     "lorem"};
    // Each name is looked for anywhere in a text, also inside a longer word, so a short entry
    // added to the list could hit an ordinary caption.
    for (const auto* table : {&labels, &messages})
        for (const auto& [code, text] : *table)
            for (const char* name : internal)
                EXPECT_EQ(Lower(text).find(name), std::string::npos) << code << ": " << text;
    EXPECT_NE(Lower(messages.at(2005)).find("print"), std::string::npos); // the print button
    EXPECT_EQ(labels.at(478), "USB box");
    EXPECT_EQ(labels.at(34), "Date of Birth");
    EXPECT_EQ(labels.at(307), "Print");
}

// Captions and messages are found by language and code: of two rows with one key only the
// first is ever shown, so a second one is a text lost (or a caption changed by the file's order).
TEST(data_ShippedTexts, EveryCodeHasOneTextPerLanguage) {
    for (const char* table : {"label_", "errorhin_"}) {
        dataset::Dataset ds(table);
        ds.LoadFromFile((test::BinDir() / "Data" / (std::string(table) + ".cds")).string());
        // Counts the rows for each pair of language and code; a new key starts at 0. The rows are
        // read directly because Texts and TextCodes would fold duplicates into one entry.
        std::map<std::pair<int, int>, int> rows;
        for (ds.First(); !ds.Eof(); ds.Next())
            ++rows[{ds.FieldByName("lang_code").AsInteger(), ds.FieldByName("Code").AsInteger()}];
        // Without rows there would be no duplicates to find, and the test would pass on an empty
        // table.
        ASSERT_GT(rows.size(), 30u) << table;
        for (const auto& [key, count] : rows)
            EXPECT_EQ(count, 1) << table << ": language " << key.first << ", code " << key.second;
    }
}

// Opens each seeded file with the schema the program uses for it, from the folder its definition
// names: patient templates in the program folder, the others under Data.
TEST(data_ShippedTables, EveryFileOpensWithItsDefinitions) {
    // The counselling page's background picture ships beside the program.
    EXPECT_TRUE(fs::exists(test::BinDir() / "banana2.JPG"));
    for (const TableDef& def : FileTables()) {
        const fs::path file = def.folder == DataFolder::Patient
                                  ? test::BinDir() / (def.name + ".cds")
                                  : test::BinDir() / "Data" / (def.name + ".cds");
        dataset::Dataset ds(def.name, def.schema);
        ASSERT_NO_THROW(ds.LoadFromFile(file.string())) << file;
        // The seed tool accepts a table file with only a header line, so a shipped table without
        // rows has to be caught here. A table that is neither shipped nor a patient template is
        // opened but its rows are not counted, because the seed leaves an existing one as it is.
        if (def.shipped) {
            EXPECT_GT(ds.RecordCount(), 0) << def.name;
        } else if (def.folder == DataFolder::Patient) {
            EXPECT_EQ(ds.RecordCount(), 0) << def.name; // templates are empty
        }
    }
}

// Runs the seed tool on a data folder holding one table file and returns its exit status and
// error text.
class data_Seed : public ::testing::Test {
protected:
    // The tool stops at the first shipped table whose file is missing, so each one gets a file
    // with just a header, which seeds an empty table. A test then overwrites the tables it is
    // about. Calling this again restores the headers and leaves the images folder's files alone.
    void SetUp() override {
        fs::create_directories(data() / "tables");
        fs::create_directories(data() / "images");
        for (const TableDef& def : FileTables())
            if (def.shipped)
                Write(def.name, "[\"clientidno\"]\n");
        // These tables get headers with their own columns in place of clientidno, since the tool
        // refuses a header that names a field the table does not have.
        Write("tsmr_", "[\"micorrec\", \"index\", \"val\"]\n");
        Write("label_", "[\"Code\", \"item\", \"lang_code\"]\n");
        Write("errorhin_", "[\"Code\", \"item\", \"lang_code\"]\n");
    }
    fs::path data() const { return tmp.Path() / "data"; }
    // Replaces the table's whole file. The stream is a temporary, so it is closed at the end of
    // the statement and the text is on disk before the tool starts.
    void Write(const std::string& table, const std::string& text) {
        std::ofstream(data() / "tables" / (table + ".jsonl")) << text;
    }
    // Seeds from data into bin beside it; the tool creates bin itself. The status is 0 for
    // success, 1 for an error in the data and 2 for a wrong number of arguments. Later runs in one
    // test write into the same bin.
    int Run(std::string& err) {
        const testsupport::ToolResult r = testsupport::RunTool(
            CORVANE_SEED_TOOL, {data().string(), (tmp.Path() / "bin").string()});
        err = r.err;
        return r.exit;
    }
    test::TempFolder tmp;
};

// Covers each way a file reaches the program folder: seeded from rows, created empty, and copied
// as it is.
TEST_F(data_Seed, GoodTablesSeedTheProgramFolder) {
    Write("label_", "# a comment\n[\"Code\", \"item\", \"lang_code\"]\n\n[1, \"Patient\", 1]\n");
    // Not a real picture. A blob file without the .svg extension is stored byte for byte and never
    // decoded, which the comparison at the end relies on.
    std::ofstream(data() / "images" / "p.png") << "PNGDATA";
    Write("tcds_",
          "[\"clientidno\", \"graphicIDNo\", \"image\"]\n[0, 1, {\"file\": \"images/p.png\"}]\n");
    fs::create_directories(data() / "program");
    std::ofstream(data() / "program" / "banana2.JPG") << "JPEGDATA";
    std::string err;
    ASSERT_EQ(Run(err), 0) << err;
    // An empty patient template goes into the program folder itself, while the empty work-order
    // table goes under Data.
    EXPECT_TRUE(fs::exists(tmp.Path() / "bin" / "counter_.cds"));
    EXPECT_TRUE(fs::exists(tmp.Path() / "bin" / "banana2.JPG"));
    EXPECT_TRUE(fs::exists(tmp.Path() / "bin" / "Data" / "tworkorder_.cds"));
    dataset::Dataset tcds("tcds_");
    tcds.LoadFromFile((tmp.Path() / "bin" / "Data" / "tcds_.cds").string());
    ASSERT_EQ(tcds.RecordCount(), 1);
    EXPECT_EQ(tcds.FieldByName("image").AsString(), "PNGDATA");
}

// Draws one shape three ways: as a blob, as a mirrored blob, and as a JPEG file beside the
// program. Pixels are compared rather than encoded bytes, so the test does not depend on how the
// encoder packs them.
TEST_F(data_Seed, ArtworkIsDrawnFromItsVectorImage) {
    // The left quarter filled in the shell colour, the rest clear.
    std::ofstream(data() / "images" / "shape.svg")
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80\" height=\"40\">"
           "<rect x=\"0\" y=\"0\" width=\"20\" height=\"40\" fill=\"currentColor\"/></svg>";
    Write("tcds_", "[\"clientidno\", \"graphicIDNo\", \"image\"]\n"
                   "[0, 1, {\"file\": \"images/shape.svg\", \"colour\": \"#c08040\"}]\n"
                   "[0, 2, {\"file\": \"images/shape.svg\", \"colour\": \"#c08040\", "
                   "\"mirror\": true}]\n");
    fs::create_directories(data() / "program");
    // Only the last extension is dropped: shape.JPG.svg becomes shape.JPG, whose own extension
    // then names the format.
    fs::copy_file(data() / "images" / "shape.svg", data() / "program" / "shape.JPG.svg");
    std::string err;
    ASSERT_EQ(Run(err), 0) << err;
    dataset::Dataset tcds("tcds_");
    tcds.LoadFromFile((tmp.Path() / "bin" / "Data" / "tcds_.cds").string());
    ASSERT_EQ(tcds.RecordCount(), 2);
    // Follows the row order written above: row 1 is plain, row 2 mirrored. The cursor has to be on
    // the first row after loading, and Next at the end of the body moves it on.
    for (int mirrored : {0, 1}) {
        SCOPED_TRACE(mirrored);
        const dataset::Bytes png = tcds.FieldByName("image").AsBytes();
        QImage image;
        ASSERT_TRUE(image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
        EXPECT_EQ(image.size(), QSize(80, 40));
        // The shape covers x from 0 to 20, and 60 to 80 once mirrored in the width of 80. So x =
        // 10 and x = 70 swap roles, and both lie well away from the edge, where antialiasing could
        // blend the colours.
        const QColor filled = image.pixelColor(mirrored ? 70 : 10, 20);
        const QColor clear = image.pixelColor(mirrored ? 10 : 70, 20);
        EXPECT_EQ(filled, QColor(0xc0, 0x80, 0x40));
        EXPECT_EQ(clear.alpha(), 0);
        tcds.Next();
    }
    // "<name>.<format>.svg" of the program files is drawn into "<name>.<format>".
    const fs::path jpeg = tmp.Path() / "bin" / "shape.JPG";
    ASSERT_TRUE(fs::exists(jpeg));
    EXPECT_FALSE(fs::exists(tmp.Path() / "bin" / "shape.JPG.svg"));
    const QImage drawn(QString::fromStdString(jpeg.string()), "JPG");
    EXPECT_EQ(drawn.size(), QSize(80, 40));
    // x = 70 lies outside the shape, so it shows the background. A range is used instead of exact
    // white because JPEG encoding is lossy.
    EXPECT_GT(drawn.pixelColor(70, 20).lightness(), 240); // no transparency: white
}

// Each case spoils one table, and the tool must stop with the place and the reason. The limits are
// real ones: 40000 is above the int16 maximum of 32767, and TOOLONGNAME has 11 characters for a
// field of 9. The pair code and CODE shows that field names are matched without regard to case.
TEST_F(data_Seed, BadRowsAreReportedWithFileAndLine) {
    // expect is only a part of the error text, so the temporary folder's path does not matter. For
    // the row with broken JSON it stops after the line number and leaves the parser's own wording
    // open.
    struct Case {
        const char* table;
        const char* text;
        const char* expect;
    } cases[] = {
        {"label_", "[\"Code\", \"item\", \"lang_code\"]\n[1, \"ok\", 1]\n[2, 3, 1]\n",
         "label_.jsonl:3: field 'item'"},
        {"tscolor_", "[\"clientidno\", \"code\", \"color\"]\n[0, 1, 2.5]\n",
         "tscolor_.jsonl:2: field 'color'"},
        {"tsmr_", "[\"micorrec\", \"index\", \"val\"]\n[\"MIC\", 40000, 1.0]\n",
         "tsmr_.jsonl:2: field 'index' (int16): 40000 is out of range"},
        {"tsmicrec_", "[\"micorrec\"]\n[\"TOOLONGNAME\"]\n",
         "tsmicrec_.jsonl:2: field 'micorrec' (string): the text has 11 characters, the field "
         "holds 9"},
        {"tsitem_", "[\"Name\", \"nosuchfield\"]\n",
         "tsitem_.jsonl:1: 'nosuchfield' is not a field"},
        {"tscolor_", "[\"code\"]\n[1, 2]\n", "tscolor_.jsonl:2: the row has 2 values for 1 fields"},
        {"tscolor_", "[\"code\"]\n[1\n", "tscolor_.jsonl:2: "},
        {"tcds_", "[\"image\"]\n[{\"file\": \"../../etc/passwd\"}]\n", "outside the data folder"},
        {"tscolor_", "[\"code\", \"CODE\"]\n", "named twice"},
        {"tcds_", "[\"image\"]\n[{\"file\": \"images/art.svg\", \"colour\": \"red\"}]\n",
         "images/art.svg: the colour red is not #rrggbb"},
        {"tcds_", "[\"image\"]\n[{\"file\": \"images/art.svg\", \"mirror\": 1}]\n",
         "tcds_.jsonl:2: field 'image' (blob): mirror is true or false"},
        {"tcds_", "[\"image\"]\n[{\"file\": \"images/broken.svg\"}]\n",
         "images/broken.svg: not an SVG that can be drawn"},
    };
    // The colour case needs this file to exist, because Draw opens the SVG before it checks the
    // colour. The mirror case fails earlier, while the row's values are read.
    std::ofstream(data() / "images" / "art.svg")
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>";
    std::ofstream(data() / "images" / "broken.svg") << "<svg><rect";
    for (const Case& c : cases) {
        // The tool stops at the first bad table, so one left over from an earlier case could hide
        // the error this case is about.
        SetUp(); // every table good again but this case's
        Write(c.table, c.text);
        std::string err;
        // Exactly 1, the status for a reported error; 2 would mean that the tool was called
        // wrongly.
        EXPECT_EQ(Run(err), 1) << c.table;
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    }
}

} // namespace
} // namespace corvane
