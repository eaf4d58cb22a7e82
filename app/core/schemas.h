// The definitions of every dataset of the fitting program, in one place: the data module opens
// its files with them, the seed tool writes the shipped tables with them and the benchmarks
// build their files with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dataset/types.h"

namespace corvane {

enum class DataFolder {
    Patient, // "Data" + DataSetNumber: patients, sessions, counters
    Shared,  // "Data": reference tables and work orders
};

struct TableDef {
    std::string name; // also the file name without ".cds"
    DataFolder folder;
    bool shipped;             // a reference table that ships with the program (read only)
    bool openAtStart;         // false: opened later by the code that reads it
    std::string defaultIndex; // index field names set after opening, empty for none
    dataset::Schema schema;
};

// Every dataset kept in a file: the 25 opened at start, in the order the program opens them,
// then those opened later (`tad_info_`).
const std::vector<TableDef>& FileTables();
// nullptr when the name is not one of them (names compare without case).
const TableDef* FindTable(std::string_view name);
// The definitions of a file table; std::out_of_range for another name.
const dataset::Schema& SchemaOf(std::string_view name);
// The size in characters of a text field of a file table (names compare without case), the
// most an entry field for it may take; std::out_of_range when there is no such text field.
int TextFieldSize(std::string_view table, std::string_view field);

// The six in-memory work-order check lists: name, R, L, sortview, itemcode, and for the last
// four also dbcode.
dataset::Schema CheckListSchema(bool withDbCode);

// Shortcuts for the patient tables, used by tests and benchmarks too.
const dataset::Schema& NewClientSchema();
const dataset::Schema& ClientDataSchema();
const dataset::Schema& CounterSchema();

} // namespace corvane
