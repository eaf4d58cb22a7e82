// Both AutoFit modules as they are installed, on the real product libraries of both families
// created from the core's catalog: each module takes the products of its own family only.
#include <gtest/gtest.h>

#include "audimorbase/audimorbase.h"
#include "audimorcrest/audimorcrest.h"
#include "com/variant.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace {

using testsupport::Fails;
using testsupport::Failure;

class RealProducts : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        for (const char* lib :
             {"Brovik", "CorvaneKX2160", "CorvaneKX2104Cfg", "AudimorCrest", "AudimorBase"}) {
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

    ComPtr<IProduct2> Product(const char* library) {
        ComPtr<ICatalog> catalog;
        EXPECT_EQ(core_->get_Libraries(catalog.put()), S_OK);
        com::Variant name(library);
        ComPtr<ICatalogEntry> entry;
        EXPECT_EQ(catalog->get_Item(&name, entry.put()), S_OK) << com::TakeErrorDescription();
        ComPtr<IDispatch> object;
        EXPECT_EQ(entry->CreateObject(object.put()), S_OK) << com::TakeErrorDescription();
        ComPtr<IProducts> products;
        EXPECT_EQ(object.As<ILibrary>()->get_Products(products.put()), S_OK);
        com::Variant first(static_cast<int32_t>(0));
        ComPtr<IProduct> product;
        EXPECT_EQ(products->get_Item(&first, product.put()), S_OK);
        return product.As<IProduct2>();
    }

    ComPtr<ICore> core_;
};

TEST_F(RealProducts, EachModuleTakesItsOwnFamilyOnly) {
    const ComPtr<IProduct2> orsena = Product("CorvaneKX2160");
    const ComPtr<IProduct2> talvor = Product("CorvaneKX2104Cfg");
    ASSERT_TRUE(orsena && talvor);

    const auto crest = New<audimorcrest::IAutoFit>("AudimorCrest.AutoFit");
    EXPECT_EQ(Fails(crest->put_Product(orsena.get())), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(Fails(crest->put_Product(talvor.get())),
              Failure(0x800405E8u, "The product is not of the Orsena family: AudimorCrest fits "
                                   "Orsena products only. [AudimorCrest]"));

    const auto base = New<audimorbase::IAutoFit>("AudimorBase.AutoFit");
    EXPECT_EQ(Fails(base->put_Product(talvor.get())), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(Fails(base->put_Product(orsena.get())),
              Failure(0x800405E8u, "The product is not of the Talvor family: AudimorBase fits "
                                   "Talvor products only. [AudimorBase]"));
}

} // namespace
