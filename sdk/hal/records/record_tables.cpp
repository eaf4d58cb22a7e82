/*
 * Reads and builds packed record tables, and converts fitting and calibration tables from the old
 * fixed layout to records; fitting tables also go the other way. A record table starts with a
 * header of bytes packed two to a word (its word count, then id and length pairs, then 251),
 * followed by the records' words in header order. ParseRecordTable checks the header and RecordOf
 * finds a record by adding up lengths, while TFreeformDataTable edits by rebuilding the whole
 * table. The conversions collect records through AddRecord and then put a block count in front.
 * Malformed input is reported through RaiseCOMError under a component code.
 */
#include "hal/records/record_tables.h"

namespace marlix {

namespace {

// Keeps the low 16 bits, so a negative value becomes its unsigned word: -1 gives 0xFFFF.
LONG Word(LONG x) {
    return x & 0xFFFF;
}
LONG Lo(LONG x) {
    return x & 0xFF;
}
LONG Hi(LONG x) {
    return (x >> 8) & 0xFF;
}
// Exchanges the two bytes and drops what lies above them: 0x1234 gives 0x3412.
LONG Swap(LONG x) {
    return (Lo(x) << 8) | Hi(x);
}
// Reads the low byte as two's complement: 0xFA gives -6, 0x7F gives 127.
LONG SignedByte(LONG x) {
    return static_cast<int8_t>(static_cast<uint8_t>(x & 0xFF));
}

// The records stand in header order, which is also the order of their data. A record's offset is
// headerWords plus the lengths before it, so the list must not be sorted.
struct Layout {
    std::vector<std::pair<LONG, LONG>> records; // (id, length)
    size_t headerWords = 0;
};

// The header of a record table, checked against the table's length: the header words must
// lie inside the table and end with 251, and (with wholeData) the records' words too.
Layout ParseRecordTable(const Words& t, LONG componentCode, bool wholeData = true) {
    Layout layout;
    if (t.empty())
        return layout; // no words: no records, as the empty table
    // The count includes the word it stands in, so a header without records has h = 1.
    const size_t h = static_cast<size_t>(Lo(t[0]));
    if (h == 0) // the empty table
        return layout;
    // The length test comes first so that t[h - 1] is read inside the table.
    if (h > t.size() || Hi(t[h - 1]) != EOH_CODE)
        RaiseCOMError(componentCode, OC_INVALID_PROFILE_TABLE);
    std::vector<LONG> bytes;
    for (size_t i = 0; i < h; ++i) {
        bytes.push_back(Lo(t[i]));
        bytes.push_back(Hi(t[i]));
    }
    size_t dataWords = 0;
    // Pairs start after the count byte, and the bound keeps the closing 251 out. For h = 2 the
    // bytes are count, id, length, 251 and the loop runs once.
    for (size_t i = 1; i + 2 < bytes.size(); i += 2) {
        layout.records.emplace_back(bytes[i], bytes[i + 1]);
        dataWords += static_cast<size_t>(bytes[i + 1]);
    }
    layout.headerWords = h;
    // Longer tables pass, which lets trailing padding through. Callers with wholeData false must
    // check the data range themselves, as RecordOf does.
    if (wholeData && h + dataWords > t.size())
        RaiseCOMError(componentCode, OC_INVALID_PROFILE_TABLE);
    return layout;
}

// Words of record id (empty when absent or of length 0), from a table already parsed; a
// record running past the end of the table is refused.
Words RecordOf(const Words& t, const Layout& layout, LONG id, LONG componentCode) {
    // Walks the lengths up to the first record with this id; a later duplicate is not reached.
    // Just the wanted record is checked against the end of the table.
    size_t offset = layout.headerWords;
    for (const auto& [rid, len] : layout.records) {
        if (rid == id && offset + static_cast<size_t>(len) > t.size())
            RaiseCOMError(componentCode, OC_INVALID_PROFILE_TABLE);
        if (rid == id)
            return Words(t.begin() + static_cast<std::ptrdiff_t>(offset),
                         t.begin() +
                             static_cast<std::ptrdiff_t>(offset + static_cast<size_t>(len)));
        offset += static_cast<size_t>(len);
    }
    return {};
}

// Header words of (id, length) pairs.
Words PackHeader(const Words& pairs) {
    Words bytes;
    // Count byte, n pairs and end byte make 2n + 2 bytes, hence n + 1 words. The pair {1, 26}
    // packs to 0x0102, 0xFB1A. Callers keep n to 254 at most, so the count fits its byte.
    bytes.push_back(static_cast<LONG>(pairs.size() / 2 + 1));
    bytes.insert(bytes.end(), pairs.begin(), pairs.end());
    bytes.push_back(EOH_CODE);
    return TFreeformDataTable::CompressData(bytes);
}

// A record of the old layout's source that must hold at least n words when it is there.
void NeedWords(const Words& record, size_t n) {
    // An empty record passes because absent optional records get defaults later.
    if (!record.empty() && record.size() < n)
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_PROFILE_TABLE);
}

// [B] + record table + zeros to a multiple of 16, where B counts the blocks of the whole.
Words WithBlockCount(const Words& recordTable, bool pad) {
    // Rounds up with the count word included: 15 table words give 16 in total, 16 give 32.
    const size_t total = (recordTable.size() + 1 + 15) / 16 * 16;
    Words out;
    out.reserve(total);
    out.push_back(static_cast<LONG>(total / 16));
    out.insert(out.end(), recordTable.begin(), recordTable.end());
    // Without padding the leading count still speaks of the rounded size, so the result can be
    // shorter than its count says.
    if (pad)
        out.resize(total, 0);
    return out;
}

} // namespace

