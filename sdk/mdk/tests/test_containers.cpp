// Containers as a developer writes them with the kit: each creates its generic object as its
// aggregated inner object, hands it itself and forwards to it what it does not do itself.
#include "test_containers.h"

#include "com/object.h"
#include "core/model/base_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/framework/tests/psl_test_support.h"

namespace {

using namespace marlix;
using namespace psltest;

// Reads IDevValue through QueryInterface, so it works on any module that answers the interface,
// whatever its class. A failed getter goes to CheckHr instead of coming back as an HRESULT, which
// is why the callers are bodies run under PslContainer::Run.
LONG ValueOf(IUnknown* module) {
    ComPtr<IDevValue> v = QueryAs<IDevValue>(module);
    LONG value = 0;
    CheckHr(v->get_Value(&value));
    return value;
}

// The aggregation plumbing every container shares: the generic object of class clsid as the
// inner object, asked on each call (a reference kept to one of its interfaces would count in
// this object and keep it alive), and the ids this object does not answer sent to it.
template <class GenericI>
class Inner {
public:
    // COM lets an aggregated object be asked only for IUnknown at creation. What comes back is the
    // inner object's own unknown, the one pointer whose references count on the inner object and
    // not on the outer one.
    HRESULT Create(const CLSID& clsid, IUnknown* outer) {
        return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IUnknown::iid,
                                unknown_.put_void());
    }
    // The returned pointer is meant as a temporary: in G()->Call() it lives to the end of the
    // expression, so its reference on the outer object is gone once the call is done.
    ComPtr<GenericI> Generic() const { return QueryAs<GenericI>(unknown_.get()); }
    HRESULT Query(const IID& iid, void** ppv) const {
        // Without an inner object, before Create or after it failed, the query still has to follow
        // COM's rule that a failed QueryInterface leaves a null pointer.
        if (!unknown_) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return unknown_->QueryInterface(iid, ppv);
    }

private:
    // Holding this reference ties the generic object's life to the container's: it is released
    // when the container is destroyed.
    ComPtr<IUnknown> unknown_;
};

// A module container: routed operations answered from the container's own class, everything
// else forwarded; Own is the interface the container gives the kit (IProfileModule or
// IAmplificationModule).
template <class Derived, class Own, class GenericI>
class ModuleContainer : public com::ComObject<Derived, IDevValue, Own, ISupportErrorInfo> {
public:
    // Interfaces handed out here belong to the generic object but delegate their IUnknown calls to
    // the outer object, so a client sees a single COM identity.
    HRESULT QueryOtherInterface(const IID& iid, void** ppv) { return inner_.Query(iid, ppv); }

    // IDevValue
    HRESULT get_Value(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = value_;
        return S_OK;
    }
    // The value stays in the container and is never passed to the generic object. That is why
    // AssignTo and EqualTo have to treat it separately after the generic part.
    HRESULT put_Value(LONG value) override {
        value_ = value;
        return S_OK;
    }

