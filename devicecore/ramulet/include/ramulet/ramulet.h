// The type library Ramulet: a tree of named configuration elements kept in memory. Each
// element has a name, one typed value, named attributes, an empty flag and child elements.
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/types.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace ramulet {

// Declares the COM contract of the configuration tree: ids, value kinds and interfaces. IRMConfig
// is the root; its Contents holds IRMElement nodes, each with its own Contents for children and
// Attrs for named values. An element from CreateElement joins the tree only through a collection's
// Add. The order of the virtual methods is the vtable layout that callers are built against, so
// moving or inserting one breaks them even if everything here still compiles.
inline constexpr GUID LIBID_Ramulet = MakeGuid("{8D3568C3-B864-4BEE-A0F5-E92E2D6C0B04}");
inline constexpr const char* kTypeLibHelpText = "Vantrel Ramulet 1.0 Type Library";
// A typed value read that fails (not assigned, or of the other kind).
inline constexpr HRESULT E_RAMULET_READ = MakeHresult(0x800405E9);

} // namespace ramulet

// The numbers reach callers through get_DataType and get_ValueType, so they must stay fixed.
enum RMVariantTypeConstants : int32_t {
    rmEmpty = 0,
    rmString = 1,
    rmInt = 2,
    rmDouble = 3,
};

struct IRMElement;
struct IRMElements;
struct IRMNameValuePair;
struct IRMNameValuePairList;

struct IRMConfig : IDispatch {
    static constexpr IID iid = MakeGuid("{3CE8C57A-ED76-4428-B50C-BEB8AB58C287}");
    using base_interface = IDispatch;
    virtual HRESULT get_Contents(IRMElements** out) = 0;
    // A new element, added nowhere.
    virtual HRESULT CreateElement(BSTR Name, IRMElement** out) = 0;
    virtual HRESULT Protect() = 0;

protected:
    // Protected and non-virtual: outside code cannot delete through the interface, so an object's
    // life ends by Release. The other interfaces here do the same.
    ~IRMConfig() = default;
};

struct IRMElements : IDispatch {
    static constexpr IID iid = MakeGuid("{6B4142B6-7C4D-46D8-8D1D-8B5ACB5071FD}");
    using base_interface = IDispatch;
    virtual HRESULT get_Count(LONG* out) = 0;
    // index carries a position or a name. A miss is an error here, whereas FindFirst reports a
    // miss as success with a null element.
    virtual HRESULT get_Item(VARIANT* index, IRMElement** out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
    // Sets a cursor kept in the collection itself, which FindNext moves on. Two searches on one
    // collection disturb each other, so finish one before starting the next.
    virtual HRESULT FindFirst(BSTR key, IRMElement** out) = 0;
    virtual HRESULT FindNext(IRMElement** out) = 0;
    // The element is indexed by the name it has at this moment, so name it before adding it.
    virtual HRESULT Add(IRMElement* elt) = 0;
    virtual HRESULT Protect() = 0;

protected:
    ~IRMElements() = default;
};

// The builder side of the Elements class (not in the type library).
struct IRMCreateElements : IRMElements {
    static constexpr IID iid = MakeGuid("{4AE3A575-B4AC-45A4-AFF5-6CE407D5B5AE}");
    using base_interface = IRMElements;
    virtual HRESULT AddNew(BSTR name, IRMElement** out) = 0;

protected:
    ~IRMCreateElements() = default;
};

struct IRMElement : IDispatch {
    static constexpr IID iid = MakeGuid("{67AF3241-5042-4ACD-AF5F-8943CE652880}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_Attrs(IRMNameValuePairList** out) = 0;
    virtual HRESULT get_StringData(BSTR* out) = 0;
    virtual HRESULT put_StringData(BSTR value) = 0;
    virtual HRESULT get_IntData(LONG* out) = 0;
    virtual HRESULT put_IntData(LONG value) = 0;
    virtual HRESULT get_DoubleData(double* out) = 0;
    virtual HRESULT put_DoubleData(double value) = 0;
    // One value sits behind StringData, IntData and DoubleData; this tells which kind it holds and
    // so which getter fits.
    virtual HRESULT get_DataType(RMVariantTypeConstants* out) = 0;
    virtual HRESULT get_Contents(IRMElements** out) = 0;
    virtual HRESULT get_IsEmpty(VARIANT_BOOL* out) = 0;
    // A flag of its own: setting it does not clear the value, the attributes or the children.
    virtual HRESULT put_IsEmpty(VARIANT_BOOL value) = 0;
    virtual HRESULT Protect() = 0;

protected:
    ~IRMElement() = default;
};

struct IRMNameValuePairList : IDispatch {
    static constexpr IID iid = MakeGuid("{BDA357DC-3D40-49F8-AFF9-0F647BE2C65E}");
    using base_interface = IDispatch;
    virtual HRESULT get_Count(LONG* out) = 0;
    virtual HRESULT get_Item(VARIANT* index, IRMNameValuePair** out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
    // Each of the three Add methods makes a new pair, even for a key already in the list; Find
    // then gives the latest.
    virtual HRESULT AddString(BSTR key, BSTR value) = 0;
    virtual HRESULT AddInt(BSTR key, LONG value) = 0;
    virtual HRESULT AddDouble(BSTR key, double value) = 0;
    virtual HRESULT Find(BSTR key, IRMNameValuePair** out) = 0;
    virtual HRESULT Protect() = 0;

protected:
    ~IRMNameValuePairList() = default;
};

struct IRMNameValuePair : IDispatch {
    static constexpr IID iid = MakeGuid("{B81E0C8B-60CC-4435-90C0-A1CF4E4F2913}");
    using base_interface = IDispatch;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_StringValue(BSTR* out) = 0;
    virtual HRESULT put_StringValue(BSTR value) = 0;
    virtual HRESULT get_IntValue(LONG* out) = 0;
    virtual HRESULT put_IntValue(LONG value) = 0;
    virtual HRESULT get_DoubleValue(double* out) = 0;
    virtual HRESULT put_DoubleValue(double value) = 0;
    virtual HRESULT get_ValueType(RMVariantTypeConstants* out) = 0;

protected:
    ~IRMNameValuePair() = default;
};

inline constexpr CLSID CLSID_RMConfig = MakeGuid("{4F8CDEAC-83B3-40EB-AB53-2913CE5C1374}");
inline constexpr CLSID CLSID_RMElement = MakeGuid("{CF3AD9D4-E037-4EC4-969F-B8ABDFA6997C}");
inline constexpr CLSID CLSID_RMElements = MakeGuid("{6F2E0A2F-4C71-4258-B5C1-1860A20255E0}");
inline constexpr CLSID CLSID_RMNameValuePairList =
    MakeGuid("{2B8F653C-E4FC-468B-9461-25E4E2A62B84}");
inline constexpr CLSID CLSID_RMNameValuePair = MakeGuid("{A0276154-EC39-4900-AD33-882284660AC1}");
