// What a fresh KX2160 product of the test's own reads back from a virtual chip: the session's
// tests compare it with what the session wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "brovik/product.h"
#include "brovik/programmer.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "testsupport/product_access.h"

namespace session_test {

inline ComPtr<IProduct2> NewKx2160(ICore* core) {
    const ComPtr<ILibrary2> library = products_test::FromCatalog(core, "CorvaneKX2160");
    return library ? products_test::ProductAt(library.get(), 0) : ComPtr<IProduct2>{};
}

// The chip's control memory into the product, as a fitting program reads it first.
inline void LoadControl(IProduct2* product, IProgrammer2* prg, EarConstants ear) {
    ComPtr<IMemory> control;
    ASSERT_EQ(product->GetFull(fControl, control.put()), S_OK);
    IMemory* inout = control.Detach();
    LONG result = 0;
    ASSERT_EQ(prg->InitEx(ear, &inout, &result), S_OK) << com::TakeErrorDescription();
    control = ComPtr<IMemory>::Attach(inout);
    ASSERT_EQ(product->SetControllerMemoryEx(control.get()), S_OK);
}

// A fresh product holding what memory m of the ear's chip holds; empty when none can be made.
inline ComPtr<IProduct2> FreshProductOfMemory(ICore* core, IProgrammer2* prg, EarConstants ear,
                                              int m) {
    const ComPtr<IProduct2> product = NewKx2160(core);
    EXPECT_TRUE(product);
    if (!product)
        return product;
    LoadControl(product.get(), prg, ear);
    ComPtr<IMemory> full;
    EXPECT_EQ(product->GetFull(fResistor, full.put()), S_OK);
    IMemory* inout = full.Detach();
    EXPECT_EQ(prg->ReadEx(ear, static_cast<SHORT>(m), &inout), S_OK) << com::TakeErrorDescription();
    full = ComPtr<IMemory>::Attach(inout);
    EXPECT_EQ(product->SetControllerMemoryEx(full.get()), S_OK);
    return product;
}

// The value of IntParameter i that a fresh product reads from memory m of the ear; -1 when it
// cannot be read.
inline LONG ReadBackValue(ICore* core, IProgrammer2* prg, EarConstants ear, int m, LONG i) {
    const ComPtr<IProduct2> product = FreshProductOfMemory(core, prg, ear, m);
    if (!product)
        return -1;
    ComPtr<IParameters> params;
    product->get_IntParameters(params.put());
    com::Variant key(i);
    ComPtr<IParameter> p;
    if (params)
        params->get_Item(&key, p.put());
    LONG v = -1;
    if (p)
        p->get_Value(&v);
    return v;
}

// A controller image's register pages by page number, as its write requests carry them.
using RegisterPages = std::map<int, std::vector<std::uint8_t>>;

inline RegisterPages PagesOf(IMemory* image) {
    RegisterPages out;
    ComPtr<IRequests> requests;
    if (image)
        if (const ComPtr<IMemory2> image2 = ComPtr<IMemory>(image).As<IMemory2>())
            image2->get_Requests(requests.put());
    LONG n = 0;
    if (requests)
        requests->get_Count(&n);
    for (LONG k = 0; k < n; ++k) {
        ComPtr<IRequest> r;
        LONG sub = 0;
        if (FAILED(requests->get_Item(k, r.put())) || !r || FAILED(r->get_SubAddress(&sub)))
            continue;
        std::vector<std::uint8_t> bytes(32);
        LONG actual = 0;
        r->GetData(static_cast<LONG>(bytes.size()), bytes.data(), &actual);
        bytes.resize(static_cast<std::size_t>(actual));
        out[sub / 32] = bytes;
    }
    return out;
}

} // namespace session_test
