// The run end to end as a user starts it: every chip the controllers library carries, through
// every component the build has, each step as expected; the USB box refuses analog burns with
// its text and sends nothing; what is not built yet says so.
#include "matrix.h"

#include "testing/folders.h"
#include "testing/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programmers_run;

// Drops only trailing blanks, the padding a left-justified column leaves: "Init" padded to 18
// characters comes back as "Init". An empty or all-blank text gives an empty one.
std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The step lines of the run, by transport and chip: step name and result, in order.
using Steps = std::vector<std::pair<std::string, std::string>>;
// Cuts each line at fixed columns, those of the demo's "%-12s %-8s %-18s %s": transport at 0, chip
// at 13, step at 22, result at 41 (12+1+8+1+18+1). A change of widths there must be made here too.
std::map<std::pair<std::string, std::string>, Steps> StepLines(const std::string& out) {
    std::map<std::pair<std::string, std::string>, Steps> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // A chip's "not built" line has 31 characters and falls out by length; summary lines fall
        // out by their indent. The length check also keeps substr(41) from throwing. The closing
        // sentence, 44 characters long, gets through under a key that no lookup asks for.
        if (line.size() < 41 || line[0] == ' ')
            continue;
        lines[{Trim(line.substr(0, 12)), Trim(line.substr(13, 8))}].emplace_back(
            Trim(line.substr(22, 18)), line.substr(41));
    }
    return lines;
}

TEST(programmers_demo, RunsEveryBuiltChipThroughEveryBuiltComponent) {
    const testsupport::ToolResult r =
        testsupport::RunTool(testsupport::BinDir() + "/programmers_demo", {});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("Every step gave what its component can give.\n"));
    const auto lines = StepLines(r.out);
    const std::string bin = testsupport::BinDir();
    // The expectations come from the same tables and built checks as the run, so the test holds
    // for a partial build too.
    for (const Transport& t : Transports()) {
        if (!TransportBuilt(bin, t)) {
            EXPECT_THAT(r.out, testing::HasSubstr(t.name + ": not built"));
            continue;
        }
        for (const Chip& c : Chips()) {
            SCOPED_TRACE(t.name + " " + c.name);
            if (!ControllerBuilt(c.name)) {
                EXPECT_THAT(r.out, testing::ContainsRegex(t.name + " +" + c.name + " +not built"));
                continue;
            }
            const auto it = lines.find({t.name, c.name});
            // Fatal, since the iterator is dereferenced next.
            ASSERT_NE(it, lines.end()) << r.out;
            const Steps& steps = it->second;
            const Plan plan = PlanOf(c.name);
            const std::string n = std::to_string(plan.program);
            const std::vector<std::string> names = {c.forced ? "WhichChip (forced)" : "WhichChip",
                                                    "Init",
                                                    "Read " + n,
                                                    "Write " + n,
                                                    "Burn " + n + (plan.verify ? " (verify)" : ""),
                                                    "SwitchToMemory " + n,
                                                    "Close",
                                                    "chip keeps"};
            // Eight names plus "Open", which is checked apart because it must be a bare "ok".
            // Fatal, because the loop indexes steps[i + 1].
            ASSERT_EQ(steps.size(), names.size() + 1) << r.out;
            EXPECT_EQ(steps[0], (std::pair<std::string, std::string>{"Open", "ok"}));
            for (std::size_t i = 0; i < names.size(); ++i) {
                EXPECT_EQ(steps[i + 1].first, names[i]);
                const std::string& result = steps[i + 1].second;
                if (names[i] == "chip keeps")
                    continue;
                // The refusal is compared whole, so a changed code, text or note about the chip
                // fails here.
                if (c.analog && !t.burns_analog && names[i].starts_with("Burn"))
                    EXPECT_EQ(result, std::string("refused 0x800405EF ") + kUsbAnalogBurnText +
                                          "; expected: this box cannot burn an analog chip; "
                                          "nothing reached the chip");
                else
                    EXPECT_TRUE(result == "ok" || result.starts_with("ok  ")) << result;
            }
            // steps[1] is the WhichChip line; its detail must be exactly the chip's name, for the
            // forced chip as well.
            EXPECT_EQ(steps[1].second, "ok  " + c.name);
        }
    }
}

TEST(programmers_demo, RefusesArguments) {
    const testsupport::ToolResult r =
        testsupport::RunTool(testsupport::BinDir() + "/programmers_demo", {"--fast"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "usage: programmers_demo\n");
}

} // namespace