Words WordsOf(IIntegerList* list) {
    Words out;
    if (!list)
        return out;
    LONG n = 0;
    CheckHr(list->get_Count(&n));
    // A negative count must not reach the cast, where it would become a huge size.
    out.reserve(static_cast<size_t>(n > 0 ? n : 0));
    for (LONG i = 0; i < n; ++i) {
        LONG v = 0;
        CheckHr(list->get_Items(i, &v));
        out.push_back(v);
    }
    return out;
}

ComPtr<IIntegerList> ListOf(const Words& words) {
    ComPtr<IIntegerList> list = CreateList<IIntegerList>();
    for (LONG w : words)
        CheckHr(list->Add(w));
    return list;
}

Words TFreeformDataTable::GetDataTable() const {
    // With no table set, this reads as a header count of 0, which ParseRecordTable takes as the
    // empty table.
    return fData ? *fData : Words{0xFB00};
}

void TFreeformDataTable::SetDataTable(std::optional<Words> value) {
    // Stored unchecked: a malformed table is refused when a later call parses it.
    fData = std::move(value);
}

Words TFreeformDataTable::CompressData(const Words& source) {
    Words out;
    out.reserve((source.size() + 1) / 2);
    for (size_t i = 0; i < source.size(); i += 2) {
        const LONG lo = source[i] & 0xFF;
        // An odd number of bytes leaves the last high byte 0: {1, 2, 3} packs to 0x0201, 0x0003,
        // and DeCompressData returns 1, 2, 3, 0.
        const LONG hi = i + 1 < source.size() ? source[i + 1] & 0xFF : 0;
        out.push_back(lo | (hi << 8));
    }
    return out;
}

Words TFreeformDataTable::DeCompressData(const Words& source) {
    Words out;
    out.reserve(source.size() * 2);
    for (LONG w : source) {
        out.push_back(Lo(w));
        out.push_back(Hi(w));
    }
    return out;
}

TFreeformDataTable::Layout TFreeformDataTable::Parse(bool wholeData) const {
    if (!fData)
        return {};
    const auto parsed = ParseRecordTable(*fData, CC_COMMON, wholeData);
    return {parsed.records, parsed.headerWords};
}

Words TFreeformDataTable::ExtractHeader() const {
    Words out;
    // Only the header is checked, so the pairs can be listed even when the data is cut short.
    for (const auto& [id, len] : Parse(false).records) {
        out.push_back(id);
        out.push_back(len);
    }
    return out;
}

Words TFreeformDataTable::ExtractData() const {
    const Words t = GetDataTable();
    if (t.size() < 2)
        return {};
    const size_t h = Parse(false).headerWords;
    return Words(t.begin() + static_cast<std::ptrdiff_t>(h), t.end());
}

