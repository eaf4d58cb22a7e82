// Value and text lists: the copying lists that own their items, and the fixed lists over a
// caller's static table, which copy nothing until an enumerator is asked for.
#include <vector>

#include "com/collections.h"
#include "com/enum.h"
#include "objects.h"

namespace brovik {

namespace {

// Implements two list interfaces, one for numbers and one for texts, each in a growing and a fixed
// form. The growing lists copy what is added into a vector; the fixed ones keep a caller's pointer
// and count and refuse Add and Clear. In all four, get_Item has com::CheckListIndex test the index
// before an element is touched. Growing lists are enumerated through their EnumCount and EnumItem,
// while fixed lists copy their table into a snapshot. The classes are hidden in an unnamed
// namespace, so the New functions at the end are the way to create them.
class ValueList : public com::ComObject<ValueList, IValueList, ISupportErrorInfo> {
public:
    HRESULT Add(double value) override {
        // Growing the vector can throw, and no exception may cross a COM method; Guarded turns it
        // into an HRESULT.
        return com::Guarded([&] { values_.push_back(value); });
    }
    HRESULT Clear() override {
        values_.clear();
        return S_OK;
    }
    HRESULT get_Count(LONG* out) override { return Get(out, EnumCount()); }
    HRESULT get_Item(LONG index, double* out) override {
        if (!out)
            return E_POINTER;
        const HRESULT hr = com::CheckListIndex(index, values_.size());
        if (SUCCEEDED(hr))
            *out = values_[static_cast<size_t>(index)];
        return hr;
    }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }

    LONG EnumCount() const { return static_cast<LONG>(values_.size()); }
    // Overwrites v without clearing it first, so v must not hold anything that needs freeing. The
    // index is tested here because this path does not go through CheckListIndex.
    HRESULT EnumItem(ULONG i, VARIANT* v) const {
        if (i >= values_.size())
            return E_FAIL;
        v->vt = VT_R8;
        v->dblVal = values_[i];
        return S_OK;
    }

private:
    std::vector<double> values_;
};

class TextList : public com::ComObject<TextList, ITextList, ISupportErrorInfo> {
public:
    HRESULT Add(BSTR value) override {
        return com::Guarded([&] {
            com::Bstr copy = com::Bstr::Copy(value);
            // A null text is a valid entry and is stored as null; a null copy of a real text means
            // memory ran out, and then nothing is added.
            if (value && copy.IsNull())
                return E_OUTOFMEMORY;
            texts_.push_back(std::move(copy));
            return S_OK;
        });
    }
    HRESULT Clear() override {
        texts_.clear();
        return S_OK;
    }
    HRESULT get_Count(LONG* out) override { return Get(out, EnumCount()); }
    HRESULT get_Item(LONG index, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const HRESULT hr = com::CheckListIndex(index, texts_.size());
        if (FAILED(hr))
            return hr;
        // Hands out a copy that the caller frees, so the stored text stays the list's own.
        return texts_[static_cast<size_t>(index)].CopyTo(out);
    }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }

    LONG EnumCount() const { return static_cast<LONG>(texts_.size()); }
    HRESULT EnumItem(ULONG i, VARIANT* v) const {
        if (i >= texts_.size())
            return E_FAIL;
        return com::TextToVariant(texts_[i].view(), v);
    }

private:
    std::vector<com::Bstr> texts_;
};

// What a fixed list answers to a change: it has no error object to give.
HRESULT Refuse() {
    // Without this, an error object left by an earlier call could be read as the description of
    // this refusal.
    com::ClearErrorInfo();
    return CTL_E_ILLEGALFUNCTIONCALL;
}

// A count that a caller's negative number or missing table turns into an empty list.
ULONG FixedCount(LONG n, const void* data) {
    // The sign is tested before the cast, because -1 would otherwise become 4294967295. A count of
    // 5 with a null table gives 0.
    return n > 0 && data ? static_cast<ULONG>(n) : 0;
}

// Owns nothing: the count is fixed at construction, but the numbers are read from the caller's
// table at each call, so a change made to the table shows in get_Item.
class FastValueList : public com::ComObject<FastValueList, IValueList, ISupportErrorInfo> {
public:
    FastValueList(LONG n, const double* data) : n_(FixedCount(n, data)), data_(data) {}

    HRESULT Add(double) override { return Refuse(); }
    HRESULT Clear() override { return Refuse(); }
    HRESULT get_Count(LONG* out) override { return Get(out, static_cast<LONG>(n_)); }
    HRESULT get_Item(LONG index, double* out) override {
        if (!out)
            return E_POINTER;
        // An empty list may hold a null table, so data_ must not be read before this check has
        // passed.
        const HRESULT hr = com::CheckListIndex(index, n_);
        if (SUCCEEDED(hr))
            *out = data_[index];
        return hr;
    }
    HRESULT get__NewEnum(IUnknown** out) override {
        if (!out)
            return E_POINTER;
        return com::Guarded([&] {
            // All numbers are copied up front, so the enumerator depends neither on the table nor
            // on this list once it exists.
            com::SnapshotEnum::Values values;
            values.reserve(n_);
            for (ULONG i = 0; i < n_; ++i)
                values.emplace_back(data_[i]);
            return com::SnapshotEnum::New(std::move(values), out);
        });
    }

private:
    ULONG n_;
    const double* data_;
};

class FastTextList : public com::ComObject<FastTextList, ITextList, ISupportErrorInfo> {
public:
    FastTextList(LONG n, const BSTR* data) : n_(FixedCount(n, data)), data_(data) {}

    HRESULT Add(BSTR) override { return Refuse(); }
    HRESULT Clear() override { return Refuse(); }
    HRESULT get_Count(LONG* out) override { return Get(out, static_cast<LONG>(n_)); }
    HRESULT get_Item(LONG index, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const HRESULT hr = com::CheckListIndex(index, n_);
        if (FAILED(hr))
            return hr;
        // The caller's table holds plain zero-terminated texts, not necessarily BSTRs.
        const BSTR text = data_[index];
        // A null entry is not an error: the caller gets null with S_OK. Past this point a null
        // result can only mean a failed allocation.
        if (!text)
            return S_OK;
        *out = SysAllocString(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get__NewEnum(IUnknown** out) override {
        if (!out)
            return E_POINTER;
        return com::Guarded([&] {
            com::SnapshotEnum::Values values;
            values.reserve(n_);
            for (ULONG i = 0; i < n_; ++i) {
                const BSTR text = data_[i];
                // A string view cannot be built from a null pointer, so a null entry is replaced
                // by the literal, whereas get_Item reports it as null.
                values.emplace_back(std::u16string_view(text ? text : u""));
            }
            return com::SnapshotEnum::New(std::move(values), out);
        });
    }

private:
    ULONG n_;
    const BSTR* data_;
};

} // namespace

HRESULT NewValueList(IValueList** out) {
    return Hand<ValueList>(out);
}
HRESULT NewTextList(ITextList** out) {
    return Hand<TextList>(out);
}
// Null data or a count of zero or less is no error and gives an empty list.
HRESULT NewFastValueList(LONG n, const double* data, IValueList** out) {
    return Hand<FastValueList>(out, n, data);
}
HRESULT NewFastTextList(LONG n, const BSTR* data, ITextList** out) {
    return Hand<FastTextList>(out, n, data);
}

} // namespace brovik
