#include "families.h"

namespace controllers::detail {

Made MakeKM7044Family(const programmer::ControllerDescriptor& /*chip*/,
                      const programmer::ControllerContext& /*context*/) {
    return nullptr; // not built yet
}

} // namespace controllers::detail
