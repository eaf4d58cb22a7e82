// The widget library: two classes of one category, a category description, a type library,
// a registration step of its own and a class step that fails on demand.
#include "../test_component.h"
#include "com/module.h"
#include "com/object.h"
#include "registry/registry.h"

namespace {

// ISupportErrorInfo is in the interface list because Refuse leaves an error object; a client asks
// through that interface whether errors from IWidget carry one.
class Widget : public com::ComObject<Widget, IWidget, ISupportErrorInfo> {
public:
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        // The null check comes first, so a call without a result pointer fails before anything is
        // written.
        if (!sum)
            return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Refuse() override {
        return com::ReportError(kWidgetRefused, kRefusedText, IWidget::iid, kWidgetSource);
    }
};

// Adds in its own way, so a test can tell which class it got.
class Sprocket : public com::ComObject<Sprocket, IWidget> {
public:
    // For 2 and 3 this gives 6 where Widget gives 5. Test inputs need care: 2 and 2 give 4 from
    // both classes.
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (!sum)
            return E_POINTER;
        *sum = a * b;
        return S_OK;
    }
    // Returns a bare failure code without reporting an error object, unlike Widget.
    HRESULT Refuse() override { return E_FAIL; }
};

// One script serves both directions. No variables are passed here, so RunScript has to supply
// %MODULE%. The widget's entry has no mark and goes on removal, while its NoRemove parents stay.
HRESULT ListStep(bool registering) {
    return com::module::RunScript(R"(
        HKLM
        {
            NoRemove SOFTWARE
            {
                NoRemove CorvaneTest
                {
                    NoRemove Widgets
                    {
                        {F0A1B2C3-D4E5-4F60-8172-8394A5B6C7D8} = s 'Widget'
                        {
                            val Title = s 'A widget from %MODULE%'
                            val ManID = d 70000
                        }
                    }
                }
            }
        })",
                                  registering);
}

// Ignores both arguments, so the switch works alike for registering and unregistering. The value's
// text does not matter, only that it can be read as a string; a missing key or value means
// success.
HRESULT SprocketStep(const com::module::ClassEntry&, bool) {
    registry::Key k;
    std::string text;
    if (registry::Key::Open(registry::Root::CurrentUser, kFailSwitchKey, k,
                            registry::Access::Read) == registry::ERROR_SUCCESS &&
        k.GetString(kFailSwitchValue, text) == registry::ERROR_SUCCESS)
        return com::ReportError(E_FAIL, kSprocketRefusal);
    return S_OK;
}

// The members after the class list are given by position: category descriptions, the library's own
// step, interface names and the type library. Sprocket has no ProgID, so it can be reached only by
// its class id.
const com::module::ClassTable classes{{
                                          {.clsid = CLSID_TestWidget,
                                           .create = &Widget::CreateInstance,
                                           .progId = kWidgetProgId,
                                           .versionIndependentProgId = kWidgetViProgId,
                                           .description = "Corvane Test Widget",
                                           .categories = {CATID_TestParts},
                                           .typeLib = LIBID_TestWidgets,
                                           .programmable = true},
                                          {.clsid = CLSID_TestSprocket,
                                           .create = &Sprocket::CreateInstance,
                                           .description = "Corvane Test Sprocket",
                                           .categories = {CATID_TestParts},
                                           .extra = &SprocketStep},
                                      },
                                      {{CATID_TestParts, kTestPartsDescription}},
                                      &ListStep,
                                      {{IWidget::iid, "IWidget"}},
                                      {LIBID_TestWidgets, "1.0", kWidgetsTypeLibraryName}};

} // namespace
