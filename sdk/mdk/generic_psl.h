// The generic profile PSL of the kit: TProfilePsl whose identity, parent, submit, acquire and
// record operations go to the container, raising under the class code the container gives.
#pragma once

#include "mdk/container_ref.h"
#include "mdk/marlix_mdk.h"
#include "psl/framework/base_psl.h"

namespace marlix::mdk {

// Public operations go straight to the container through Route, and the protected overrides send
// the base code's own calls there too, with failures raised. The Generic members step round both
// and run the base behaviour on this object's state. A container must be set before routed
// operations can work, and the class code arrives with it at run time, since one class serves
// different PSLs.
class TGenericProfilePsl : public TProfilePsl<TGenericProfilePsl, IGenericProfilePsl> {
    using Base = TProfilePsl<TGenericProfilePsl, IGenericProfilePsl>;

public:
    static constexpr const char* kProgId = PROGID_GenericProfilePsl;
    static constexpr bool kAggregatable = true;

    // Answered here and not by the container. It gives the stored code as it is, so 0 before
    // SetContainer, while ErrorCode puts CC_PROFILE_PSL in place of 0.
    LONG GetClassCode() override { return m_classCode; }

    // A refusal happens before either field changes, so the old container and class code stay
    // together. It is raised under the old code: on a new object with m_classCode 0, a refused
    // call that passes classCode 7 still reports CC_PROFILE_PSL.
    HRESULT SetContainer(IProfilePsl* container, LONG classCode) override {
        return Generic([&] {
            // The object's own interface as its container would route every operation to
            // itself.
            if (container &&
                container == static_cast<IProfilePsl*>(static_cast<IGenericProfilePsl*>(this)))
                RaiseCOMError(ErrorCode(), OC_INCOMPATIBLE_PARAM);
            m_container.Set(container, IsAggregated() ? GetControllingUnknown() : nullptr);
            // Stored for a null container as well, so clearing the container also replaces the
            // code, and later refusals use the one passed with the null.
            m_classCode = classCode;
        });
    }
    // As in the other Generic members, Base:: is required: an unqualified Set_Parent would go to
    // the container through the override below.
    HRESULT GenericSet_Parent(IBaseModule* value) override {
        return Generic([&] { Base::Set_Parent(value); });
    }
    HRESULT GenericGetDLLUpdateMax(LONG* out) override {
        return Value(out, [&] { return Base::DoGetDLLUpdateMax(); });
    }
    HRESULT GenericGetDLLUpdateMin(LONG* out) override {
        return Value(out, [&] { return Base::DoGetRevisionMin(); });
    }
    HRESULT GenericGet_RecordData(IIntegerList** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Detach gives the list's reference to the caller, who must release it. Without it the
        // temporary ComPtr would drop that reference at the end of the statement. If the base
        // raises, the caller is left with the null set above.
        return Generic([&] { *out = Base::DoGetRecordData().Detach(); });
    }
    HRESULT GenericSet_RecordData(IIntegerList* value) override {
        return Generic([&] { Base::DoSetRecordData(value); });
    }
    HRESULT GenericSubmitData() override {
        return Generic([&] { Base::DoSubmitData(); });
    }
    HRESULT GenericAcquireData() override {
        return Generic([&] { Base::DoAcquireData(); });
    }
    HRESULT GenericGetFirmwareSubType(LONG* out) override {
        return Value(out, [&] { return Base::DoGetFirmwareSubType(); });
    }

    // Routed through the base interfaces: the container's answer, its HRESULT (S_FALSE
    // included) and its values as given, goes back to the caller unchanged.
    HRESULT SubmitData() override {
        return Route(IBaseDataTransfer::iid, &IProfilePsl::SubmitData);
    }
    HRESULT AcquireData() override {
        return Route(IBaseDataTransfer::iid, &IProfilePsl::AcquireData);
    }
    HRESULT put_Parent(IBaseModule* value) override {
        return Route(IBasePSL::iid, &IProfilePsl::put_Parent, value);
    }
    HRESULT GetGuid(GUID* out) override { return RouteOut(out, &IProfilePsl::GetGuid); }
    HRESULT GetParentGuid(GUID* out) override { return RouteOut(out, &IProfilePsl::GetParentGuid); }
    HRESULT GetHalGuid(GUID* out) override { return RouteOut(out, &IProfilePsl::GetHalGuid); }
    HRESULT GetFirmwareID(LONG* out) override { return RouteOut(out, &IProfilePsl::GetFirmwareID); }
    HRESULT GetRevisionMin(LONG* out) override {
        return RouteOut(out, &IProfilePsl::GetRevisionMin);
    }
    HRESULT GetDLLUpdateMax(LONG* out) override {
        return RouteOut(out, &IProfilePsl::GetDLLUpdateMax);
    }
    HRESULT GetFirmwareSubType(LONG* out) override {
        return RouteOut(out, &IProfilePsl::GetFirmwareSubType);
    }
    HRESULT get_RecordID(LONG* out) override {
        if (!out)
            return E_POINTER;
        return Route(IBasePSL::iid, &IProfilePsl::get_RecordID, out);
    }
    HRESULT get_RecordData(IIntegerList** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The out pointer was cleared first, so the caller sees null and not a stale pointer when
        // there is no container or the container fails without writing.
        return Route(IProfilePsl::iid, &IProfilePsl::get_RecordData, out);
    }
    HRESULT put_RecordData(IIntegerList* value) override {
        return Route(IProfilePsl::iid, &IProfilePsl::put_RecordData, value);
    }

protected:
    // One routed call on the container, held for the call.
    template <class C, class... P, class... A>
    HRESULT Route(const IID& iid, HRESULT (C::*member)(P...), A... args) {
        const ComPtr<IProfilePsl> c = m_container.Get();
        // The refusal code is read at the time of the call, so it follows the latest SetContainer.
        if (!c)
            return Guard(iid, [&] { RaiseCOMError(ErrorCode(), OC_NOT_IMPLEMENTED); });
        return (c.get()->*member)(args...);
    }
    // T is deduced from both out and the member pointer, so a getter whose value type differs from
    // the caller's does not compile. Refusals are reported under IBasePSL, so getters of other
    // interfaces call Route themselves.
    template <class T, class C>
    HRESULT RouteOut(T* out, HRESULT (C::*member)(T*)) {
        if (!out)
            return E_POINTER;
        return Route(IBasePSL::iid, member, out);
    }

