// product_tool as a user runs it, against every product of the Orsena libraries: parameters,
// a change, images and their logs, a decode of its own output, graphs; its failures; the rows
// of the Talvor products, and a Talvor product on a virtual KM7031 behind VrlUSB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/folders.h"
#include "testing/process.h"

namespace {

using testsupport::BinDir;
using testsupport::RunTool;
using testsupport::ToolResult;

// Starts a new process on each call, so a product's state does not carry over from one run to the
// next; what a later run needs must reach it through a file.
ToolResult Tool(const std::vector<std::string>& args) {
    return RunTool(BinDir() + "/product_tool", args);
}

// Splits on newlines and drops them. A final newline adds no empty last line, and empty text gives
// an empty vector, so callers check before taking lines[0].
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The lines a step printed: those before its result line `title: ...`.
std::vector<std::string> RequestsOf(const std::string& out, const std::string& title) {
    const std::vector<std::string> lines = Lines(out);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 is a prefix test. The search ends at the first match, so for a
        // step that runs several times this returns the first run's lines. A title that never
        // appears and a step that printed nothing both give an empty result.
        if (lines[i].rfind(title + ": ", 0) != 0)
            continue;
        // Walks back from the result line while lines carry the two-space indent; the unindented
        // result line of the step before ends the walk. k is tested before it is decremented, so
        // the body starts at i - 1 and a match at i = 0 reads nothing. Inserting at the front
        // restores the printed order.
        for (std::size_t k = i; k-- > 0 && lines[k].rfind("  ", 0) == 0;)
            got.insert(got.begin(), lines[k]);
        break;
    }
    return got;
}

// One row of the table below: the tool's first two arguments, the number of parameter lines that
// params must print, and the graphs to request.
struct Product {
    const char* library;
    const char* name;
    int rows;
    std::vector<std::string> graphs;
};

// The second column is passed as typed and expected back unchanged in the tool's first line. The
// last row picks its product by the number 1 instead of a name, so that line must read
// "CorvaneKX2109demo3 1: ...".
const Product kProducts[] = {
    {"CorvaneKX2112demo", "CorvaneKX2112demo", 104, {"System"}},
    {"CorvaneKX2112demo", "CorvaneKX2112HPdemo", 104, {"System"}},
    {"CorvaneKX2160", "CVKX2160", 106, {"System", "PolarPlot", "LivePolarPlot"}},
    {"CorvaneKX2160", "CVKX2160_HP", 106, {"System", "PolarPlot", "LivePolarPlot"}},
    {"CorvaneKX2109demo3", "CorvaneKX2109demo", 78, {"System", "PolarPlot"}},
    {"CorvaneKX2109demo3", "1", 78, {"System", "PolarPlot"}},
};

constexpr const char* kOk = "0x00000000 (succeeded)";