    // Routed: what a subclass would override, with the base behaviour through Generic.
    HRESULT SubmitData() override { return G()->GenericSubmitData(); }
    HRESULT AcquireData() override { return G()->GenericAcquireData(); }
    HRESULT IsImplemented(const IID& iid, VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        // The generic object answers first and the container then corrects the answer for
        // IDevValue, the interface it adds itself. In the opposite order the generic answer would
        // overwrite the correction.
        const HRESULT hr = G()->GenericIsImplemented(iid, out);
        if (SUCCEEDED(hr) && iid == IDevValue::iid)
            *out = VARIANT_TRUE;
        return hr;
    }
    HRESULT GetGuid(GUID* out) override {
        if (!out)
            return E_POINTER;
        *out = Derived::kClsid;
        return S_OK;
    }
    // The generic part is copied first, and a failure there leaves the destination's value
    // untouched. A destination without IDevValue is no error: it receives the generic part alone.
    HRESULT AssignTo(IBaseModule* dest) override {
        const HRESULT hr = G()->GenericAssignTo(dest);
        if (FAILED(hr))
            return hr;
        if (ComPtr<IDevValue> d = QueryAs<IDevValue>(dest))
            return d->put_Value(value_);
        return S_OK;
    }
    HRESULT EqualTo(IBaseModule* source, VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        const HRESULT hr = G()->GenericEqualTo(source, out);
        ComPtr<IDevValue> s = QueryAs<IDevValue>(source);
        // The generic answer stands when it is a failure, when it is already false, or when the
        // source has no IDevValue. Only a true answer is narrowed by the values: with 5 here and 7
        // in the source, modules otherwise equal end as VARIANT_FALSE.
        if (FAILED(hr) || !*out || !s)
            return hr;
        LONG theirs = 0;
        const HRESULT get = s->get_Value(&theirs);
        if (FAILED(get))
            return get;
        *out = ToVariantBool(theirs == value_);
        return S_OK;
    }
    HRESULT put_Enabled(VARIANT_BOOL value) override { return G()->GenericSet_Enabled(value); }
    HRESULT get_CompatibilityGroup(LONG* out) override {
        return G()->GenericGet_CompatibilityGroup(out);
    }
    HRESULT put_CompatibilityGroup(LONG value) override {
        return G()->GenericSet_CompatibilityGroup(value);
    }
    HRESULT get_IsGroupIncompatible(VARIANT_BOOL* out) override {
        return G()->GenericGet_IsGroupIncompatible(out);
    }
    HRESULT put_IsGroupIncompatible(VARIANT_BOOL value) override {
        return G()->GenericSet_IsGroupIncompatible(value);
    }

    // Not routed: the generic object's own fields.
    HRESULT get_PSL(IBasePSL** out) override { return G()->get_PSL(out); }
    HRESULT put_PSL(IBasePSL* value) override { return G()->put_PSL(value); }
    HRESULT get_Enabled(VARIANT_BOOL* out) override { return G()->get_Enabled(out); }
    HRESULT get_ParentProfile(IProfile** out) override { return G()->get_ParentProfile(out); }
    HRESULT put_ParentProfile(IProfile* value) override { return G()->put_ParentProfile(value); }

protected:
    // The order is fixed: G() queries the inner object, so SetContainer can be reached only after
    // Create succeeded. The casts go through Derived to the Own interface, IAmplificationModule
    // for TMdkAmpModule and IProfileModule for TMdkGroupModule.
    HRESULT Join(const CLSID& generic) {
        HRESULT hr = inner_.Create(generic, this->GetControllingUnknown());
        if (SUCCEEDED(hr))
            hr = G()->SetContainer(static_cast<Own*>(static_cast<Derived*>(this)));
        return hr;
    }
    ComPtr<GenericI> G() const { return inner_.Generic(); }

    Inner<GenericI> inner_;
    LONG value_ = 0;
};

class TMdkAmpModule
    : public ModuleContainer<TMdkAmpModule, IAmplificationModule, IGenericAmplificationModule> {
public:
    static constexpr CLSID kClsid = CLSID_MdkAmpModule;

    // The joining can fail, and here its HRESULT can be returned, which a constructor could not
    // do.
    HRESULT FinalConstruct() { return Join(CLSID_GenericAmplificationModule); }

    HRESULT get_GainAdjust(IIntegerList** out) override { return G()->get_GainAdjust(out); }
    HRESULT put_GainAdjust(IIntegerList* value) override { return G()->put_GainAdjust(value); }
    // When this module is the profile's amplification module, TMdkGroupPsl::Submit arrives here
    // with index 0 and its own value as the amount.
    HRESULT AdjustGainVal(LONG index, LONG amount) override {
        return G()->AdjustGainVal(index, amount);
    }
    HRESULT ResetGainAdjustVals() override { return G()->ResetGainAdjustVals(); }
};

class TMdkGroupModule
    : public ModuleContainer<TMdkGroupModule, IProfileModule, IGenericProfileModule> {
public:
    static constexpr CLSID kClsid = CLSID_MdkGroupModule;

    HRESULT FinalConstruct() {
        HRESULT hr = Join(CLSID_GenericProfileModule);
        // The group settings are stored in the generic object, so they must wait for Join. Each
        // step runs only if the one before succeeded, and the first failure is what creation
        // reports.
        if (SUCCEEDED(hr))
            hr = G()->GenericSet_CompatibilityGroup(kGroup);
        if (SUCCEEDED(hr))
            hr = G()->GenericSet_IsGroupIncompatible(VARIANT_TRUE);
        return hr;
    }
};

