/*
 * Keeps frequency and value pairs as two parallel integer lists, where the same index in both
 * makes one pair. Calls pass through Guard to the inner lists, and CheckHr turns a failed inner
 * call into an exception that Guard converts back to an HRESULT. The value list is asked for the
 * count and the cursor, so a step that moves it must be repeated on the frequency list.
 * FinalConstruct has to succeed before other members run, since they use both lists without a
 * check.
 */
#include "core/lists/list_classes.h"

namespace marlix {

HRESULT THearingData::FinalConstruct() {
    return Guard([&] {
        fValues = TIntegerList::Make();
        fFrequencies = TIntegerList::Make();
    });
}

void THearingData::FinalRelease() {
    fFrequencies = nullptr;
    fValues = nullptr;
}

// Guard is enough here instead of Get: the inner list itself answers a null out with E_POINTER.
HRESULT THearingData::get_Items(LONG index, LONG* out) {
    return Guard([&] { CheckHr(fValues->get_Items(index, out)); });
}

HRESULT THearingData::put_Items(LONG index, LONG value) {
    return Guard([&] { CheckHr(fValues->put_Items(index, value)); });
}

HRESULT THearingData::Add(LONG frequency, LONG value) {
    return Guard([&] {
        // After the pairs of lower or equal frequency, counted up to the first higher one.
        LONG count = 0;
        CheckHr(fFrequencies->get_Count(&count));
        LONG position = 0;
        for (; position < count; ++position) {
            LONG f = 0;
            CheckHr(fFrequencies->get_Items(position, &f));
            if (f > frequency)
                break;
        }
        // With frequencies 500, 1000, 1000, 2000, adding 1000 stops at position 3, after its
        // equals; adding 4000 runs to position 4, the count, which means the end. Both inserts
        // must use this one position or the pairs come apart.
        CheckHr(fFrequencies->Insert(position, frequency));
        CheckHr(fValues->Insert(position, value));
    });
}

// Reads at the frequency list's own cursor, which is why moves of the value list are repeated
// there.
HRESULT THearingData::Frequency(LONG* out) {
    return Guard([&] { CheckHr(fFrequencies->get_Item(out)); });
}

HRESULT THearingData::get_Frequencies(LONG index, LONG* out) {
    return Guard([&] { CheckHr(fFrequencies->get_Items(index, out)); });
}

HRESULT THearingData::put_Frequencies(LONG index, LONG value) {
    return Guard([&] { CheckHr(fFrequencies->put_Items(index, value)); });
}

HRESULT THearingData::get_Item(LONG* out) {
    return Guard([&] { CheckHr(fValues->get_Item(out)); });
}

HRESULT THearingData::put_Item(LONG value) {
    return Guard([&] { CheckHr(fValues->put_Item(value)); });
}

// The positional members act on the value list, then move the frequency list's cursor the
// same way, so Frequency names the pair just read or written.
HRESULT THearingData::get_FirstItem(LONG* out) {
    return Guard([&] {
        LONG f = 0;
        CheckHr(fValues->get_FirstItem(out));
        CheckHr(fFrequencies->get_FirstItem(&f));
    });
}

HRESULT THearingData::put_FirstItem(LONG value) {
    return Guard([&] {
        LONG f = 0;
        CheckHr(fValues->put_FirstItem(value));
        CheckHr(fFrequencies->get_FirstItem(&f));
    });
}

HRESULT THearingData::get_NextItem(LONG* out) {
    return Guard([&] {
        LONG f = 0;
        // The value list goes first: at the last item, or with a null out, it fails before the
        // frequency list has moved, so both cursors stay in step.
        CheckHr(fValues->get_NextItem(out));
        CheckHr(fFrequencies->get_NextItem(&f));
    });
}

HRESULT THearingData::put_NextItem(LONG value) {
    return Guard([&] {
        LONG f = 0;
        CheckHr(fValues->put_NextItem(value));
        // Read, not written: only the cursor move is wanted, and f is dropped. A put here would
        // overwrite the frequency.
        CheckHr(fFrequencies->get_NextItem(&f));
    });
}

HRESULT THearingData::get_PriorItem(LONG* out) {
    return Guard([&] {
        LONG f = 0;
        CheckHr(fValues->get_PriorItem(out));
        CheckHr(fFrequencies->get_PriorItem(&f));
    });
}

HRESULT THearingData::put_PriorItem(LONG value) {
    return Guard([&] {
        LONG f = 0;
        CheckHr(fValues->put_PriorItem(value));
        CheckHr(fFrequencies->get_PriorItem(&f));
    });
}

HRESULT THearingData::get_LastItem(LONG* out) {
    return Guard([&] {
        LONG f = 0;
        CheckHr(fValues->get_LastItem(out));
        CheckHr(fFrequencies->get_LastItem(&f));
    });
}

HRESULT THearingData::put_LastItem(LONG value) {
    return Guard([&] {
        LONG f = 0;
        CheckHr(fValues->put_LastItem(value));
        CheckHr(fFrequencies->get_LastItem(&f));
    });
}

// Scans from the front without relying on sorted order, so the first of equal frequencies wins: in
// 500, 1000, 1000, asking for 1000 gives 1. A miss throws, so callers must be inside Guard.
LONG THearingData::IndexOfFrequency(LONG frequency) {
    LONG count = 0;
    CheckHr(fFrequencies->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        LONG f = 0;
        CheckHr(fFrequencies->get_Items(i, &f));
        if (f == frequency)
            return i;
    }
    RaiseCOMError(CC_HEARING_DATA, OC_FREQUENCY_NOT_FOUND);
}

HRESULT THearingData::get_ValueAtFrequency(LONG frequency, LONG* out) {
    // The lookup runs before the inner call, so an unknown frequency is reported ahead of a null
    // out. Access by index leaves the cursors alone.
    return Guard([&] { CheckHr(fValues->get_Items(IndexOfFrequency(frequency), out)); });
}

HRESULT THearingData::put_ValueAtFrequency(LONG frequency, LONG value) {
    return Guard([&] { CheckHr(fValues->put_Items(IndexOfFrequency(frequency), value)); });
}

LONG THearingData::DoCount() {
    LONG n = 0;
    CheckHr(fValues->get_Count(&n));
    return n;
}

// The base field fItemIndex is not kept up in this class; read the cursor through this slot.
LONG THearingData::DoGetItemIndex() {
    LONG i = 0;
    CheckHr(fValues->get_ItemIndex(&i));
    return i;
}

void THearingData::DoSetItemIndex(LONG value) {
    // Checked before either list is touched. With 3 pairs, -1 to 3 is accepted, both ends lying
    // outside the items.
    if (value < -1 || value > DoCount())
        RaiseCOMError(CC_BASE_LIST, OC_INDEX_OUT_OF_RANGE);
    CheckHr(fValues->put_ItemIndex(value));
    CheckHr(fFrequencies->put_ItemIndex(value));
}

void THearingData::DoClear() {
    CheckHr(fValues->Clear());
    CheckHr(fFrequencies->Clear());
}

// Already true on the last pair, not only past it: with 3 pairs, from index 2 on. An empty list is
// at both ends.
bool THearingData::DoEOL() {
    VARIANT_BOOL b = VARIANT_FALSE;
    CheckHr(fValues->get_EOL(&b));
    return b != VARIANT_FALSE;
}

bool THearingData::DoBOL() {
    VARIANT_BOOL b = VARIANT_FALSE;
    CheckHr(fValues->get_BOL(&b));
    return b != VARIANT_FALSE;
}

void THearingData::DoGoBOL() {
    CheckHr(fValues->GoBOL());
    CheckHr(fFrequencies->GoBOL());
}

// Goes one past the last pair, index 3 of 3, so a following prior step lands on the last one; an
// empty list stays at -1.
void THearingData::DoGoEOL() {
    CheckHr(fValues->GoEOL());
    CheckHr(fFrequencies->GoEOL());
}

void THearingData::DoGoNext() {
    CheckHr(fValues->GoNext());
    CheckHr(fFrequencies->GoNext());
}

void THearingData::DoGoPrior() {
    CheckHr(fValues->GoPrior());
    CheckHr(fFrequencies->GoPrior());
}

bool THearingData::DoEqualTo(IBaseList* source) {
    // A null or foreign list raises an error here instead of comparing as unequal.
    ComPtr<IHearingData> other = SameKind(source);
    LONG count = 0;
    CheckHr(other->get_Count(&count));
    const LONG mine = DoCount();
    if (count != mine)
        return false;
    for (LONG i = 0; i < count; ++i) {
        LONG a = 0;
        LONG b = 0;
        CheckHr(other->get_Items(i, &a));
        CheckHr(fValues->get_Items(i, &b));
        if (a != b)
            return false;
        CheckHr(other->get_Frequencies(i, &a));
        CheckHr(fFrequencies->get_Items(i, &b));
        if (a != b)
            return false;
    }
    return true;
}

void THearingData::DoAssignTo(IBaseList* dest) {
    ComPtr<IHearingData> other = SameKind(dest);
    // Without this return, Clear below would empty the list being copied.
    if (IsSelf(dest))
        return;
    const LONG count = DoCount();
    std::vector<std::pair<LONG, LONG>> pairs;
    for (LONG i = 0; i < count; ++i) {
        LONG f = 0;
        LONG v = 0;
        CheckHr(fFrequencies->get_Items(i, &f));
        CheckHr(fValues->get_Items(i, &v));
        pairs.emplace_back(f, v);
    }
    CheckHr(other->Clear());
    // Equal frequencies keep their order, as Add puts each new pair behind its equals.
    for (const auto& [f, v] : pairs)
        CheckHr(other->Add(f, v));
}

// Only the value reaches the caller; the frequency is read to keep its cursor level. The base's
// Next calls this for each element.
void THearingData::DoGetNextItemAsVariant(VARIANT* out) {
    LONG value = 0;
    LONG f = 0;
    CheckHr(fValues->get_NextItem(&value));
    CheckHr(fFrequencies->get_NextItem(&f));
    TIntegerList::ToVariant(value, out);
}

void THearingData::DoSetNextItemAsVariant(const VARIANT& value) {
    // Conversion may raise, so it comes before either cursor moves.
    const LONG v = TIntegerList::FromVariant(value);
    LONG f = 0;
    CheckHr(fValues->put_NextItem(v));
    CheckHr(fFrequencies->get_NextItem(&f));
}

// get__NewEnum thus succeeds with a null pointer, and the cursor is not reset as in the base slot.
ComPtr<IUnknown> THearingData::DoNewEnum() {
    // Not enumerated by for-each clients.
    return nullptr;
}

} // namespace marlix
