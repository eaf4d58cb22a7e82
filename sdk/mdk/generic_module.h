// The generic profile module and the generic amplification module of the kit: TProfileModule
// and TAmplificationModule whose overridable operations go to the container, with Generic
// members that run the base behaviour on the generic object's own state.
#pragma once

#include "core/model/amplification_module.h"
#include "core/model/base_module.h"
#include "mdk/container_ref.h"
#include "mdk/marlix_mdk.h"

namespace marlix::mdk {

// Own is the class's own interface (whose SetContainer takes a ContainerI); Base the SDK base.
template <class Derived, class Base, class Own, class ContainerI, LONG ComponentCode>
class TGenericModule : public Base {
public:
    static constexpr bool kAggregatable = true;

    // The qualified Base:: call skips virtual dispatch. A plain DoAssignTo(dest) would land on the
    // override further down, which calls the container, and a container that is itself inside
    // GenericAssignTo would then be called again without end. The other Generic members need the
    // qualifier for the same reason. It covers just the outermost call: overridden operations that
    // the base body calls in turn still reach the container.
    HRESULT GenericAssignTo(IBaseModule* dest) override {
        return Generic([&] { Base::DoAssignTo(dest); });
    }
    HRESULT GenericAcquireData() override {
        return Generic([&] { Base::DoAcquireData(); });
    }
    HRESULT GenericEqualTo(IBaseModule* source, VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        // The result is assigned after the base call returns, so if that call raises, the caller's
        // variable keeps its old value.
        return Generic([&] { *out = ToVariantBool(Base::DoEqualTo(source)); });
    }
    HRESULT GenericGet_IsGroupIncompatible(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Generic([&] { *out = ToVariantBool(Base::Get_IsGroupIncompatible()); });
    }
    HRESULT GenericGet_CompatibilityGroup(LONG* out) override {
        if (!out)
            return E_POINTER;
        return Generic([&] { *out = Base::Get_CompatibilityGroup(); });
    }
    HRESULT GenericIsImplemented(const IID& iid, VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Generic([&] { *out = ToVariantBool(Base::DoIsImplemented(iid)); });
    }
    HRESULT GenericSubmitData() override {
        return Generic([&] { Base::DoSubmitData(); });
    }
    HRESULT GenericSet_IsGroupIncompatible(VARIANT_BOOL value) override {
        // The interface carries VARIANT_BOOL, where true is -1, while the base works with bool, so
        // each boolean is converted on the way in or out.
        return Generic([&] { Base::Set_IsGroupIncompatible(IsTrue(value)); });
    }
    HRESULT GenericSet_CompatibilityGroup(LONG value) override {
        return Generic([&] { Base::Set_CompatibilityGroup(value); });
    }
    HRESULT GenericSet_Enabled(VARIANT_BOOL value) override {
        return Generic([&] { Base::Set_Enabled(IsTrue(value)); });
    }

