#include "Sonnik/settings.h"

#include "registry/registry.h"

namespace sonnik {

int16_t factory_mode_code() {
    registry::Key key;
    if (registry::Key::Open(registry::Root::LocalMachine, kSonnikKey, key,
                            registry::Access::Read) != registry::ERROR_SUCCESS) {
        return kDefaultFactoryModeCode;
    }
    uint32_t value = 0;
    if (key.GetDword(kFactoryModeCodeValue, value) != registry::ERROR_SUCCESS || value > 0xFFFF) {
        return kDefaultFactoryModeCode;
    }
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

} // namespace sonnik
