#include "families.h"

namespace controllers::detail {

Made MakeAnalogFamily(const programmer::ControllerDescriptor& /*chip*/,
                      const programmer::ControllerContext& /*context*/) {
    return nullptr; // not built yet
}

} // namespace controllers::detail
