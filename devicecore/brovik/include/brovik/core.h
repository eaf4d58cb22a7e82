// The type library BROVIK: its identity, enumerations, the interfaces of the
// core's own objects and ISupportsCatalog, the class ids and the catalog registration.
//
// Every member returns an HRESULT; a property read "get_X" returns through its last out
// parameter, a write is "put_X". Optional IDL arguments have no C++ default: callers pass
// the documented default themselves.
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/safearray.h"
#include "com/types.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace brovik {

// Fixes the binary contract between the core, the components its catalogs list and their callers:
// ids, registry names, enumerations and pure virtual interfaces, with no method bodies. A caller
// starts at ICore, whose catalogs yield entries; an entry's CreateObject yields a component, which
// gets the core back through ISupportsCatalog. The other path builds data: the core's Create
// methods make controller info, parameters and lists, and CreateMemory combines them into an
// IMemory. Compiled callers reach methods by vtable position, so extensions such as ICore2 append
// methods under a new iid; reordering an existing interface would make such callers run the wrong
// method.
inline constexpr GUID LIBID_BROVIK = MakeGuid("{0E75C810-9E96-11D3-B796-00104B6EFA25}");
inline constexpr const char* kTypeLibHelpText = "BROVIK 1.0 Type Library";

// Component categories of what the catalogs list.
inline constexpr CATID CATID_BrovikProgrammers = MakeGuid("{1BC285B1-A10E-11D3-B796-00104B6EFA25}");
// RegisterCatalogEntry writes the registry list but not the category, so the CATID in a
// component's class table has to agree with CatalogInfo::list: this one goes with List::Libraries,
// CATID_BrovikProgrammers with List::Programmers.
inline constexpr CATID CATID_BrovikLibraries = MakeGuid("{1BC285B2-A10E-11D3-B796-00104B6EFA25}");
inline constexpr const char* kProgrammersCategoryText = "Brovik-compatible Controller Components";
inline constexpr const char* kLibrariesCategoryText =
    "Brovik-compatible Product Component Libraries";

// Registry names of the catalogs (HKLM) and of a component's own catalog key (HKCR\CLSID\{id}).
inline constexpr const char* kBrovikKey = "SOFTWARE\\Vantrel\\Brovik";
// The leaf key RegisterCatalogEntry picks for List::Programmers, giving
// SOFTWARE\Vantrel\Brovik\Programmers\{clsid}. That function spells the parent keys as separate
// literals and does not use kBrovikKey, so a new path has to be entered in both places.
inline constexpr const char* kProgrammersList = "Programmers";
inline constexpr const char* kLibrariesList = "Libraries";
// AnyLocationAllowed reads this as a DWORD below kBrovikKey, and exactly 1 lifts the folder rule.
// A missing key or value, a failed read, 0 or 2 leave the rule in force.
inline constexpr const char* kAnyLocationValue = "AnyLocation";
// RegisterCatalogEntry marks this subkey ForceRemove but the CLSID key at the top NoRemove, since
// that one is shared with the other COM classes of the machine.
inline constexpr const char* kCatalogInfoKey = "Brovik Catalog Info";

} // namespace brovik

// Callers have these numbers compiled in, so a new kind needs a new number and the existing ones
// must stay. The fixed int32_t base keeps the size at 4 bytes, which matters because get_Type
// writes through a pointer the caller supplies.
enum ParameterConstants : int32_t {
    fSingleBit = 0,
    fList = 1,
    fData = 2,
    fTextList = 3,
    fDiscrete = 4,
};

// fResistor is 0, so a zero-initialised variable already names a real memory type and cannot stand
// for "not set".
enum MemoryConstants : int32_t {
    fResistor = 0,
    fControl = 1,
    fStorage = 2,
    fScratch = 3,
};

enum EarConstants : int32_t {
    fLeft = 0,
    fRight = 1,
};

// Compare whole values and do not test bits: fROMandRegisters equals fROM | fRegisters (1 | 2 =
// 3), but fRAM is 0 and would never show up in a mask.
enum LocationConstants : int32_t {
    fRAM = 0,
    fROM = 1,
    fRegisters = 2,
    fROMandRegisters = 3,
};

enum InputTypeConstants : int32_t {
    fINPUT_SINE = 0,
    fINPUT_FLAT = 1,
    fINPUT_SPEECHWEIGHTED = 2,
};

