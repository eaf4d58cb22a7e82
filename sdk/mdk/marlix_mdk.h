// MarlixMDK, the module developers kit: generic objects that a developer's own COM object (the
// container) aggregates to become an SDK module or PSL without deriving from the SDK's classes.
//
// The generic object supplies the fields and default behaviour of the module or PSL bases; every
// operation that those bases let a subclass override is routed to the container. The container
// implements the routed operations itself and calls the matching Generic member wherever it
// wants the base behaviour, as a subclass would call its inherited operation:
//
//   // FinalConstruct of the container (its count is held there, so identity checks are safe):
//   CoCreateInstance(CLSID_GenericProfileModule, GetControllingUnknown(), CLSCTX_INPROC_SERVER,
//                    IUnknown::iid, inner_.put_void());      // inner_: the non-delegating IUnknown
//   generic->SetContainer(static_cast<IProfileModule*>(this));
//   // QueryInterface: ids the container does not implement go to inner_.
//   // Routed operations, e.g. SubmitData: generic->GenericSubmitData();
//
// A container must not answer a routed operation by calling the same operation of the generic
// object through its base interfaces: that call comes straight back to the container.
//
// The generic object holds the container it is given. When that container is the generic
// object's own controlling outer object (the normal, aggregated use) the reference is not
// counted: the outer owns the generic object, so it always outlives it, and a counted
// reference back would keep both alive for ever. Any other container is held counted until
// SetContainer is called again (null clears it).
//
// A routed operation without a container fails with OC_NOT_IMPLEMENTED ("Method/Property not
// implemented") under CC_BASE_MODULE (profile module), CC_AMPLIFICATION_MODULE (amplification
// module) or the PSL's class code (CC_PROFILE_PSL while it has none).
#pragma once

#include "core/model/interfaces.h"

// The type library MarlixMDK 1.0; it builds on the core's type library MARLIX.
inline constexpr GUID LIBID_MarlixMDK = MakeGuid("{B148FB2E-9B72-4800-80AA-C2730527A8D9}");

// The generic profile module: the fields and behaviour of TProfileModule.
struct IGenericProfileModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{E545C311-3587-45B3-96D6-6D1111690DEE}");
    using base_interface = IProfileModule;
    // The container that routed operations go to; null clears it.
    virtual HRESULT SetContainer(IProfileModule* container) = 0;
    virtual HRESULT GenericAssignTo(IBaseModule* dest) = 0;
    virtual HRESULT GenericAcquireData() = 0;
    virtual HRESULT GenericEqualTo(IBaseModule* source, VARIANT_BOOL* out) = 0;
    virtual HRESULT GenericGet_IsGroupIncompatible(VARIANT_BOOL* out) = 0;
    virtual HRESULT GenericGet_CompatibilityGroup(LONG* out) = 0;
    virtual HRESULT GenericIsImplemented(const IID& iid, VARIANT_BOOL* out) = 0;
    virtual HRESULT GenericSubmitData() = 0;
    virtual HRESULT GenericSet_IsGroupIncompatible(VARIANT_BOOL value) = 0;
    virtual HRESULT GenericSet_CompatibilityGroup(LONG value) = 0;
    virtual HRESULT GenericSet_Enabled(VARIANT_BOOL value) = 0;

protected:
    ~IGenericProfileModule() = default;
};

// The generic amplification module: the fields and behaviour of TAmplificationModule. The
// object also answers IGenericProfileModule, whose Generic members are these same ones.
struct IGenericAmplificationModule : IAmplificationModule {
    static constexpr IID iid = MakeGuid("{AA5A94B1-2F05-4695-B8A2-3241553F4BEC}");
    using base_interface = IAmplificationModule;
    virtual HRESULT SetContainer(IAmplificationModule* container) = 0;
    virtual HRESULT GenericAssignTo(IBaseModule* dest) = 0;
    virtual HRESULT GenericAcquireData() = 0;
    virtual HRESULT GenericEqualTo(IBaseModule* source, VARIANT_BOOL* out) = 0;
    virtual HRESULT GenericGet_IsGroupIncompatible(VARIANT_BOOL* out) = 0;
    virtual HRESULT GenericGet_CompatibilityGroup(LONG* out) = 0;
    virtual HRESULT GenericIsImplemented(const IID& iid, VARIANT_BOOL* out) = 0;
    virtual HRESULT GenericSubmitData() = 0;
    virtual HRESULT GenericSet_IsGroupIncompatible(VARIANT_BOOL value) = 0;
    virtual HRESULT GenericSet_CompatibilityGroup(LONG value) = 0;
    virtual HRESULT GenericSet_Enabled(VARIANT_BOOL value) = 0;

protected:
    ~IGenericAmplificationModule() = default;
};

// The generic profile PSL: the fields and behaviour of TProfilePsl. Its errors carry the
// class code given to SetContainer.
struct IGenericProfilePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{67C186C6-EC12-4785-B144-D954468D06C7}");
    using base_interface = IProfilePsl;
    virtual HRESULT SetContainer(IProfilePsl* container, LONG classCode) = 0;
    virtual HRESULT GenericSet_Parent(IBaseModule* value) = 0;
    virtual HRESULT GenericGetDLLUpdateMax(LONG* out) = 0;
    // The base's lowest accepted firmware revision (GetRevisionMin), 0.
    virtual HRESULT GenericGetDLLUpdateMin(LONG* out) = 0;
    virtual HRESULT GenericGet_RecordData(IIntegerList** out) = 0;
    virtual HRESULT GenericSet_RecordData(IIntegerList* value) = 0;
    virtual HRESULT GenericSubmitData() = 0;
    virtual HRESULT GenericAcquireData() = 0;
    virtual HRESULT GenericGetFirmwareSubType(LONG* out) = 0;

protected:
    ~IGenericProfilePsl() = default;
};

inline constexpr CLSID CLSID_GenericProfileModule =
    MakeGuid("{BD461F21-FE27-4D80-B717-84B6723BC758}");
inline constexpr CLSID CLSID_GenericAmplificationModule =
    MakeGuid("{A2E5CECC-38D7-475C-A1B3-5087F881AD0A}");
inline constexpr CLSID CLSID_GenericProfilePsl = MakeGuid("{6B4D5BBA-6708-4995-B76F-B5F894BB2AB3}");

inline constexpr const char* PROGID_GenericProfileModule = "MarlixMDK.GenericProfileModule";
inline constexpr const char* PROGID_GenericAmplificationModule =
    "MarlixMDK.GenericAmplificationModule";
inline constexpr const char* PROGID_GenericProfilePsl = "MarlixMDK.GenericProfilePsl";
