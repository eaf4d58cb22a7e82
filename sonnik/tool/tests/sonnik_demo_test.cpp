// The demo run end to end: each interface detects the virtual instrument, reads its 14 pages,
// loads the changed pages, mutes and plays a tone (the CF2 box can neither load nor play),
// and the auto-fit on the simulation fits program 0 to the calculator's targets.
#include "testing/folders.h"
#include "testing/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

TEST(sonnik_demo, RunsEveryInterfaceAndTheAutoFit) {
    const testsupport::ToolResult r =
        testsupport::RunTool(testsupport::BinDir() + "/sonnik_demo", {});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    const char* const lines[] = {
        "Zapryx box (COM3), right ear: initialise 0, detect 0 (platform 7, maker 17, product 100), "
        "read 0 (14 pages), load changed pages 0 (pages 0 12), mute 0, tone 0",
        "Three-wire link, left ear: initialise 0, detect 0 (platform 7, maker 17, product 100), "
        "read 0 (14 pages), load changed pages 0 (pages 0 12), mute 0, tone 0",
        "PC card (COM2), right ear: initialise 0, detect 0 (platform 7, maker 17, product 100), "
        "read 0 (14 pages), load changed pages 0 (pages 0 12), mute 0, tone 0",
        "CF2 box, left ear: initialise 0, detect 0 (platform 7, maker 17, product 100), "
        "read 0 (14 pages), load changed pages 2 (pages none), mute 0, tone 2",
        "Outside interface library, right ear: initialise 0, detect 0 (platform 7, maker 17, "
        "product 100), read 0 (14 pages), load changed pages 0 (pages 0 12), mute 0, tone 0",
        "auto-fit 0",
        "Every step gave what its interface can give.",
    };
    for (const char* line : lines)
        EXPECT_THAT(r.out, HasSubstr(line));
}

} // namespace