struct ICatalog;
struct ICatalogEntry;
struct IControllerInfo;
struct IParameters;
struct ICreateParameters;
struct IParameter;
struct IParameter2;
struct IParameter3;
struct ICreateParameter;
struct IValueList;
struct ITextList;
struct IParamGroups;
struct IParamGroup;
struct IMemory;
struct IRequests;
struct IRequest;

// A memory is built in steps: CreateControllerInfo and CreateParameterList, then a CreateParameter
// for each parameter, handed to ICreateParameters::Add, then CreateMemory with the results. COM
// ownership applies to what comes back: the caller must Release a returned interface and free a
// returned BSTR with SysFreeString.
struct ICore : IDispatch {
    static constexpr IID iid = MakeGuid("{0E75C81C-9E96-11D3-B796-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Programmers(ICatalog** out) = 0;
    virtual HRESULT get_Libraries(ICatalog** out) = 0;
    virtual HRESULT get_Version(BSTR* out) = 0;
    // Wants an IParameters, while CreateParameterList hands out an ICreateParameters. The two are
    // unrelated types, so the filled list has to go through QueryInterface; a cast would give a
    // pointer with the wrong vtable.
    virtual HRESULT CreateMemory(IControllerInfo* ControllerInfo, IParameters* Parameters,
                                 MemoryConstants memtype, IMemory** out) = 0;
    virtual HRESULT CreateControllerInfo(BSTR Name, INT nmemories, IControllerInfo** out) = 0;
    // Has no list argument: list values are appended afterwards through
    // ICreateParameter::AddValue. Min, Max and initial are whole numbers whereas list values are
    // doubles, so 2.5 can stand in the list but cannot be passed as initial.
    virtual HRESULT CreateParameter(BSTR Name, LONG Min, LONG Max, LONG initial,
                                    ParameterConstants Type, BSTR Units,
                                    ICreateParameter** out) = 0;
    virtual HRESULT CreateParameterList(ICreateParameters** out) = 0;
    virtual HRESULT CreateValueList(IValueList** out) = 0;

protected:
    // Protected and non-virtual, so delete through an interface pointer does not compile and
    // lifetime runs through Release. A virtual destructor would add vtable entries and shift the
    // methods that derived interfaces append.
    ~ICore() = default;
};

// IUnknown and IDispatch take vtable slots 0 to 6 and ICore 7 to 14, so CreateParameter2 sits in
// slot 15; a method added to ICore would push it to 16. A caller holding an ICore gets here by
// QueryInterface and has to cope with E_NOINTERFACE.
struct ICore2 : ICore {
    static constexpr IID iid = MakeGuid("{2F8AC901-C3F2-4B10-A829-260799DAB8ED}");
    using base_interface = ICore;
    // Returns the full parameter interface, unlike CreateParameter, so lists are attached whole
    // with SetList or SetTextList and not value by value.
    virtual HRESULT CreateParameter2(BSTR Name, LONG Min, LONG Max, LONG initial,
                                     ParameterConstants Type, BSTR Units, LONG chan, LONG Group,
                                     LONG Subgroup, IParameter2** out) = 0;
    virtual HRESULT CreateParamGroupList(IParamGroups** out) = 0;
    virtual HRESULT CreateTextList(ITextList** out) = 0;
    // A read-only list over the caller's n values, which must outlive it.
    virtual HRESULT CreateFastValueList(LONG n, double* data, IValueList** out) = 0;
    // A read-only list over the caller's n texts, which must outlive it.
    virtual HRESULT CreateFastTextList(LONG n, BSTR* data, ITextList** out) = 0;

protected:
    ~ICore2() = default;
};

// The new creator has its own name and is no overload, because IDispatch::GetIDsOfNames looks
// members up by name. Its three extra arguments supply what IParameter3 adds to IParameter2.
struct ICore3 : ICore2 {
    static constexpr IID iid = MakeGuid("{95CCA285-C5BB-46BC-A3F5-9B65DDABD059}");
    using base_interface = ICore2;
    // Defaults: pid -1, trimmercomp VARIANT_TRUE, AssignedToTrimmer -1.
    virtual HRESULT CreateParameter3(BSTR Name, LONG Min, LONG Max, LONG initial,
                                     ParameterConstants Type, BSTR Units, LONG chan, LONG Group,
                                     LONG Subgroup, LONG pid, VARIANT_BOOL trimmercomp,
                                     LONG AssignedToTrimmer, IParameter3** out) = 0;

protected:
    ~ICore3() = default;
};

struct ICatalog : IDispatch {
    static constexpr IID iid = MakeGuid("{E89CDBF7-E350-11D3-B7A8-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Count(LONG* out) = 0;
    // The index is a VARIANT, so an implementation has to check its vt before reading the value.
    // Lists such as IValueList take a LONG and need no such check.
    virtual HRESULT get_Item(VARIANT* index, ICatalogEntry** out) = 0;
    // Declared as IUnknown by Automation convention; a "for each" caller queries the result for
    // IEnumVARIANT.
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;

protected:
    ~ICatalog() = default;
};

// Name and Title can be read without creating the component; CreateObject makes the instance. Its
// result is a plain IDispatch, so the caller queries for the interface it needs, such as ILibrary.
struct ICatalogEntry : IDispatch {
    static constexpr IID iid = MakeGuid("{E89CDBF6-E350-11D3-B7A8-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Title(BSTR* out) = 0;
    virtual HRESULT CreateObject(IDispatch** out) = 0;

protected:
    ~ICatalogEntry() = default;
};

// The ids are SHORT here but uint32_t in CatalogInfo, so an id to be read this way must not exceed
// 32767. Registration treats both as optional, so an implementation has to handle an entry that
// has none.
struct ICatalogEntry2 : ICatalogEntry {
    static constexpr IID iid = MakeGuid("{E8933F22-E704-4B32-859A-F56B41747BFE}");
    using base_interface = ICatalogEntry;
    virtual HRESULT get_ManID(SHORT* out) = 0;
    virtual HRESULT get_LibraryID(SHORT* out) = 0;

protected:
    ~ICatalogEntry2() = default;
};

struct IControllerInfo : IDispatch {
    static constexpr IID iid = MakeGuid("{64409625-A36A-11D3-B796-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;
    // The count enters CreateControllerInfo as an INT but leaves as a SHORT, so 32767 is the
    // highest number it can report.
    virtual HRESULT get_MemoryCount(SHORT* out) = 0;

protected:
    ~IControllerInfo() = default;
};

struct IParameters : IDispatch {
    static constexpr IID iid = MakeGuid("{6440962F-A36A-11D3-B796-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Count(LONG* out) = 0;
    virtual HRESULT get_Item(VARIANT* index, IParameter** out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;

protected:
    ~IParameters() = default;
};

// The write side of a parameter list; IParameters itself has no Add. It derives from IUnknown, so
// a caller limited to IDispatch cannot use it.
struct ICreateParameters : IUnknown {
    static constexpr IID iid = MakeGuid("{699406F5-A34A-11D3-B796-00104B6EFA25}");
    using base_interface = IUnknown;
    virtual HRESULT Add(IParameter* pparam) = 0;

protected:
    ~ICreateParameters() = default;
};

// Also the face of the core's fast lists, which are read-only: Add and Clear can be refused on a
// valid object, so their HRESULT has to be checked.
struct IValueList : IDispatch {
    static constexpr IID iid = MakeGuid("{197F8739-2329-4004-B80E-55435CED9095}");
    using base_interface = IDispatch;
    virtual HRESULT Add(double Value) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT get_Count(LONG* out) = 0;
    virtual HRESULT get_Item(LONG index, double* out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;

protected:
    ~IValueList() = default;
};

struct ITextList : IDispatch {
    static constexpr IID iid = MakeGuid("{64409629-A36A-11D3-B796-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT Add(BSTR Value) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT get_Count(LONG* out) = 0;
    virtual HRESULT get_Item(LONG index, BSTR* out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;

protected:
    ~ITextList() = default;
};

struct IParameter : IDispatch {
    static constexpr IID iid = MakeGuid("{6440962D-A36A-11D3-B796-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Type(ParameterConstants* out) = 0;
    virtual HRESULT get_Value(LONG* out) = 0;
    virtual HRESULT put_Value(LONG value) = 0;
    virtual HRESULT get_Min(LONG* out) = 0;
    virtual HRESULT get_Max(LONG* out) = 0;
    virtual HRESULT get_List(IValueList** out) = 0;
    virtual HRESULT get_Units(BSTR* out) = 0;

protected:
    ~IParameter() = default;
};

struct IParameter2 : IParameter {
    static constexpr IID iid = MakeGuid("{2C355FFA-B9BE-4167-82DC-D970A0FDAFF2}");
    using base_interface = IParameter;
    virtual HRESULT get_DefaultValue(LONG* out) = 0;
    virtual HRESULT get_Channel(LONG* out) = 0;
    virtual HRESULT get_Group(LONG* out) = 0;
    virtual HRESULT get_Subgroup(LONG* out) = 0;
    virtual HRESULT get_TextList(ITextList** out) = 0;
    // Typed as IParameter2 even when the source is an IParameter3, so the copy has to be queried
    // again before ParamID or the trimmer members can be used.
    virtual HRESULT Copy(IParameter2** out) = 0;
    virtual HRESULT SetList(IValueList* valuelist) = 0;
    virtual HRESULT SetTextList(ITextList* TextList) = 0;

protected:
    ~IParameter2() = default;
};

struct IParameter3 : IParameter2 {
    static constexpr IID iid = MakeGuid("{1777717E-C82B-4338-BC8C-8E5666ED6512}");
    using base_interface = IParameter2;
    virtual HRESULT get_ParamID(LONG* out) = 0;
    virtual HRESULT get_TrimmerCompatible(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_AssignedToTrimmer(LONG* out) = 0;
    virtual HRESULT put_AssignedToTrimmer(LONG value) = 0;

protected:
    ~IParameter3() = default;
};

struct ICreateParameter : IUnknown {
    static constexpr IID iid = MakeGuid("{699406F3-A34A-11D3-B796-00104B6EFA25}");
    using base_interface = IUnknown;
    virtual HRESULT AddValue(double Value) = 0;

protected:
    ~ICreateParameter() = default;
};

struct IParamGroups : IDispatch {
    static constexpr IID iid = MakeGuid("{81CBCDB5-36EA-43C8-B432-67CBD103995D}");
    using base_interface = IDispatch;
    virtual HRESULT Add(BSTR groupname, LONG groupkey) = 0;
    virtual HRESULT get_Count(LONG* out) = 0;
    // Takes an index, not the groupkey given to Add. To find a group by key, loop over Count items
    // and compare get_Key.
    virtual HRESULT get_Item(LONG index, IParamGroup** out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;

protected:
    ~IParamGroups() = default;
};

struct IParamGroup : IDispatch {
    static constexpr IID iid = MakeGuid("{9BD17B2A-2DFA-45BD-8AA1-F851078476AA}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Key(LONG* out) = 0;
    virtual HRESULT get_Subgroups(ITextList** out) = 0;

protected:
    ~IParamGroup() = default;
};

struct IMemory : IDispatch {
    static constexpr IID iid = MakeGuid("{050EF674-A348-11D3-B796-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Parameters(IParameters** out) = 0;
    virtual HRESULT get_ControllerInfo(IControllerInfo** out) = 0;
    virtual HRESULT get_Type(MemoryConstants* out) = 0;

protected:
    ~IMemory() = default;
};

// Copy returns the older IMemory, so the requests of the copy are reached through another
// QueryInterface for IMemory2.
struct IMemory2 : IMemory {
    static constexpr IID iid = MakeGuid("{399D7C4A-70A6-4135-975A-CD70BD3A2BD2}");
    using base_interface = IMemory;
    virtual HRESULT get_Requests(IRequests** out) = 0;
    // Default: includerequests VARIANT_TRUE.
    virtual HRESULT Copy(VARIANT_BOOL includerequests, IMemory** out) = 0;

protected:
    ~IMemory2() = default;
};

struct IRequests : IDispatch {
    static constexpr IID iid = MakeGuid("{D6740C16-3902-4ACA-AF9F-FA6E4D1B8272}");
    using base_interface = IDispatch;
    virtual HRESULT Add(IRequest* req) = 0;
    // The pointer carries no length, so n must not exceed the bytes behind data. An Automation
    // array brings its own bounds, which is what lets AddRequestSafe accept -1 for n.
    virtual HRESULT AddRequest(LONG Address, LONG SubAddress, VARIANT_BOOL absolute, LONG n,
                               unsigned char* data) = 0;
    // Default: n -1 (the whole array).
    virtual HRESULT AddRequestSafe(LONG Address, LONG SubAddress, VARIANT_BOOL absolute,
                                   SAFEARRAY** data, LONG n) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT get_Count(LONG* out) = 0;
    virtual HRESULT get_Item(LONG index, IRequest** out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;

protected:
    ~IRequests() = default;
};

struct IRequest : IDispatch {
    static constexpr IID iid = MakeGuid("{8D9C60B4-5847-4AC2-AB52-F03D6E7F7DEC}");
    using base_interface = IDispatch;
    virtual HRESULT get_Address(LONG* out) = 0;
    virtual HRESULT get_SubAddress(LONG* out) = 0;
    virtual HRESULT get_AbsoluteAddress(VARIANT_BOOL* out) = 0;
    // Max is the room in data and actual receives the count, so the caller must not read beyond
    // actual bytes. GetDataSafe needs no such argument, as its array knows its bounds.
    virtual HRESULT GetData(LONG Max, unsigned char* data, LONG* actual) = 0;
    virtual HRESULT SetData(LONG n, unsigned char* data) = 0;
    virtual HRESULT GetDataSafe(LONG Max, SAFEARRAY** data) = 0;
    // Default: n -1 (the whole array).
    virtual HRESULT SetDataSafe(SAFEARRAY** data, LONG n) = 0;
    virtual HRESULT Copy(IRequest** out) = 0;

protected:
    ~IRequest() = default;
};

// Implemented by every component a catalog lists; the core calls it right after creating one.
struct ISupportsCatalog : IDispatch {
    static constexpr IID iid = MakeGuid("{E89CDBF8-E350-11D3-B7A8-00104B6EFA25}");
    using base_interface = IDispatch;
    // The pointer is borrowed for the call: a component that keeps it has to AddRef it and Release
    // it later. Anything beyond ICore needs a QueryInterface for ICore2 or ICore3.
    virtual HRESULT SetCoreConnection(ICore* coreitf) = 0;

protected:
    ~ISupportsCatalog() = default;
};

// Classes. Only Core and Core2 are creatable by class id; the others are made by the core.
inline constexpr CLSID CLSID_Core = MakeGuid("{0E75C81D-9E96-11D3-B796-00104B6EFA25}");
// Class ids and interface ids are both GUIDs, and some lie close together: the first block of
// CLSID_Core ends in 81D, that of ICore::iid in 81C. Check which kind a call expects.
inline constexpr CLSID CLSID_Core2 = MakeGuid("{4689781D-6EFD-41BC-950B-E6983890FA5C}");
inline constexpr CLSID CLSID_CatalogEntry = MakeGuid("{E89CDBF4-E350-11D3-B7A8-00104B6EFA25}");
inline constexpr CLSID CLSID_Catalog = MakeGuid("{E89CDBF5-E350-11D3-B7A8-00104B6EFA25}");
inline constexpr CLSID CLSID_Catalog2 = MakeGuid("{A1082635-8A4E-4E9E-997C-7ABE6CF2A5E5}");
inline constexpr CLSID CLSID_Request = MakeGuid("{B83FF029-D22A-4EA2-8153-22435DE90F65}");
inline constexpr CLSID CLSID_Requests = MakeGuid("{425AB208-90F2-4E94-8DDA-1E5237F049DB}");
inline constexpr CLSID CLSID_Memory = MakeGuid("{050EF675-A348-11D3-B796-00104B6EFA25}");
inline constexpr CLSID CLSID_ControllerInfo = MakeGuid("{64409626-A36A-11D3-B796-00104B6EFA25}");
inline constexpr CLSID CLSID_valuelist = MakeGuid("{6440962A-A36A-11D3-B796-00104B6EFA25}");
inline constexpr CLSID CLSID_FastValueList = MakeGuid("{1E73E1AF-9DBA-40E9-BE4F-93D772846E46}");
inline constexpr CLSID CLSID_TextList = MakeGuid("{79E76260-2D3A-4520-A64C-F7EE2BAE9619}");
inline constexpr CLSID CLSID_FastTextList = MakeGuid("{88609218-C9F9-43FC-BCDF-495A27CB64AB}");
inline constexpr CLSID CLSID_Parameter = MakeGuid("{6440962E-A36A-11D3-B796-00104B6EFA25}");
inline constexpr CLSID CLSID_Parameters = MakeGuid("{64409630-A36A-11D3-B796-00104B6EFA25}");
inline constexpr CLSID CLSID_ParamGroup = MakeGuid("{5AFC1C61-5BB9-4DDD-8FD8-E4D66EE03C25}");
inline constexpr CLSID CLSID_ParamGroups = MakeGuid("{1B8CE7E7-A73F-4572-8DA1-ADB5087A39FE}");