// Replaces the header and keeps the data words as they are; the new lengths are not compared with
// them. Both checks run before fData changes.
void TFreeformDataTable::SetHeader(const std::optional<Words>& value) {
    Words pairs = value.value_or(Words{});
    for (LONG b : pairs)
        if (b < 0 || b > 255)
            RaiseCOMError(CC_COMMON, OC_INVALID_PARAM_VALUE);
    // The pair limit comes from the count byte: 254 pairs make 255 header words.
    if (pairs.size() % 2 != 0 || pairs.size() / 2 + 1 > 255)
        RaiseCOMError(CC_COMMON, OC_INVALID_ARRAY_LEN, {"the record table header"});
    Words table = value ? PackHeader(pairs) : Words{0xFB01};
    // Must be read before fData is replaced, as it uses the old header to find where the data
    // starts.
    const Words data = ExtractData();
    table.insert(table.end(), data.begin(), data.end());
    fData = std::move(table);
}

void TFreeformDataTable::SetData(const Words& value) {
    const Words t = GetDataTable();
    const size_t h = Parse(false).headerWords;
    Words table(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(h));
    table.insert(table.end(), value.begin(), value.end());
    // Reached with no header and no data; the empty table's word is stored so that fData holds at
    // least one word.
    if (table.empty())
        table.push_back(0xFB00);
    fData = std::move(table);
}

