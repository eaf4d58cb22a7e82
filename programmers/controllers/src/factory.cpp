#include "controllers/factory.h"

#include "controllers/km7049_controller.h"

namespace controllers {

std::unique_ptr<programmer::ChipController>
MakeController(const programmer::ControllerDescriptor& chip,
               const programmer::ControllerContext& context) {
    switch (chip.chip) {
    case programmer::Chip::KM7049:
        return std::make_unique<KM7049Controller>(chip, context);
    default:
        return nullptr; // the other families follow
    }
}

} // namespace controllers
