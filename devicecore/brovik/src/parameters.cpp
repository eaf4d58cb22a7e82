// Parameters, the keyed parameter collection, and parameter groups. The core stores what
// it is given: a value outside the range or the lists is kept unchanged, range checks
// belong to the components that use the value.
#include <vector>

#include "com/collections.h"
#include "com/enum.h"
#include "objects.h"

namespace brovik {

namespace {

// Implements parameters, parameter groups and the two collections that hold them, as COM objects
// handed out by the New functions at the end. A Parameter is filled once from a ParameterFields;
// afterwards only its value, its trimmer assignment and its two lists can change. Parameters asks
// each item for its name once, in Add, and files it under that name, whereas ParamGroups makes its
// groups itself and finds them by position. Both collections pass themselves to
// com::NewCollectionEnum, which walks them through EnumCount and EnumItem.
class Parameter : public com::ComObject<Parameter, IParameter, IParameter2, IParameter3,
                                        ICreateParameter, ISupportErrorInfo> {
public:
    explicit Parameter(const ParameterFields& f)
        : value_(f.initial), default_(f.initial), min_(f.min), max_(f.max), channel_(f.channel),
          group_(f.group), subgroup_(f.subgroup), paramId_(f.paramId),
          trimmerCompatible_(f.trimmerCompatible), assignedToTrimmer_(f.assignedToTrimmer),
          name_(f.name), units_(f.units), type_(f.type) {}

    // The lists a new parameter of CreateParameter starts with.
    HRESULT GiveNewLists() {
        // The text list is tried only once the value list is made. If either fails, NewParameter
        // returns early and its ComPtr drops the half-equipped parameter.
        HRESULT hr = NewValueList(list_.put());
        if (SUCCEEDED(hr))
            hr = NewTextList(textList_.put());
        return hr;
    }

    // IParameter
    HRESULT get_Name(BSTR* out) override { return name_.CopyTo(out); }
    HRESULT get_Type(ParameterConstants* out) override { return Get(out, type_); }
    HRESULT get_Value(LONG* out) override { return Get(out, value_); }
    // Leaves default_ alone: a parameter made with initial 5 and then set to 9 answers 9 here and
    // still 5 as its default.
    HRESULT put_Value(LONG value) override {
        value_ = value;
        return S_OK;
    }
    HRESULT get_Min(LONG* out) override { return Get(out, min_); }
    HRESULT get_Max(LONG* out) override { return Get(out, max_); }
    // Hands out the parameter's own list object, so items added through it show in this parameter
    // and in every copy that shares the list.
    HRESULT get_List(IValueList** out) override { return list_.CopyTo(out); }
    HRESULT get_Units(BSTR* out) override { return units_.CopyTo(out); }

    // IParameter2
    HRESULT get_DefaultValue(LONG* out) override { return Get(out, default_); }
    HRESULT get_Channel(LONG* out) override { return Get(out, channel_); }
    HRESULT get_Group(LONG* out) override { return Get(out, group_); }
    HRESULT get_Subgroup(LONG* out) override { return Get(out, subgroup_); }
    HRESULT get_TextList(ITextList** out) override { return textList_.CopyTo(out); }
    HRESULT Copy(IParameter2** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return com::Guarded([&] {
            ParameterFields f;
            f.name = name_;
            f.min = min_;
            f.max = max_;
            // The copy starts from the current value: the source's default is not carried.
            f.initial = value_;
            f.type = type_;
            f.units = units_;
            f.channel = channel_;
            f.group = group_;
            f.subgroup = subgroup_;
            f.paramId = paramId_;
            f.trimmerCompatible = trimmerCompatible_;
            f.assignedToTrimmer = assignedToTrimmer_;
            ComPtr<Parameter> copy;
            // The constructor takes initial for both value and default, so a source with value 7
            // and default 3 gives a copy with 7 and 7.
            const HRESULT hr = Create(copy, f);
            if (FAILED(hr))
                return hr;
            // The lists are shared with the source, not copied.
            copy->list_ = list_;
            // From here an AddValue on either object shows in both, until SetList gives one of
            // them another list; that rebinds this one object alone.
            copy->textList_ = textList_;
            *out = static_cast<IParameter3*>(copy.Detach());
            return S_OK;
        });
    }
    // Keeps the caller's list itself, not a copy of its items. A null list is accepted and leaves
    // AddValue without effect.
    HRESULT SetList(IValueList* valuelist) override {
        list_ = valuelist;
        return S_OK;
    }
    HRESULT SetTextList(ITextList* textList) override {
        textList_ = textList;
        return S_OK;
    }

    // IParameter3
    HRESULT get_ParamID(LONG* out) override { return Get(out, paramId_); }
    HRESULT get_TrimmerCompatible(VARIANT_BOOL* out) override {
        return Get(out, trimmerCompatible_);
    }
    HRESULT get_AssignedToTrimmer(LONG* out) override { return Get(out, assignedToTrimmer_); }
    HRESULT put_AssignedToTrimmer(LONG value) override {
        assignedToTrimmer_ = value;
        return S_OK;
    }

    // ICreateParameter: whatever the list answers (a fixed list refuses), the call succeeds.
    HRESULT AddValue(double value) override {
        // A parameter made without lists has none until SetList; the value is then dropped and the
        // caller still gets S_OK.
        if (list_)
            list_->Add(value);
        return S_OK;
    }

private:
    LONG value_;
    // Set at construction and not written afterwards.
    LONG default_;
    LONG min_;
    LONG max_;
    LONG channel_;
    LONG group_;
    LONG subgroup_;
    // -1 when the creator's ParameterFields did not set an id.
    LONG paramId_;
    VARIANT_BOOL trimmerCompatible_;
    LONG assignedToTrimmer_;
    com::Bstr name_;
    com::Bstr units_;
    ParameterConstants type_;
    // May be null, so it is tested before use.
    ComPtr<IValueList> list_;
    ComPtr<ITextList> textList_;
};

class Parameters
    : public com::ComObject<Parameters, IParameters, ICreateParameters, ISupportErrorInfo> {
public:
    HRESULT Add(IParameter* param) override {
        if (!param)
            return E_POINTER;
        // The name is fetched before the collection is touched, so a parameter that fails to give
        // it leaves the collection unchanged.
        com::Bstr name;
        const HRESULT hr = param->get_Name(name.put());
        if (FAILED(hr))
            return hr;
        // Building the key may throw, hence Guarded. A name already present is not refused: both
        // items keep a position of their own.
        return com::Guarded(
            [&] { items_.Add(std::u16string(name.view()), ComPtr<IParameter>(param)); });
    }
    HRESULT get_Count(LONG* out) override { return Get(out, static_cast<LONG>(items_.Count())); }
    HRESULT get_Item(VARIANT* index, IParameter** out) override {
        return com::Guarded([&] { return items_.Item(index, out); });
    }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }

