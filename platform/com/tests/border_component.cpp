/*
 * Provides an object whose Run fails in the way its argument picks, inside com::Guarded, so that a
 * caller in another library gets an HRESULT and no exception.
 */
#include "border_component.h"

#include <new>
#include <stdexcept>

#include "com/errorinfo.h"
#include "com/object.h"

namespace {

HRESULT FailingCallee() {
    return com::ReportError(E_ACCESSDENIED, "callee refused", IBorder::iid);
}

class Border : public com::ComObject<Border, IBorder, ISupportErrorInfo> {
public:
    HRESULT Run(LONG kind) override {
        return com::Guarded(IID_BorderErrors, [&]() -> HRESULT {
            switch (kind) {
            case 1:
                throw com::Error(E_INVALIDARG, "bad argument", IBorder::iid, "Border");
            case 2:
                throw std::runtime_error("runtime failure");
            case 3:
                throw std::bad_alloc();
            case 4:
                throw 4;
            case 5:
                // FailingCallee has installed its own error object before this throws, and that
                // object must come out with the callee's text and iid, not replaced by one that
                // Guarded makes.
                com::ThrowIfFailed(FailingCallee());
                return S_OK;
            default:
                return S_FALSE;
            }
        });
    }
};

} // namespace

HRESULT CreateBorderObject(IUnknown** out) {
    return Border::CreateInstance(nullptr, IUnknown::iid, reinterpret_cast<void**>(out));
}

long BorderObjectCount() {
    return com::module::ObjectCount();
}
