/*
 * Maps the chip kind in a descriptor to a new controller, building the KM7049 one directly and
 * passing descriptor and context to a family maker for the other kinds.
 */
#include "controllers/factory.h"

#include "controllers/km7049_controller.h"
#include "families.h"

namespace controllers {

std::unique_ptr<programmer::ChipController>
MakeController(const programmer::ControllerDescriptor& chip,
               const programmer::ControllerContext& context) {
    using programmer::Chip;
    switch (chip.chip) {
    case Chip::KM7049:
        return std::make_unique<KM7049Controller>(chip, context);
    case Chip::KM7044:
    case Chip::KQ91:
        return detail::MakeKM7044Family(chip, context);
    case Chip::KR6604:
    case Chip::KP2931:
    case Chip::KP2938:
        return detail::MakeAnalogFamily(chip, context);
    case Chip::KM7046:
        return detail::MakeKM7046Family(chip, context);
    case Chip::KM7031:
    case Chip::KQ91FPGA:
        return detail::MakeKM7031Family(chip, context);
    }
    // The switch has no default: a kind without a case ends here, and callers get null.
    return nullptr;
}

} // namespace controllers
