// Both AutoFit modules as they are installed, on the real product libraries of both families
// created from the core's catalog: each module takes the products of its own family only.
#include <gtest/gtest.h>

#include "audimorbase/audimorbase.h"
#include "audimorcrest/audimorcrest.h"
#include "catalog_fixture.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace {

using testsupport::Fails;
using testsupport::Failure;

class RealProducts : public fit_check::CatalogFixture {
protected:
    RealProducts()
        : CatalogFixture(
              {"Brovik", "CorvaneKX2160", "CorvaneKX2104Cfg", "AudimorCrest", "AudimorBase"}) {}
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
