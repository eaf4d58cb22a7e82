// Non-owning references to a device or a profile, for the objects that point back at them.
//
// A PSL holds its device and a profile module holds its profile for as long as they are
// paired, and the device and the profile hold those PSLs and modules. Were those references
// counted on the device or profile itself, neither could ever reach a count of zero once
// populated. So each hands out a small stand-in of its own instead: it answers the interface
// (and its bases) with its own count, forwards every member to the owner, and answers any
// other interface, IUnknown included, with the owner's, so identity checks still see the
// owner. When the owner goes it calls Invalidate(); from then on every member fails with the
// owner's "not assigned" error and nothing reaches freed memory.
#pragma once

#include <atomic>

#include "com/module.h"
#include "com/object.h"
#include "common/marlix_common_const.h"
#include "core/model/hal.h"
#include "core/model/interfaces.h"

namespace marlix {

template <class I>
class TWeakRef : public I {
public:
    HRESULT QueryInterface(const IID& riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (void* own = com::detail::FindInterface<I>(static_cast<I*>(this), riid)) {
            *ppv = own;
            AddRef();
            return S_OK;
        }
        if (!fTarget) {
            // Gone owner: the stand-in is all that is left of the object.
            if (riid != IUnknown::iid)
                return E_NOINTERFACE;
            *ppv = static_cast<IUnknown*>(static_cast<I*>(this));
            AddRef();
            return S_OK;
        }
        return fTarget->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return fRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG n = fRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0)
            delete this;
        return n;
    }

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
        if (!ids)
            return E_POINTER;
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

    // The owner is going: nothing is forwarded any more.
    void Invalidate() { fTarget = nullptr; }
    // Whether p is this stand-in (as I).
    bool Is(I* p) const { return p == static_cast<const I*>(this); }
    // A new counted reference to the stand-in.
    ComPtr<I> Ref() { return ComPtr<I>(static_cast<I*>(this)); }

protected:
    TWeakRef(I* target, LONG componentCode, LONG occurrenceCode, const char* progId)
        : fTarget(target), fComponentCode(componentCode), fOccurrenceCode(occurrenceCode),
          fProgId(progId) {
        com::module::ObjectCreated();
    }
    virtual ~TWeakRef() { com::module::ObjectDestroyed(); }

    HRESULT Gone() const {
        return ReportSdkError(SdkHresult(fComponentCode, fOccurrenceCode),
                              GetMsgString(fComponentCode, fOccurrenceCode), fProgId, I::iid);
    }

    I* fTarget;

private:
    std::atomic<ULONG> fRefs{0};
    LONG fComponentCode;
    LONG fOccurrenceCode;
    const char* fProgId;
};

#define MARLIX_FORWARD(name, params, args)                                                         \
    HRESULT name params override {                                                                 \
        return fTarget ? fTarget->name args : Gone();                                              \
    }

// What a device hands its PSLs (and the profiles it populates) as itself.
class TWeakDevice final : public TWeakRef<IDevice> {
public:
    static ComPtr<TWeakDevice> Make(IDevice* target) {
        return ComPtr<TWeakDevice>(new TWeakDevice(target));
    }

    MARLIX_FORWARD(Connect, (), ())
    MARLIX_FORWARD(IsConnected, (VARIANT_BOOL * out), (out))
    MARLIX_FORWARD(Activate, (), ())
    MARLIX_FORWARD(Mute, (), ())
    MARLIX_FORWARD(SubmitProtocolData, (LONG commandId, IIntegerList* data), (commandId, data))
    MARLIX_FORWARD(AcquireProtocolData, (LONG commandId, IIntegerList* data), (commandId, data))
    MARLIX_FORWARD(get_Ear, (LONG * out), (out))
    MARLIX_FORWARD(put_Ear, (LONG value), (value))
    MARLIX_FORWARD(get_HAL, (IBaseHAL * *out), (out))
    MARLIX_FORWARD(put_HAL, (IBaseHAL * value), (value))
    MARLIX_FORWARD(get_Calibration, (ICalibration * *out), (out))
    MARLIX_FORWARD(put_Calibration, (ICalibration * value), (value))
    MARLIX_FORWARD(get_DeviceModules, (IModuleList * *out), (out))
    MARLIX_FORWARD(put_DeviceModules, (IModuleList * value), (value))
    MARLIX_FORWARD(get_LiveProfile, (IProfile * *out), (out))
    MARLIX_FORWARD(put_LiveProfile, (IProfile * value), (value))
    MARLIX_FORWARD(get_Profiles, (IProfileList * *out), (out))
    MARLIX_FORWARD(put_Profiles, (IProfileList * value), (value))
    MARLIX_FORWARD(get_IsActive, (VARIANT_BOOL * out), (out))
    MARLIX_FORWARD(put_IsActive, (VARIANT_BOOL value), (value))
    MARLIX_FORWARD(Write, (LONG profileIndex, VARIANT_BOOL isAuto), (profileIndex, isAuto))
    MARLIX_FORWARD(get_NumChannels, (LONG * out), (out))
    MARLIX_FORWARD(Read, (LONG profileIndex), (profileIndex))
    MARLIX_FORWARD(get_Keylock, (VARIANT_BOOL * out), (out))
    MARLIX_FORWARD(put_Keylock, (VARIANT_BOOL value), (value))

private:
    explicit TWeakDevice(IDevice* target)
        : TWeakRef(target, CC_DEVICE, OC_MISSING_DEVICE, PROGID_Device) {}
};