// A PSL container: identity answered from its own class, submit and records done on top of
// the base behaviour, the rest forwarded.
template <class Derived>
class PslContainer : public com::ComObject<Derived, IProfilePsl, ISupportErrorInfo> {
public:
    // Unlike a module, the PSL also hands over a component code, the same one put_RecordData
    // raises with.
    HRESULT FinalConstruct() {
        HRESULT hr = inner_.Create(CLSID_GenericProfilePsl, this->GetControllingUnknown());
        if (SUCCEEDED(hr))
            hr = G()->SetContainer(static_cast<IProfilePsl*>(static_cast<Derived*>(this)),
                                   CC_PROFILE_PSL);
        return hr;
    }
    HRESULT QueryOtherInterface(const IID& iid, void** ppv) { return inner_.Query(iid, ppv); }

    // Routed.
    HRESULT put_Parent(IBaseModule* value) override { return G()->GenericSet_Parent(value); }
    HRESULT GetGuid(GUID* out) override { return Answer(out, Derived::kClsid); }
    HRESULT GetParentGuid(GUID* out) override { return Answer(out, Derived::kParent); }
    HRESULT GetHalGuid(GUID* out) override { return Answer(out, CLSID_PelagonHal); }
    HRESULT GetFirmwareID(LONG* out) override { return Answer(out, Derived::kFirmwareId); }
    HRESULT GetRevisionMin(LONG* out) override { return G()->GenericGetDLLUpdateMin(out); }
    // Answer deduces T from both arguments, so the constant is written as a LONG to match the type
    // of out.
    HRESULT GetDLLUpdateMax(LONG* out) override { return Answer(out, LONG{255}); }
    HRESULT GetFirmwareSubType(LONG* out) override { return Answer(out, Derived::kSubtype); }
    HRESULT get_RecordID(LONG* out) override { return Answer(out, Derived::kRecord); }
    // The base behaviour goes first, and if it fails Submit is not run, so this class sends
    // nothing to the device. Submit is found at compile time through Derived and needs no virtual
    // method.
    HRESULT SubmitData() override {
        return Run([&] {
            CheckHr(G()->GenericSubmitData());
            static_cast<Derived*>(this)->Submit();
        });
    }
    HRESULT AcquireData() override { return G()->GenericAcquireData(); }
    HRESULT get_RecordData(IIntegerList** out) override {
        if (!out)
            return E_POINTER;
        // The base call is made for its result code alone; the list it yields is dropped. The
        // record returned is built from the parent module: a value of 5 gives [5], and Detach
        // passes that list's reference to the caller.
        return Run([&] {
            ComPtr<IIntegerList> none;
            CheckHr(G()->GenericGet_RecordData(none.put()));
            *out = Words({ValueOf(Parent().get())}).Detach();
        });
    }
    // Counterpart of get_RecordData: item 0 becomes the parent module's value and later items are
    // not read, so [7, 9] sets 7.
    HRESULT put_RecordData(IIntegerList* value) override {
        return Run([&] {
            if (!value)
                RaiseCOMError(CC_PROFILE_PSL, OC_UNASSIGNED_PARAM);
            CheckHr(QueryAs<IDevValue>(Parent().get())->put_Value(Item(value, 0)));
        });
    }

