/*
 * Converts between lists of single values and 16-bit words, sets and reads single bits, and checks
 * a module's fitting data before it is sent. The functions keep no state: they work on the lists
 * they are given and raise a COM error on a null argument or a failed call. Byte order differs
 * between them: the compressed items put the first value in the low byte, while _16BitToByte gives
 * the high byte first.
 */
#include "psl/pelagon_base/common_functions.h"

#include "common/marlix_common_const.h"
#include "modules/quenta/quenta_module.h"

namespace marlix {

// Works on unsigned values so that position 31, the sign bit, can be set as well; position must
// lie in 0 to 31. Setting bit 1 of 5 gives 7.
LONG AssignBit(LONG bits, int position, bool on) {
    const uint32_t mask = 1u << position;
    const uint32_t b = static_cast<uint32_t>(bits);
    return static_cast<LONG>(on ? (b | mask) : (b & ~mask));
}

bool GetBit(LONG bits, int position) {
    return (static_cast<uint32_t>(bits) >> position) & 1u;
}

// The sign flag has no effect, because masking gives the same byte either way: -1 and 2 become 255
// + 2 * 256 = 767. With an odd count the last high byte is zero. Words are appended to what the
// target already holds.
void DoAddCompressedItems(IHearingData* source, IIntegerList* target, bool /*isSigned*/) {
    if (!source || !target)
        RaiseCOMError(CC_COMMON, OC_UNASSIGNED_PARAM);
    LONG count = 0;
    CheckHr(source->get_Count(&count));
    for (LONG i = 0; i < count; i += 2) {
        LONG low = 0;
        LONG high = 0;
        CheckHr(source->get_Items(i, &low));
        if (i + 1 < count)
            CheckHr(source->get_Items(i + 1, &high));
        CheckHr(target->Add((low & 0xFF) + (high & 0xFF) * 256));
    }
}

// For the word 0x02FF this gives 255, or -1 when signed.
LONG DecompressLowByte(LONG word, bool isSigned) {
    const LONG b = word & 0xFF;
    return isSigned ? static_cast<LONG>(static_cast<int8_t>(b)) : b;
}

LONG DecompressHighByte(LONG word, bool isSigned) {
    const LONG b = (word >> 8) & 0xFF;
    return isSigned ? static_cast<LONG>(static_cast<int8_t>(b)) : b;
}

// Fills the target's existing entries and does not grow it, so it must hold at least two entries
// for each word, less one. With room for 3, two words fill positions 0 to 2 and the last high byte
// is dropped.
void DecompressItems(IHearingData* target, IIntegerList* source, bool isSigned) {
    if (!source || !target)
        RaiseCOMError(CC_COMMON, OC_UNASSIGNED_PARAM);
    LONG words = 0;
    LONG room = 0;
    CheckHr(source->get_Count(&words));
    CheckHr(target->get_Count(&room));
    LONG position = 0;
    for (LONG i = 0; i < words; ++i) {
        LONG word = 0;
        CheckHr(source->get_Items(i, &word));
        CheckHr(target->put_Items(position++, DecompressLowByte(word, isSigned)));
        if (position < room)
            CheckHr(target->put_Items(position, DecompressHighByte(word, isSigned)));
        ++position;
    }
}

// Lengthens the list in place and leaves one that is already long enough alone. The pointer
// returned is the caller's own, with no reference added, so it must not be released a second time.
IIntegerList* padIntegerList(IIntegerList* list, LONG desiredLength, LONG value) {
    if (!list)
        RaiseCOMError(CC_COMMON, OC_UNASSIGNED_PARAM);
    LONG count = 0;
    CheckHr(list->get_Count(&count));
    for (; count < desiredLength; ++count)
        CheckHr(list->Add(value));
    return list;
}

// Builds a new list and leaves the source as it is: 0x1234 becomes 0x12, 0x34.
ComPtr<IIntegerList> _16BitToByte(IIntegerList* list) {
    if (!list)
        RaiseCOMError(CC_COMMON, OC_UNASSIGNED_PARAM);
    ComPtr<IIntegerList> out = CreateList<IIntegerList>();
    LONG count = 0;
    CheckHr(list->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        LONG word = 0;
        CheckHr(list->get_Items(i, &word));
        CheckHr(out->Add((word >> 8) & 0xFF));
        CheckHr(out->Add(word & 0xFF));
    }
    return out;
}

namespace {

using ListGetter = HRESULT (IBaseQuentaModule::*)(IHearingData**);

ComPtr<IHearingData> ListOf(IBaseQuentaModule* module, ListGetter get) {
    ComPtr<IHearingData> list;
    CheckHr((module->*get)(list.put()));
    return list;
}

// A missing list counts as one without values.
LONG CountOf(IHearingData* list) {
    LONG n = 0;
    if (list)
        CheckHr(list->get_Count(&n));
    return n;
}

// Both bounds are allowed values and are passed on in the error. A null list passes, since its
// count of zero keeps the loop from touching it.
void CheckRange(IHearingData* list, LONG minimum, LONG maximum, LONG occurrence) {
    const LONG n = CountOf(list);
    for (LONG i = 0; i < n; ++i) {
        LONG v = 0;
        CheckHr(list->get_Items(i, &v));
        if (v < minimum || v > maximum)
            RaiseCOMError(CC_AMPLIFICATION_MODULE, occurrence, {minimum, maximum});
    }
}

} // namespace

void ValidateQUENTADataBeforeSubmit(IBaseQuentaModule* module) {
    if (!module)
        RaiseCOMError(CC_AMPLIFICATION_MODULE, OC_UNASSIGNED_PARAM);
    const ComPtr<IHearingData> comfort = ListOf(module, &IBaseQuentaModule::get_ComfortTargets);
    const ComPtr<IHearingData> audibility =
        ListOf(module, &IBaseQuentaModule::get_AudibilityTargets);
    const ComPtr<IHearingData> mol = ListOf(module, &IBaseQuentaModule::get_MaximumOutputLimits);
    const ComPtr<IHearingData> maxGain = ListOf(module, &IBaseQuentaModule::get_MaximumGains);
    // The array borrows its pointers from the four ComPtrs above, which must outlive it. Its order
    // decides which error is raised when several lists are too short.
    const std::pair<IHearingData*, LONG> lengths[] = {
        {comfort.get(), OC_INVALID_COMF_LENGTH},
        {audibility.get(), OC_INVALID_AUD_LENGTH},
        {mol.get(), OC_INVALID_MOL_LENGTH},
        {maxGain.get(), OC_INVALID_MAXGAIN_LENGTH},
    };
    // Lengths come before ranges, so a missing list is reported here as too short and does not
    // slip through CheckRange, which would accept it.
    for (const auto& [list, occurrence] : lengths)
        if (CountOf(list) < 2)
            RaiseCOMError(CC_AMPLIFICATION_MODULE, occurrence, {2});
    CheckRange(mol.get(), 0, 140, OC_INVALID_MOL_OUTOFRANGE);
    CheckRange(comfort.get(), 0, 140, OC_INVALID_COMF_OUTOFRANGE);
    CheckRange(audibility.get(), 0, 140, OC_INVALID_AUD_OUTOFRANGE);
    CheckRange(maxGain.get(), -65, 100, OC_INVALID_MAXGAIN_OUTOFRANGE);
    LONG comfortPercentile = 0;
    LONG audibilityPercentile = 0;
    CheckHr(module->get_ComfortPercentile(&comfortPercentile));
    CheckHr(module->get_AudibilityPercentile(&audibilityPercentile));
    // Equal percentiles pass; only an audibility percentile above the comfort one is refused.
    if (audibilityPercentile > comfortPercentile)
        RaiseCOMError(CC_AMPLIFICATION_MODULE, OC_INVALID_PERCENTILES);
}

} // namespace marlix
