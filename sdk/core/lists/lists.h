// The SDK's cursor lists: the interfaces, class ids and ProgIDs of the type library MARLIX.
//
// Every collection that crosses a border between SDK components is one of these: a growable
// array with a built-in cursor (ItemIndex). Cursor positions: -1 before the first item (after
// creation, Clear and GoBOL), 0..Count-1 on an item, Count after the last (GoEOL on a
// non-empty list). EOL reads true when ItemIndex >= Count-1, BOL when ItemIndex <= 0.
// Reading or writing "at the cursor" first clamps the cursor onto the list (onto item 0 when
// BOL, then onto Count-1 when EOL) and the clamped cursor stays.
//
// Every member returns an HRESULT; failures are SDK errors (common/marlix_common_const.h)
// carrying an error object. Lists are created by class id (CreateList below), never linked;
// lists handed across calls are new objects owned by the receiver. Every list answers
// IEnumVARIANT itself: _NewEnum resets the cursor and hands out the list.
#pragma once

#include "com/activation/activation.h"
#include "com/dispatch.h"
#include "com/errorinfo.h"
#include "com/types.h"
#include "com/unknown.h"
#include "com/variant.h"

// The type library of the core library.
inline constexpr GUID LIBID_MARLIX = MakeGuid("{FB3F1ACE-22E1-411D-BA59-B7343D87F01C}");

struct IBaseList : IDispatch {
    static constexpr IID iid = MakeGuid("{816BEDFC-EE8A-4C18-A908-7E3960518F1D}");
    using base_interface = IDispatch;
    virtual HRESULT get_Count(LONG* out) = 0;                          // 201
    virtual HRESULT get_EOL(VARIANT_BOOL* out) = 0;                    // 202
    virtual HRESULT get_ItemIndex(LONG* out) = 0;                      // 203
    virtual HRESULT put_ItemIndex(LONG value) = 0;                     // 203
    virtual HRESULT Clear() = 0;                                       // 205
    virtual HRESULT SameAs(IBaseList* source, VARIANT_BOOL* out) = 0;  // 206
    virtual HRESULT get_BOL(VARIANT_BOOL* out) = 0;                    // 204
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;                  // -4
    virtual HRESULT GoBOL() = 0;                                       // 208
    virtual HRESULT GoEOL() = 0;                                       // 209
    virtual HRESULT GoNext() = 0;                                      // 210
    virtual HRESULT GoPrior() = 0;                                     // 211
    virtual HRESULT get_NextItemAsVariant(VARIANT* out) = 0;           // 212
    virtual HRESULT put_NextItemAsVariant(VARIANT value) = 0;          // 212
    virtual HRESULT EqualTo(IBaseList* source, VARIANT_BOOL* out) = 0; // 207
    virtual HRESULT AssignTo(IBaseList* dest) = 0;                     // 213

protected:
    ~IBaseList() = default;
};

// 32-bit signed items: the SDK's universal carrier (protocol payloads, profile-table records,
// calibration blocks, freeform tables, gain-adjust vectors).
struct IIntegerList : IBaseList {
    static constexpr IID iid = MakeGuid("{D8625D3A-56E4-48C0-B6B8-4650923F1490}");
    using base_interface = IBaseList;
    virtual HRESULT Add(LONG value) = 0;                   // 301
    virtual HRESULT get_Items(LONG index, LONG* out) = 0;  // 304
    virtual HRESULT put_Items(LONG index, LONG value) = 0; // 304
    virtual HRESULT Remove(LONG index, LONG* out) = 0;     // 306
    // EndIndex -1 is no "to the end": both defaults add nothing.
    virtual HRESULT AddItems(IIntegerList* source, LONG startIndex = 0,
                             LONG endIndex = -1) = 0;   // 309
    virtual HRESULT Insert(LONG index, LONG value) = 0; // 312
    virtual HRESULT get_ItemAsWord(USHORT* out) = 0;    // 303
    virtual HRESULT put_ItemAsWord(USHORT value) = 0;   // 303
    virtual HRESULT get_ItemAsByte(BYTE* out) = 0;      // 305
    virtual HRESULT put_ItemAsByte(BYTE value) = 0;     // 305
    virtual HRESULT get_Item(LONG* out) = 0;            // 307
    virtual HRESULT put_Item(LONG value) = 0;           // 307
    virtual HRESULT get_FirstItem(LONG* out) = 0;       // 308
    virtual HRESULT put_FirstItem(LONG value) = 0;      // 308
    virtual HRESULT get_NextItem(LONG* out) = 0;        // 310
    virtual HRESULT put_NextItem(LONG value) = 0;       // 310
    virtual HRESULT get_PriorItem(LONG* out) = 0;       // 311
    virtual HRESULT put_PriorItem(LONG value) = 0;      // 311
    virtual HRESULT get_LastItem(LONG* out) = 0;        // 313
    virtual HRESULT put_LastItem(LONG value) = 0;       // 313

protected:
    ~IIntegerList() = default;
};

