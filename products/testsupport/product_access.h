// Helpers shared by the product libraries' tests over a library from the core's catalog, its
// products and their parameters.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brovik/product.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"

namespace products_test {

// Takes a callable that fills a BSTR, so one helper serves different string getters; NameOf shows
// the pattern. A failing getter is recorded as a test failure, but the function still returns
// whatever text b holds.
template <class F>
std::string Text(F&& get) {
    com::Bstr b;
    EXPECT_EQ(get(b.put()), S_OK);
    return b.Utf8();
}

inline std::string NameOf(IParameter* p) {
    return Text([&](BSTR* b) { return p->get_Name(b); });
}

// The object the core's library catalog creates for the entry `name`.
inline ComPtr<ILibrary2> FromCatalog(ICore* core, const char* name) {
    ComPtr<ICatalog> catalog;
    EXPECT_EQ(core->get_Libraries(catalog.put()), S_OK);
    com::Variant key(name);
    ComPtr<ICatalogEntry> entry;
    EXPECT_EQ(catalog->get_Item(&key, entry.put()), S_OK) << com::TakeErrorDescription();
    ComPtr<IDispatch> object;
    // EXPECT_EQ does not stop the function, so a missing entry has to be tested for here before it
    // is used.
    if (entry) {
        EXPECT_EQ(entry->CreateObject(object.put()), S_OK) << com::TakeErrorDescription();
    }
    return object.As<ILibrary2>();
}

inline ComPtr<IProduct2> ProductAt(ILibrary* library, LONG index) {
    ComPtr<IProducts> products;
    EXPECT_EQ(library->get_Products(products.put()), S_OK);
    com::Variant key(index);
    ComPtr<IProduct> product;
    if (products) {
        EXPECT_EQ(products->get_Item(&key, product.put()), S_OK);
    }
    return product.As<IProduct2>();
}

inline ComPtr<IParameter3> ParamOf(IParameters* params, const com::Variant& key) {
    ComPtr<IParameter> p;
    // get_Item wants a pointer to a variant it may modify, and key is const, so a local copy is
    // passed.
    com::Variant k(key);
    EXPECT_EQ(params->get_Item(&k, p.put()), S_OK) << com::TakeErrorDescription();
    return p.As<IParameter3>();
}

inline ComPtr<IParameters> Int(IProduct* product) {
    ComPtr<IParameters> p;
    EXPECT_EQ(product->get_IntParameters(p.put()), S_OK);
    return p;
}
inline ComPtr<IParameters> Ext(IProduct* product) {
    ComPtr<IParameters> p;
    EXPECT_EQ(product->get_ExtParameters(p.put()), S_OK);
    return p;
}

// Returns -1 when the parameter is not found, after ParamOf has recorded the failure. A test that
// expects -1 cannot tell the two cases apart by the value.
inline LONG ValueOf(IParameters* params, const char* name) {
    LONG v = -1;
    if (auto p = ParamOf(params, com::Variant(name)))
        p->get_Value(&v);
    return v;
}
inline void SetValue(IParameters* params, const char* name, LONG value) {
    auto p = ParamOf(params, com::Variant(name));
    // ASSERT_TRUE leaves only this helper, not the calling test, which goes on after the recorded
    // failure.
    ASSERT_TRUE(p) << name;
    ASSERT_EQ(p->put_Value(value), S_OK);
}

// Results are in position order: element i is the value of the parameter at 0-based index i,
// looked up by a numeric key.
inline std::vector<LONG> Values(IParameters* params) {
    LONG n = 0;
    EXPECT_EQ(params->get_Count(&n), S_OK);
    std::vector<LONG> out;
    for (LONG i = 0; i < n; ++i) {
        LONG v = -1;
        ParamOf(params, com::Variant(i))->get_Value(&v);
        out.push_back(v);
    }
    return out;
}

} // namespace products_test
