// Tables read from an instrument: every reader must refuse what it cannot use with an SDK
// error and never read past the table.
#include <cstddef>
#include <cstdint>

#include "hal/records/record_tables.h"

// The first byte picks the reader and the rest become 16-bit words, low byte first, so bytes 03 01
// give 0x0103; an odd last byte is dropped. Only SdkError is swallowed: whatever else a reader
// throws leaves the function and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    marlix::Words words;
    for (size_t i = 1; i + 1 < size; i += 2)
        words.push_back(data[i] | (data[i + 1] << 8));
    try {
        switch (data[0] % 6) {
        case 0: {
            marlix::TFreeformDataTable t;
            t.SetDataTable(words);
            t.ExtractHeader();
            t.ExtractData();
            for (LONG id = 0; id < 20; ++id)
                t.ExtractRecord(id);
            // Reached only when the reads above did not throw. The id varies with the input (18
            // gives 1, 24 gives 7), so a record may be replaced as well as appended.
            t.AddRecord(data[0] % 17, {1, 2, 3});
            t.SetData({4});
            break;
        }
        case 1:
            marlix::GetOldFittingTableFromNew(words, (data[0] & 0x80) != 0);
            break;
        case 2:
            marlix::GetNewFittingTableFromOld(words);
            break;
        case 3:
            marlix::GetCalibrationTableFromOld(words);
            break;
        case 4:
            if (marlix::IsValidProfileTable(words))
                marlix::RecordTableOfProfileTable(words);
            break;
        default: {
            const marlix::NewFittingTable t = marlix::GetNewFittingTableFromOld(words);
            marlix::Words padded = t.table;
            // Rounds up to whole blocks: 49 words become 64, while 48 stay 48.
            padded.resize((padded.size() + 15) / 16 * 16, 0);
            marlix::GetOldFittingTableFromNew(padded, t.keylock);
            break;
        }
        }
    } catch (const marlix::SdkError&) {
    }
    return 0;
}
