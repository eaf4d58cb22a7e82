// The internal interface of the core library through which a device fills its profiles (not
// in the type library).
#pragma once

#include "core/lists/lists.h"
#include "core/model/interfaces.h"

namespace marlix {

// The internal interface through which a device fills its profiles: a profile populates
// itself from the PSL class ids (the two-argument form), a profile list adds and populates
// profiles up to a count (the three-argument form). Each class answers the other form with
// E_NOTIMPL.
struct IProfilePopulator : IUnknown {
    static constexpr IID iid = MakeGuid("{EC7B1826-F3D4-49CB-A509-D0D33903A8BF}");
    using base_interface = IUnknown;
    virtual HRESULT Populate(IGuidList* pslGuids, IDevice* device) = 0;
    virtual HRESULT Populate(IGuidList* pslGuids, IDevice* device, LONG count) = 0;

protected:
    ~IProfilePopulator() = default;
};

// What a device of this library answers beside IDevice: the non-owning reference to itself
// that it gives its PSLs, so a profile populated with the device does not keep it alive.
struct IDeviceLink : IUnknown {
    static constexpr IID iid = MakeGuid("{2E7A51C4-83D9-4F0B-9C16-5B4D8A7E3F21}");
    using base_interface = IUnknown;
    virtual HRESULT GetLink(IDevice** out) = 0;

protected:
    ~IDeviceLink() = default;
};

} // namespace marlix
