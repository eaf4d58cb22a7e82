// A registry store of the test's own with the wireless-link stand-in registered in it (as
// its installer would), and the stand-in's state reset before and after each test.
#pragma once

#include "testing/registry_store.h"
#include "wireless/wireless_sim.h"

#include <gtest/gtest.h>

namespace simwireless {

class WirelessStore : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        const testsupport::ToolResult r =
            RegsvrInStore({testsupport::BinDir() + "/libsim_wireless.so"});
        ASSERT_EQ(r.exit, 0) << r.err;
        sim::wireless::Reset();
    }
    void TearDown() override {
        sim::wireless::Reset();
        TempRegistry::TearDown();
    }
};

} // namespace simwireless
