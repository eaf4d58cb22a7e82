// The object model of the SDK core as its type library MARLIX declares it: modules, profiles,
// the device, the PSL interfaces, calibration, input modules, profile configuration,
// amplification, beep test, live control and programmers; with class ids and ProgIDs.
//
// Every member returns an HRESULT and delivers a result through a trailing out parameter;
// failures are SDK errors (common/marlix_common_const.h) with an error object. Interfaces that
// hand out an object hand out a new counted reference; a null result is a valid "none".
// Booleans are VARIANT_BOOL (true -1); a put takes any non-zero value as true.
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/types.h"
#include "com/unknown.h"
#include "com/variant.h"
#include "core/lists/lists.h"

// Fixes the contract between the SDK's objects as pure virtual interfaces, their ids and the names
// of their classes. A module holds settings and points to a PSL; the PSL points back to its module
// and on to a device, and the device reaches the instrument through a HAL. A profile is a list of
// modules, and a device holds a list of profiles, a live profile, its own modules and the
// calibration. Changes of a module's Enabled travel the other way, from the module to its parent
// profile. The interfaces refer to one another, so some are declared ahead of their definitions.
struct IBasePSL;
struct IProfile;
struct IDevice;
struct IBaseHAL; // the hardware abstraction layer's own interface lives with the HAL
struct ICalibration;
struct IAmplificationModule;
struct IProfileConfig;
struct IProfileModule;
struct ILiveControlItem;
struct ILiveControlModule;

// ---- Modules -----------------------------------------------------------------------------

struct IBaseDataTransfer : IDispatch {
    // The iid stands for this exact set of members in this order. Under COM rules a published
    // interface does not change; a different member list needs a new interface with a new iid.
    static constexpr IID iid = MakeGuid("{43839AA2-71B8-4B53-8EC3-D1ED9BB15DB7}");
    using base_interface = IDispatch;
    // Submit carries data from the object towards the instrument, and Acquire brings it back.
    // Neither takes arguments, so what is transferred is the object's own state.
    virtual HRESULT SubmitData() = 0;  // 201
    virtual HRESULT AcquireData() = 0; // 202

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile.
    // Lifetime goes through AddRef and Release; the interfaces below follow the same pattern.
    ~IBaseDataTransfer() = default;
};

struct IBaseModule : IBaseDataTransfer {
    static constexpr IID iid = MakeGuid("{7CA293E8-4C28-4D83-8AA7-7DFCAA239015}");
    using base_interface = IBaseDataTransfer;
    // One end of a two-way link; IBasePSL::Parent is the other. A caller has to test the result
    // for null before using it, since a module may have no PSL.
    virtual HRESULT get_PSL(IBasePSL** out) = 0;
    virtual HRESULT put_PSL(IBasePSL* value) = 0;
    // Asks about an interface without handing out a pointer. The modules of this library add their
    // own iid to their base's answer, so the telecoil input says yes to both ITCoilInputModule and
    // IInputModule.
    virtual HRESULT IsImplemented(const IID& iid, VARIANT_BOOL* out) = 0;
    virtual HRESULT GetGuid(GUID* out) = 0;
    // The object called is the source and dest is overwritten. The modules of this library answer
    // a dest that lacks their interface with OC_INCOMPATIBLE_PARAM.
    virtual HRESULT AssignTo(IBaseModule* dest) = 0;
    // The HRESULT tells whether the comparison could be made and *out what it found, so the two
    // must be checked in that order. An incompatible source is a failure, not a false.
    virtual HRESULT EqualTo(IBaseModule* source, VARIANT_BOOL* out) = 0;

protected:
    ~IBaseModule() = default;
};