// What a profile hands its modules as their parent profile.
class TWeakProfile final : public TWeakRef<IProfile> {
public:
    static ComPtr<TWeakProfile> Make(IProfile* target) {
        return ComPtr<TWeakProfile>(new TWeakProfile(target));
    }

    // IBaseList
    MARLIX_FORWARD(get_Count, (LONG * out), (out))
    MARLIX_FORWARD(get_EOL, (VARIANT_BOOL * out), (out))
    MARLIX_FORWARD(get_ItemIndex, (LONG * out), (out))
    MARLIX_FORWARD(put_ItemIndex, (LONG value), (value))
    MARLIX_FORWARD(Clear, (), ())
    MARLIX_FORWARD(SameAs, (IBaseList * source, VARIANT_BOOL* out), (source, out))
    MARLIX_FORWARD(get_BOL, (VARIANT_BOOL * out), (out))
    MARLIX_FORWARD(get__NewEnum, (IUnknown * *out), (out))
    MARLIX_FORWARD(GoBOL, (), ())
    MARLIX_FORWARD(GoEOL, (), ())
    MARLIX_FORWARD(GoNext, (), ())
    MARLIX_FORWARD(GoPrior, (), ())
    MARLIX_FORWARD(get_NextItemAsVariant, (VARIANT * out), (out))
    MARLIX_FORWARD(put_NextItemAsVariant, (VARIANT value), (value))
    MARLIX_FORWARD(EqualTo, (IBaseList * source, VARIANT_BOOL* out), (source, out))
    MARLIX_FORWARD(AssignTo, (IBaseList * dest), (dest))
    // IModuleList
    MARLIX_FORWARD(get_Items, (LONG index, IBaseModule** out), (index, out))
    MARLIX_FORWARD(put_Items, (LONG index, IBaseModule* value), (index, value))
    MARLIX_FORWARD(Add, (IBaseModule * item), (item))
    MARLIX_FORWARD(Remove, (LONG itemIndex, IBaseModule** out), (itemIndex, out))
    MARLIX_FORWARD(FindItem, (IBaseModule * item, LONG* out), (item, out))
    MARLIX_FORWARD(FindByGuid, (GUID guid, IBaseModule** out), (guid, out))
    MARLIX_FORWARD(FindByIID, (GUID iid, LONG startIndex, IBaseModule** out),
                   (iid, startIndex, out))
    MARLIX_FORWARD(FindByOleClassName, (BSTR className, IBaseModule** out), (className, out))
    MARLIX_FORWARD(get_Item, (IBaseModule * *out), (out))
    MARLIX_FORWARD(put_Item, (IBaseModule * value), (value))
    MARLIX_FORWARD(get_FirstItem, (IBaseModule * *out), (out))
    MARLIX_FORWARD(put_FirstItem, (IBaseModule * value), (value))
    MARLIX_FORWARD(get_NextItem, (IBaseModule * *out), (out))
    MARLIX_FORWARD(put_NextItem, (IBaseModule * value), (value))
    MARLIX_FORWARD(get_PriorItem, (IBaseModule * *out), (out))
    MARLIX_FORWARD(put_PriorItem, (IBaseModule * value), (value))
    MARLIX_FORWARD(get_LastItem, (IBaseModule * *out), (out))
    MARLIX_FORWARD(put_LastItem, (IBaseModule * value), (value))
    // IProfile
    MARLIX_FORWARD(get_AmplificationModule, (IAmplificationModule * *out), (out))
    MARLIX_FORWARD(put_AmplificationModule, (IAmplificationModule * value), (value))
    MARLIX_FORWARD(SubmitData, (), ())
    MARLIX_FORWARD(get_ProfileConfig, (IProfileConfig * *out), (out))
    MARLIX_FORWARD(put_ProfileConfig, (IProfileConfig * value), (value))
    MARLIX_FORWARD(get_Enabled, (VARIANT_BOOL * out), (out))
    MARLIX_FORWARD(put_Enabled, (VARIANT_BOOL value), (value))
    MARLIX_FORWARD(get_Records, (IIntegerList * *out), (out))
    MARLIX_FORWARD(put_Records, (IIntegerList * value), (value))
    // A module that outlived its profile has nothing left to coordinate with.
    HRESULT ModuleStateChange(IProfileModule* value) override {
        return fTarget ? fTarget->ModuleStateChange(value) : S_OK;
    }

private:
    explicit TWeakProfile(IProfile* target)
        : TWeakRef(target, CC_PROFILE, OC_MISSING_PARENT, PROGID_Profile) {}
};

#undef MARLIX_FORWARD

} // namespace marlix