// GUID items (compatible PSL class ids). NextItemAsVariant carries the registry text form.
struct IGuidList : IBaseList {
    static constexpr IID iid = MakeGuid("{AD6BF43D-A627-4AF3-A5B9-5BB066B6FEE0}");
    using base_interface = IBaseList;
    virtual HRESULT Add(GUID value) = 0;                                                      // 301
    virtual HRESULT get_Items(LONG index, GUID* out) = 0;                                     // 304
    virtual HRESULT put_Items(LONG index, GUID value) = 0;                                    // 304
    virtual HRESULT Remove(LONG index, GUID* out) = 0;                                        // 308
    virtual HRESULT AddItems(IGuidList* source, LONG startIndex = 0, LONG endIndex = -1) = 0; // 309
    virtual HRESULT get_Item(GUID* out) = 0;                                                  // 303
    virtual HRESULT put_Item(GUID value) = 0;                                                 // 303
    virtual HRESULT get_FirstItem(GUID* out) = 0;                                             // 305
    virtual HRESULT put_FirstItem(GUID value) = 0;                                            // 305
    virtual HRESULT get_NextItem(GUID* out) = 0;                                              // 306
    virtual HRESULT put_NextItem(GUID value) = 0;                                             // 306
    virtual HRESULT get_PriorItem(GUID* out) = 0;                                             // 307
    virtual HRESULT put_PriorItem(GUID value) = 0;                                            // 307
    virtual HRESULT get_LastItem(GUID* out) = 0;                                              // 310
    virtual HRESULT put_LastItem(GUID value) = 0;                                             // 310

protected:
    ~IGuidList() = default;
};

struct IDoubleList : IBaseList {
    static constexpr IID iid = MakeGuid("{84AF55DE-4C0A-4AB2-9FC2-501C300956AA}");
    using base_interface = IBaseList;
    virtual HRESULT Add(double value) = 0;                   // 301
    virtual HRESULT get_Items(LONG index, double* out) = 0;  // 304
    virtual HRESULT put_Items(LONG index, double value) = 0; // 304
    virtual HRESULT Remove(LONG index, double* out) = 0;     // 308
    virtual HRESULT AddItems(IDoubleList* source, LONG startIndex = 0,
                             LONG endIndex = -1) = 0; // 309
    virtual HRESULT get_Item(double* out) = 0;        // 303
    virtual HRESULT put_Item(double value) = 0;       // 303
    virtual HRESULT get_FirstItem(double* out) = 0;   // 305
    virtual HRESULT put_FirstItem(double value) = 0;  // 305
    virtual HRESULT get_NextItem(double* out) = 0;    // 306
    virtual HRESULT put_NextItem(double value) = 0;   // 306
    virtual HRESULT get_PriorItem(double* out) = 0;   // 307
    virtual HRESULT put_PriorItem(double value) = 0;  // 307
    virtual HRESULT get_LastItem(double* out) = 0;    // 310
    virtual HRESULT put_LastItem(double value) = 0;   // 310
    // The item at the cursor rounded to the nearest float; the write widens and stores it.
    virtual HRESULT get_ItemAs32Bit(float* out) = 0;  // 311
    virtual HRESULT put_ItemAs32Bit(float value) = 0; // 311

protected:
    ~IDoubleList() = default;
};

