// The configuration tree: the root Config, elements, their child collections and their
// attribute lists. Everything lives in memory; nothing is stored anywhere.
#include <unordered_map>
#include <vector>

#include "com/collections.h"
#include "com/enum.h"
#include "com/module.h"
#include "com/object.h"
#include "value.h"

namespace ramulet {

namespace {

// Builds the tree behind the Ramulet interfaces. A Config holds the top Elements collection, and
// each Element holds a NameValuePairList and an Elements collection of its own, so nesting can go
// to any depth. Elements keeps its items in order of addition, with an index from name to
// positions that lookup by name, FindFirst and FindNext read. Nothing removes an item, so
// positions stay valid once given. Container work that may throw runs inside com::Guarded, and
// failures come back as HRESULTs.
HRESULT CopyName(BSTR name, com::Bstr& out) {
    out = com::Bstr::Copy(name);
    return name && out.IsNull() ? E_OUTOFMEMORY : S_OK;
}

// Room for one more item, growing geometrically, so that the append after it cannot fail.
template <class V>
void Grow(V& v) {
    // Only a full vector grows: from 0 to 4, then 8, then 16. Asking for just one more slot each
    // time could move all the items on every append.
    if (v.size() == v.capacity())
        v.reserve(v.empty() ? 4 : v.size() * 2);
}

class NameValuePair : public com::ComObject<NameValuePair, IRMNameValuePair, ISupportErrorInfo> {
public:
    explicit NameValuePair(com::Bstr name) : name_(std::move(name)) {}

    HRESULT get_Name(BSTR* out) override { return name_.CopyTo(out); }
    // Changes the pair's own name only. AddPair gave the list a separate copy as the key, so a
    // lookup there still goes by the old name.
    HRESULT put_Name(BSTR value) override { return CopyName(value, name_); }
    HRESULT get_StringValue(BSTR* out) override { return value_.GetText(name_.get(), out); }
    HRESULT put_StringValue(BSTR value) override { return value_.SetText(value); }
    HRESULT get_IntValue(LONG* out) override { return value_.GetInt(name_.get(), out); }
    HRESULT put_IntValue(LONG value) override {
        value_.SetInt(value);
        return S_OK;
    }
    HRESULT get_DoubleValue(double* out) override { return value_.GetDouble(name_.get(), out); }
    HRESULT put_DoubleValue(double value) override {
        value_.SetDouble(value);
        return S_OK;
    }
    HRESULT get_ValueType(RMVariantTypeConstants* out) override {
        if (!out)
            return E_POINTER;
        *out = value_.Kind();
        return S_OK;
    }

private:
    com::Bstr name_;
    TypedValue value_;
};

class NameValuePairList
    : public com::ComObject<NameValuePairList, IRMNameValuePairList, ISupportErrorInfo> {
public:
    HRESULT get_Count(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = static_cast<LONG>(items_.Count());
        return S_OK;
    }
    HRESULT get_Item(VARIANT* index, IRMNameValuePair** out) override {
        return com::Guarded([&] { return items_.Item(index, out); });
    }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }
    HRESULT AddString(BSTR key, BSTR value) override {
        return AddPair(key, [&](NameValuePair& p) { return p.put_StringValue(value); });
    }
    HRESULT AddInt(BSTR key, LONG value) override {
        return AddPair(key, [&](NameValuePair& p) { return p.put_IntValue(value); });
    }
    HRESULT AddDouble(BSTR key, double value) override {
        return AddPair(key, [&](NameValuePair& p) { return p.put_DoubleValue(value); });
    }
    HRESULT Find(BSTR key, IRMNameValuePair** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return com::Guarded([&] {
            *out = items_.Find(com::BstrView(key));
            // The pointer from items_ carries no reference for the caller, so one is added here.
            // An unknown name leaves *out null and raises no error.
            if (*out)
                (*out)->AddRef();
        });
    }
    HRESULT Protect() override { return S_OK; }

    ULONG EnumCount() const { return items_.Count(); }
    HRESULT EnumItem(ULONG i, VARIANT* v) const { return items_.EnumItem(i, v); }

private:
    // Makes a pair, lets set store the value and adds the pair only when both steps worked, so a
    // failure in either leaves the list as it was. Passing the setter in lets the three typed Add
    // methods share the name copy and the error path.
    template <class Set>
    HRESULT AddPair(BSTR key, Set&& set) {
        return com::Guarded([&] {
            com::Bstr name;
            HRESULT hr = CopyName(key, name);
            if (FAILED(hr))
                return hr;
            ComPtr<NameValuePair> pair;
            // name is passed without a move because it is needed again below for the key.
            hr = NameValuePair::Create(pair, name);
            if (SUCCEEDED(hr))
                hr = set(*pair);
            if (FAILED(hr))
                return hr;
            // An earlier pair of the name stays in the order list but is no longer found.
            items_.Add(std::u16string(name.view()), ComPtr<IRMNameValuePair>(pair.get()));
            return S_OK;
        });
    }

