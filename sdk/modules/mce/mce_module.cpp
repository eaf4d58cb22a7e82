// TQuentaMCEModule: the four parameters of the MCE expansion block, with their ranges, copy
// and compare.
#include "modules/mce/mce_module.h"

#include "com/module.h"
#include "core/model/base_module.h"
#include "modules/feature_base/property_access.h"

namespace marlix {
namespace {

// Holds the four parameters of an expansion block and keeps each one inside its range. All puts go
// through the private Put helper, which runs the shared range check inside Guard, so a raised
// error reaches the caller as a failed HRESULT. Copy and compare reach the other object through
// its public interface, not its fields, so any implementation of that interface will do. Both let
// the base class do its part first.
class TQuentaMCEModule final : public TProfileModule<TQuentaMCEModule, IQuentaMCEModule> {
    using Base = TProfileModule<TQuentaMCEModule, IQuentaMCEModule>;
    using M = IQuentaMCEModule;

public:
    static constexpr const char* kProgId = PROGID_QuentaMCEModule;

    HRESULT get_Onset(LONG* out) override { return CopyOut(out, fOnset); }
    HRESULT put_Onset(LONG value) override { return Put(kMceOnsetRange, value, fOnset); }
    HRESULT get_Offset(LONG* out) override { return CopyOut(out, fOffset); }
    HRESULT put_Offset(LONG value) override { return Put(kMceOffsetRange, value, fOffset); }
    HRESULT get_Threshold(LONG* out) override { return CopyOut(out, fThreshold); }
    HRESULT put_Threshold(LONG value) override {
        return Put(kMceThresholdRange, value, fThreshold);
    }
    HRESULT get_CompRatio(float* out) override { return CopyOut(out, fCompRatio); }
    HRESULT put_CompRatio(float value) override {
        return Put(kMceCompRatioRange, value, fCompRatio);
    }

protected:
    GUID DoGetGuid() override { return CLSID_QuentaMCEModule; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == M::iid;
    }

    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<M> d = QueryAs<M>(dest);
        if (!d)
            RaiseCOMError(CC_QUENTA_MCE, OC_INCOMPATIBLE_PARAM);
        // Each put checks the range again on the receiving side. The values fit, since the fields
        // start inside their ranges and later change only through Put.
        CheckHr(d->put_CompRatio(fCompRatio));
        CheckHr(d->put_Offset(fOffset));
        CheckHr(d->put_Onset(fOnset));
        CheckHr(d->put_Threshold(fThreshold));
    }
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<M> s = QueryAs<M>(source);
        // This check runs even when the base part already differs, so a module of another kind
        // gives an error and not just "not equal".
        if (!s)
            RaiseCOMError(CC_QUENTA_MCE, OC_INCOMPATIBLE_PARAM);
        // Once a difference is found, the remaining properties are not read. The ratio is compared
        // exactly, without a tolerance.
        if (result)
            result = ReadProperty(s.get(), &M::get_CompRatio) == fCompRatio;
        if (result)
            result = ReadProperty(s.get(), &M::get_Offset) == fOffset;
        if (result)
            result = ReadProperty(s.get(), &M::get_Onset) == fOnset;
        if (result)
            result = ReadProperty(s.get(), &M::get_Threshold) == fThreshold;
        return result;
    }

private:
    template <class T>
    HRESULT Put(const TExpansionRange<T>& range, T value, T& field) {
        // PutInRange raises before it assigns: put_Offset(126) is above 125, so the error is
        // returned and fOffset keeps its old value.
        return Guard(M::iid, [&] { PutInRange(CC_QUENTA_MCE, range, value, field); });
    }

    // These starting values bypass Put, so a change here or to a range must keep them within the
    // bounds by hand.
    LONG fOnset = 200;
    LONG fOffset = 20;
    LONG fThreshold = 55;
    float fCompRatio = 0.7f;
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaMCEModule, &TQuentaMCEModule::CreateInstance,
                                    PROGID_QuentaMCEModule, LIBID_MarlixMCEModule),
    },
    {},
    nullptr,
    {
        {IQuentaMCEModule::iid, "IQuentaMCEModule"},
    },
    {LIBID_MarlixMCEModule, "1.0", "MarlixMCEModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