// (frequency, value) pairs of 32-bit integers, kept in ascending frequency order by Add
// (a new pair goes after pairs of equal frequency). Index and empty-list failures carry the
// integer list's component code; _NewEnum hands out no enumerator.
struct IHearingData : IBaseList {
    static constexpr IID iid = MakeGuid("{78575DFD-6526-4E1E-917C-1AAC6E554ED1}");
    using base_interface = IBaseList;
    virtual HRESULT get_Items(LONG index, LONG* out) = 0;       // 309, value of pair
    virtual HRESULT put_Items(LONG index, LONG value) = 0;      // 309
    virtual HRESULT Add(LONG frequency, LONG value) = 0;        // 310
    virtual HRESULT Frequency(LONG* out) = 0;                   // 304, at the cursor
    virtual HRESULT get_Frequencies(LONG index, LONG* out) = 0; // 307
    // Changes the frequency in place; the order is not restored.
    virtual HRESULT put_Frequencies(LONG index, LONG value) = 0; // 307
    virtual HRESULT get_Item(LONG* out) = 0;                     // 302
    virtual HRESULT put_Item(LONG value) = 0;                    // 302
    virtual HRESULT get_FirstItem(LONG* out) = 0;                // 303
    virtual HRESULT put_FirstItem(LONG value) = 0;               // 303
    virtual HRESULT get_NextItem(LONG* out) = 0;                 // 305
    virtual HRESULT put_NextItem(LONG value) = 0;                // 305
    virtual HRESULT get_PriorItem(LONG* out) = 0;                // 306
    virtual HRESULT put_PriorItem(LONG value) = 0;               // 306
    virtual HRESULT get_LastItem(LONG* out) = 0;                 // 311
    virtual HRESULT put_LastItem(LONG value) = 0;                // 311
    // The value of the first pair of exactly that frequency; the write never adds a pair.
    virtual HRESULT get_ValueAtFrequency(LONG frequency, LONG* out) = 0;  // 301
    virtual HRESULT put_ValueAtFrequency(LONG frequency, LONG value) = 0; // 301

protected:
    ~IHearingData() = default;
};

struct IByteList : IBaseList {
    static constexpr IID iid = MakeGuid("{C27D4AC2-6348-473D-AA59-279157FBF3B7}");
    using base_interface = IBaseList;
    virtual HRESULT Add(BYTE value) = 0;                                                      // 301
    virtual HRESULT get_Items(LONG index, BYTE* out) = 0;                                     // 304
    virtual HRESULT put_Items(LONG index, BYTE value) = 0;                                    // 304
    virtual HRESULT Remove(LONG index, BYTE* out) = 0;                                        // 306
    virtual HRESULT AddItems(IByteList* source, LONG startIndex = 0, LONG endIndex = -1) = 0; // 309
    virtual HRESULT Insert(LONG index, BYTE value) = 0;                                       // 312
    virtual HRESULT get_Item(BYTE* out) = 0;                                                  // 307
    virtual HRESULT put_Item(BYTE value) = 0;                                                 // 307
    virtual HRESULT get_FirstItem(BYTE* out) = 0;                                             // 308
    virtual HRESULT put_FirstItem(BYTE value) = 0;                                            // 308
    virtual HRESULT get_NextItem(BYTE* out) = 0;                                              // 310
    virtual HRESULT put_NextItem(BYTE value) = 0;                                             // 310
    virtual HRESULT get_PriorItem(BYTE* out) = 0;                                             // 311
    virtual HRESULT put_PriorItem(BYTE value) = 0;                                            // 311
    virtual HRESULT get_LastItem(BYTE* out) = 0;                                              // 313
    virtual HRESULT put_LastItem(BYTE value) = 0;                                             // 313

protected:
    ~IByteList() = default;
};