// A module stored once in each profile, switched on and off there.
struct IProfileModule : IBaseModule {
    static constexpr IID iid = MakeGuid("{09757D82-AB45-43DC-81E7-B158EE5158FA}");
    using base_interface = IBaseModule;
    // A change has to reach the parent through IProfile::ModuleStateChange. The profile relies on
    // that call to coordinate its modules, for example which input is enabled.
    virtual HRESULT get_Enabled(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    // Leads back to the profile that lists this module. Two objects holding counted references to
    // each other never reach zero, so an implementation has to decide which direction owns and how
    // the link is cleared.
    virtual HRESULT get_ParentProfile(IProfile** out) = 0;
    virtual HRESULT put_ParentProfile(IProfile* value) = 0;
    virtual HRESULT get_CompatibilityGroup(LONG* out) = 0;
    virtual HRESULT put_CompatibilityGroup(LONG value) = 0;
    virtual HRESULT get_IsGroupIncompatible(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_IsGroupIncompatible(VARIANT_BOOL value) = 0;

protected:
    ~IProfileModule() = default;
};

// ---- Containers and the device ------------------------------------------------------------

struct IModuleList : IBaseList {
    // Gives two ways to reach a module: by position, or by a cursor that the Item, NextItem and
    // PriorItem members work with. The order of the members is the order of the vtable slots, so a
    // new member cannot be put in the middle.
    static constexpr IID iid = MakeGuid("{85F6910D-C724-4CAE-B3AD-7D3AF80BA93F}");
    using base_interface = IBaseList;
    virtual HRESULT get_Items(LONG index, IBaseModule** out) = 0;
    virtual HRESULT put_Items(LONG index, IBaseModule* value) = 0;
    virtual HRESULT Add(IBaseModule* item) = 0;
    // Takes a position, not a module. The removed module comes back as a counted reference that
    // the caller must release, even if it has no further use for it.
    virtual HRESULT Remove(LONG itemIndex, IBaseModule** out) = 0;
    // Gives a position, which suits get_Items and Remove, while the FindBy members give the module
    // itself. Positions after a removed entry shift, so a stored result does not outlast a change
    // of the list.
    virtual HRESULT FindItem(IBaseModule* item, LONG* out) = 0;
    virtual HRESULT FindByGuid(GUID guid, IBaseModule** out) = 0;
    // startIndex -1 starts at the first module, else after the module at startIndex.
    virtual HRESULT FindByIID(GUID iid, LONG startIndex, IBaseModule** out) = 0;
    // The interface names recorded at registration, such as IDAIInputModule, serve this kind of
    // search: a module is found by the name of an interface it implements. The string stays the
    // caller's to free.
    virtual HRESULT FindByOleClassName(BSTR className, IBaseModule** out) = 0;
    virtual HRESULT get_Item(IBaseModule** out) = 0;
    virtual HRESULT put_Item(IBaseModule* value) = 0;
    virtual HRESULT get_FirstItem(IBaseModule** out) = 0;
    virtual HRESULT put_FirstItem(IBaseModule* value) = 0;
    // Written as a property, but a read can have an effect: in the integer list behind the
    // calibration store, reading NextItem moves the cursor, and ItemIndex then gives the new
    // place. Keep the result instead of reading twice.
    virtual HRESULT get_NextItem(IBaseModule** out) = 0;
    virtual HRESULT put_NextItem(IBaseModule* value) = 0;
    virtual HRESULT get_PriorItem(IBaseModule** out) = 0;
    virtual HRESULT put_PriorItem(IBaseModule* value) = 0;
    virtual HRESULT get_LastItem(IBaseModule** out) = 0;
    virtual HRESULT put_LastItem(IBaseModule* value) = 0;

protected:
    ~IModuleList() = default;
};

// A profile is itself the list of its modules, so the inherited members search and change its
// contents directly. Amplification and configuration also have accessors of their own, which
// spares callers a search.
struct IProfile : IModuleList {
    static constexpr IID iid = MakeGuid("{84F270D6-280E-49FE-8430-1130A90ED437}");
    using base_interface = IModuleList;
    virtual HRESULT get_AmplificationModule(IAmplificationModule** out) = 0;
    virtual HRESULT put_AmplificationModule(IAmplificationModule* value) = 0;
    // A separate member from IBaseDataTransfer::SubmitData, because a profile descends from the
    // list interfaces. Code that holds an IBaseDataTransfer pointer cannot reach it, and there is
    // no AcquireData beside it.
    virtual HRESULT SubmitData() = 0;
    virtual HRESULT get_ProfileConfig(IProfileConfig** out) = 0;
    virtual HRESULT put_ProfileConfig(IProfileConfig* value) = 0;
    // The switch of the whole profile, apart from the Enabled of each module in it.
    virtual HRESULT get_Enabled(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    // Uses the same list type as ReadProfileTable and WriteProfileTable of the HAL, so records can
    // pass between the two without conversion.
    virtual HRESULT get_Records(IIntegerList** out) = 0;
    virtual HRESULT put_Records(IIntegerList* value) = 0;
    // Called by a profile module whenever its Enabled changes.
    virtual HRESULT ModuleStateChange(IProfileModule* value) = 0;

protected:
    ~IProfile() = default;
};

// Resembles IModuleList but has no searches, and its slots are ordered differently: Add comes
// before get_Items here and after put_Items there. A pointer to one must therefore never be cast
// to the other.
struct IProfileList : IBaseList {
    static constexpr IID iid = MakeGuid("{EEF91BBD-BD74-447E-A9E2-DD04B66A0449}");
    using base_interface = IBaseList;
    virtual HRESULT Add(IProfile* value) = 0;
    virtual HRESULT get_Items(LONG index, IProfile** out) = 0;
    virtual HRESULT put_Items(LONG index, IProfile* value) = 0;
    virtual HRESULT Remove(LONG index, IProfile** out) = 0;
    virtual HRESULT get_Item(IProfile** out) = 0;
    virtual HRESULT put_Item(IProfile* value) = 0;
    virtual HRESULT get_FirstItem(IProfile** out) = 0;
    virtual HRESULT put_FirstItem(IProfile* value) = 0;
    virtual HRESULT get_NextItem(IProfile** out) = 0;
    virtual HRESULT put_NextItem(IProfile* value) = 0;
    virtual HRESULT get_PriorItem(IProfile** out) = 0;
    virtual HRESULT put_PriorItem(IProfile* value) = 0;
    virtual HRESULT get_LastItem(IProfile** out) = 0;
    virtual HRESULT put_LastItem(IProfile* value) = 0;

protected:
    ~IProfileList() = default;
};

// The connection members that devices and HALs have in common; both inherit them through
// IProtocolDataSupport.
struct ICommsSupport : IDispatch {
    static constexpr IID iid = MakeGuid("{1B82AEDC-2939-4EF6-A2CC-EE69C9C1B7FD}");
    using base_interface = IDispatch;
    virtual HRESULT Connect() = 0;
    // The answer is in *out. A success code means only that the question was answered, not that a
    // connection exists.
    virtual HRESULT IsConnected(VARIANT_BOOL* out) = 0;
    // On a HAL in queue mode this also sends the protocol data queued so far, so it is more than a
    // change of state.
    virtual HRESULT Activate() = 0;
    virtual HRESULT Mute() = 0;

protected:
    ~ICommsSupport() = default;
};

// Implemented at two levels, by the device and by the HAL. The same command can thus be handed
// down from one to the other unchanged, with the device choosing the ear on the way.
struct IProtocolDataSupport : ICommsSupport {
    static constexpr IID iid = MakeGuid("{CFF5B5A9-0300-4726-AF4D-E7E17CF7F915}");
    using base_interface = ICommsSupport;
    virtual HRESULT SubmitProtocolData(LONG commandId, IIntegerList* data) = 0;
    // The list is passed by plain pointer in both directions, so the caller creates it and the
    // words read have to come back in that same object. IBaseCommSession::ReceiveData differs: it
    // hands out a new list.
    virtual HRESULT AcquireProtocolData(LONG commandId, IIntegerList* data) = 0;

protected:
    ~IProtocolDataSupport() = default;
};

// Stands for the instrument of one ear. Two devices can share one HAL, which works on one ear at a
// time, so each device call has to select its ear there before it does anything else.
struct IDevice : IProtocolDataSupport {
    static constexpr IID iid = MakeGuid("{0DBB19A0-C63A-4DF7-9EFB-5C0AE1B6C5A0}");
    using base_interface = IProtocolDataSupport;
    // The side number, 0 for left and 1 for right. With a shared HAL this number alone decides
    // which instrument a call reaches, so it has to be right before the first transfer.
    virtual HRESULT get_Ear(LONG* out) = 0;
    virtual HRESULT put_Ear(LONG value) = 0;
    virtual HRESULT get_HAL(IBaseHAL** out) = 0;
    virtual HRESULT put_HAL(IBaseHAL* value) = 0;
    virtual HRESULT get_Calibration(ICalibration** out) = 0;
    virtual HRESULT put_Calibration(ICalibration* value) = 0;
    // For modules that belong to the instrument as a whole and not to one profile, such as the
    // beep test.
    virtual HRESULT get_DeviceModules(IModuleList** out) = 0;
    virtual HRESULT put_DeviceModules(IModuleList* value) = 0;
    // Separate from the Profiles list, so code that walks the list should not expect to meet the
    // live profile there.
    virtual HRESULT get_LiveProfile(IProfile** out) = 0;
    virtual HRESULT put_LiveProfile(IProfile* value) = 0;
    virtual HRESULT get_Profiles(IProfileList** out) = 0;
    virtual HRESULT put_Profiles(IProfileList* value) = 0;
    virtual HRESULT get_IsActive(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_IsActive(VARIANT_BOOL value) = 0;
    // Lacks the clear argument of IBaseHAL::Write, so this member can ask for a profile to be
    // stored but not for one to be cleared.
    virtual HRESULT Write(LONG profileIndex, VARIANT_BOOL isAuto) = 0;
    // Has no setter, as the number is a property of the instrument. The gain-adjust vector of the
    // amplification module has one entry for each of these channels.
    virtual HRESULT get_NumChannels(LONG* out) = 0;
    // Hands back no data. At the HAL, Read loads the stored profile into the instrument's working
    // table, and fetching that table is a second step, ReadProfileTable.
    virtual HRESULT Read(LONG profileIndex) = 0;
    virtual HRESULT get_Keylock(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Keylock(VARIANT_BOOL value) = 0;

protected:
    ~IDevice() = default;
};

// ---- PSLs ---------------------------------------------------------------------------------

// The translator between one module and the device. Identity members return constants.
struct IBasePSL : IBaseDataTransfer {
    static constexpr IID iid = MakeGuid("{F6BCE678-8CEC-459A-AC5D-4EBD8DC3D6C6}");
    using base_interface = IBaseDataTransfer;
    // The other end of IBaseModule::PSL. Through it the PSL reads the module's values when
    // submitting and fills them when acquiring, so it has to be set before either transfer.
    virtual HRESULT get_Parent(IBaseModule** out) = 0;  // 301
    virtual HRESULT put_Parent(IBaseModule* value) = 0; // 301
    // The way out to the instrument: a device takes protocol commands through
    // IProtocolDataSupport. Without it a PSL has nowhere to send its data.
    virtual HRESULT get_Device(IDevice** out) = 0;      // 302
    virtual HRESULT put_Device(IDevice* value) = 0;     // 302
    // Three ids that are easy to confuse: this one names the PSL's own class, GetParentGuid the
    // class of the module it serves, and GetHalGuid the HAL whose protocol it speaks, here
    // CLSID_PelagonHal.
    virtual HRESULT GetGuid(GUID* out) = 0;             // 303
    virtual HRESULT GetParentGuid(GUID* out) = 0;       // 304
    virtual HRESULT GetHalGuid(GUID* out) = 0;          // 305
    virtual HRESULT GetFirmwareID(LONG* out) = 0;       // 306
    virtual HRESULT GetRevisionMin(LONG* out) = 0;      // 307
    virtual HRESULT GetDLLUpdateMax(LONG* out) = 0;     // 308
    virtual HRESULT GetFirmwareSubType(LONG* out) = 0;  // 309

protected:
    ~IBasePSL() = default;
};

// The PSL of a profile module: its record in the profile table. RecordData hands out a new
// list, one 16-bit word per item, or null when the PSL stores nothing there.
struct IProfilePsl : IBasePSL {
    static constexpr IID iid = MakeGuid("{40E2EE42-54A2-4F44-8633-FBAD05CAC441}");
    using base_interface = IBasePSL;
    // Belongs together with RecordData: the id tells which record of the profile table is meant
    // and the list holds its words, so a reader needs both to place the data.
    virtual HRESULT get_RecordID(LONG* out) = 0;             // 401
    virtual HRESULT get_RecordData(IIntegerList** out) = 0;  // 402
    virtual HRESULT put_RecordData(IIntegerList* value) = 0; // 402

protected:
    ~IProfilePsl() = default;
};

// Live commands of a PSL.
struct ILiveControl : IDispatch {
    // Descends from IDispatch and not from IBasePSL, so it stands beside the PSL interface. A
    // caller has to query a PSL for it and accept that one without live commands may not have it.
    static constexpr IID iid = MakeGuid("{218162C6-4858-4AC4-8F9D-03F3572D00EB}");
    using base_interface = IDispatch;
    // A new live-control module with the PSL's commands, owned by the caller.
    virtual HRESULT GetLiveControlCommands(ILiveControlModule** out) = 0; // 201
    // Runs *item; the reference handed back in *item belongs to the caller.
    virtual HRESULT ExecuteCommand(ILiveControlItem** item) = 0; // 202

protected:
    ~ILiveControl() = default;
};

// The component category under which every PSL class is registered.
inline constexpr CATID CATID_MARLIX_PSL = MakeGuid("{41F11D7E-9F56-48BA-ACD7-270D10F70990}");

// ---- Calibration ------------------------------------------------------------------------

// Numbered calibration blocks. Its cursor is that of its id list.
struct ICalibration : IBaseModule {
    static constexpr IID iid = MakeGuid("{9F2C69DC-6A2A-4F1D-BD7F-A8F6572B74F2}");
    using base_interface = IBaseModule;
    // TCalibration keeps the pointer it is given and not a copy, so later changes to that list
    // also change the stored block.
    virtual HRESULT Add(LONG id, IIntegerList* data) = 0;
    // Takes a block id, unlike Remove of the list interfaces, which takes a position. An unknown
    // id gives a null block.
    virtual HRESULT Remove(LONG id, IIntegerList** out) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT Find(LONG id, IIntegerList** out) = 0;
    virtual HRESULT get_BOL(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_EOL(VARIANT_BOOL* out) = 0;
    // Delivers id and block together, so they cannot drift apart between two calls. TCalibration
    // needs both pointers and returns E_POINTER if either is null.
    virtual HRESULT NextItem(LONG* id, IIntegerList** item) = 0;
    // Call this before walking the blocks, because Find and Remove also move the cursor and may
    // have left it anywhere. For the same reason, neither should be called inside the walk.
    virtual HRESULT GoBOL() = 0;

protected:
    ~ICalibration() = default;
};

// ---- Inputs and profile configuration --------------------------------------------------------

struct IInputModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{0E382E47-BCF8-44AD-AD5F-8E7A2F14507A}");
    using base_interface = IProfileModule;
    // Independent of Enabled: TInputModule merely stores the flag, so marking an input as default
    // does not switch it on.
    virtual HRESULT get_Default(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Default(VARIANT_BOOL value) = 0;
    // One of the IM_ input modes; a fixed property of the class.
    virtual HRESULT get_InputMode(LONG* out) = 0;

protected:
    ~IInputModule() = default;
};

// Adds no members. Its own iid is what counts: it lets a caller ask for this particular input
// through IsImplemented or a search by iid. The three input interfaces after it work the same way.
struct IFrontMicInputModule : IInputModule {
    static constexpr IID iid = MakeGuid("{1FA97CAE-65F0-452F-B703-419DECF09E28}");
    using base_interface = IInputModule;

protected:
    ~IFrontMicInputModule() = default;
};

struct IRearMicInputModule : IInputModule {
    static constexpr IID iid = MakeGuid("{7F36B628-8709-4F28-8783-EC96A31F1FFB}");
    using base_interface = IInputModule;

protected:
    ~IRearMicInputModule() = default;
};

struct IDAIInputModule : IInputModule {
    static constexpr IID iid = MakeGuid("{423C3C71-0CD6-4326-BF85-96393F09419F}");
    using base_interface = IInputModule;

protected:
    ~IDAIInputModule() = default;
};

struct ITCoilInputModule : IInputModule {
    static constexpr IID iid = MakeGuid("{8CEAD305-1510-43F6-828B-9E9C0E0311FD}");
    using base_interface = IInputModule;

protected:
    ~ITCoilInputModule() = default;
};

// The profile's beep tone and volume-control range; each setter checks its own range.
struct IProfileConfig : IProfileModule {
    static constexpr IID iid = MakeGuid("{D7F865A4-6E10-41A7-BDC7-E158DDCD44C7}");
    using base_interface = IProfileModule;
    // The four getters share one signature, and TProfileConfig depends on that: it compares two
    // configurations by looping over a table of pointers to these members.
    virtual HRESULT get_BeepFrequency(LONG* out) = 0;
    virtual HRESULT put_BeepFrequency(LONG value) = 0;
    virtual HRESULT get_BeepLevel(LONG* out) = 0;
    virtual HRESULT put_BeepLevel(LONG value) = 0;
    virtual HRESULT get_VolumeHi(LONG* out) = 0;
    virtual HRESULT put_VolumeHi(LONG value) = 0;
    virtual HRESULT get_VolumeLo(LONG* out) = 0;
    virtual HRESULT put_VolumeLo(LONG value) = 0;

protected:
    ~IProfileConfig() = default;
};

// ---- Amplification --------------------------------------------------------------------------

// The gain-adjust vector: one correction in dB per channel. GainAdjust get hands out the
// module's own list (shared, not a copy).
struct IAmplificationModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{14CA3BC6-6196-4AA1-9DF0-6D2B76D3FC3A}");
    using base_interface = IProfileModule;
    // Since the list is shared, a change made to it acts on the module at once and does not pass
    // through put_GainAdjust or AdjustGainVal. A caller that wants a private version has to copy
    // it.
    virtual HRESULT get_GainAdjust(IIntegerList** out) = 0;
    virtual HRESULT put_GainAdjust(IIntegerList* value) = 0;
    // The index picks one channel's entry, so a single correction can change without the caller
    // replacing the whole vector.
    virtual HRESULT AdjustGainVal(LONG index, LONG amount) = 0;
    virtual HRESULT ResetGainAdjustVals() = 0;

protected:
    ~IAmplificationModule() = default;
};

// ---- Beep test ----------------------------------------------------------------------------

struct IBaseBeepTestModule : IBaseModule {
    static constexpr IID iid = MakeGuid("{BBBAB78E-0CFB-41B3-87C5-1459DB6105B6}");
    using base_interface = IBaseModule;
    // TBaseBeepTestModule checks the range first, then stores the number and submits. A rejected
    // number thus leaves NumBeeps as it was and sends nothing.
    virtual HRESULT GenerateProfileBeeps(LONG numberOfBeeps) = 0;
    virtual HRESULT get_NumBeeps(LONG* out) = 0;
    virtual HRESULT put_NumBeeps(LONG value) = 0;
    // Runs through the same submit as the profile beeps, with NumBeeps set to 0. Afterwards
    // get_NumBeeps gives 0, whatever was stored before.
    virtual HRESULT GenerateFlatBatBeeps() = 0;

protected:
    ~IBaseBeepTestModule() = default;
};

// Adds no members to its base; the separate iid lets a caller tell this module from others built
// on the same base. TBeepTestModule answers to both.
struct IBeepTestModule : IBaseBeepTestModule {
    static constexpr IID iid = MakeGuid("{8297E5A6-2C2B-4442-AE0A-A7ADE560E4A7}");
    using base_interface = IBaseBeepTestModule;

protected:
    ~IBeepTestModule() = default;
};

// ---- Live control ---------------------------------------------------------------------------

// A named command, the module whose PSL runs it, and its index in that PSL's command set.
struct ILiveControlItem : IDispatch {
    static constexpr IID iid = MakeGuid("{70B69C71-DFAD-4A32-9D9F-92303184E67D}");
    using base_interface = IDispatch;
    // The string handed out is a new BSTR that belongs to the caller and is freed with
    // SysFreeString.
    virtual HRESULT get_CommandID(BSTR* out) = 0;
    virtual HRESULT put_CommandID(BSTR value) = 0;
    // Has to be set before ExecuteCommand, because the item only describes the command and the
    // target's PSL carries it out.
    virtual HRESULT get_Target(IBaseModule** out) = 0;
    virtual HRESULT put_Target(IBaseModule* value) = 0;
    virtual HRESULT ExecuteCommand() = 0;
    // Counts within one PSL's command set, so it means something only together with Target: two
    // PSLs can both have a command 0.
    virtual HRESULT get_CommandIndex(LONG* out) = 0;
    virtual HRESULT put_CommandIndex(LONG value) = 0;
    virtual HRESULT GetGuid(GUID* out) = 0;

protected:
    ~ILiveControlItem() = default;
};

// The plain item carries no values; this one adds a list of integers for the command. It and the
// doubles item both name their member Data but with different types, so they are siblings, and a
// caller has to query for the one it expects.
struct ILiveControlIntegersItem : ILiveControlItem {
    static constexpr IID iid = MakeGuid("{7BFAC775-CAD6-4F63-9F13-B9012817FA84}");
    using base_interface = ILiveControlItem;
    virtual HRESULT get_Data(IIntegerList** out) = 0;
    virtual HRESULT put_Data(IIntegerList* value) = 0;

protected:
    ~ILiveControlIntegersItem() = default;
};

// The counterpart for commands whose values are floating-point numbers. It does not derive from
// the integers item, so code that handles only that one will not see these values.
struct ILiveControlDoublesItem : ILiveControlItem {
    static constexpr IID iid = MakeGuid("{070955A6-54FA-44DD-8E7B-601CE2C1912E}");
    using base_interface = ILiveControlItem;
    virtual HRESULT get_Data(IDoubleList** out) = 0;
    virtual HRESULT put_Data(IDoubleList* value) = 0;

protected:
    ~ILiveControlDoublesItem() = default;
};

// A searchable, enumerable collection of live-control items (also its own IEnumVARIANT).
struct ILiveControlModule : IBaseModule {
    // Descends from IBaseModule, so it cannot also inherit the list interface in a single COM
    // chain. That is why Count, ItemIndex, EOL and the cursor moves are declared here again.
    static constexpr IID iid = MakeGuid("{D1D46614-134F-43AC-9AC5-C03D8D83ABA9}");
    using base_interface = IBaseModule;
    virtual HRESULT get_FirstItem(ILiveControlItem** out) = 0;
    virtual HRESULT put_FirstItem(ILiveControlItem* value) = 0;
    virtual HRESULT get_NextItem(ILiveControlItem** out) = 0;
    virtual HRESULT put_NextItem(ILiveControlItem* value) = 0;
    virtual HRESULT get_LastItem(ILiveControlItem** out) = 0;
    virtual HRESULT put_LastItem(ILiveControlItem* value) = 0;
    virtual HRESULT get_PriorItem(ILiveControlItem** out) = 0;
    virtual HRESULT put_PriorItem(ILiveControlItem* value) = 0;
    virtual HRESULT get_Item(ILiveControlItem** out) = 0;
    virtual HRESULT put_Item(ILiveControlItem* value) = 0;
    virtual HRESULT get_Items(LONG index, ILiveControlItem** out) = 0;
    virtual HRESULT put_Items(LONG index, ILiveControlItem* value) = 0;
    virtual HRESULT Add(ILiveControlItem* item) = 0;
    virtual HRESULT Remove(LONG index, ILiveControlItem** out) = 0;
    // The default arguments are a C++ convenience of this declaration. They depend on the static
    // type of the pointer, so a call through a class that overrides the member without them has to
    // pass all three.
    virtual HRESULT AddItems(ILiveControlModule* source, LONG startIndex = 0,
                             LONG endIndex = -1) = 0;
    // Searches by the item's CommandID string; a caller should test the result for null before
    // running it.
    virtual HRESULT FindItem(BSTR commandId, ILiveControlItem** out) = 0;
    virtual HRESULT get_Count(LONG* out) = 0;
    virtual HRESULT get_EOL(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_ItemIndex(LONG* out) = 0;
    virtual HRESULT put_ItemIndex(LONG value) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT get_BOL(VARIANT_BOOL* out) = 0;
    // The doubled underscore comes from the property name _NewEnum, which Automation clients use
    // for their For Each loops. The result is a plain IUnknown that the client queries for
    // IEnumVARIANT.
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
    virtual HRESULT GoBOL() = 0;
    virtual HRESULT GoEOL() = 0;
    virtual HRESULT GoNext() = 0;
    virtual HRESULT GoPrior() = 0;
    // Offers the next item to clients that can handle only VARIANTs. The caller owns the contents
    // and releases them with VariantClear.
    virtual HRESULT get_NextItemAsVariant(VARIANT* out) = 0;
    virtual HRESULT put_NextItemAsVariant(VARIANT value) = 0;
    // Gathers the commands of the PSLs of the modules in the profile's list.
    virtual HRESULT RegisterItems(IProfile* source) = 0;
    // Runs a command by name, so the collection has to be filled first, through RegisterItems, Add
    // or AddItems.
    virtual HRESULT ExecuteCommand(BSTR commandId) = 0;

protected:
    ~ILiveControlModule() = default;
};

// ---- Programmers ------------------------------------------------------------------------------

struct IBaseProgrammer : IDispatch {
    static constexpr IID iid = MakeGuid("{60E94AFD-732D-45E4-81AC-4E232C5E2D29}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_ID(LONG* out) = 0;
    virtual HRESULT put_ID(LONG value) = 0;
    // The same copy and compare pair as in IBaseModule, but for programmers, which are not modules
    // and have no PSL.
    virtual HRESULT AssignTo(IBaseProgrammer* dest) = 0;
    // Decides more than a test: when a programmer is assigned to a communication session, it is
    // compared with the list's entries through EqualTo. An equal object is enough; it need not be
    // the very one in the list.
    virtual HRESULT EqualTo(IBaseProgrammer* source, VARIANT_BOOL* out) = 0;

protected:
    ~IBaseProgrammer() = default;
};

// The choice of programming boxes that a communication session owns. Its slot order is its own:
// LastItem comes before PriorItem here and after it in IModuleList.
struct IProgrammerList : IBaseList {
    static constexpr IID iid = MakeGuid("{357B618C-246F-4E88-93DE-7EC5FC775B03}");
    using base_interface = IBaseList;
    virtual HRESULT get_FirstItem(IBaseProgrammer** out) = 0;
    virtual HRESULT put_FirstItem(IBaseProgrammer* value) = 0;
    virtual HRESULT get_NextItem(IBaseProgrammer** out) = 0;
    virtual HRESULT put_NextItem(IBaseProgrammer* value) = 0;
    virtual HRESULT get_LastItem(IBaseProgrammer** out) = 0;
    virtual HRESULT put_LastItem(IBaseProgrammer* value) = 0;
    virtual HRESULT get_PriorItem(IBaseProgrammer** out) = 0;
    virtual HRESULT put_PriorItem(IBaseProgrammer* value) = 0;
    virtual HRESULT get_Item(IBaseProgrammer** out) = 0;
    virtual HRESULT put_Item(IBaseProgrammer* value) = 0;
    // Null, without an error, outside 0..Count-1.
    virtual HRESULT get_Items(LONG index, IBaseProgrammer** out) = 0;
    virtual HRESULT put_Items(LONG index, IBaseProgrammer* value) = 0;
    virtual HRESULT Add(IBaseProgrammer* item) = 0;
    // Works by position, so a programmer known only by name has to be located first; FindByName
    // gives the object and not its index.
    virtual HRESULT Remove(LONG index, IBaseProgrammer** out) = 0;
    virtual HRESULT AddItems(IProgrammerList* source, LONG startIndex = 0, LONG endIndex = -1) = 0;
    // The first programmer of that name (ASCII letters compared without case); null if none.
    virtual HRESULT FindByName(BSTR name, IBaseProgrammer** out) = 0;

protected:
    ~IProgrammerList() = default;
};

// ---- Class ids and ProgIDs ----------------------------------------------------------------

inline constexpr CLSID CLSID_BaseModule = MakeGuid("{62006C6E-B0AB-46FC-BE6E-119BC27E24B7}");
// A class id names what to create, an iid what to talk to it through. As inline constants they can
// be included in many sources and still have one definition.
inline constexpr CLSID CLSID_Device = MakeGuid("{8B2CF683-6A05-4618-9911-2D5867E6E658}");
inline constexpr CLSID CLSID_ModuleList = MakeGuid("{6258185F-F852-4498-AE01-B9AA132BD4FE}");
inline constexpr CLSID CLSID_Profile = MakeGuid("{CA7D5C86-E88D-4567-BE96-94DCEA33C068}");
inline constexpr CLSID CLSID_ProfileList = MakeGuid("{780BC3CA-4B27-4E85-AEB0-C52632E693B6}");
inline constexpr CLSID CLSID_Calibration = MakeGuid("{B7BF831F-E8F8-4139-9B58-80BF088FAD76}");
// The id that the abstract input base gives from DoGetGuid. The four input classes override it
// with their own, so a class that forgets to do so would report this one.
inline constexpr CLSID CLSID_InputModule = MakeGuid("{DE5820F1-2EEB-406C-ADAE-82BB9EE0D997}");
inline constexpr CLSID CLSID_FrontMicInputModule =
    MakeGuid("{49C120BC-FBE0-4866-93B6-3B828265BCCB}");
inline constexpr CLSID CLSID_RearMicInputModule =
    MakeGuid("{F4D4B32B-90A4-46D0-94EE-FB1F5EC9E867}");
inline constexpr CLSID CLSID_DAIInputModule = MakeGuid("{E0BDB8F0-E679-4668-A185-AA1327167C5B}");
inline constexpr CLSID CLSID_TCoilInputModule = MakeGuid("{B95F59C7-E8C0-468D-B42C-FE3C7636FE38}");
inline constexpr CLSID CLSID_ProfileConfig = MakeGuid("{9AA6C2C2-091B-4F89-8E89-0F5B97FE2664}");
inline constexpr CLSID CLSID_AmplificationModule =
    MakeGuid("{3104B149-7CAA-4E1B-8E31-6774CBF7F7E7}");
// Used in the same way by the beep-test base; TBeepTestModule replaces it with
// CLSID_BeepTestModule.
inline constexpr CLSID CLSID_BaseBeepTestModule =
    MakeGuid("{59DF6182-5280-440E-B366-56331DD3B663}");
inline constexpr CLSID CLSID_BeepTestModule = MakeGuid("{F7D150AA-90ED-4F78-80E6-5420B630CB16}");
inline constexpr CLSID CLSID_LiveControlItem = MakeGuid("{320960DF-F63E-4F32-9931-3A2A169A637B}");
inline constexpr CLSID CLSID_LiveControlIntegersItem =
    MakeGuid("{EBD6BD11-591D-42D3-8A33-07BFFBAC82FF}");
inline constexpr CLSID CLSID_LiveControlDoublesItem =
    MakeGuid("{576B4F6C-16D3-4F6F-8701-E2F29BAB68BC}");
inline constexpr CLSID CLSID_LiveControlModule = MakeGuid("{331B360D-4F90-41FA-B6F1-64A2B7F0060E}");
inline constexpr CLSID CLSID_BaseProgrammer = MakeGuid("{8C86B82A-B12C-43AC-BB0E-D6E0627A82F6}");
inline constexpr CLSID CLSID_ProgrammerList = MakeGuid("{6693FC2B-64AB-4756-ABF5-07C88434D82E}");
// The HAL whose protocol every PSL of the system speaks.
inline constexpr CLSID CLSID_PelagonHal = MakeGuid("{50B0A31A-728A-4C1E-96F4-33FA73C308A2}");

// A ProgID is the readable name that Automation clients turn into a class id. BaseModule,
// InputModule, AmplificationModule, BaseBeepTestModule and PelagonHal have a class id above but no
// ProgID here.
inline constexpr const char* PROGID_Device = "MARLIX.Device";
inline constexpr const char* PROGID_ModuleList = "MARLIX.ModuleList";
inline constexpr const char* PROGID_Profile = "MARLIX.Profile";
inline constexpr const char* PROGID_ProfileList = "MARLIX.ProfileList";
inline constexpr const char* PROGID_Calibration = "MARLIX.Calibration";
inline constexpr const char* PROGID_FrontMicInputModule = "MARLIX.FrontMicInputModule";
inline constexpr const char* PROGID_RearMicInputModule = "MARLIX.RearMicInputModule";
inline constexpr const char* PROGID_DAIInputModule = "MARLIX.DAIInputModule";
inline constexpr const char* PROGID_TCoilInputModule = "MARLIX.TCoilInputModule";
inline constexpr const char* PROGID_ProfileConfig = "MARLIX.ProfileConfig";
// The class exposes this constant as kProgId and also passes it to its class-table entry; using
// the one constant keeps the two equal.
inline constexpr const char* PROGID_BeepTestModule = "MARLIX.BeepTestModule";
inline constexpr const char* PROGID_LiveControlItem = "MARLIX.LiveControlItem";
inline constexpr const char* PROGID_LiveControlIntegersItem = "MARLIX.LiveControlIntegersItem";
inline constexpr const char* PROGID_LiveControlDoublesItem = "MARLIX.LiveControlDoublesItem";
inline constexpr const char* PROGID_LiveControlModule = "MARLIX.LiveControlModule";
inline constexpr const char* PROGID_BaseProgrammer = "MARLIX.BaseProgrammer";
inline constexpr const char* PROGID_ProgrammerList = "MARLIX.ProgrammerList";
