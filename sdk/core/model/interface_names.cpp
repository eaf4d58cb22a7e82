// The names of the object model's interfaces, recorded at registration so that a module can
// be found by the name of an interface it implements, and the core type library.
#include "com/module.h"
#include "core/lists/lists.h"
#include "core/model/comm_session.h"
#include "core/model/hal.h"
#include "core/model/interfaces.h"

namespace marlix {
namespace {

template <class I>
constexpr com::module::InterfaceInfo Named(const char* name) {
    return {.iid = I::iid, .name = name};
}

const com::module::ClassTable interfaceNames{
    {},
    {},
    nullptr,
    {
        Named<IBaseDataTransfer>("IBaseDataTransfer"),
        Named<IBaseModule>("IBaseModule"),
        Named<IProfileModule>("IProfileModule"),
        Named<IModuleList>("IModuleList"),
        Named<IProfile>("IProfile"),
        Named<IProfileList>("IProfileList"),
        Named<ICommsSupport>("ICommsSupport"),
        Named<IProtocolDataSupport>("IProtocolDataSupport"),
        Named<IDevice>("IDevice"),
        Named<IBasePSL>("IBasePSL"),
        Named<IProfilePsl>("IProfilePsl"),
        Named<ILiveControl>("ILiveControl"),
        Named<ICalibration>("ICalibration"),
        Named<IInputModule>("IInputModule"),
        Named<IFrontMicInputModule>("IFrontMicInputModule"),
        Named<IRearMicInputModule>("IRearMicInputModule"),
        Named<IDAIInputModule>("IDAIInputModule"),
        Named<ITCoilInputModule>("ITCoilInputModule"),
        Named<IProfileConfig>("IProfileConfig"),
        Named<IAmplificationModule>("IAmplificationModule"),
        Named<IBaseBeepTestModule>("IBaseBeepTestModule"),
        Named<IBeepTestModule>("IBeepTestModule"),
        Named<ILiveControlItem>("ILiveControlItem"),
        Named<ILiveControlIntegersItem>("ILiveControlIntegersItem"),
        Named<ILiveControlDoublesItem>("ILiveControlDoublesItem"),
        Named<ILiveControlModule>("ILiveControlModule"),
        Named<IBaseProgrammer>("IBaseProgrammer"),
        Named<IProgrammerList>("IProgrammerList"),
        Named<IBaseHAL>("IBaseHAL"),
        Named<IBaseCommSession>("IBaseCommSession"),
    },
    // The core type library, which the classes name and the other SDK libraries import.
    {.libid = LIBID_MARLIX, .version = "1.0", .name = "MARLIX"}};

} // namespace
} // namespace marlix
