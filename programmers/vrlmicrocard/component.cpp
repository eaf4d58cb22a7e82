// libVrlMicrocard.so: the programmer component of the Microcard PC card.
#include "programmer/component.h"
#include "box_transport.h"
#include "brovik/catalog_registration.h"
#include "com/module.h"
#include "controllers/factory.h"
#include "vrlmicrocard.h"

namespace vrlmicrocard {
namespace {

// ProgrammerObject takes this class, its transport and its own interface as template arguments, so
// only the identity data and the one card-specific property are left to write here.
class MicrocardProgrammer
    : public programmer::ProgrammerObject<MicrocardProgrammer, MicrocardBoxTransport,
                                          IVrlMicrocard> {
public:
    static const programmer::ComponentValues& Values() {
        // Built on the first call and shared by later ones, so the returned reference stays valid
        // for as long as the module is loaded.
        static const programmer::ComponentValues values{
            .clsid = CLSID_Programmer,
            .progId = kProgId,
            .versionIndependentProgId = kVersionIndependentProgId,
            .typeLib = LIBID_VrlMicrocard,
            .appId = APPID_VrlMicrocard,
            .name = "VrlMicrocard",
            .title = "Standard Microcard Component",
            .version = "3.0.6 [01/31/2006]",
            .moduleFileName = "VRLMICROCARD.DLL",
            .factory = &controllers::MakeController,
        };
        return values;
    }

    // IVrlMicrocard: no lock, no device traffic.
    HRESULT get_UseExistingMcard32(VARIANT_BOOL* out) override {
        // The flag lives in the transport; running the call as a lambda inside Guard sends both
        // accessors through the same wrapper.
        return Guard([&] { return Box().get_UseExistingMcard32(out); });
    }
    HRESULT put_UseExistingMcard32(VARIANT_BOOL use) override {
        return Guard([&] { return Box().put_UseExistingMcard32(use); });
    }
};

// Ties the class entry and module step to the interface and type library identifiers under which
// they are registered.
const com::module::ClassTable classes{{MicrocardProgrammer::ClassEntry()},
                                      {},
                                      &MicrocardProgrammer::ModuleStep,
                                      {{IVrlMicrocard::iid, "IVrlMicrocard"}},
                                      {LIBID_VrlMicrocard, "1.0", "VrlMicrocard 1.0 Type Library"}};

} // namespace
} // namespace vrlmicrocard

COM_MODULE_EXPORTS()
