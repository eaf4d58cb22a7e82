// The list classes of the core library. Code inside the library may make them directly
// (TIntegerList::Make()); every other library creates them by class id (marlix::CreateList).
#pragma once

#include <vector>

#include "core/lists/base_list.h"

namespace marlix {

class TIntegerList final : public TValueList<TIntegerList, IIntegerList, LONG> {
public:
    static constexpr const char* kProgId = PROGID_IntegerList;
    static constexpr LONG kComponentCode = CC_INTEGER_LIST;
    static void ToVariant(LONG value, VARIANT* out);
    static LONG FromVariant(const VARIANT& value);

    HRESULT Insert(LONG index, LONG value) override;
    HRESULT get_ItemAsWord(USHORT* out) override;
    HRESULT put_ItemAsWord(USHORT value) override;
    HRESULT get_ItemAsByte(BYTE* out) override;
    HRESULT put_ItemAsByte(BYTE value) override;

    // The items, for code inside the library.
    const std::vector<LONG>& Values() const { return fItems; }
};

class TGuidList final : public TValueList<TGuidList, IGuidList, GUID> {
public:
    static constexpr const char* kProgId = PROGID_GuidList;
    static constexpr LONG kComponentCode = CC_GUID_LIST;
    // The registry text form, braces and upper-case digits.
    static void ToVariant(const GUID& value, VARIANT* out);
    // A text parsed as the system's string-to-class-id conversion does; its HRESULT when not.
    static GUID FromVariant(const VARIANT& value);

    const std::vector<GUID>& Values() const { return fItems; }
};

class TDoubleList final : public TValueList<TDoubleList, IDoubleList, double> {
public:
    static constexpr const char* kProgId = PROGID_DoubleList;
    static constexpr LONG kComponentCode = CC_DOUBLE_LIST;
    static void ToVariant(double value, VARIANT* out);
    static double FromVariant(const VARIANT& value);

    HRESULT get_ItemAs32Bit(float* out) override;
    HRESULT put_ItemAs32Bit(float value) override;

    const std::vector<double>& Values() const { return fItems; }
};

class TByteList final : public TValueList<TByteList, IByteList, BYTE> {
public:
    static constexpr const char* kProgId = PROGID_ByteList;
    static constexpr LONG kComponentCode = CC_BYTE_LIST;
    static void ToVariant(BYTE value, VARIANT* out);
    // Converted to a 32-bit integer, of which the low 8 bits are kept.
    static BYTE FromVariant(const VARIANT& value);

    HRESULT Insert(LONG index, BYTE value) override;

    const std::vector<BYTE>& Values() const { return fItems; }
};

class TWordList final : public TValueList<TWordList, IWordList, USHORT> {
public:
    static constexpr const char* kProgId = PROGID_WordList;
    static constexpr LONG kComponentCode = CC_WORD_LIST;
    static void ToVariant(USHORT value, VARIANT* out);
    // Converted to a 32-bit integer, of which the low 16 bits are kept.
    static USHORT FromVariant(const VARIANT& value);

    HRESULT Insert(LONG index, USHORT value) override;

    const std::vector<USHORT>& Values() const { return fItems; }
};

// Pairs (frequency, value) kept in two inner integer lists of equal count; the cursor is the
// value list's, and every move is repeated on the frequency list.
class THearingData final : public TBaseList<THearingData, IHearingData> {
public:
    static constexpr const char* kProgId = PROGID_HearingData;
    static constexpr LONG kComponentCode = CC_HEARING_DATA;

    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT get_Items(LONG index, LONG* out) override;
    HRESULT put_Items(LONG index, LONG value) override;
    HRESULT Add(LONG frequency, LONG value) override;
    HRESULT Frequency(LONG* out) override;
    HRESULT get_Frequencies(LONG index, LONG* out) override;
    HRESULT put_Frequencies(LONG index, LONG value) override;
    HRESULT get_Item(LONG* out) override;
    HRESULT put_Item(LONG value) override;
    HRESULT get_FirstItem(LONG* out) override;
    HRESULT put_FirstItem(LONG value) override;
    HRESULT get_NextItem(LONG* out) override;
    HRESULT put_NextItem(LONG value) override;
    HRESULT get_PriorItem(LONG* out) override;
    HRESULT put_PriorItem(LONG value) override;
    HRESULT get_LastItem(LONG* out) override;
    HRESULT put_LastItem(LONG value) override;
    HRESULT get_ValueAtFrequency(LONG frequency, LONG* out) override;
    HRESULT put_ValueAtFrequency(LONG frequency, LONG value) override;

protected:
    LONG DoCount() override;
    LONG DoGetItemIndex() override;
    void DoSetItemIndex(LONG value) override;
    void DoClear() override;
    bool DoEOL() override;
    bool DoBOL() override;
    void DoGoBOL() override;
    void DoGoEOL() override;
    void DoGoNext() override;
    void DoGoPrior() override;
    bool DoEqualTo(IBaseList* source) override;
    void DoAssignTo(IBaseList* dest) override;
    void DoGetNextItemAsVariant(VARIANT* out) override;
    void DoSetNextItemAsVariant(const VARIANT& value) override;
    ComPtr<IUnknown> DoNewEnum() override;

private:
    LONG IndexOfFrequency(LONG frequency);

    ComPtr<IIntegerList> fValues;
    ComPtr<IIntegerList> fFrequencies;
};

} // namespace marlix