    // Not routed.
    HRESULT get_Parent(IBaseModule** out) override { return G()->get_Parent(out); }
    HRESULT get_Device(IDevice** out) override { return G()->get_Device(out); }
    HRESULT put_Device(IDevice* value) override { return G()->put_Device(value); }

protected:
    template <class T>
    static HRESULT Answer(T* out, const T& value) {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    // Wraps bodies that raise, so that a COM method still ends with an HRESULT. The prog id and
    // IProfilePsl say where the error came from.
    template <class F>
    HRESULT Run(F&& body) {
        return SdkGuarded(Derived::kProgId, IProfilePsl::iid, std::forward<F>(body));
    }
    ComPtr<IGenericProfilePsl> G() const { return inner_.Generic(); }
    // The PSL stores no module pointer of its own. It asks the generic object each time, so a
    // parent set through put_Parent is seen by the next call.
    ComPtr<IBaseModule> Parent() const {
        ComPtr<IBaseModule> p;
        CheckHr(G()->get_Parent(p.put()));
        return p;
    }
    void Send(LONG command, const ComPtr<IIntegerList>& words) {
        ComPtr<IDevice> device;
        CheckHr(G()->get_Device(device.put()));
        CheckHr(device->SubmitProtocolData(command, words.get()));
    }

    Inner<IGenericProfilePsl> inner_;
};

// PslContainer reads the six constants through Derived and calls Submit, so another PSL built on
// it must define them all.
class TMdkAmpPsl : public PslContainer<TMdkAmpPsl> {
public:
    static constexpr const char* kProgId = PROGID_MdkAmpPsl;
    static constexpr CLSID kClsid = CLSID_MdkAmpPsl;
    static constexpr CLSID kParent = CLSID_MdkAmpModule;
    static constexpr LONG kFirmwareId = 0x200;
    static constexpr LONG kSubtype = PSL_SUBTYPE_AMPLIFICATION;
    static constexpr LONG kRecord = kRecordAmp;

    void Submit() {
        const ComPtr<IBaseModule> parent = Parent();
        ComPtr<IIntegerList> words = Words({ValueOf(parent.get())});
        ComPtr<IIntegerList> gains;
        CheckHr(QueryAs<IAmplificationModule>(parent.get())->get_GainAdjust(gains.put()));
        // The gains follow the value in channel order: value 5 with gains 1 and 2 sends [5, 1, 2],
        // and an empty gain list sends [5].
        for (LONG i = 0; i < Count(gains.get()); ++i)
            CheckHr(words->Add(Item(gains.get(), i)));
        Send(kCmdAmp, words);
    }
};

class TMdkGroupPsl : public PslContainer<TMdkGroupPsl> {
public:
    static constexpr const char* kProgId = PROGID_MdkGroupPsl;
    static constexpr CLSID kClsid = CLSID_MdkGroupPsl;
    static constexpr CLSID kParent = CLSID_MdkGroupModule;
    static constexpr LONG kFirmwareId = 0x400;
    static constexpr LONG kSubtype = PSL_SUBTYPE_EVERYTHING_ELSE;
    static constexpr LONG kRecord = kRecordGroupA;

    // Enabled and the value are read once, so the words sent match the adjustment made. With value
    // 4 the device gets [1, 4] when enabled and [0, 4] when disabled; the disabled case never
    // touches the profile.
    void Submit() {
        const ComPtr<IBaseModule> parent = Parent();
        const bool enabled = EnabledOf(parent.get());
        const LONG value = ValueOf(parent.get());
        if (enabled) {
            ComPtr<IProfile> profile;
            CheckHr(QueryAs<IProfileModule>(parent.get())->get_ParentProfile(profile.put()));
            ComPtr<IAmplificationModule> amp;
            CheckHr(profile->get_AmplificationModule(amp.put()));
            // The amount is added again on each enabled submit: two submits with value 4 ask for 4
            // twice, unless the gains are reset in between. A failure here raises before Send, so
            // no command goes out.
            CheckHr(amp->AdjustGainVal(0, value));
        }
        Send(kCmdGroupA, Words({enabled ? 1 : 0, value}));
    }
};

using com::module::ApartmentClass;

// All four containers can be created by class id. The generic classes they aggregate are not
// listed, as Inner::Create gets those through CoCreateInstance.
const com::module::ClassTable classes{{
    ApartmentClass(CLSID_MdkAmpModule, &TMdkAmpModule::CreateInstance, PROGID_MdkAmpModule),
    ApartmentClass(CLSID_MdkGroupModule, &TMdkGroupModule::CreateInstance, PROGID_MdkGroupModule),
    ApartmentClass(CLSID_MdkAmpPsl, &TMdkAmpPsl::CreateInstance, PROGID_MdkAmpPsl),
    ApartmentClass(CLSID_MdkGroupPsl, &TMdkGroupPsl::CreateInstance, PROGID_MdkGroupPsl),
}};

} // namespace

// Only the two PSLs are in this order list; the modules appear in the class table alone.
MARLIX_PSL_LIBRARY_EXPORTS(kMdkPslOrder)
