// What the SDK's tests share: a temporary registry store with libMarlix.so registered in it,
// integer lists made from and read into vectors, and the replies of the test doubles.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "core/model/interfaces.h"
#include "dynlib/dynlib.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace sdktest {

// The items of a value list (none when there is no list).
template <class T, class List>
std::vector<T> ItemsOf(List* l) {
    std::vector<T> out;
    LONG n = 0;
    if (!l || FAILED(l->get_Count(&n)))
        return out;
    for (LONG i = 0; i < n; ++i) {
        T v{};
        l->get_Items(i, &v);
        out.push_back(v);
    }
    return out;
}
inline std::vector<LONG> ValuesOf(IIntegerList* l) {
    return ItemsOf<LONG>(l);
}
inline std::vector<GUID> GuidsOf(IGuidList* l) {
    return ItemsOf<GUID>(l);
}

// A new integer list (created through the store) holding values.
inline ComPtr<IIntegerList> Ints(const std::vector<LONG>& values) {
    ComPtr<IIntegerList> l;
    EXPECT_EQ(CoCreateInstance(CLSID_IntegerList, nullptr, CLSCTX_INPROC_SERVER, IIntegerList::iid,
                               l.put_void()),
              S_OK)
        << com::TakeErrorDescription();
    for (LONG v : values)
        EXPECT_EQ(l->Add(v), S_OK);
    return l;
}

// The reply a test double gives to an acquisition of command: data is replaced by the values
// of every entry for that command (the last one wins); data stays as it is when there is none.
inline void Answer(const std::vector<std::pair<LONG, std::vector<LONG>>>& replies, LONG command,
                   IIntegerList* data) {
    for (const auto& [cmd, values] : replies) {
        if (cmd != command)
            continue;
        data->Clear();
        for (LONG v : values)
            data->Add(v);
    }
}

// A temporary store with the core library registered in process.
class MarlixRegistry : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        RegisterInProcess(testsupport::BinDir() + "/libMarlix.so", marlix_);
    }

    static ComPtr<IIntegerList> Ints(const std::vector<LONG>& values) {
        return sdktest::Ints(values);
    }
    static std::vector<LONG> Values(IIntegerList* l) { return ValuesOf(l); }

    dynlib::Library marlix_;
};

} // namespace sdktest
