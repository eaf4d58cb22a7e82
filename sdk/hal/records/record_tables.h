// Record tables of the Pelagon instruments: the record layout, the profile table that wraps
// it in 16-word blocks, the record store TFreeformDataTable, and the conversions from and to
// the old fixed layouts. Linked by the core library's profiles and by the HAL.
//
// Record table: header bytes H, ID1, L1, ..., IDk, Lk, 251 (EOH_CODE), two to a word with the
// first byte low, H = k + 1 header words; then the records' words in header order. The empty
// table is [0xFB00].
// Profile table: word 0 = 0x8000 | B (B = the number of 16-word blocks of the whole table),
// then a record table, then 16 - (n mod 16) zero words (n = words so far; at least one).
//
// Tables are integer lists of one word per item (Words here; WordsOf/ListOf convert at a
// COM border). Record data words are kept as given (a signed value stays signed); header
// and layout words are read as 16-bit words. Every reader checks the table against its own
// length: a table too short for what its header or layout says fails with an SDK error,
// never reads past its end.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "common/marlix_common_const.h"
#include "core/lists/lists.h"
#include "hal/records/pelagon_const.h"

namespace marlix {

using Words = std::vector<LONG>;

// The items of list (an empty list for null).
Words WordsOf(IIntegerList* list);
// A new integer list, created by class id, holding words.
ComPtr<IIntegerList> ListOf(const Words& words);

// The record store. Inconsistent tables (a header longer than the table, a header without
// its end code 251, a record read or moved that runs past the end of the table) fail with
// CC_COMMON / OC_INVALID_PROFILE_TABLE. A header may stand without its data (SetHeader).
class TFreeformDataTable {
public:
    // A copy of the table, or [0xFB00] when there is none.
    Words GetDataTable() const;
    // The table becomes a copy of value; none when value is absent.
    void SetDataTable(std::optional<Words> value);
    bool HasData() const { return fData.has_value(); }

    // Items packed two to a word, first in the low byte (taken modulo 256); an odd last item
    // gets a zero high byte.
    static Words CompressData(const Words& source);
    // For each word its low byte, then its high byte.
    static Words DeCompressData(const Words& source);

    // ID1, L1, ..., IDk, Lk (empty for the empty table).
    Words ExtractHeader() const;
    // The words after the header (empty when the table has fewer than 2 words).
    Words ExtractData() const;
    // The table becomes header bytes (count / 2 + 1), value, 251, then the previous data
    // words; without a value the header is [0xFB01]. Ids and lengths must be bytes.
    void SetHeader(const std::optional<Words>& value);
    // Keeps the header and replaces the data; an empty result becomes [0xFB00].
    void SetData(const Words& value);
    // Replaces record id's words (its length becomes data's count) or appends the record;
    // the other records keep their order and words. Makes the empty table when there is
    // none. id must be 0..255 (OC_INVALID_PARAM_VALUE) and data at most 255 words
    // (OC_INVALID_ARRAY_LEN).
    void AddRecord(LONG id, const Words& data);
    // The words of record id; empty when it is absent or of length 0.
    Words ExtractRecord(LONG id) const;

private:
    struct Layout {
        std::vector<std::pair<LONG, LONG>> records; // (id, length) in header order
        size_t headerWords = 0;
    };
    // The header of the current table, checked against its length (with wholeData, the
    // records' words too).
    Layout Parse(bool wholeData = true) const;

    std::optional<Words> fData;
};

// The profile table of a record table: [0x8000 | B] + recordTable + padding. More than 15
// blocks cannot be written in word 0: componentCode / OC_INVALID_PROFILE_TABLE.
Words MakeProfileTable(const Words& recordTable, LONG componentCode = CC_PROFILE);
// Whether a profile table is accepted: not empty, 16 x (low 4 bits of word 0) words, a
// header inside the table whose last word carries 251 in its high byte.
bool IsValidProfileTable(const Words& table);
// The record table inside a profile table (word 0 dropped); componentCode /
// OC_INVALID_PROFILE_TABLE when the table is not accepted.
Words RecordTableOfProfileTable(const Words& table, LONG componentCode = CC_PROFILE);

// The old fitting table (43 words) of a profile table in the record layout. Record 1 missing
// or empty: CC_PELAGON_HAL / OC_MISSING_AMPLIFICATION; record 7 missing or empty:
// OC_MISSING_PROFILECONFIG; a table or record too short for the words the old layout takes:
// OC_INVALID_PROFILE_TABLE.
Words GetOldFittingTableFromNew(const Words& newTable, bool keylock);

struct NewFittingTable {
    Words table; // [B] + record table (B counts the 16-word blocks once padded; no 0x8000)
    bool keylock = false;
};
// The record-layout table of an old fitting table, and its keylock flag. The HAL pads it to a
// multiple of 16 words. A table shorter than 43 words: CC_PELAGON_HAL /
// OC_INVALID_PROFILE_TABLE.
NewFittingTable GetNewFittingTableFromOld(const Words& oldTable);

// Whether words start as an old calibration table does (259, 64, 516, low byte 10).
bool IsOldCalibrationTable(const Words& words);
// The record layout of an old calibration table: [B] + record table + zero words up to a
// multiple of 16. Fewer than 38 words: CC_PELAGON_HAL / OC_INVALID_CALIBRATION.
Words GetCalibrationTableFromOld(const Words& oldTable);

} // namespace marlix