// An ASSERT that fails returns from the whole test, so the products after it in the table are not
// run; the trace names the one that failed.
TEST(ProductTool, EveryStepOnEveryProduct) {
    const testsupport::TempFolder folder("product-tool");
    for (const Product& p : kProducts) {
        SCOPED_TRACE(std::string(p.library) + " " + p.name);
        // The order of steps carries the test. params comes first and sees the starting values;
        // LTH2 changes before the first image, nothing changes before the second, and parameter 0,
        // which is LTH1, changes before the third.
        std::vector<std::string> args{p.library, p.name,   "params", "set",  "LTH2", "12",
                                      "memory",  "0",      "memory", "0",    "set",  "0",
                                      "7",       "memory", "0",      "full", "1"};
        for (const std::string& g : p.graphs)
            args.insert(args.end(), {"graph", g, "60"});
        const ToolResult r = Tool(args);
        ASSERT_EQ(r.exit, 0) << r.out << r.err;
        const auto lines = Lines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], std::string(p.library) + " " + p.name + ": " + kOk);
        // one line per parameter: index, name, value, text
        int params = 0;
        for (std::size_t i = 1; i < lines.size() && lines[i].rfind("  ", 0) == 0; ++i)
            ++params;
        EXPECT_EQ(params, p.rows);
        // LTH1 still shows 5 because params ran before both set steps.
        EXPECT_NE(r.out.find("  0\tLTH1\t5\t50 dBSPL\n"), std::string::npos);
        EXPECT_NE(r.out.find("set LTH2 12: " + std::string(kOk)), std::string::npos);
        // the first image holds every page; the same again holds nothing; a change its pages
        const std::string memory = "memory 0: " + std::string(kOk);
        std::vector<std::vector<std::string>> images;
        std::size_t from = 0;
        // RequestsOf would return the first image three times over, so each "memory 0" result is
        // found here in turn. The text is cut just before the match, which makes the last line of
        // before the last request of that image; from = at + 1 moves the search past it.
        for (std::size_t at; (at = r.out.find(memory, from)) != std::string::npos; from = at + 1) {
            std::vector<std::string> requests;
            const auto before = Lines(r.out.substr(0, at));
            for (std::size_t k = before.size(); k-- > 0 && before[k].rfind("  ", 0) == 0;)
                requests.insert(requests.begin(), before[k]);
            images.push_back(requests);
        }
        // Must be an ASSERT: the checks below index images 0 to 2.
        ASSERT_EQ(images.size(), 3u);
        EXPECT_EQ(images[0].size(), 8u);
        EXPECT_TRUE(images[1].empty());
        ASSERT_EQ(images[2].size(), 1u); // LTH1 is on page 2 with LTH2
        EXPECT_EQ(images[2][0].rfind("  6 72 0 ", 0), 0u) << images[2][0];
        // the control pages the products enable: 63, 47 and 31 (page 11 is left out)
        const auto control = RequestsOf(r.out, "full 1");
        ASSERT_EQ(control.size(), 3u);
        EXPECT_EQ(control[0].rfind("  38 2024 1", 0), 0u) << control[0]; // page 63, ROM
        for (const std::string& g : p.graphs) {
            const auto points = RequestsOf(r.out, "graph " + g + " 60");
            EXPECT_EQ(points.size(), g == "System" ? 19u : 25u) << g;
        }

        // the first image into a second run's product: the change comes back
        const std::string file = (folder.Path() / "image.txt").string();
        {
            // The inner scope closes the stream, so the file is complete before the next run reads
            // it. The lines keep their indent, and opening the file again for the next product
            // replaces its content.
            std::ofstream out(file);
            for (const std::string& l : images[0])
                out << l << "\n";
        }
        // The first image was taken after LTH2 went to 12 and before LTH1 changed. The new run
        // never sets LTH2, so the 12 shown by params can come only from the decoded file; decode
        // therefore has to stand before params.
        const ToolResult d = Tool({p.library, p.name, "decode", file, "params"});
        ASSERT_EQ(d.exit, 0) << d.out << d.err;
        EXPECT_NE(d.out.find("  1\tLTH2\t12\t64 dBSPL\n"), std::string::npos) << d.out;
    }
}

