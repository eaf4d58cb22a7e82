// Shared by the core's tests: the common test support, with regsvr run silently into the
// test's store and keys written by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "brovik/typelib.h"
#include "com/errorinfo.h"
#include "registry/registry.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace brovik_test {

using testsupport::BinDir;
using testsupport::TakeError;
using testsupport::TestLibrary;

// A fresh registry store of the test's own, in a temporary folder.
class TempStore : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        com::ClearErrorInfo();
    }

    // Runs regsvr into this test's store; its exit code, and all it said in lastOutput_.
    int Regsvr(const std::vector<std::string>& args) {
        const testsupport::ToolResult r = RegsvrInStore(args);
        lastOutput_ = r.out + r.err;
        return r.exit;
    }

    // Writes a key with text and number values into the store.
    void SetKey(registry::Root root, const std::string& path,
                std::vector<std::pair<std::string, std::string>> texts,
                std::vector<std::pair<std::string, uint32_t>> numbers = {}) {
        registry::Key k;
        ASSERT_EQ(registry::Key::Create(root, path, k), registry::ERROR_SUCCESS) << path;
        for (const auto& [name, text] : texts)
            ASSERT_EQ(k.SetString(name, text), registry::ERROR_SUCCESS);
        for (const auto& [name, number] : numbers)
            ASSERT_EQ(k.SetDword(name, number), registry::ERROR_SUCCESS);
    }

    std::string lastOutput_;
};

} // namespace brovik_test
