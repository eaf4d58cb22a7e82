// Inside the runtime: the class object of the category manager, which activation serves
// without a registry entry.
#pragma once

#include "com/types.h"

namespace com {

HRESULT GetCategoryManagerClassObject(const IID& iid, void** ppv);

} // namespace com
