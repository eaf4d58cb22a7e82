// The controller factory the programmer components hand to the framework: the controller of
// a chip, or null for a chip whose controller this library does not have yet.
#pragma once

#include <memory>

#include "programmer/controller.h"

namespace controllers {

std::unique_ptr<programmer::ChipController>
MakeController(const programmer::ControllerDescriptor& chip,
               const programmer::ControllerContext& context);

} // namespace controllers
