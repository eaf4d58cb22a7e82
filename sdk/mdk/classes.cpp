// The kit's classes, its interfaces and its type library. The kit registers no component
// category: a PSL made with it is found by the HAL only when its own library registers it as a
// PSL.
#include "com/module.h"
#include "mdk/generic_module.h"
#include "mdk/generic_psl.h"

namespace marlix::mdk {
namespace {

com::module::ClassEntry KitClass(const CLSID& clsid, com::module::Creator create,
                                 const char* progId) {
    return com::module::ApartmentClass(clsid, create, progId, LIBID_MarlixMDK);
}

const com::module::ClassTable classes{
    {
        KitClass(CLSID_GenericProfileModule, &TGenericProfileModule::CreateInstance,
                 PROGID_GenericProfileModule),
        KitClass(CLSID_GenericAmplificationModule, &TGenericAmplificationModule::CreateInstance,
                 PROGID_GenericAmplificationModule),
        KitClass(CLSID_GenericProfilePsl, &TGenericProfilePsl::CreateInstance,
                 PROGID_GenericProfilePsl),
    },
    {},
    nullptr,
    {
        {IGenericProfileModule::iid, "IGenericProfileModule"},
        {IGenericAmplificationModule::iid, "IGenericAmplificationModule"},
        {IGenericProfilePsl::iid, "IGenericProfilePsl"},
    },
    {LIBID_MarlixMDK, "1.0", "MarlixMDK"}};

} // namespace
} // namespace marlix::mdk

COM_MODULE_EXPORTS()
