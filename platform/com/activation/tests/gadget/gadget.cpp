// The gadget library: a second component with a class of the same category.
#include "../test_component.h"
#include "com/module.h"
#include "com/object.h"

namespace {

class Gadget : public com::ComObject<Gadget, IWidget> {
public:
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (!sum)
            return E_POINTER;
        *sum = a - b;
        return S_OK;
    }
    HRESULT Refuse() override { return E_FAIL; }
};

const com::module::ClassTable classes{{
    {.clsid = CLSID_TestGadget,
     .create = &Gadget::CreateInstance,
     .progId = kGadgetProgId,
     .description = "Corvane Test Gadget",
     .threadingModel = "Apartment",
     .categories = {CATID_TestParts}},
}};

} // namespace