    com::KeyedItems<IRMNameValuePair> items_;
};

// Two structures describe the same items: items_ holds the references in order of addition, and
// byName_ maps a name to its ascending positions in items_. After adding A, B and A, byName_ holds
// {0, 2} for A and {1} for B. Code that removed or reordered items would have to renumber these
// positions and reset search_.
class Elements
    : public com::ComObject<Elements, IRMElements, IRMCreateElements, ISupportErrorInfo> {
public:
    HRESULT get_Count(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = static_cast<LONG>(items_.size());
        return S_OK;
    }
    HRESULT get_Item(VARIANT* index, IRMElement** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return com::Guarded([&] { return ItemOf(index, out); });
    }
    // Relies on get_Item having checked out and set it to null; it writes *out only on success.
    HRESULT ItemOf(VARIANT* index, IRMElement** out) {
        com::ItemIndex key;
        const HRESULT hr = com::ReadItemIndex(index, key);
        if (FAILED(hr))
            return hr;
        IRMElement* found = nullptr;
        if (const auto* pos = std::get_if<uint64_t>(&key.key)) {
            // Positions count from 0 at this point: with three items, 0 to 2 pass and 3 is out of
            // bounds. The test is made on the 64-bit value, before the cast to size_t could
            // shorten it.
            if (*pos >= items_.size())
                return com::ReportError(E_FAIL, com::kIndexOutOfBounds);
            found = items_[static_cast<size_t>(*pos)].get();
        } else {
            // With several of one name, the one added first.
            const auto it = byName_.find(std::u16string(std::get<std::u16string_view>(key.key)));
            // An entry can be empty: Add creates it before reserving memory, and a failure there
            // leaves a name with no positions. Without the second test, front() would read from an
            // empty vector.
            if (it == byName_.end() || it->second.empty())
                return com::ReportError(E_FAIL, com::kElementNotFound);
            found = items_[it->second.front()].get();
        }
        *out = found;
        found->AddRef();
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }

    HRESULT FindFirst(BSTR key, IRMElement** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return com::Guarded([&] {
            // Drops the old search first, so that after a name with no match FindNext returns
            // nothing instead of carrying on with the earlier name.
            search_ = {};
            const auto it = byName_.find(std::u16string(com::BstrView(key)));
            if (it != byName_.end()) {
                search_.positions = &it->second;
                // The end is fixed here, so elements of this name added during the search are not
                // visited until the next FindFirst. With positions {0, 2}, end is 2; this call
                // returns item 0 and leaves next at 1, and FindNext then returns item 2.
                search_.end = it->second.size();
            }
            return FindNext(out);
        });
    }
    HRESULT FindNext(IRMElement** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Covers a search never begun, one without a match and one used up. All three give S_OK
        // with a null element, so a loop must stop on the pointer, not on the HRESULT.
        if (!search_.positions || search_.next >= search_.end)
            return S_OK;
        return items_[(*search_.positions)[search_.next++]].CopyTo(out);
    }
    HRESULT Add(IRMElement* elt) override {
        if (!elt)
            return E_POINTER;
        com::Bstr name;
        // The name is read through the interface, so elt need not be this file's Element class.
        const HRESULT hr = elt->get_Name(name.put());
        if (FAILED(hr))
            return hr;
        return com::Guarded([&] {
            // Finds or creates the name's entry. The reference stays good while both vectors grow,
            // since neither step touches the map.
            auto& positions = byName_[std::u16string(name.view())];
            Grow(positions);
            Grow(items_);
            // Nothing below throws: the element is in both lists or in neither.
            positions.push_back(items_.size());
            // Must come after the push_back above, which takes items_.size() as this element's
            // position; the other way round, the index would point one too far.
            items_.emplace_back(elt);
        });
    }
    HRESULT Protect() override { return S_OK; }

    HRESULT AddNew(BSTR name, IRMElement** out) override;

    ULONG EnumCount() const { return static_cast<ULONG>(items_.size()); }
    // i counts from 0; at or past the end the result is E_FAIL and v is not written.
    HRESULT EnumItem(ULONG i, VARIANT* v) const {
        if (i >= items_.size())
            return E_FAIL;
        return com::ObjectToVariant(items_[i].get(), v);
    }

private:
    struct Search {
        // The positions of one name; stable while the collection lives (map nodes stay).
        const std::vector<size_t>* positions = nullptr;
        // An index into *positions, not into items_. The search is used up when it reaches end.
        size_t next = 0;
        size_t end = 0;
    };

    std::vector<ComPtr<IRMElement>> items_;
    std::unordered_map<std::u16string, std::vector<size_t>> byName_;
    Search search_;
};

class Element : public com::ComObject<Element, IRMElement, ISupportErrorInfo> {
public:
    // Makes both child objects once, so get_Attrs and get_Contents hand out the same ones on every
    // call. The collection is made only if the attribute list succeeded, and the failing HRESULT
    // is passed on. A new Elements holds no Element, so construction does not recurse.
    HRESULT FinalConstruct() {
        ComPtr<NameValuePairList> attrs;
        HRESULT hr = NameValuePairList::Create(attrs);
        attrs_ = attrs;
        if (SUCCEEDED(hr)) {
            ComPtr<Elements> contents;
            hr = Elements::Create(contents);
            contents_ = contents;
        }
        return hr;
    }

