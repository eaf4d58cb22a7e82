// The beep-test module of the core library.
#include "core/model/beep_test_module.h"
#include "core/model/model_classes.h"

namespace marlix {
namespace {

// Turns the abstract beep-test base into a class that can be created: it adds the class id, the
// ProgID and its own interface id, while counting, submitting and comparing stay in the base, and
// the class table registers it.
class TBeepTestModule : public TBaseBeepTestModule<TBeepTestModule, IBeepTestModule> {
    using Base = TBaseBeepTestModule<TBeepTestModule, IBeepTestModule>;

public:
    static constexpr const char* kProgId = PROGID_BeepTestModule;

protected:
    GUID DoGetGuid() override { return CLSID_BeepTestModule; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IBeepTestModule::iid;
    }
};

const com::module::ClassTable classes{{
    MarlixClass(CLSID_BeepTestModule, &TBeepTestModule::CreateInstance, PROGID_BeepTestModule),
}};

} // namespace
} // namespace marlix