    ULONG EnumCount() const { return items_.Count(); }
    HRESULT EnumItem(ULONG i, VARIANT* v) const { return items_.EnumItem(i, v); }

private:
    com::KeyedItems<IParameter> items_;
};

class ParamGroup : public com::ComObject<ParamGroup, IParamGroup, ISupportErrorInfo> {
public:
    ParamGroup(com::Bstr name, LONG key) : name_(std::move(name)), key_(key) {}
    // Making the list can fail, and unlike the constructor this step can return the failure.
    HRESULT FinalConstruct() { return NewTextList(subgroups_.put()); }

    HRESULT get_Name(BSTR* out) override { return name_.CopyTo(out); }
    HRESULT get_Key(LONG* out) override { return Get(out, key_); }
    // The class has no other way to fill the subgroups: callers add them through the list returned
    // here.
    HRESULT get_Subgroups(ITextList** out) override { return subgroups_.CopyTo(out); }

private:
    com::Bstr name_;
    LONG key_;
    ComPtr<ITextList> subgroups_;
};

class ParamGroups : public com::ComObject<ParamGroups, IParamGroups, ISupportErrorInfo> {
public:
    HRESULT Add(BSTR groupname, LONG groupkey) override {
        return com::Guarded([&] {
            com::Bstr name = com::Bstr::Copy(groupname);
            // Tells a null groupname, which is accepted, from a copy that failed for lack of
            // memory.
            if (groupname && name.IsNull())
                return E_OUTOFMEMORY;
            ComPtr<ParamGroup> group;
            // The group joins the list only when fully made, so a failure leaves the count as it
            // was. Keys are not compared, so several groups may carry the same one.
            const HRESULT hr = ParamGroup::Create(group, std::move(name), groupkey);
            if (SUCCEEDED(hr))
                groups_.Add(group.get());
            return hr;
        });
    }
    HRESULT get_Count(LONG* out) override { return groups_.Count(out); }
    // The index is the 0-based position, not the key: groups added with keys 5 and 7 are found at
    // 0 and 1.
    HRESULT get_Item(LONG index, IParamGroup** out) override { return groups_.Item(index, out); }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }

    ULONG EnumCount() const { return groups_.EnumCount(); }
    HRESULT EnumItem(ULONG i, VARIANT* v) const { return groups_.EnumItem(i, v); }

private:
    IndexedItems<IParamGroup> groups_;
};

} // namespace

HRESULT NewParameter(const ParameterFields& fields, bool withLists, const IID& iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<Parameter> p;
    HRESULT hr = Parameter::Create(p, fields);
    if (SUCCEEDED(hr) && withLists)
        hr = p->GiveNewLists();
    if (FAILED(hr))
        return hr;
    // The caller's reference comes from QueryInterface, while p drops its own on return. An iid
    // the parameter does not support therefore frees the new object and returns the failure.
    return p->QueryInterface(iid, out);
}

HRESULT NewParameters(ICreateParameters** out) {
    return Hand<Parameters>(out);
}

HRESULT NewParamGroups(IParamGroups** out) {
    return Hand<ParamGroups>(out);
}

} // namespace brovik
