// The Orsena product libraries as they are installed: the core and the three libraries
// registered with regsvr into a store of the test's own, each library created from the core's
// catalog; helpers over products and their parameters.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brovik/product.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "testsupport/product_access.h"

namespace orsena_test {

using testsupport::Fails;
using testsupport::Failure;

inline const Failure kOk{S_OK, "(succeeded)"};
inline const char* const kLibraries[] = {"CorvaneKX2112demo", "CorvaneKX2160",
                                         "CorvaneKX2109demo3"};

using products_test::Ext;
using products_test::FromCatalog;
using products_test::Int;
using products_test::NameOf;
using products_test::ParamOf;
using products_test::ProductAt;
using products_test::SetValue;
using products_test::Text;
using products_test::ValueOf;
using products_test::Values;

class Libraries : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        com::ClearErrorInfo();
        for (std::string lib : {"Brovik", kLibraries[0], kLibraries[1], kLibraries[2]}) {
            const testsupport::ToolResult r =
                RegsvrInStore({testsupport::BinDir() + "/lib" + lib + ".so"});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err << r.out;
        }
        core_ = New<ICore>("Brovik.Core2");
        ASSERT_TRUE(core_);
    }
    void TearDown() override {
        core_.reset();
        TempRegistry::TearDown();
    }
    ComPtr<ILibrary2> Library(const char* name) { return FromCatalog(core_.get(), name); }

    ComPtr<ICore> core_;
};

} // namespace orsena_test