    HRESULT get_Name(BSTR* out) override { return name_.CopyTo(out); }
    // A rename does not move the element in the name index of a collection holding it.
    HRESULT put_Name(BSTR value) override { return CopyName(value, name_); }
    HRESULT get_Attrs(IRMNameValuePairList** out) override { return attrs_.CopyTo(out); }
    HRESULT get_StringData(BSTR* out) override { return value_.GetText(name_.get(), out); }
    HRESULT put_StringData(BSTR value) override { return value_.SetText(value); }
    HRESULT get_IntData(LONG* out) override { return value_.GetInt(name_.get(), out); }
    HRESULT put_IntData(LONG value) override {
        value_.SetInt(value);
        return S_OK;
    }
    HRESULT get_DoubleData(double* out) override { return value_.GetDouble(name_.get(), out); }
    HRESULT put_DoubleData(double value) override {
        value_.SetDouble(value);
        return S_OK;
    }
    HRESULT get_DataType(RMVariantTypeConstants* out) override {
        if (!out)
            return E_POINTER;
        *out = value_.Kind();
        return S_OK;
    }
    HRESULT get_Contents(IRMElements** out) override { return contents_.CopyTo(out); }
    HRESULT get_IsEmpty(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = ToVariantBool(empty_);
        return S_OK;
    }
    HRESULT put_IsEmpty(VARIANT_BOOL value) override {
        // Any non-zero value counts as true, so 1 works as well as VARIANT_TRUE, which is -1.
        empty_ = value != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT Protect() override { return S_OK; }

    // Creates an element and sets name_ directly. If the name copy fails, out is cleared, which
    // releases the half-made element, so callers get either a named element or none.
    static HRESULT Named(BSTR name, ComPtr<Element>& out) {
        HRESULT hr = Create(out);
        if (SUCCEEDED(hr))
            hr = CopyName(name, out->name_);
        if (FAILED(hr))
            out = nullptr;
        return hr;
    }

private:
    com::Bstr name_;
    TypedValue value_;
    ComPtr<IRMNameValuePairList> attrs_;
    ComPtr<IRMElements> contents_;
    bool empty_ = false;
};

// Defined outside the class because it needs the complete Element type, which is declared after
// Elements.
HRESULT Elements::AddNew(BSTR name, IRMElement** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<Element> element;
    HRESULT hr = Element::Named(name, element);
    if (FAILED(hr))
        return hr;
    // Add takes the collection's own reference, and Detach then hands the local one to the caller.
    // If Add fails, the local pointer releases the element and *out stays null.
    hr = Add(element.get());
    if (SUCCEEDED(hr))
        *out = element.Detach();
    return hr;
}

class Config : public com::ComObject<Config, IRMConfig, ISupportErrorInfo> {
public:
    // The root collection is made once, so everyone who calls get_Contents works on the same
    // object and sees the others' changes.
    HRESULT FinalConstruct() {
        ComPtr<Elements> contents;
        const HRESULT hr = Elements::Create(contents);
        contents_ = contents;
        return hr;
    }

    HRESULT get_Contents(IRMElements** out) override { return contents_.CopyTo(out); }
    // The caller gets the only reference: releasing it before the element is added to a collection
    // destroys the element.
    HRESULT CreateElement(BSTR name, IRMElement** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<Element> element;
        const HRESULT hr = Element::Named(name, element);
        if (SUCCEEDED(hr))
            *out = element.Detach();
        return hr;
    }
    HRESULT Protect() override { return S_OK; }

private:
    ComPtr<IRMElements> contents_;
};

// Only Config and Element have entries here. Collections, attribute lists and pairs are reached
// through those two, not created through this table.
const com::module::ClassTable classes{{
                                          {.clsid = CLSID_RMConfig,
                                           .create = &Config::CreateInstance,
                                           .progId = "Ramulet.Config.1",
                                           .versionIndependentProgId = "Ramulet.Config",
                                           .description = "Vantrel Configuration Storage Class",
                                           .categories = {},
                                           .typeLib = LIBID_Ramulet,
                                           .programmable = true,
                                           .extra = nullptr},
                                          {.clsid = CLSID_RMElement,
                                           .create = &Element::CreateInstance,
                                           .progId = "Ramulet.Element.1",
                                           .versionIndependentProgId = "Ramulet.Element",
                                           .description = "Vantrel Configuration Storage Element",
                                           .categories = {},
                                           .typeLib = LIBID_Ramulet,
                                           .programmable = true,
                                           .extra = nullptr},
                                      },
                                      {},
                                      nullptr,
                                      {},
                                      {LIBID_Ramulet, "1.0", "Vantrel Ramulet 1.0 Type Library"}};

} // namespace

} // namespace ramulet
