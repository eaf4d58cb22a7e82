// libTelvex.so loaded, unloaded without Close and loaded again in one process, as the SDK's
// session does on a reconnect: zapdrv goes with it, so the second Open finds the box free.
#include "zapryx/zapryx_box.h"

#include "dynlib/dynlib.h"
#include "serial/pty.h"
#include "testing/folders.h"
#include "testing/settings.h"
#include "timing/clock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

using testsupport::BinDir;

// Whether the process has `path` loaded (without loading it).
bool Loaded(const std::string& path) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        ::dlclose(h);
    return h != nullptr;
}

TEST(TelvexReload, LoadedUnloadedAndLoadedAgainOpensTheZapryxBox) {
    const testsupport::SettingsFolders folders("telvex-reload");
    std::ofstream(folders.Path() / "ZAPRYX.INI") << "[Settings]\nCOMPort=COM3\nBaudrate=19200\n";
    timing::VirtualClock vc;
    timing::ScopedClock scope(vc);
    std::unique_ptr<serial::PtyPair> pty;
    ASSERT_TRUE(serial::PtyPair::create(pty));
    pty->map_to(3);
    sim::zapryx::Box box;
    sim::zapryx::PtyBox running(*pty, box);
    const std::string zapdrv = BinDir() + "/libzapdrv.so";
    ASSERT_FALSE(Loaded(zapdrv)) << "this test needs a process without zapdrv";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        dynlib::Library telvex;
        ASSERT_EQ(telvex.Load(BinDir() + "/libTelvex.so"), dynlib::Status::Ok) << telvex.error();
        std::int32_t (*open)(std::int32_t) = nullptr;
        std::int32_t (*last_error)(std::int32_t*) = nullptr;
        ASSERT_EQ(telvex.BindAll({dynlib::Bind("Open", open),
                                  dynlib::Bind("GetLastProgrammerError", last_error)}),
                  dynlib::Status::Ok);
        std::int32_t box_error = 0;
        EXPECT_EQ(open(4711), 0) << (last_error(&box_error), box_error);
        EXPECT_TRUE(Loaded(zapdrv));
        EXPECT_EQ(box.user_id(), "TELVEX");
        // Unloaded as the session does it: the box is not closed first.
        telvex.Unload();
        EXPECT_FALSE(Loaded(zapdrv)) << "zapdrv and its login went with Telvex";
        EXPECT_FALSE(pty->port_open()) << "the port went with zapdrv's state";
    }
}

} // namespace