    template <class F>
    HRESULT Generic(F&& body) {
        return Guard(IGenericProfilePsl::iid, std::forward<F>(body));
    }
    // Adds the null test to Generic for the LONG getters. The value is stored after body returns,
    // so a raised error leaves the caller's variable as it was.
    template <class F>
    HRESULT Value(LONG* out, F&& body) {
        if (!out)
            return E_POINTER;
        return Generic([&] { *out = body(); });
    }

    // The code of this PSL's own refusals: its class code, the profile PSL's while it has none.
    LONG ErrorCode() const { return m_classCode ? m_classCode : CC_PROFILE_PSL; }

    ComPtr<IProfilePsl> Container() {
        ComPtr<IProfilePsl> c = m_container.Get();
        if (!c)
            RaiseCOMError(ErrorCode(), OC_NOT_IMPLEMENTED);
        return c;
    }
    // Calls one getter of the container and returns its value, raising on failure. The value
    // starts zeroed, so a container that succeeds without writing yields 0 or the null GUID. The
    // raw pointer handed to getter stays valid because the temporary from Container() lives until
    // the whole CheckHr statement ends.
    template <class T, class Getter>
    T Ask(Getter&& getter) {
        T v{};
        CheckHr(getter(Container().get(), &v));
        return v;
    }

    // Routed to the container, for the base code that calls them.
    void Set_Parent(IBaseModule* value) override { CheckHr(Container()->put_Parent(value)); }
    // Base code that needs the firmware id gets the container's answer here, so an identity
    // defined in the container also holds inside the base behaviour that Generic members run.
    LONG DoGetFirmwareID() override {
        return Ask<LONG>([](IProfilePsl* c, LONG* v) { return c->GetFirmwareID(v); });
    }
    GUID DoGetGuid() override {
        return Ask<GUID>([](IProfilePsl* c, GUID* v) { return c->GetGuid(v); });
    }
    GUID DoGetHalGuid() override {
        return Ask<GUID>([](IProfilePsl* c, GUID* v) { return c->GetHalGuid(v); });
    }
    GUID DoGetParentGuid() override {
        return Ask<GUID>([](IProfilePsl* c, GUID* v) { return c->GetParentGuid(v); });
    }
    LONG DoGetDLLUpdateMax() override {
        return Ask<LONG>([](IProfilePsl* c, LONG* v) { return c->GetDLLUpdateMax(v); });
    }
    LONG DoGetRevisionMin() override {
        return Ask<LONG>([](IProfilePsl* c, LONG* v) { return c->GetRevisionMin(v); });
    }
    LONG DoGetFirmwareSubType() override {
        return Ask<LONG>([](IProfilePsl* c, LONG* v) { return c->GetFirmwareSubType(v); });
    }
    void DoSubmitData() override { CheckHr(Container()->SubmitData()); }
    void DoAcquireData() override { CheckHr(Container()->AcquireData()); }
    LONG DoGetRecordID() override {
        return Ask<LONG>([](IProfilePsl* c, LONG* v) { return c->get_RecordID(v); });
    }
    // The list comes back as a counted reference that data takes over through put() and passes on
    // to the caller. GenericGet_RecordData does not come this way; it asks the base directly.
    ComPtr<IIntegerList> DoGetRecordData() override {
        ComPtr<IIntegerList> data;
        CheckHr(Container()->get_RecordData(data.put()));
        return data;
    }
    void DoSetRecordData(IIntegerList* value) override {
        CheckHr(Container()->put_RecordData(value));
    }

    ContainerRef<IProfilePsl> m_container;
    // 0 means no code has been given. It changes in SetContainer alone, together with m_container.
    LONG m_classCode = 0;
};

} // namespace marlix::mdk