// Two failure codes are told apart. Exit 2 covers a missing step, a library that cannot be used,
// memory number 7 and a file that cannot be opened; exit 1 covers an unknown product and steps
// that fail on the product, with the message in the standard output.
TEST(ProductTool, FailuresEndTheRun) {
    ToolResult r = Tool({"--help"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("usage: product_tool"), std::string::npos);
    r = Tool({"CorvaneKX2160"});
    EXPECT_EQ(r.exit, 2);
    r = Tool({"NoSuchLibrary", "0", "params"});
    EXPECT_EQ(r.exit, 2);
    r = Tool({"../CorvaneKX2160", "0", "params"});
    EXPECT_EQ(r.exit, 2);
    r = Tool({"CorvaneKX2160", "CVKX9999", "params"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("0x80004005 Element not found."), std::string::npos) << r.out;
    // a failing step stops the run: nothing after it runs
    r = Tool({"CorvaneKX2160", "0", "set", "LTH1", "99", "params"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("set LTH1 99: 0x80070057 The value is outside 0..20."), std::string::npos)
        << r.out;
    // The set line names LTH1 alone, so LTH2 in the output would mean that params still ran.
    EXPECT_EQ(r.out.find("LTH2"), std::string::npos);
    r = Tool({"CorvaneKX2160", "0", "memory", "1"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("read before it is written. [PAL]"), std::string::npos) << r.out;
    // This library's products have just the System graph in the table above, so PolarPlot is a
    // well-formed request that fails in the product: exit 1, not 2.
    r = Tool({"CorvaneKX2112demo", "0", "graph", "PolarPlot", "0"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("Element not found."), std::string::npos);
    r = Tool({"CorvaneKX2112demo", "0", "memory", "7"});
    EXPECT_EQ(r.exit, 2);
    r = Tool({"CorvaneKX2112demo", "0", "decode", "/nonexistent/file"});
    EXPECT_EQ(r.exit, 2);
}

} // namespace

namespace {

// The Talvor products: their rows, a change shown in its list's unit, the Ext rows.
TEST(ProductTool, TalvorProducts) {
    // lastRow is a prefix of the final parameter line. Its index 34 agrees with the 35 rows
    // expected, since rows count from 0.
    struct Row {
        const char* library;
        const char* product;
        const char* lastRow;
    };
    for (const Row& r : {Row{"CorvaneKX2104Cfg", "CVKX21042CH", "  34\tEQ5Q\t0\t"},
                         Row{"CorvaneKX2104Cfg", "CVKX21042CH_HP", "  34\tEQ5Q\t0\t"},
                         Row{"CorvaneKX2117", "KX2117_2CH_HP", "  34\ta21\t0"},
                         Row{"CorvaneKX2117", "KX2117_2CH", "  34\ta21\t0"}}) {
        SCOPED_TRACE(r.product);
        const ToolResult t = Tool({r.library, r.product, "params", "ext"});
        ASSERT_EQ(t.exit, 0) << t.err << t.out;
        const std::vector<std::string> rows = RequestsOf(t.out, "params");
        // Stops the test on a wrong count, because rows.back() on an empty vector is undefined.
        ASSERT_EQ(rows.size(), 35u);
        EXPECT_EQ(rows.back().rfind(r.lastRow, 0), 0u) << rows.back();
        EXPECT_EQ(RequestsOf(t.out, "ext").size(), 3u);
    }
    const ToolResult t = Tool({"CorvaneKX2117", "KX2117_2CH", "set", "CR1", "11", "params"});
    ASSERT_EQ(t.exit, 0) << t.err << t.out;
    EXPECT_NE(t.out.find("  3\tCR1\t11\t3.1:1"), std::string::npos) << t.out;
}

// The device steps: VrlUSB with the virtual USB box as its transport, a KM7031 on the left.
TEST(ProductTool, TalvorProductOnAVirtualKm7031) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() /
        ("product_tool_test." + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(config);
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the tool starts.
    std::ofstream(config / "USBBOX.INI") << "[Box1]\nLeft=km7031\nRight=none\n";
    const char* was = std::getenv("CORVANE_CONFIG_DIR");
    // Copied before setenv, which may invalidate the pointer getenv returned. After that, was
    // serves only to tell an unset variable from an empty one.
    const std::string saved = was ? was : "";
    setenv("CORVANE_CONFIG_DIR", config.c_str(), 1);
    // CR1 is set to 3, burnt and written, then set to 11 in the product alone. read follows that
    // change and params follows read, so params shows 3 only if the value came back from the
    // device.
    const ToolResult t = Tool({"CorvaneKX2117",
                               "KX2117_2CH",
                               "device",
                               "VrlUSB",
                               BinDir() + "/libsim_usbbox.so",
                               "baseconfig",
                               "set",
                               "CR1",
                               "3",
                               "burn",
                               "resistor",
                               "1",
                               "write",
                               "resistor",
                               "1",
                               "set",
                               "CR1",
                               "11",
                               "read",
                               "resistor",
                               "1",
                               "params",
                               "trimmers",
                               "vclevel",
                               "vbat",
                               "state",
                               "vbat",
                               "off",
                               "vbat",
                               "state",
                               "vbat",
                               "on",
                               "vbat",
                               "state",
                               "unlock"});
    // The environment and the folder are restored before the first ASSERT, which would return from
    // the test and leave both behind for the tests after it.
    if (was)
        setenv("CORVANE_CONFIG_DIR", saved.c_str(), 1);
    else
        unsetenv("CORVANE_CONFIG_DIR");
    std::filesystem::remove_all(config);
    ASSERT_EQ(t.exit, 0) << t.err << t.out;
    EXPECT_EQ(RequestsOf(t.out, "device VrlUSB"), (std::vector<std::string>{"  KM7031"}));
    // The tool reports the memory by number, so the step typed as "burn resistor 1" has the result
    // title "burn 0 1".
    for (const char* step : {"baseconfig", "burn 0 1", "write 0 1", "read 0 1", "unlock"})
        EXPECT_NE(t.out.find(std::string(step) + ": " + kOk), std::string::npos) << step;
    // what was burnt came back over the change made after it
    EXPECT_NE(t.out.find("  3\tCR1\t3\t"), std::string::npos) << t.out;
    // a fresh device: every level 0
    EXPECT_EQ(
        RequestsOf(t.out, "trimmers"),
        (std::vector<std::string>{"  0\t0", "  1\t0", "  2\t0", "  3\t0", "  4\t0", "  5\t0"}));
    EXPECT_EQ(RequestsOf(t.out, "vclevel"), (std::vector<std::string>{"  0.0000"}));
    // the base configuration switches the low-battery tones on; then off and on again
    std::vector<std::string> states;
    // Three steps share the title "vbat state" and RequestsOf would give the first one's lines, so
    // the whole output is scanned. Comparing full lines keeps out parameter rows, which have more
    // text on them.
    for (const std::string& line : Lines(t.out))
        if (line == "  on" || line == "  off")
            states.push_back(line);
    EXPECT_EQ(states, (std::vector<std::string>{"  on", "  off", "  on"}));
}

} // namespace
