// libVrlUSB.so: the programmer component of the USB programming box.
#include "programmer/component.h"
#include "box_transport.h"
#include "brovik/catalog_registration.h"
#include "com/module.h"
#include "controllers/factory.h"
#include "vrlusb.h"

namespace vrlusb {
namespace {

// Joins the generic programmer object to the USB transport. The base takes this class as its own
// template argument, and Box() reaches the transport, so only the three methods that IVrlUSB adds
// are written here.
class UsbProgrammer : public programmer::ProgrammerObject<UsbProgrammer, UsbBoxTransport, IVrlUSB> {
public:
    static const programmer::ComponentValues& Values() {
        // Built on the first call and shared by all objects of the class, since the values are the
        // same for each.
        static const programmer::ComponentValues values{
            .clsid = CLSID_Programmer,
            .progId = kProgId,
            .versionIndependentProgId = kVersionIndependentProgId,
            .typeLib = LIBID_VrlUSB,
            .appId = APPID_VrlUSB,
            .name = "VrlUSB",
            .title = "Standard USB Component",
            .version = "3.0.6 [01/31/2006]",
            .moduleFileName = "VRLUSB.DLL",
            .factory = &controllers::MakeController,
        };
        return values;
    }

    // IVrlUSB: no lock, no device traffic.
    HRESULT get_ConnectedProgrammers(IValueList** out) override {
        // The list is the one made when the core was connected; asking for it starts no new
        // search.
        return Guard([&] { return Box().get_ConnectedProgrammers(out); });
    }
    HRESULT get_SelectedProgrammer(INT* out) override {
        return Guard([&] { return Box().get_SelectedProgrammer(out); });
    }
    // Takes effect at the next Open, not on a box already open.
    HRESULT put_SelectedProgrammer(INT id) override {
        return Guard([&] { return Box().put_SelectedProgrammer(id); });
    }
};

// Ties the class, its interface and its type library together for the module.
const com::module::ClassTable classes{{UsbProgrammer::ClassEntry()},
                                      {},
                                      &UsbProgrammer::ModuleStep,
                                      {{IVrlUSB::iid, "IVrlUSB"}},
                                      {LIBID_VrlUSB, "1.0", "VrlUSB 1.0 Type Library"}};

} // namespace
} // namespace vrlusb

COM_MODULE_EXPORTS()
