// The index rules of the device-support family's collections.
//
// Keyed collections keep their items in insertion order with a name index beside them:
// - Item(VARIANT* index) takes VT_I2, VT_I4, VT_R4, VT_R8 (truncated toward zero) or
//   VT_BSTR, each also VT_BYREF. A number is a 0-based position compared as an unsigned
//   number with Count, so a negative one is out of range. A text is looked up by exact,
//   case-sensitive comparison of the names.
// - When two items carry the same name both stay in the order list and the name index
//   holds the one added later.
// - Failures: "Index out of bounds.", "Element not found." and "Invalid string index."
//   (a null text) return E_FAIL with an error object (GUID_NULL interface, no source);
//   another variant type returns 0x800A0005 and leaves no error object; a null index or
//   out pointer E_POINTER.
//
// Indexed lists take Item(long) with a 0-based position; below 0 or at or above Count
// fails with "Index out of bounds.".
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "com/enum.h"
#include "com/errorinfo.h"
#include "com/types.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace com {

inline constexpr std::string_view kIndexOutOfBounds = "Index out of bounds.";
inline constexpr std::string_view kElementNotFound = "Element not found.";
inline constexpr std::string_view kInvalidStringIndex = "Invalid string index.";

// What an Item index of a keyed collection asks for.
struct ItemIndex {
    // A position (not yet checked against Count) or a name.
    std::variant<uint64_t, std::u16string_view> key;
};

// Reads index by the keyed collection's rules. On success key holds a position (an
// unsigned value; a negative number becomes one far above any Count) or a name that views
// the caller's text. Fails with "Invalid string index." for a null text and 0x800A0005
// (error slot emptied) for another type.
PLATFORM_API HRESULT ReadItemIndex(const VARIANT* index, ItemIndex& out);

// S_OK when 0 <= index < count, else "Index out of bounds." (E_FAIL with error object).
PLATFORM_API HRESULT CheckListIndex(LONG index, size_t count);

// The items of a keyed collection of objects of interface T.
template <class T>
class KeyedItems {
public:
    // Appends item under name; the name index then points at this item.
    void Add(std::u16string name, ComPtr<T> item) {
        // Room first, so that running out of memory leaves both lists as they were.
        if (items_.size() == items_.capacity())
            items_.reserve(items_.empty() ? 8 : items_.size() * 2);
        index_[name] = items_.size();
        items_.emplace_back(std::move(name), std::move(item));
    }
    void Add(std::string_view utf8Name, ComPtr<T> item) {
        Add(Utf8ToUtf16(utf8Name), std::move(item));
    }
    void Clear() {
        items_.clear();
        index_.clear();
    }

    ULONG Count() const { return static_cast<ULONG>(items_.size()); }
    T* At(size_t i) const { return items_[i].second.get(); }
    const std::u16string& NameAt(size_t i) const { return items_[i].first; }
    // The item the name index holds for name, or null.
    T* Find(std::u16string_view name) const {
        const auto it = index_.find(std::u16string(name));
        return it == index_.end() ? nullptr : At(it->second);
    }

    // get_Item: a new reference to the item index selects, by the rules above.
    HRESULT Item(const VARIANT* index, T** out) const {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ItemIndex key;
        const HRESULT hr = ReadItemIndex(index, key);
        if (FAILED(hr))
            return hr;
        T* found = nullptr;
        if (const auto* pos = std::get_if<uint64_t>(&key.key)) {
            if (*pos >= items_.size())
                return ReportError(E_FAIL, kIndexOutOfBounds);
            found = At(static_cast<size_t>(*pos));
        } else {
            found = Find(std::get<std::u16string_view>(key.key));
            if (!found)
                return ReportError(E_FAIL, kElementNotFound);
        }
        *out = found;
        if (found)
            found->AddRef();
        return S_OK;
    }

    // For the collection's enumerator (EnumerableCollection).
    HRESULT EnumItem(ULONG i, VARIANT* out) const {
        if (i >= items_.size())
            return E_FAIL;
        return ObjectToVariant(At(i), out);
    }

private:
    std::vector<std::pair<std::u16string, ComPtr<T>>> items_;
    std::unordered_map<std::u16string, size_t> index_;
};

} // namespace com
