// A temporary registry store with libMarlix.so registered in it, for tests that create the
// core library's classes by ProgID as other libraries do.
#pragma once

#include <gtest/gtest.h>

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace marlixtest {

using testsupport::Fails;
using testsupport::Failure;

class MarlixRegistry : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        RegisterInProcess(testsupport::BinDir() + "/libMarlix.so", lib_);
    }

    dynlib::Library lib_;
};

} // namespace marlixtest