// Replaces the first record with this id in its place, or appends a new one. Keeping the position
// matters to readers that go by header order, such as the input mode in GetOldFittingTableFromNew.
void TFreeformDataTable::AddRecord(LONG id, const Words& data) {
    if (id < 0 || id > 255)
        RaiseCOMError(CC_COMMON, OC_INVALID_PARAM_VALUE);
    if (data.size() > 255)
        RaiseCOMError(CC_COMMON, OC_INVALID_ARRAY_LEN, {"the record table"});
    if (!fData)
        fData = Words{0xFB00};
    // The strict parse is needed because the loop copies the other records' words through
    // iterators that must stay inside the table. Words after the last record are not carried over.
    const Layout layout = Parse();
    const Words& t = *fData;
    Words pairs;
    Words body;
    size_t offset = layout.headerWords;
    bool found = false;
    for (const auto& [rid, len] : layout.records) {
        const auto begin = t.begin() + static_cast<std::ptrdiff_t>(offset);
        offset += static_cast<size_t>(len);
        pairs.push_back(rid);
        if (rid == id && !found) {
            found = true;
            pairs.push_back(static_cast<LONG>(data.size()));
            body.insert(body.end(), data.begin(), data.end());
        } else {
            pairs.push_back(len);
            body.insert(body.end(), begin, begin + len);
        }
    }
    if (!found) {
        pairs.push_back(id);
        pairs.push_back(static_cast<LONG>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
    }
    if (pairs.size() / 2 + 1 > 255)
        RaiseCOMError(CC_COMMON, OC_INVALID_ARRAY_LEN, {"the record table header"});
    Words table = PackHeader(pairs);
    table.insert(table.end(), body.begin(), body.end());
    // t refers into fData, so the assignment has to wait until the body has been copied.
    fData = std::move(table);
}

Words TFreeformDataTable::ExtractRecord(LONG id) const {
    if (!fData)
        return {};
    // Checks the header alone; RecordOf checks the one record asked for. An absent record and one
    // of length 0 both come back empty.
    const Layout layout = Parse(false);
    return RecordOf(*fData, {layout.records, layout.headerWords}, id, CC_COMMON);
}

Words MakeProfileTable(const Words& recordTable, LONG componentCode) {
    const size_t n = recordTable.size() + 1;
    // Adds 1 to 16 zeros, so a full block gets another one: n = 15 gives 16 words, n = 16 gives
    // 32.
    const size_t total = n + (16 - n % 16);
    const size_t blocks = total / 16;
    // The block count must fit the four bits that IsValidProfileTable reads, which limits the
    // table to 240 words.
    if (blocks > 15)
        RaiseCOMError(componentCode, OC_INVALID_PROFILE_TABLE);
    Words out;
    out.reserve(total);
    out.push_back(static_cast<LONG>(0x8000 | blocks));
    out.insert(out.end(), recordTable.begin(), recordTable.end());
    out.resize(total, 0);
    return out;
}

// The header starts at table[1], so its last word is table[h]. Record lengths are not checked
// here, and a header count of 0 is refused.
bool IsValidProfileTable(const Words& table) {
    if (table.size() < 2 || static_cast<size_t>(table[0] & 0x0F) * 16 != table.size())
        return false;
    const size_t h = static_cast<size_t>(Lo(table[1]));
    return h >= 1 && h < table.size() && Hi(table[h]) == EOH_CODE;
}

Words RecordTableOfProfileTable(const Words& table, LONG componentCode) {
    if (!IsValidProfileTable(table))
        RaiseCOMError(componentCode, OC_INVALID_PROFILE_TABLE);
    // The padding stays on the end; ParseRecordTable accepts it.
    return Words(table.begin() + 1, table.end());
}

// Fills the 43 words of the old layout. The amplification and profile configuration records are
// required, and the others fall back to fixed values. The first word is skipped without being
// looked at.
Words GetOldFittingTableFromNew(const Words& newTable, bool keylock) {
    if (newTable.empty())
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_PROFILE_TABLE);
    const Words t(newTable.begin() + 1, newTable.end());
    const Layout layout = ParseRecordTable(t, CC_PELAGON_HAL);
    const Words q1 = RecordOf(t, layout, PELAGON_RECORD_QUENTAMODULE, CC_PELAGON_HAL);
    if (q1.empty())
        RaiseCOMError(CC_PELAGON_HAL, OC_MISSING_AMPLIFICATION);
    const Words q7 = RecordOf(t, layout, PELAGON_RECORD_PROFILE_CONF, CC_PELAGON_HAL);
    if (q7.empty())
        RaiseCOMError(CC_PELAGON_HAL, OC_MISSING_PROFILECONFIG);
    const Words r2 = RecordOf(t, layout, PELAGON_RECORD_ADMMODULE, CC_PELAGON_HAL);
    const Words r9 = RecordOf(t, layout, PELAGON_RECORD_FDMMODULE, CC_PELAGON_HAL);
    const Words r10 = RecordOf(t, layout, PELAGON_RECORD_MMMODULE, CC_PELAGON_HAL);
    const Words r14 = RecordOf(t, layout, PELAGON_RECORD_INRMODULE, CC_PELAGON_HAL);
    const Words r15 = RecordOf(t, layout, PELAGON_RECORD_OCMODULE, CC_PELAGON_HAL);
    NeedWords(q1, 24);
    NeedWords(q7, 4);
    NeedWords(r14, 3);
    NeedWords(r15, 3);

    // Flags and input mode from the header ids, in header order; the last mode wins.
    LONG options = keylock ? OPT_Keylock : 0;
    // Stays 0 without a mode record. Header order decides: front microphone then ADM gives 4, the
    // reverse order gives 0.
    LONG mode = 0;
    for (const auto& [id, len] : layout.records) {
        switch (id) {
        case PELAGON_RECORD_ADMMODULE:
            mode = 4, options |= OPT_ADM;
            break;
        case PELAGON_RECORD_INPUT_FM:
            mode = 0;
            break;
        case PELAGON_RECORD_INPUT_RM:
            mode = 3;
            break;
        case PELAGON_RECORD_INPUT_TC:
            mode = 1;
            break;
        case PELAGON_RECORD_INPUT_DAI:
            mode = 2;
            break;
        case PELAGON_RECORD_FDMMODULE:
            mode = 4, options |= OPT_FDM;
            break;
        case PELAGON_RECORD_MMMODULE:
            mode = 4, options |= OPT_MixedMode;
            break;
        case PELAGON_RECORD_FBCMODULE:
        // Both records share one flag in the old layout, so the way back adds both of them.
        case PELAGON_RECORD_AFSMODULE:
            options |= OPT_CustomerFBC;
            break;
        case PELAGON_RECORD_INRMODULE:
            options |= OPT_INR;
            break;
        case PELAGON_RECORD_OCMODULE:
            options |= OPT_OC;
            break;
        case PELAGON_RECORD_BEEPMODULE:
            options |= OPT_Beep;
            break;
        default:
            break;
        }
    }

    Words w(43, 0);
    w[0] = 0x4400;
    // The first 20 amplification words go out in four groups of five, with words 13 to 15 lying
    // between the second and third group.
    for (int i = 0; i < 5; ++i) {
        w[3 + i] = Word(q1[i]);
        w[8 + i] = Word(q1[5 + i]);
        w[16 + i] = Word(q1[10 + i]);
        w[21 + i] = Word(q1[15 + i]);
    }
    // Regroups the bytes of two words: 0x1122 and 0x3344 become 0x3311 and 0x4422.
    // GetNewFittingTableFromOld undoes this.
    w[13] = Hi(q1[20]) | (q1[21] & 0xFF00);
    w[14] = (Lo(q1[21]) << 8) | Lo(q1[20]);
    w[15] = Swap(q1[22]);
    // The low option byte moves to the high byte here and the rest goes to w[27]: OPT_ADM (4)
    // shows up as 0x400, OPT_OC (512) as 2 in w[27].
    w[26] = ((options & 0xFF) << 8) | Lo(q1[23]);
    w[27] = (options >> 8) & 0xFF;
    w[28] = Lo(q7[0]) << 8;
    w[29] = Swap(q7[1]);
    w[30] = Lo(q7[2]) << 8;
    w[31] = (mode << 8) | Lo(q7[3]);
    // Read back as a signed byte, the default 250 is -6.
    w[32] = r10.empty() ? 250 : Lo(r10[0]);
    w[33] = ((r2.empty() ? 65 : Lo(r2[0])) << 8) + 0x9F;
    w[34] = 0xF401;
    w[35] = 0x9F00;
    const LONG f = r9.empty() ? 4 : Lo(r9[0]);
    // The record's bytes are spread over words shared with others. With r14 = {0xAABB, 0xCCDD,
    // 0xEEFF} and f = 4 the words are 0xCC04, 0xEEDD, 0xBBFF, and 0xAA goes to the low byte of
    // w[39].
    if (!r14.empty()) {
        w[36] = (r14[1] & 0xFF00) | f;
        w[37] = Lo(r14[1]) | (r14[2] & 0xFF00);
        w[38] = (Lo(r14[0]) << 8) | Lo(r14[2]);
    } else {
        w[36] = f;
        w[37] = 200;
        // 0x2D14 supplies two bytes; together with the defaults 200 and 70 it stands for the
        // record {0x462D, 200, 20}.
        w[38] = 11540;
    }
    const LONG n = r14.empty() ? 70 : Hi(r14[0]);
    // Same byte pattern as INR, three words on; here the first word's high byte ends up alone in
    // w[42].
    if (!r15.empty()) {
        w[39] = (r15[1] & 0xFF00) | n;
        w[40] = Lo(r15[1]) | (r15[2] & 0xFF00);
        w[41] = (Lo(r15[0]) << 8) | Lo(r15[2]);
        w[42] = Hi(r15[0]);
    } else {
        w[39] = n;
        w[40] = 200;
        w[41] = 11540;
        w[42] = 30;
    }
    return w;
}