struct IWordList : IBaseList {
    static constexpr IID iid = MakeGuid("{B733E4D7-0E91-46C9-9E62-BAFC86370A82}");
    using base_interface = IBaseList;
    virtual HRESULT Add(USHORT value) = 0;                                                    // 301
    virtual HRESULT get_Items(LONG index, USHORT* out) = 0;                                   // 304
    virtual HRESULT put_Items(LONG index, USHORT value) = 0;                                  // 304
    virtual HRESULT Remove(LONG index, USHORT* out) = 0;                                      // 306
    virtual HRESULT AddItems(IWordList* source, LONG startIndex = 0, LONG endIndex = -1) = 0; // 309
    virtual HRESULT Insert(LONG index, USHORT value) = 0;                                     // 312
    virtual HRESULT get_Item(USHORT* out) = 0;                                                // 307
    virtual HRESULT put_Item(USHORT value) = 0;                                               // 307
    virtual HRESULT get_FirstItem(USHORT* out) = 0;                                           // 308
    virtual HRESULT put_FirstItem(USHORT value) = 0;                                          // 308
    virtual HRESULT get_NextItem(USHORT* out) = 0;                                            // 310
    virtual HRESULT put_NextItem(USHORT value) = 0;                                           // 310
    virtual HRESULT get_PriorItem(USHORT* out) = 0;                                           // 311
    virtual HRESULT put_PriorItem(USHORT value) = 0;                                          // 311
    virtual HRESULT get_LastItem(USHORT* out) = 0;                                            // 313
    virtual HRESULT put_LastItem(USHORT value) = 0;                                           // 313

protected:
    ~IWordList() = default;
};

inline constexpr CLSID CLSID_IntegerList = MakeGuid("{7962EFE3-0BC3-47F3-BEF4-AC279FB727D9}");
inline constexpr CLSID CLSID_GuidList = MakeGuid("{C2C2C525-8BCA-4159-AB29-8B7B8090581C}");
inline constexpr CLSID CLSID_DoubleList = MakeGuid("{4F875035-9CAB-456F-881B-DB1C618AC240}");
inline constexpr CLSID CLSID_HearingData = MakeGuid("{ACCFC265-60C8-4CA1-BE86-0F2B5F1FCFFC}");
inline constexpr CLSID CLSID_ByteList = MakeGuid("{80D9BFDF-3F40-432C-BA98-CBC27701B7E0}");
inline constexpr CLSID CLSID_WordList = MakeGuid("{555C97E7-E83E-4114-B94C-959C3B9CA1A2}");

inline constexpr const char* PROGID_IntegerList = "MARLIX.IntegerList";
inline constexpr const char* PROGID_GuidList = "MARLIX.GuidList";
inline constexpr const char* PROGID_DoubleList = "MARLIX.DoubleList";
inline constexpr const char* PROGID_HearingData = "MARLIX.HearingData";
inline constexpr const char* PROGID_ByteList = "MARLIX.ByteList";
inline constexpr const char* PROGID_WordList = "MARLIX.WordList";

// The class id of each list interface, for CreateList.
template <class I>
inline constexpr CLSID ListClassOf = GUID_NULL;
template <>
inline constexpr CLSID ListClassOf<IIntegerList> = CLSID_IntegerList;
template <>
inline constexpr CLSID ListClassOf<IGuidList> = CLSID_GuidList;
template <>
inline constexpr CLSID ListClassOf<IDoubleList> = CLSID_DoubleList;
template <>
inline constexpr CLSID ListClassOf<IHearingData> = CLSID_HearingData;
template <>
inline constexpr CLSID ListClassOf<IByteList> = CLSID_ByteList;
template <>
inline constexpr CLSID ListClassOf<IWordList> = CLSID_WordList;

namespace marlix {

// A new, empty list of interface I, created by class id through the registry store (as
// every SDK library other than the core does). Throws com::Error with the creation's HRESULT,
// keeping the error object that names what is missing, when the class cannot be created; for
// use inside a method body under SdkGuarded.
template <class I>
ComPtr<I> CreateList() {
    static_assert(ListClassOf<I> != GUID_NULL, "not a list interface of the core library");
    ComPtr<I> list;
    const HRESULT hr =
        CoCreateInstance(ListClassOf<I>, nullptr, CLSCTX_INPROC_SERVER, I::iid, list.put_void());
    if (FAILED(hr))
        throw com::Error(hr);
    return list;
}

} // namespace marlix
