// What the test PSL libraries share: protocol words to and from integer lists, and a module's
// state. Failures raise (CheckHr), as they would inside a PSL.
#pragma once

#include <vector>

#include "core/lists/lists.h"
#include "core/model/base_module.h"

namespace psltest {

inline ComPtr<IIntegerList> Words(const std::vector<LONG>& values) {
    ComPtr<IIntegerList> l = marlix::CreateList<IIntegerList>();
    for (LONG v : values)
        marlix::CheckHr(l->Add(v));
    return l;
}

inline LONG Count(IIntegerList* l) {
    LONG n = 0;
    marlix::CheckHr(l->get_Count(&n));
    return n;
}

inline LONG Item(IIntegerList* l, LONG index) {
    LONG v = 0;
    marlix::CheckHr(l->get_Items(index, &v));
    return v;
}

// Every item of l (none when there is no list).
inline std::vector<LONG> Items(IIntegerList* l) {
    std::vector<LONG> out;
    const LONG n = l ? Count(l) : 0;
    for (LONG i = 0; i < n; ++i)
        out.push_back(Item(l, i));
    return out;
}

// Whether module is a profile module that is enabled.
inline bool EnabledOf(IUnknown* module) {
    ComPtr<IProfileModule> pm = marlix::QueryAs<IProfileModule>(module);
    return pm && marlix::GetBool([&](VARIANT_BOOL* b) { return pm->get_Enabled(b); });
}

// The number of beeps module (a beep-test module) asks for.
inline LONG NumBeepsOf(IUnknown* module) {
    ComPtr<IBaseBeepTestModule> m = marlix::QueryAs<IBaseBeepTestModule>(module);
    LONG n = 0;
    marlix::CheckHr(m->get_NumBeeps(&n));
    return n;
}

} // namespace psltest