// Uses the first 43 words and ignores the rest. Records are added in a fixed order, which becomes
// the header order of the result.
NewFittingTable GetNewFittingTableFromOld(const Words& oldTable) {
    if (oldTable.size() < 43)
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_PROFILE_TABLE);
    Words w(oldTable.begin(), oldTable.begin() + 43);
    for (LONG& x : w)
        x = Word(x);

    TFreeformDataTable t;
    Words q1;
    for (int i : {3, 8, 16, 21})
        for (int j = 0; j < 5; ++j)
            q1.push_back(w[i + j]);
    q1.push_back((Lo(w[13]) << 8) | Lo(w[14]));
    q1.push_back(Hi(w[14]) | (w[13] & 0xFF00));
    q1.push_back(Swap(w[15]));
    q1.push_back(Lo(w[26]));
    // The old layout has no place for words 24 and 25, so they get fixed values; the way back
    // reads words 0 to 23 and drops them.
    q1.push_back(1000);
    q1.push_back(1000);
    t.AddRecord(PELAGON_RECORD_QUENTAMODULE, q1);
    t.AddRecord(PELAGON_RECORD_PROFILE_CONF,
                {Hi(w[28]), Swap(w[29]), SignedByte(Hi(w[30])), SignedByte(Lo(w[31]))});
    // Modes 0 and 4 add no input record; for mode 4 the flags below bring in the module records.
    switch (Hi(w[31])) {
    case 1:
        t.AddRecord(PELAGON_RECORD_INPUT_TC, {});
        break;
    case 2:
        t.AddRecord(PELAGON_RECORD_INPUT_DAI, {});
        break;
    case 3:
        t.AddRecord(PELAGON_RECORD_INPUT_RM, {});
        break;
    default:
        break;
    }
    // The option bits sit one byte higher here: 0x400 is OPT_ADM, 0x800 OPT_FDM, 0x1000 OPT_INR,
    // 0x8000 OPT_CustomerFBC.
    const LONG flags = w[26];
    if (flags & 0x400)
        t.AddRecord(PELAGON_RECORD_ADMMODULE, {Hi(w[33])});
    if (flags & 0x800)
        t.AddRecord(PELAGON_RECORD_FDMMODULE, {Lo(w[36])});
    if (flags & 0x1000)
        t.AddRecord(PELAGON_RECORD_INRMODULE,
                    {(Lo(w[39]) << 8) | Hi(w[38]), (w[36] & 0xFF00) | Lo(w[37]),
                     (w[37] & 0xFF00) | Lo(w[38])});
    if (flags & 0x8000) {
        t.AddRecord(PELAGON_RECORD_AFSMODULE, {524, 2500, 6500});
        t.AddRecord(PELAGON_RECORD_FBCMODULE, {});
    }
    // The low nibble of w[28] lands in bits 4 to 7, so the two bits tested below come from w[27].
    const LONG later = (w[27] | (w[28] * 16)) & 0xFF;
    if (later & 1)
        t.AddRecord(PELAGON_RECORD_MMMODULE, {SignedByte(Lo(w[32]))});
    if (later & 2)
        t.AddRecord(PELAGON_RECORD_OCMODULE,
                    {(Lo(w[42]) << 8) | Hi(w[41]), (w[39] & 0xFF00) | Lo(w[40]),
                     (w[40] & 0xFF00) | Lo(w[41])});
    return {WithBlockCount(t.GetDataTable(), false), (flags & 0x100) != 0};
}

