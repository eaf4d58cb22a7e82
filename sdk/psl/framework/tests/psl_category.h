// The classes registered under the PSL category, in the category manager's order.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "com/activation/categories.h"
#include "core/model/interfaces.h"

namespace psltest {

// Problems are reported with EXPECT, so a missing manager or enumerator marks the test as failed
// and still gives the caller an empty list.
inline std::vector<CLSID> PslCategoryClasses() {
    ComPtr<ICatInformation> info;
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               ICatInformation::iid, info.put_void()),
              S_OK);
    ComPtr<IEnumGUID> e;
    if (info) {
        // A required-category count of -1 switches off filtering by required categories; only
        // implementing the PSL category decides.
        EXPECT_EQ(info->EnumClassesOfCategories(1, &CATID_MARLIX_PSL, static_cast<ULONG>(-1),
                                                nullptr, e.put()),
                  S_OK);
    }
    std::vector<CLSID> out;
    GUID g;
    ULONG n = 0;
    while (e && e->Next(1, &g, &n) == S_OK)
        out.push_back(g);
    return out;
}

} // namespace psltest
