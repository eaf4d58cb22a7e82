// A core made in process from the test program's own class table (the core's classes are
// compiled into the test), and small builders over it.
#pragma once

#include <gtest/gtest.h>

#include "brovik/typelib.h"
#include "com/module.h"
#include "com/object.h"
#include "support.h"

namespace brovik_test {

inline ComPtr<ICore3> MakeCore(const CLSID& clsid = CLSID_Core2) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(com::module::GetClassObject(clsid, IClassFactory::iid, factory.put_void()), S_OK);
    ComPtr<ICore3> core;
    if (factory) {
        EXPECT_EQ(factory->CreateInstance(nullptr, ICore3::iid, core.put_void()), S_OK);
    }
    return core;
}

inline ComPtr<IParameter3> MakeParameter(ICore3* core, const char* name, LONG initial = 0) {
    com::Bstr n(name), units("dB");
    ComPtr<IParameter3> p;
    EXPECT_EQ(core->CreateParameter3(n.get(), 0, 10, initial, fList, units.get(), 0, 0, 0, -1,
                                     VARIANT_TRUE, -1, p.put()),
              S_OK);
    return p;
}

inline ComPtr<IParameters> MakeParameters(ICore3* core, std::vector<ComPtr<IParameter3>> items) {
    ComPtr<ICreateParameters> builder;
    EXPECT_EQ(core->CreateParameterList(builder.put()), S_OK);
    for (const auto& p : items)
        EXPECT_EQ(builder->Add(p.get()), S_OK);
    return builder.As<IParameters>();
}

inline std::string NameOf(IParameter* p) {
    com::Bstr name;
    EXPECT_EQ(p->get_Name(name.put()), S_OK);
    return name.Utf8();
}

// The store the core reads at creation, empty for tests of the data objects.
class InCore : public TempStore {
protected:
    void SetUp() override {
        TempStore::SetUp();
        core_ = MakeCore();
        ASSERT_TRUE(core_);
    }
    void TearDown() override {
        core_ = nullptr;
        TempStore::TearDown();
    }
    ComPtr<ICore3> core_;
};

} // namespace brovik_test