// Recognizes the layout by its opening words. The high byte of the fourth is left out because it
// holds the output reference, which varies.
bool IsOldCalibrationTable(const Words& words) {
    return words.size() >= 4 && Word(words[0]) == 259 && Word(words[1]) == 64 &&
           Word(words[2]) == 516 && Lo(words[3]) == 10;
}

Words GetCalibrationTableFromOld(const Words& oldTable) {
    if (oldTable.size() < 38)
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_CALIBRATION);
    Words w(oldTable.begin(), oldTable.begin() + 38);
    for (LONG& x : w)
        x = Word(x);
    // 32 signed bytes of a per-channel table starting at word `first`, packed two to a word.
    const auto channels = [&](int first) {
        // The first low byte serves the first two channels; then high and low bytes alternate,
        // giving 2 + 30 = 32. Starting at 4, it ends with the low byte of w[19], whose high byte
        // is the gain reference read below.
        Words bytes{SignedByte(Lo(w[first])), SignedByte(Lo(w[first]))};
        for (int i = 0; i < 15; ++i) {
            bytes.push_back(SignedByte(Hi(w[first + i])));
            bytes.push_back(SignedByte(Lo(w[first + 1 + i])));
        }
        return TFreeformDataTable::CompressData(bytes);
    };
    TFreeformDataTable t;
    t.AddRecord(PELAGON_CALID_OUTPUT_REF, {SignedByte(Hi(w[3]))});
    t.AddRecord(PELAGON_CALID_OUTPUT, channels(4));
    t.AddRecord(PELAGON_CALID_GAIN_REF, {SignedByte(Hi(w[19]))});
    t.AddRecord(PELAGON_CALID_GAIN, channels(20));
    t.AddRecord(PELAGON_CALID_MIC_SENSE, {SignedByte(Hi(w[35]))});
    // The two bytes are exchanged: 0x1234 is stored as 0x3412.
    t.AddRecord(PELAGON_CALID_MIC_DELAY, {Hi(w[36]) | (Lo(w[36]) << 8)});
    t.AddRecord(PELAGON_CALID_TCOIL_SENSE, {Lo(w[37])});
    const LONG bulkDelay = Hi(w[37]);
    // Values above 64 are replaced by 6; 64 itself is kept.
    t.AddRecord(PELAGON_CALID_FBC_BULK_DELAY, {bulkDelay > 64 ? 6 : bulkDelay});
    return WithBlockCount(t.GetDataTable(), true);
}

} // namespace marlix
