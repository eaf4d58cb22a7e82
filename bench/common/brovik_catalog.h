// The core of the benchmarks on the build's product libraries, and a library's first product
// from its catalog.
#pragma once

#include <cstdint>

#include "brovik/core.h"
#include "brovik/product.h"
#include "com/variant.h"
#include "com_libraries.h"

namespace benchsupport {

inline ComPtr<ICore> NewCore() {
    CLSID clsid{};
    Check(CLSIDFromProgID("Brovik.Core2", &clsid), "core");
    ComPtr<ICore> core;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ICore::iid, core.put_void()),
          "core");
    return core;
}

// The first product of the library of this name in the core's catalog.
inline ComPtr<IProduct2> FirstProduct(ICore* core, const char* library) {
    ComPtr<ICatalog> catalog;
    Check(core->get_Libraries(catalog.put()), "catalog");
    com::Variant name(library);
    ComPtr<ICatalogEntry> entry;
    Check(catalog->get_Item(&name, entry.put()), library);
    ComPtr<IDispatch> object;
    Check(entry->CreateObject(object.put()), library);
    ComPtr<IProducts> products;
    Check(object.As<ILibrary>()->get_Products(products.put()), "products");
    com::Variant first(static_cast<std::int32_t>(0));
    ComPtr<IProduct> product;
    Check(products->get_Item(&first, product.put()), "product");
    return product.As<IProduct2>();
}

} // namespace benchsupport
