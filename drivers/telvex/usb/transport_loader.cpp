#include "telvex/usb/owner_lock.h"
#include "telvex/usb/usb_transport.h"

#include "dynlib/dynlib.h"
#include "registry/registry.h"

namespace telvex_usb {
namespace {

constexpr const char* kValueTransport = "Transport";

} // namespace

std::shared_ptr<UsbTransport> LoadConfiguredTransport(std::string* error) {
    registry::Key key;
    std::string path;
    if (registry::Key::Open(registry::Root::LocalMachine, kUsbKey, key, registry::Access::Read) ==
        registry::ERROR_SUCCESS) {
        registry::Type type = registry::Type::None;
        if (key.QueryValue(kValueTransport, &type, nullptr, nullptr) == registry::ERROR_SUCCESS &&
            key.GetString(kValueTransport, path) != registry::ERROR_SUCCESS) {
            if (error != nullptr)
                *error = "the USB transport setting is not a text";
            return nullptr;
        }
    }
    if (path.empty())
        return MakeLibusbTransport();
    dynlib::Library lib;
    if (lib.Load(path) != dynlib::Status::Ok) {
        if (error != nullptr)
            *error = lib.error();
        return nullptr;
    }
    auto* entry = lib.Function<TransportEntry>(kTransportEntry);
    if (entry == nullptr) {
        if (error != nullptr)
            *error = lib.error();
        return nullptr;
    }
    char why[256] = {};
    UsbTransport* inner = entry(why, sizeof why);
    why[sizeof why - 1] = '\0'; // a reason that filled the buffer still ends
    // Kept loaded even when it made no transport: the call may have left state behind in
    // the library (its bus) that unloading would strand.
    lib.Release();
    if (inner == nullptr) {
        if (error != nullptr)
            *error = path + ": " + why;
        return nullptr;
    }
    // The library stays loaded for the rest of the process (above), so the object may be
    // deleted whenever its last user lets it go.
    return std::shared_ptr<UsbTransport>(inner);
}

} // namespace telvex_usb
