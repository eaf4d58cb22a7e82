// A temporary registry store with the core library, both test-box libraries and the virtual
// test box registered, as an application that measures in a test box would find them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "testbox/virtual_testbox.h"
#include "testing/errors.h"
#include "testing/registry_store.h"
#include "testsystem/testsystem.h"

namespace testsystemtest {

using testsupport::Fails;
using testsupport::Failure;

class TestSystem : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        // The base class has to set up the temporary store before the libraries are registered
        // into it. TearDown undoes this in reverse order.
        TempRegistry::SetUp();
        // The simulated box is reset before and after each test, so settings made by one test do
        // not reach the next.
        sim::testbox::Reset();
        for (const char* lib :
             {"Marlix", "MarlixTestSystemControl", "MarlixFryeFonix_mBrovik", "sim_testbox"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/lib" + lib + ".so"});
            // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
            // half-registered store.
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
    }
    void TearDown() override {
        sim::testbox::Reset();
        TempRegistry::TearDown();
    }

    static ComPtr<ITestBox> Box(const std::string& name) {
        auto box = New<ITestBox>(PROGID_TestBox);
        const com::Bstr text(name);
        EXPECT_EQ(box->put_Name(text.get()), S_OK);
        return box;
    }
    static ComPtr<ITestBoxList> List(std::initializer_list<const char*> names) {
        // Each box is a temporary that goes at the end of its Add, so from then on the list's own
        // reference keeps it alive.
        auto list = New<ITestBoxList>(PROGID_TestBoxList);
        for (const char* n : names)
            EXPECT_EQ(list->Add(Box(n).get()), S_OK);
        return list;
    }
    static std::string Name(ITestBox* box) {
        // A null box gives a readable text, so a missing item shows as a failed comparison and not
        // as a crash.
        if (!box)
            return "(none)";
        com::Bstr name;
        EXPECT_EQ(box->get_Name(name.put()), S_OK);
        return name.Utf8();
    }
    static std::vector<std::string> Names(ITestBoxList* list) {
        LONG n = 0;
        EXPECT_EQ(list->get_Count(&n), S_OK);
        std::vector<std::string> out;
        for (LONG i = 0; i < n; ++i) {
            ComPtr<ITestBox> box;
            EXPECT_EQ(list->get_Items(i, box.put()), S_OK);
            out.push_back(Name(box.get()));
        }
        return out;
    }
    static LONG Cursor(IBaseList* list) {
        // The start value differs from -1, which is a real cursor position (before the list), so
        // an index that was never written stands out.
        LONG i = -99;
        EXPECT_EQ(list->get_ItemIndex(&i), S_OK);
        return i;
    }
};

} // namespace testsystemtest