    // Routed through the base interfaces: the container's answer, its HRESULT (S_FALSE
    // included) and its values as given, goes back to the caller unchanged.
    HRESULT SubmitData() override { return Route(IBaseDataTransfer::iid, &ContainerI::SubmitData); }
    HRESULT AcquireData() override {
        return Route(IBaseDataTransfer::iid, &ContainerI::AcquireData);
    }
    HRESULT IsImplemented(const IID& iid, VARIANT_BOOL* out) override {
        // Tested before routing, so a null out gives E_POINTER even when no container is set, and
        // the container is not handed the null pointer.
        if (!out)
            return E_POINTER;
        return Route(IBaseModule::iid, &ContainerI::IsImplemented, iid, out);
    }
    HRESULT GetGuid(GUID* out) override {
        if (!out)
            return E_POINTER;
        return Route(IBaseModule::iid, &ContainerI::GetGuid, out);
    }
    HRESULT AssignTo(IBaseModule* dest) override {
        return Route(IBaseModule::iid, &ContainerI::AssignTo, dest);
    }
    HRESULT EqualTo(IBaseModule* source, VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Route(IBaseModule::iid, &ContainerI::EqualTo, source, out);
    }
    HRESULT put_Enabled(VARIANT_BOOL value) override {
        return Route(IProfileModule::iid, &ContainerI::put_Enabled, value);
    }
    HRESULT get_CompatibilityGroup(LONG* out) override {
        if (!out)
            return E_POINTER;
        return Route(IProfileModule::iid, &ContainerI::get_CompatibilityGroup, out);
    }
    HRESULT put_CompatibilityGroup(LONG value) override {
        return Route(IProfileModule::iid, &ContainerI::put_CompatibilityGroup, value);
    }
    HRESULT get_IsGroupIncompatible(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Route(IProfileModule::iid, &ContainerI::get_IsGroupIncompatible, out);
    }
    HRESULT put_IsGroupIncompatible(VARIANT_BOOL value) override {
        return Route(IProfileModule::iid, &ContainerI::put_IsGroupIncompatible, value);
    }

protected:
    TGenericModule() = default;

    // One routed call on the container, held for the call.
    template <class C, class... P, class... A>
    HRESULT Route(const IID& iid, HRESULT (C::*member)(P...), A... args) {
        const ComPtr<ContainerI> c = m_container.Get();
        // The iid serves this refusal alone, as the interface the error is reported under. The
        // container's own call runs outside Guard, so a container has to report failure by HRESULT
        // and not by a C++ exception.
        if (!c)
            return this->Guard(iid, [] { RaiseCOMError(ComponentCode, OC_NOT_IMPLEMENTED); });
        // C may be a base of ContainerI, because a pointer such as &ContainerI::SubmitData has the
        // type of the class that declares the member. P and A are deduced apart so that the
        // arguments convert to the parameter types here.
        return (c.get()->*member)(args...);
    }

    // Runs body under Guard, which turns a raised error into the returned HRESULT. Errors are
    // reported under Own::iid, also when an amplification module's Generic member was called
    // through IGenericProfileModule.
    template <class F>
    HRESULT Generic(F&& body) {
        return this->Guard(Own::iid, std::forward<F>(body));
    }

    // Raises on refusal, so call it inside Generic or Guard. The test compares pointers and not
    // COM identity on purpose: when aggregated, this object's interfaces share the identity of the
    // outer object, and SameObject would refuse the normal container too. It comes before Set, so
    // a refused call leaves the earlier container in place.
    void StoreContainer(ContainerI* container) {
        // The object's own interface as its container would route every operation to itself.
        if (container &&
            container == static_cast<ContainerI*>(static_cast<Own*>(static_cast<Derived*>(this))))
            RaiseCOMError(ComponentCode, OC_INCOMPATIBLE_PARAM);
        // With an owner, Set can recognise the outer object and leave it uncounted. When the
        // object stands alone the owner is null, and a non-null container is counted.
        m_container.Set(container, this->IsAggregated() ? this->GetControllingUnknown() : nullptr);
    }

    // The raising counterpart of Route, for overrides that return a plain value and have no
    // HRESULT to fail with. The returned ComPtr is a temporary that lives to the end of the full
    // expression, so in CheckHr(Container()->AssignTo(dest)) the container is held until AssignTo
    // has returned.
    ComPtr<ContainerI> Container() {
        ComPtr<ContainerI> c = m_container.Get();
        if (!c)
            RaiseCOMError(ComponentCode, OC_NOT_IMPLEMENTED);
        return c;
    }

