// Inside the core library: the registration entry of one of its classes.
#pragma once

#include "com/module.h"
#include "core/lists/lists.h"

namespace marlix {

// A class of the type library MARLIX: apartment-threaded, one new object per creation, with
// its ProgID (also its description).
inline com::module::ClassEntry MarlixClass(const CLSID& clsid, com::module::Creator create,
                                           const char* progId) {
    return com::module::ApartmentClass(clsid, create, progId, LIBID_MARLIX);
}

} // namespace marlix
