// The programmer's Controllers collection: the controller infos the core made, in
// registration order, looked up by position or exact name.
#pragma once

#include "brovik/programmer.h"

namespace programmer {

// A new collection holding one info per chip, made with core->CreateControllerInfo.
HRESULT CreateControllersCollection(ICore* core, IControllers** out);

} // namespace programmer
