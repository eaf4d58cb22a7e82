// uMarlixCommonFunctions: bit helpers, byte-sized values packed two to a 16-bit word and
// back, list padding, and the check of an amplification module's curves before they are sent.
#pragma once

#include "core/lists/lists.h"

struct IBaseQuentaModule;

namespace marlix {

LONG AssignBit(LONG bits, int position, bool on);
bool GetBit(LONG bits, int position);

// Appends the source's values two to a word, the first in the low byte; an odd last value
// gets a high byte of 0. Values are cut to 8 bits (negative ones as two's complement).
void DoAddCompressedItems(IHearingData* source, IIntegerList* target, bool isSigned);
// The inverse, by position: each word's low byte into the next value of target and its high
// byte into the one after, when target has it. Signed reads each byte as -128..127. The
// target's count stays; more words than it has room for fail the list's index check.
void DecompressItems(IHearingData* target, IIntegerList* source, bool isSigned);
LONG DecompressLowByte(LONG word, bool isSigned);
LONG DecompressHighByte(LONG word, bool isSigned);

// Appends value until list holds desiredLength items; returns the same list.
IIntegerList* padIntegerList(IIntegerList* list, LONG desiredLength, LONG value);
// A new list with each item's high byte and then its low byte.
ComPtr<IIntegerList> _16BitToByte(IIntegerList* list);

// The curves of an amplification module checked before its PSL sends them; each failure
// under CC_AMPLIFICATION_MODULE.
void ValidateQUENTADataBeforeSubmit(IBaseQuentaModule* module);

} // namespace marlix