    // Routed to the container, for the base code that calls them.
    bool DoIsImplemented(const IID& iid) override {
        // Preset so that a container which reports success without writing its answer reads as
        // false.
        VARIANT_BOOL b = VARIANT_FALSE;
        CheckHr(Container()->IsImplemented(iid, &b));
        return IsTrue(b);
    }
    GUID DoGetGuid() override {
        // Zeroed for the same case: success with nothing written gives the null GUID, not stack
        // contents.
        GUID g{};
        CheckHr(Container()->GetGuid(&g));
        return g;
    }
    // A container that wants the default copy calls GenericAssignTo from its AssignTo, so the path
    // is base code, this override, the container, then Base::DoAssignTo.
    void DoAssignTo(IBaseModule* dest) override { CheckHr(Container()->AssignTo(dest)); }
    bool DoEqualTo(IBaseModule* source) override {
        VARIANT_BOOL b = VARIANT_FALSE;
        CheckHr(Container()->EqualTo(source, &b));
        return IsTrue(b);
    }
    void DoSubmitData() override { CheckHr(Container()->SubmitData()); }
    void DoAcquireData() override { CheckHr(Container()->AcquireData()); }
    void Set_Enabled(bool value) override {
        CheckHr(Container()->put_Enabled(ToVariantBool(value)));
    }
    LONG Get_CompatibilityGroup() override {
        LONG v = 0;
        CheckHr(Container()->get_CompatibilityGroup(&v));
        return v;
    }
    void Set_CompatibilityGroup(LONG value) override {
        CheckHr(Container()->put_CompatibilityGroup(value));
    }
    bool Get_IsGroupIncompatible() override {
        VARIANT_BOOL b = VARIANT_FALSE;
        CheckHr(Container()->get_IsGroupIncompatible(&b));
        return IsTrue(b);
    }
    void Set_IsGroupIncompatible(bool value) override {
        CheckHr(Container()->put_IsGroupIncompatible(ToVariantBool(value)));
    }

    // Empty until SetContainer succeeds. The Generic members do not test it themselves; they fail
    // for want of a container just when the base body calls a routed operation.
    ContainerRef<ContainerI> m_container;
};

// Binds the template to the profile module base. The last argument is the class code used when an
// operation is refused, and IProfileModule is the interface that routed calls are made on.
class TGenericProfileModule
    : public TGenericModule<TGenericProfileModule,
                            TProfileModule<TGenericProfileModule, IGenericProfileModule>,
                            IGenericProfileModule, IProfileModule, CC_BASE_MODULE> {
public:
    static constexpr const char* kProgId = PROGID_GenericProfileModule;

    HRESULT SetContainer(IProfileModule* container) override {
        return Generic([&] { StoreContainer(container); });
    }
};

// Carries two generic interfaces, each with a SetContainer of its own parameter type, so both
// overloads are defined here. They fill the same m_container, and the later successful call wins.
class TGenericAmplificationModule
    : public TGenericModule<
          TGenericAmplificationModule,
          TAmplificationModule<TGenericAmplificationModule, IGenericAmplificationModule,
                               IGenericProfileModule>,
          IGenericAmplificationModule, IAmplificationModule, CC_AMPLIFICATION_MODULE> {
public:
    static constexpr const char* kProgId = PROGID_GenericAmplificationModule;

    HRESULT SetContainer(IAmplificationModule* container) override {
        return Generic([&] { StoreContainer(container); });
    }
    // Through IGenericProfileModule: only an amplification module can be this one's container;
    // another object is refused and the container held before stays.
    HRESULT SetContainer(IProfileModule* container) override {
        // Guard is called directly because this overload belongs to IGenericProfileModule, whereas
        // Generic would report the error under IGenericAmplificationModule.
        return this->Guard(IGenericProfileModule::iid, [&] {
            ComPtr<IAmplificationModule> amp = QueryAs<IAmplificationModule>(container);
            // A null container gives a null amp but must clear the reference and not be refused,
            // hence the test of both. The reference in amp lasts for this block; StoreContainer
            // takes its own where one is needed.
            if (container && !amp)
                RaiseCOMError(CC_AMPLIFICATION_MODULE, OC_INCOMPATIBLE_PARAM);
            StoreContainer(amp.get());
        });
    }
};

} // namespace marlix::mdk
