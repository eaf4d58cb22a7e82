// The makers of the chip families, one per controller source, so that the factory names each
// family once and a family's sources stay together.
#pragma once

#include <memory>

#include "programmer/controller.h"

namespace controllers::detail {

using Made = std::unique_ptr<programmer::ChipController>;

// KM7044 and KQ91.
Made MakeKM7044Family(const programmer::ControllerDescriptor& chip,
                      const programmer::ControllerContext& context);
// KR6604, KP2931 and KP2938.
Made MakeAnalogFamily(const programmer::ControllerDescriptor& chip,
                      const programmer::ControllerContext& context);
Made MakeKM7046Family(const programmer::ControllerDescriptor& chip,
                      const programmer::ControllerContext& context);
// KM7031 and KQ91FPGA.
Made MakeKM7031Family(const programmer::ControllerDescriptor& chip,
                      const programmer::ControllerContext& context);

} // namespace controllers::detail
