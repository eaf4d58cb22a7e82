// libVrlZapryx.so: the programmer component of the serial Zapryx programming box.
#include "programmer/component.h"
#include "box_transport.h"
#include "brovik/catalog_registration.h"
#include "com/module.h"
#include "controllers/factory.h"
#include "vrlzapryx.h"

namespace vrlzapryx {
namespace {

// The COM object: the base works over a ZapryxBoxTransport, and this class adds the component's
// fixed values and the calls that belong to the Zapryx box alone.
class ZapryxProgrammer : public programmer::ProgrammerObject<ZapryxProgrammer, ZapryxBoxTransport,
                                                             IVrlZapryx, IVrlZapryx2> {
public:
    static const programmer::ComponentValues& Values() {
        // Built once, on first use, and kept until the library goes, so the returned reference
        // stays valid.
        static const programmer::ComponentValues values{
            .clsid = CLSID_Programmer,
            .progId = kProgId,
            .versionIndependentProgId = kVersionIndependentProgId,
            .typeLib = LIBID_VrlZapryx,
            .appId = APPID_VrlZapryx,
            .name = "VrlZapryx",
            .title = "Standard Zapryx Component",
            .version = "4.0.6 [01/31/2006]",
            .moduleFileName = "VRLZAPRYX.DLL",
            .factory = &controllers::MakeController,
        };
        return values;
    }

    // IVrlZapryx: talks to the box, so under the lock.
    HRESULT SetPin5Voltage(SHORT voltage) override {
        // The test for an open box and the frames sent after it must not mix with another
        // operation on the same box.
        return Locked([&] { return Box().SetPin5Voltage(voltage); });
    }

    // IVrlZapryx2: stored only; the next Open teaches them to the box.
    HRESULT SetKR6604ProgrammingVoltage(BYTE voltage) override {
        // The field behind this is atomic, so the call takes no lock and need not wait for a
        // running operation.
        Box().SetKR6604ProgrammingVoltage(voltage);
        return S_OK;
    }
    HRESULT SetKP2931ProgrammingVoltage(BYTE voltage) override {
        Box().SetKP2931ProgrammingVoltage(voltage);
        return S_OK;
    }
    HRESULT SetKP2938ProgrammingVoltage(BYTE voltage) override {
        Box().SetKP2938ProgrammingVoltage(voltage);
        return S_OK;
    }
};

// Lists the two interfaces this component adds, by ID and name, together with its class and type
// library.
const com::module::ClassTable classes{
    {ZapryxProgrammer::ClassEntry()},
    {},
    &ZapryxProgrammer::ModuleStep,
    {{IVrlZapryx::iid, "IVrlZapryx"}, {IVrlZapryx2::iid, "IVrlZapryx2"}},
    {LIBID_VrlZapryx, "1.0", "VrlZapryx 1.0 Type Library"}};

} // namespace
} // namespace vrlzapryx

COM_MODULE_EXPORTS()
