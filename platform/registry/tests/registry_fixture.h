// A fresh registry store in a temporary folder for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "registry/registry.h"

// Gives each test a registry store of its own: SetUp makes a unique folder and points the process
// at registry.db inside it, and TearDown drops that store before it removes the folder.
class TempStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "regtest.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "registry.db").string();
        registry::SetStorePath(path_);
    }
    void TearDown() override {
        registry::SetStorePath({});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path dir_;
    std::string path_;
};
