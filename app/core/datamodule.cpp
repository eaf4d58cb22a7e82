/*
 * Keeps a program's tables in memory as named datasets, opens and saves their files, and answers
 * the lookups and work order edits made on them. The constructor registers the datasets and hooks
 * up their events but leaves the file tables closed; OpenAll then reads them and builds the clone
 * cursors that later lookups rely on. Inserting a patient, session or work order runs an event
 * handler that fills in numbers and dates, drawing on NextCounter. The lookups share a few
 * datasets and switch their index before searching, so code using tsitem_ or tsitemrelation_ must
 * not assume the index it set earlier still holds. ProgramState supplies the data set number,
 * language, page and current order that most keys start from.
 */
#include "datamodule.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "dataset/datetime.h"
#include "inifile/inifile.h"

namespace corvane {

using dataset::Dataset;
using dataset::Value;

namespace {

// The Tdm constructed last. Each one keeps its predecessor in previous_ and puts it back when
// destroyed, so nested instances have to end in reverse order of creation.
Tdm* g_instance = nullptr;

const char* const kTemplates[] = {"clientdata_.cds", "newclient_.cds", "counter_.cds"};

// The local wall-clock date and time as a day count (1970-01-01 is day 25569).
double SystemNow() {
    using namespace std::chrono;
    // The clock is read once, so the seconds and the milliseconds belong to the same instant.
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&secs, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // Adding the zone offset makes the day fraction local time. With secs 43200 and offset 0 the
    // result is 25569.5, noon on the first day; with an offset of 3600 it is one twenty-fourth of
    // a day later.
    const long long localSecs = static_cast<long long>(secs) + local.tm_gmtoff;
    return 25569.0 +
           (static_cast<double>(localSecs) * 1000.0 + static_cast<double>(ms)) / 86400000.0;
}

// Splits a semicolon list and keeps empty parts: "a;b" gives two entries, "a;" gives "a" and an
// empty one, and an empty text gives one empty entry. The loop condition allows start to equal the
// size so that a trailing empty part is still added.
std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(';', start);
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// The ten index fields of a full relation key. Callers list their values in exactly this order:
// data set number, four type and item pairs, then the detail type, with 0 for a pair that is not
// used.
constexpr const char* kRelationChain =
    "clientidno;Mastertypecode1;Masteritemcode1;Mastertypecode2;masteritemcode2;"
    "MasterTypecode3;MasterItemCode3;MasterTypeCode4;MasterItemCode4;DetailTypeCode";

} // namespace

Tdm::Tdm(ProgramState& state)
    : repairitem_("repairitem_", CheckListSchema(false)),
      recase_("recase_", CheckListSchema(false)), response_("response_", CheckListSchema(true)),
      fit_("fit_", CheckListSchema(true)), adjust_("adjust_", CheckListSchema(true)),
      other_("other_", CheckListSchema(true)), state_(state) {
    // The clock is held in a replaceable member, and the event handlers take their dates through
    // it rather than from SystemNow directly.
    Now = SystemNow;
    // Table() finds datasets through this map, and OpenAll reaches the file tables by it, so a new
    // dataset that has a file must be listed here too.
    for (Dataset* ds :
         {&clientdata_,    &counter_,    &errorhin_,   &fitwizcat_, &fwbrovikparams_, &fwitem_,
          &fwitmdetail_,   &fwtargmod_,  &label_,      &newclient_, &taccount_,       &tcds_,
          &tprofessional_, &tscircdesc_, &tscolor_,    &tsitem_,    &tsitemrelation_, &tsmodimg_,
          &tsmicrec_,      &tsmr_,       &tsrange_,    &twochange_, &twoitem_,        &tworkorder_,
          &twoserno_,      &tad_info_,   &repairitem_, &recase_,    &response_,       &fit_,
          &adjust_,        &other_})
        byName_[ds->Name()] = ds;
    for (const TableDef& def : FileTables())
        Table(def.name).Close(); // each is opened by OpenDataSet
    for (Dataset* list : {&repairitem_, &recase_, &response_, &fit_, &adjust_, &other_})
        list->SetIndexFieldNames("sortview");
    Wire();
    previous_ = g_instance;
    g_instance = this;
}

Tdm::~Tdm() {
    if (g_instance == this)
        g_instance = previous_;
}

Tdm* Tdm::Instance() {
    return g_instance;
}

// The parts are joined as plain text, so ProgramFolder must end in a slash. Data set number 3
// gives ProgramFolder followed by "Data3/".
std::string Tdm::PatientFolder() const {
    return state_.ProgramFolder + "Data" + std::to_string(state_.DataSetNumber) + "/";
}

std::string Tdm::SharedFolder() const {
    return state_.SharedDataFolder.empty() ? state_.ProgramFolder + "Data/"
                                           : state_.SharedDataFolder;
}

// The path is worked out from the present state on each call, so it follows a change of
// DataSetNumber or of the shared folder. Datasets without a table definition, such as the clone
// cursors and check lists, cause an exception.
std::string Tdm::FilePath(const Dataset& ds) const {
    const TableDef* def = FindTable(ds.Name());
    if (!def)
        throw std::invalid_argument(ds.Name() + ": not a dataset kept in a file");
    return (def->folder == DataFolder::Patient ? PatientFolder() : SharedFolder()) + def->name +
           ".cds";
}

Dataset& Tdm::Table(std::string_view name) {
    auto it = byName_.find(name);
    if (it == byName_.end())
        throw std::out_of_range("no dataset named " + std::string(name));
    return *it->second;
}

// Returns false and changes nothing when the folder is already there, so existing patient files
// are not overwritten by the templates. Returns true after creating it, and throws if the folder
// or the uninstall entries cannot be written.
bool Tdm::PrepareDataFolders() {
    namespace fs = std::filesystem;
    const std::string folder = PatientFolder();
    std::error_code ec;
    if (fs::exists(folder, ec))
        return false;
    // Patient records are health data: the folder and its files are for their owner only.
    const fs::path target = fs::path(folder).parent_path();
    // PatientFolder ends in a slash, so parent_path above merely strips it, and target is the
    // folder itself. Its parents get default permissions here, while the last level is made by
    // mkdir so that it starts out private instead of being restricted afterwards.
    fs::create_directories(target.parent_path(), ec);
    if (!ec && ::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST)
        ec = std::error_code(errno, std::generic_category());
    // The mode is set again because mkdir applies the process umask, and because a folder that
    // appeared in the meantime (EEXIST) may carry other permissions.
    if (!ec)
        fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        throw std::runtime_error(folder + ": cannot create the patient folder: " + ec.message());
    for (const char* name : kTemplates) {
        std::error_code copyError; // a missing template shows when its dataset is opened
        fs::copy_file(state_.ProgramFolder + name, folder + name,
                      fs::copy_options::overwrite_existing, copyError);
        if (!copyError)
            fs::permissions(folder + name, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace, copyError);
    }
    inifile::IniFile uninstall(state_.ProgramFolder + "uninstall.ini");
    const std::string patientName = "Data" + std::to_string(state_.DataSetNumber);
    // Both entries are written within one Update. If the first write fails its status is returned
    // and the second is not tried.
    inifile::Status st = uninstall.Update([&](inifile::IniDocument& doc) {
        inifile::Status s = doc.WriteString("SUBFOLDERS", patientName, "");
        return s.ok() ? doc.WriteString("SUBFOLDERS", "Data", "") : s;
    });
    if (!st.ok())
        throw std::runtime_error(st.message);
    return true;
}

// Opens a file table in one of three modes. The counter table uses the default write-back, shipped
// tables are loaded and then locked read-only, and the rest collect changes until SaveDataSet is
// called. Whatever index or unsaved change the dataset had before is not carried over;
// ReloadDataSet restores the index for callers that need it.
void Tdm::OpenDataSet(Dataset& ds) {
    const TableDef* def = FindTable(ds.Name());
    if (!def)
        throw std::invalid_argument(ds.Name() + ": not a dataset kept in a file");
    ds.Close();
    if (&ds == &counter_)
        ds.OpenWriteBack(FilePath(ds));
    else if (def->shipped)
        ds.LoadFromFile(FilePath(ds));
    else // what the program writes: a save writes the records changed since the last one
        ds.OpenWriteBack(FilePath(ds), false, dataset::WriteBack::OnSave);
    if (&ds == &clientdata_)
        ds.SetIndexName("clientdata_Index1");
    else if (!def->defaultIndex.empty())
        ds.SetIndexFieldNames(def->defaultIndex);
    // The lock comes last, once the records are loaded and the index is chosen.
    if (def->shipped)
        ds.SetReadOnly(true);
    if (&ds == &newclient_ && patientById_.Active())
        MakePatientCursors(); // they were made on the records just dropped
}

void Tdm::SaveDataSet(Dataset& ds) {
    // A write-back dataset goes back to the file it was opened on, not to FilePath, whose answer
    // may have moved with the state since then.
    if (ds.IsWriteBack()) {
        ds.SaveToFile(ds.FileName()); // the changes since the last save, or nothing
        return;
    }
    ds.SaveToFile(FilePath(ds));
}

// Discards unsaved changes and returns to the file's contents. An open write-back dataset just
// cancels its updates and any range; others are opened afresh, which means restoring the index and
// remaking the dependent clones by hand.
void Tdm::ReloadDataSet(Dataset& ds) {
    // Noted before OpenDataSet, which replaces the index with the table's default one. A named
    // index takes precedence over a field list when they are put back.
    const std::string fields = ds.IndexFieldNames();
    const std::string index = ds.IndexName();
    if (ds.IsWriteBack() && ds.Active()) {
        // Back to what the file holds, on the record shown when that is still there.
        ds.CancelUpdates();
        if (ds.HasRange())
            ds.CancelRange();
        return; // the clone cursors share the records
    }
    OpenDataSet(ds);
    if (!index.empty())
        ds.SetIndexName(index);
    else if (!fields.empty())
        ds.SetIndexFieldNames(fields);
    // Clone cursors keep the records they were made on: make them again on the new ones.
    auto reclone = [&ds](Dataset& clone, const char* indexFields) {
        // A clone that was not in use stays closed.
        if (!clone.Active())
            return;
        clone.CloneCursor(ds);
        clone.SetIndexFieldNames(indexFields);
    };
    // Only cloneclient_ is handled here for patients, because OpenDataSet has already remade
    // patientById_ and closed the search cursors.
    if (&ds == &newclient_)
        reclone(cloneclient_, "accountno");
    else if (&ds == &clientdata_)
        reclone(clonedata_, "clientidno");
    else if (&ds == &twoitem_)
        reclone(clntwoitem_, "WORKORDERNO;WOTYPE;side;Typecode;itemcode");
}

void Tdm::OpenAll() {
    // The sessions are by far the largest table: read on a thread of their own meanwhile. The
    // thread has the dataset to itself (no master link to the patients meanwhile) and is
    // joined before anything else touches it.
    clientdata_.ClearMasterSource();
    // An exception that leaves a thread's function ends the program, so a failure is carried out
    // in this pointer and rethrown by the calling thread after the join.
    std::exception_ptr sessionsFailed;
    std::thread sessions([this, &sessionsFailed] {
        try {
            OpenDataSet(clientdata_);
        } catch (...) {
            sessionsFailed = std::current_exception();
        }
    });
    // Failures on this side are held back as well: unwinding past a std::thread that has not been
    // joined would terminate the program.
    std::exception_ptr failed;
    try {
        for (const TableDef& def : FileTables())
            if (def.openAtStart && def.name != clientdata_.Name())
                OpenDataSet(Table(def.name));
    } catch (...) {
        failed = std::current_exception();
    }
    sessions.join();
    // When both sides failed, the error from the calling thread is reported and the one from the
    // sessions is dropped.
    if (failed)
        std::rethrow_exception(failed);
    if (sessionsFailed)
        std::rethrow_exception(sessionsFailed);
    // The master link needs both tables, so it is set only after the join. From here on the
    // sessions shown follow the current patient.
    clientdata_.SetMasterSource(newclient_, "clientidno", "clientidno");
    MakePatientCursors();
    cloneclient_.CloneCursor(newclient_);
    cloneclient_.SetIndexFieldNames("accountno");
    clientdata_.First();
    clonedata_.CloneCursor(clientdata_);
    clonedata_.SetIndexFieldNames("clientidno");
    cln_item_.CloneCursor(tsitem_);
    cln_item_.SetReadOnly(true);
    cln_m1_.CloneCursor(tsitemrelation_);
    cln_m1_.SetReadOnly(true);
    clntwoitem_.CloneCursor(twoitem_);
    itemNames_.CloneCursor(tsitem_);
    itemNames_.SetIndexFieldNames("clientidno;lang_code;typeCode;itemcode");
    // english_ owns the lookup datasets, while the OnCalcFields handlers hold plain pointers to
    // them. The clear and the rewiring below therefore belong together.
    english_.clear();
    WireEnglish(label_, "Code", "item");
    WireEnglish(errorhin_, "Code", "item");
    WireEnglish(tsitem_, "clientidno;TypeCode;ItemCode", "Name");
    WireEnglish(fitwizcat_, "clientidno;Code", "Name");
    WireEnglish(fwitem_, "clientidno;CatCode;ItemCode", "Name");
    WireEnglish(fwitmdetail_, "clientidno;catcode;itemcode;detailcode", "Name");
}

// Builds the cursor that finds patients by number without moving newclient_. It runs from OpenAll
// and again whenever the patient table is reopened, since a clone stays on the records it was made
// from.
void Tdm::MakePatientCursors() {
    if (!newclient_.Active())
        return;
    patientById_.CloneCursor(newclient_);
    patientById_.SetIndexFieldNames("clientidno");
    for (dataset::Dataset& ds : search_)
        ds.Close(); // made again on these records when first asked for
}

// Hands out one sorted patient cursor per search field, built on first use. A field number outside
// search_ throws, a negative one included, as it turns into a huge index. While newclient_ is
// closed the cursor comes back inactive, so callers should check Active.
dataset::Dataset& Tdm::PatientSearch(int field) {
    const std::size_t i = static_cast<std::size_t>(field);
    dataset::Dataset& ds = search_.at(i);
    if (!ds.Active() && newclient_.Active()) {
        ds.CloneCursor(newclient_);
        ds.SetIndexFieldNames(kSearchFields[i], true); // sorted once, then kept up by posts
    }
    return ds;
}

// Builds the text naming a session. A known patient gives "patient last, first (12)", a number
// without a record gives "patient 12", and a missing number gives "patient ?". The session date is
// added when there is one. Looking up through patientById_ leaves the current patient where it is.
std::string Tdm::SessionLabel(const dataset::RecordView& session) {
    const dataset::FieldValue id = session.FieldByName("clientidno");
    std::string label = "patient " + (id.IsNull() ? std::string("?") : id.AsString());
    if (!id.IsNull() && patientById_.Active() && patientById_.FindKey({id.AsInteger()}))
        label = "patient " + patientById_.FieldByName("lastname").AsString() + ", " +
                patientById_.FieldByName("firstname").AsString() + " (" + id.AsString() + ")";
    const dataset::FieldValue date = session.FieldByName("sessiondate");
    if (!date.IsNull())
        label += ", session of " + date.AsString();
    return label;
}

// Copies colours, feature switches, title and device code from the tables into the program state.
// It moves tscolor_ and tsitem_ to other indexes on the way and puts the earlier field indexes
// back at the end.
void Tdm::ReadReferenceSettings() {
    ProgramState& s = state_;
    const std::string colourIndex = tscolor_.IndexFieldNames();
    tscolor_.SetIndexFieldNames("clientidno;code");
    // A code without a colour record becomes white, so all six entries are set on each call and
    // nothing remains from another data set.
    for (int code = 0; code < 6; ++code)
        s.Palette[code] = tscolor_.FindKey({s.DataSetNumber, code})
                              ? tscolor_.FieldByName("color").AsInteger()
                              : kWhite;
    // Side 0 takes palette entries 0 and 1, side 1 takes 2 and 3, as main and second colour.
    // Entries 4 and 5 are not assigned to a side.
    s.SideMainColour = {s.Palette[0], s.Palette[2]};
    s.SideSecondColour = {s.Palette[1], s.Palette[3]};

    const std::string itemIndex = tsitem_.IndexFieldNames();
    tsitem_.SetIndexFieldNames("clientidno;typecode;itemcode");
    // This index has no language field, so a switch counts as present in whichever language its
    // item is stored.
    auto has = [&](int item) { return tsitem_.FindKey({s.DataSetNumber, itFeatureSwitch, item}); };
    const bool all = has(999);
    // Item 999 turns on every switch except number 18, which still needs its own item. Numbers
    // start at 1 and the array at 0, so switch 18 is stored at index 17.
    for (int k = 1; k <= kFeatureSwitchCount; ++k)
        s.FeatureSwitches[k - 1] = all ? (k != 18 || has(18)) : has(k);
    // Index 18 is switch number 19, which is on whatever the table says.
    s.FeatureSwitches[18] = true;

    tsitem_.SetIndexFieldNames("clientidno;lang_code;typecode;itemcode");
    // Without a title item the title already in the state is kept, whereas the device code below
    // falls back to 0.
    if (tsitem_.FindKey({s.DataSetNumber, s.LanguageCode, itApplicationTitle, 1}))
        s.ApplicationTitle = tsitem_.FieldByName("name").AsString();
    s.DeviceMatchCode = tsitem_.FindKey({s.DataSetNumber, s.LanguageCode, itConfigured, 1})
                            ? tsitem_.FieldByName("sortview").AsInteger()
                            : 0;
    tsitem_.SetIndexFieldNames(itemIndex);
    tscolor_.SetIndexFieldNames(colourIndex);
}

// ---------------------------------------------------------------------------------------------
// Counters

std::int32_t Tdm::NextCounter(std::int32_t counterType) {
    if (!counter_.Active())
        throw dataset::StateError("counter_: the counter table is not open");
    counter_.SetIndexFieldNames("type_");
    // A type used for the first time gets its own row; otherwise the existing row is edited. Both
    // branches leave counter_ in an edit that must end in Post or Cancel.
    if (counter_.FindKey({counterType})) {
        counter_.Edit();
    } else {
        counter_.Append();
        counter_.FieldByName("type_").SetAsInteger(counterType);
    }
    // The row stores the number handed out last. If it holds 41, then 42 is written and returned.
    const std::int32_t current = counter_.FieldByName("counter").AsInteger();
    // Tested before adding, as going past the largest 32-bit value is undefined behaviour. Cancel
    // ends the pending edit, so the stored number stays as it was.
    if (current == std::numeric_limits<std::int32_t>::max()) {
        counter_.Cancel();
        throw std::overflow_error("counter_: the numbers of type " + std::to_string(counterType) +
                                  " are used up");
    }
    counter_.FieldByName("counter").SetAsInteger(current + 1);
    // A number is returned only once Post has succeeded. If Post throws, the edit is abandoned and
    // the error passed on, so the caller never uses a number that was not recorded.
    try {
        counter_.Post(); // written to the file before it returns
    } catch (...) {
        counter_.Cancel();
        throw;
    }
    return current + 1;
}

// ---------------------------------------------------------------------------------------------
// Item and relation lookups

std::int32_t Tdm::ItemCodeByName(std::int32_t itemType, std::string_view name) {
    // The name index serves this one search and is swapped for the item code index before
    // returning, with or without a match. A result of 0 means that no item of this type has the
    // name in the current language.
    tsitem_.SetIndexFieldNames("clientidno;lang_code;typecode;Name");
    const bool found = tsitem_.FindKey({state_.DataSetNumber, state_.LanguageCode, itemType, name});
    const std::int32_t code = found ? tsitem_.FieldByName("itemcode").AsInteger() : 0;
    tsitem_.SetIndexFieldNames("clientidno;lang_code;typeCode;itemcode");
    return code;
}

std::string Tdm::ItemName(std::int32_t itemType, std::int32_t itemCode) {
    tsitem_.SetIndexFieldNames("clientidno;lang_code;typecode;itemcode");
    if (!tsitem_.FindKey({state_.DataSetNumber, state_.LanguageCode, itemType, itemCode}))
        return {};
    return tsitem_.FieldByName("name").AsString();
}

// Looks up a tagged value for the circuit selected on this side. An unknown tag gives an empty
// string, a closed table or a side out of range an exception.
std::string Tdm::ProductInfoValue(int side, std::string_view nameTag) {
    if (!tad_info_.Active())
        throw dataset::StateError("tad_info_: the product information table is not open");
    tad_info_.SetIndexFieldNames("clientidno;circ_code;NameTag");
    const int circuit = state_.Record.Selection.at(side)[selCircuit];
    if (!tad_info_.FindKey({state_.DataSetNumber, circuit, nameTag}))
        return {};
    return tad_info_.FieldByName("Value").AsString();
}

// Derives the highest memory index from the name of the circuit's memories item, which is expected
// to be a number. A name of "4" gives 3, since indexes start at 0. Without a relation the result
// is 3, and with a name that is not a whole number it is 2.
void Tdm::LoadMaxMemory(int side) {
    const int circuit = state_.Record.Selection.at(side)[selCircuit];
    const std::string name = RelationName(itCircuit, circuit, 0, 0, 0, 0, 0, 0, itMemories);
    std::int16_t highest = 3;
    if (!name.empty()) {
        int count = 0;
        const char* end = name.data() + name.size();
        // Reaching the end of the text matters as much as the error code: "4x" parses as 4 but
        // stops early, so it is treated as not being a number.
        auto [ptr, ec] = std::from_chars(name.data(), end, count);
        // Compared before subtracting, as count - 1 overflows for the lowest int.
        if (ec == std::errc::result_out_of_range ||
            (ec == std::errc() && ptr == end &&
             (count < std::numeric_limits<std::int16_t>::min() + 1 ||
              count > std::numeric_limits<std::int16_t>::max() + 1)))
            throw std::range_error("tsitemrelation_: memory count '" + name + "' of circuit " +
                                   std::to_string(circuit) + " is out of range");
        highest = static_cast<std::int16_t>((ec == std::errc() && ptr == end ? count : 3) - 1);
    }
    state_.HighestMemoryIndex.at(side) = highest;
}

// The name returned is filled in by tsitemrelation_CalcFields. With a detail type above 0 it is
// the detail item's name in the current language, not a text stored for the relation itself.
std::string Tdm::RelationName(std::int32_t t1, std::int32_t i1, std::int32_t t2, std::int32_t i2,
                              std::int32_t t3, std::int32_t i3, std::int32_t t4, std::int32_t i4,
                              std::int32_t detailType) {
    tsitemrelation_.SetIndexFieldNames(kRelationChain);
    if (!tsitemrelation_.FindKey(
            {state_.DataSetNumber, t1, i1, t2, i2, t3, i3, t4, i4, detailType}))
        return {};
    return tsitemrelation_.FieldByName("name").AsString();
}

// Same key as RelationName, but returns the code of the related detail item. A result of 0 stands
// for no relation.
std::int32_t Tdm::RelationDetailCode(std::int32_t t1, std::int32_t i1, std::int32_t t2,
                                     std::int32_t i2, std::int32_t t3, std::int32_t i3,
                                     std::int32_t t4, std::int32_t i4, std::int32_t detailType) {
    tsitemrelation_.SetIndexFieldNames(kRelationChain);
    if (!tsitemrelation_.FindKey(
            {state_.DataSetNumber, t1, i1, t2, i2, t3, i3, t4, i4, detailType}))
        return 0;
    return tsitemrelation_.FieldByName("DetailItemCode").AsInteger();
}

std::int32_t Tdm::RelationMasterCode(std::int32_t t1, std::int32_t detailType,
                                     std::int32_t detailItem) {
    // The reverse search: the detail is known and the master item wanted, so Masteritemcode1 is
    // left out of the index. The six zeros match relations whose second to fourth levels are
    // unused.
    tsitemrelation_.SetIndexFieldNames(
        "clientidno;Mastertypecode1;Mastertypecode2;masteritemcode2;MasterTypecode3;"
        "MasterItemCode3;MasterTypeCode4;MasterItemCode4;DetailTypeCode;DetailItemCode");
    if (!tsitemrelation_.FindKey(
            {state_.DataSetNumber, t1, 0, 0, 0, 0, 0, 0, detailType, detailItem}))
        return 0;
    return tsitemrelation_.FieldByName("Masteritemcode1").AsInteger();
}

bool Tdm::ModelHasDetail(int side, std::int32_t featureItem) {
    // Adding the detail item as an eleventh key field turns the search into a yes or no question
    // about one particular feature of the selected model.
    tsitemrelation_.SetIndexFieldNames(std::string(kRelationChain) + ";DetailItemCode");
    const int model = state_.Record.Selection.at(side)[selModel];
    return tsitemrelation_.FindKey(
        {state_.DataSetNumber, itModel, model, 0, 0, 0, 0, 0, 0, itModelFeature, featureItem});
}

// Selections hold 16-bit codes. 65535 is accepted, while 65536 or -1 throws instead of being cut
// to a different, valid-looking code.
std::uint16_t Tdm::SelectionCode(std::int32_t code, const char* what) const {
    if (code < 0 || code > 0xFFFF)
        throw std::range_error(std::string("tsitemrelation_: ") + what + " code " +
                               std::to_string(code) + " does not fit a side's selection");
    return static_cast<std::uint16_t>(code);
}

// Finds the model and circuit for a product number within the side's selected technology. The
// circuit is one of the answers, so its item code is missing from the index while its type is
// still matched. Without a match the selection stays unchanged.
void Tdm::SelectByProductNumber(std::int32_t productNumber, int side) {
    SideSelection& sel = state_.Record.Selection.at(side);
    tsitemrelation_.SetIndexFieldNames("clientidno;Mastertypecode1;Mastertypecode2;"
                                       "masteritemcode2;MasterTypecode3;DetailTypeCode;"
                                       "DetailItemCode");
    if (!tsitemrelation_.FindKey({state_.DataSetNumber, itModel, itTechnology, sel[selTechnology],
                                  itCircuit, itProductNumber, productNumber}))
        return;
    sel[selModel] =
        SelectionCode(tsitemrelation_.FieldByName("masteritemcode1").AsInteger(), "model");
    sel[selCircuit] =
        SelectionCode(tsitemrelation_.FieldByName("masteritemcode3").AsInteger(), "circuit");
}

std::int32_t Tdm::ModelByProductCode(std::int32_t technology, std::int32_t circuit,
                                     std::int32_t productCode) {
    // Product numbers are stored 100 above the code passed in, so code 7 looks for 107. Codes
    // above 2147483547 would overflow in that addition and are answered with 0, the same as no
    // match.
    if (productCode > std::numeric_limits<std::int32_t>::max() - 100)
        return 0;
    tsitemrelation_.SetIndexFieldNames("clientidno;Mastertypecode1;Mastertypecode2;"
                                       "masteritemcode2;MasterTypecode3;MasterItemCode3;"
                                       "DetailTypeCode;DetailItemCode");
    if (!tsitemrelation_.FindKey({state_.DataSetNumber, itModel, itTechnology, technology,
                                  itCircuit, circuit, itProductNumber, productCode + 100}))
        return 0;
    return tsitemrelation_.FieldByName("masteritemcode1").AsInteger();
}

// ---------------------------------------------------------------------------------------------
// Work orders

namespace {

// The kinds of work order whose rows a child row can be, by its table and option type.
std::vector<int> KindsOfRow(const Dataset& rows, std::int32_t itemType) {
    // The table name decides first, and the option type counts only for the remaining tables.
    if (rows.Name() == "twochange_")
        return {pageRepair};
    if (rows.Name() == "twoserno_")
        return {pageRepair, pageReturnForCredit, pageLossAndDamage};
    // Types 54 to 59 are the numbers CheckListTag gives the six check lists: 54 and 55 belong to
    // repairs, 56 to 59 to returns for credit. The two functions have to be changed together.
    switch (itemType) {
    case 26: // supplies
        return {pageOrder, pageRepair, pageReturnForCredit};
    case 53: // contact
        return {pageOrder, pageRepair, pageLossAndDamage};
    case 27:
    case 51:
    case 52:
    case 54:
    case 55:
        return {pageRepair};
    case 56:
    case 57:
    case 58:
    case 59:
        return {pageReturnForCredit};
    default:
        return {pageOrder};
    }
}

} // namespace

// Narrows a child table to one order. The index is set before the range because SetRange names no
// fields and works on the current index. Order numbers come from a separate counter for each kind
// and can repeat between kinds, so the filter also checks the kind, letting through rows that have
// none.
void Tdm::RestrictToWorkOrder(Dataset& rows, const std::string& number, int kind) {
    if (!rows.Active())
        return;
    const TableDef* def = FindTable(rows.Name());
    rows.SetIndexFieldNames(def ? def->defaultIndex : "WORKORDERNO");
    rows.SetFilter([kind](const dataset::RecordView& r) {
        const dataset::FieldValue k = r.FieldByName("WOTYPE");
        return k.IsNull() || k.AsInteger() == kind;
    });
    rows.SetRange({number}, {number});
}

// Finds a row of the current order, first with the page's kind and then with an empty kind, so a
// row that states its kind wins over one that does not. On success the dataset stands on that row,
// and callers go on to edit, read or delete it.
bool Tdm::LocateOrderRow(Dataset& rows, std::string_view fields, const std::vector<Value>& values) {
    std::string keyFields = "WORKORDERNO;WOTYPE";
    if (!fields.empty())
        keyFields += ";" + std::string(fields);
    std::vector<Value> key{state_.CurrentWorkOrderNumber, static_cast<int>(state_.PageState)};
    key.insert(key.end(), values.begin(), values.end());
    if (rows.Locate(keyFields, key))
        return true;
    // Position 1 is WOTYPE in keyFields. The extra fields follow after it, in the same order as
    // their values.
    key[1] = Value::Null();
    return rows.Locate(keyFields, key);
}

// Must run between Append or Edit and Post. A new row gets the current order number, and a row
// without a kind gets that of the page, so editing an untyped row also assigns its kind. A kind
// already set is kept.
void Tdm::StampOrderRow(Dataset& rows) {
    if (rows.GetState() == dataset::State::Insert)
        rows.FieldByName("WORKORDERNO").SetAsString(state_.CurrentWorkOrderNumber);
    if (rows.FieldByName("WOTYPE").IsNull())
        rows.FieldByName("WOTYPE").SetAsInteger(state_.PageState);
}

// Gives rows without a kind the kind of the order they belong to, when exactly one order fits, and
// returns how many were changed. It works on clones, so the position, index and range of the
// caller's datasets are not disturbed.
int Tdm::AssignLegacyKinds(Dataset& rows) {
    if (!rows.Active() || !tworkorder_.Active())
        return 0;
    Dataset orders("legacyorders_");
    orders.CloneCursor(tworkorder_);
    orders.SetIndexFieldNames("WORKORDERNO;WOTYPE");
    Dataset cursor("legacyrows_");
    cursor.CloneCursor(rows);
    cursor.SetIndexFieldNames("WOTYPE");
    const bool typed = cursor.FindField("TYPECODE") != nullptr;
    // Changes are collected first and posted after the walk. Setting WOTYPE moves a row out of the
    // range and to another place in the index, which would upset the loop over that same index.
    std::vector<std::pair<dataset::Bookmark, int>> decided;
    cursor.SetRange({Value::Null()}, {Value::Null()});
    for (cursor.First(); !cursor.Eof(); cursor.Next()) {
        const std::string number = cursor.FieldByName("WORKORDERNO").AsString();
        const std::int32_t type = typed ? cursor.FieldByName("TYPECODE").AsInteger() : 0;
        int only = -1;
        int count = 0;
        for (int kind : KindsOfRow(rows, type))
            if (orders.FindKey({number, kind})) {
                only = kind;
                ++count;
            }
        // For a row of type 26 whose number exists both as an order and as a repair, count is 2
        // and the row is left without a kind rather than guessed at.
        if (count == 1)
            decided.emplace_back(cursor.GetBookmark(), only);
    }
    cursor.CancelRange();
    for (const auto& [row, kind] : decided) {
        cursor.GotoBookmark(row);
        cursor.Edit();
        cursor.FieldByName("WOTYPE").SetAsInteger(kind);
        cursor.Post();
    }
    return static_cast<int>(decided.size());
}

// Keeps one row per side and option type: a new choice overwrites the item code of the earlier
// one. SetWorkOrderItem, in contrast, allows several items of one type. Nothing is written unless
// the state is marked Dirty.
void Tdm::SetWorkOrderChoice(std::int32_t itemType, std::int32_t itemCode, int side) {
    if (!state_.Dirty)
        return;
    if (LocateOrderRow(twoitem_, "side;typecode", {side, itemType})) {
        twoitem_.Edit();
    } else {
        twoitem_.Append();
        twoitem_.FieldByName("side").SetAsInteger(side);
        twoitem_.FieldByName("TYPECODE").SetAsInteger(itemType);
    }
    // Stamped before Post, while a newly appended row is still in the Insert state that
    // StampOrderRow tests for.
    StampOrderRow(twoitem_);
    twoitem_.FieldByName("ITEMCODE").SetAsInteger(itemCode);
    twoitem_.Post();
}

void Tdm::SetWorkOrderItem(std::int32_t itemType, std::int32_t itemCode, int side) {
    if (!state_.Dirty)
        return;
    if (LocateOrderRow(twoitem_, "side;typecode;itemcode", {side, itemType, itemCode}))
        return;
    AppendWorkOrderItem(side, itemType, itemCode);
}

// Adds the row without looking for a duplicate; both callers search with LocateOrderRow first.
void Tdm::AppendWorkOrderItem(int side, std::int32_t itemType, std::int32_t itemCode) {
    twoitem_.Append();
    StampOrderRow(twoitem_);
    twoitem_.FieldByName("side").SetAsInteger(side);
    twoitem_.FieldByName("TYPECODE").SetAsInteger(itemType);
    twoitem_.FieldByName("ITEMCODE").SetAsInteger(itemCode);
    twoitem_.Post();
}

// Returns 0 when the table is closed. When the order has no such row the answer is 0 for types 1
// and 51 and -1 for others, so a 0 does not prove that a choice was stored.
std::int32_t Tdm::WorkOrderChoice(std::int32_t itemType, int side) {
    if (!twoitem_.Active())
        return 0;
    if (LocateOrderRow(twoitem_, "side;typecode", {side, itemType}))
        return twoitem_.FieldByName("ITEMCODE").AsInteger();
    return itemType == 1 || itemType == 51 ? 0 : -1;
}

// Unticks the sides named in the text, "RL" for both. On the six check lists each Post also runs
// repairitem_AfterPost, which can delete the matching order rows, so this changes more than the
// list on screen.
void Tdm::ClearSideChecks(Dataset& checkList, std::string_view sides) {
    const bool clearR = sides.find('R') != std::string_view::npos;
    const bool clearL = sides.find('L') != std::string_view::npos;
    if (EnableControls)
        EnableControls(false);
    try {
        for (checkList.First(); !checkList.Eof(); checkList.Next()) {
            checkList.Edit();
            if (clearR)
                checkList.FieldByName("R").SetAsBoolean(false);
            if (clearL)
                checkList.FieldByName("L").SetAsBoolean(false);
            checkList.Post();
        }
        checkList.First();
    } catch (...) {
        if (EnableControls)
            EnableControls(true);
        throw;
    }
    if (EnableControls)
        EnableControls(true);
}

// Recognises a check list by its address, not its name, and derives the option type from its
// position: repairitem_ gives 54, other_ gives 59. The order of the array is therefore part of the
// stored data. Other datasets give 0.
int Tdm::CheckListTag(const Dataset& ds) const {
    const Dataset* lists[] = {&repairitem_, &recase_, &response_, &fit_, &adjust_, &other_};
    for (int i = 0; i < 6; ++i)
        if (lists[i] == &ds)
            return 54 + i;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Events

void Tdm::Wire() {
    newclient_.AfterInsert = [this](Dataset& ds) { newclient_AfterInsert(ds); };
    clientdata_.AfterInsert = [this](Dataset& ds) { clientdata_AfterInsert(ds); };
    tworkorder_.AfterInsert = [this](Dataset& ds) { tworkorder_AfterInsert(ds); };
    tsitemrelation_.OnCalcFields = [this](Dataset& ds) { tsitemrelation_CalcFields(ds); };
    clientdata_.RecordLabel = [this](const dataset::RecordView& r) { return SessionLabel(r); };
    // The clone shows the same sessions, so it shares the label function.
    clonedata_.RecordLabel = clientdata_.RecordLabel;
    // One handler serves all six lists, although it is named after the first; it tells them apart
    // with CheckListTag.
    for (Dataset* list : {&repairitem_, &recase_, &response_, &fit_, &adjust_, &other_})
        list->AfterPost = [this](Dataset& ds) { repairitem_AfterPost(ds); };
    // The callback member is captured by reference and tested when a field changes, so it may be
    // assigned or replaced after the wiring is done.
    auto sideChange = [](std::function<void(const std::string&)>& target) {
        return [&target](Dataset&, dataset::Field& field) {
            const std::string& n = field.Name();
            if ((n == "R" || n == "L") && target)
                target(n);
        };
    };
    repairitem_.OnFieldChange = sideChange(RepairSideChanged);
    recase_.OnFieldChange = sideChange(RepairSideChanged);
    for (Dataset* list : {&response_, &fit_, &adjust_, &other_})
        list->OnFieldChange = sideChange(ReturnSideChanged);
}

// Numbers a new patient and, when sessions are open, starts a first session for it. The patient
// row itself is not posted here. The numbers are already recorded in the counter table, so
// abandoning the insert leaves a gap in them.
void Tdm::newclient_AfterInsert(Dataset& ds) {
    const std::int32_t id = NextCounter(kCounterPatient);
    ds.FieldByName("clientidno").SetAsInteger(id);
    state_.RememberedPatientId = id;
    ds.FieldByName("accountno").SetAsString(std::to_string(NextCounter(kCounterAccount)));
    if (clientdata_.Active()) {
        clientdata_.Append(); // takes clientidno from the new patient's edit buffer
        // The session is posted straight away, after Append has run clientdata_AfterInsert and so
        // supplied its date.
        clientdata_.FieldByName("clientidno").SetAsInteger(id);
        clientdata_.Post();
    }
}

void Tdm::clientdata_AfterInsert(Dataset& ds) {
    // Read once, so the date field, its float copy and the remembered date agree exactly.
    const double now = Now();
    ds.FieldByName("sessiondate").SetAsDateTime(now);
    ds.FieldByName("MRFlag").SetAsBoolean(true);
    ds.FieldByName("sessdate_asfloat").SetAsFloat(now);
    state_.RememberedSessionDate = now;
}

// Completes a new work order, posts it and narrows the order table and its child tables to it.
// While Busy is set the row is left as inserted, without a number.
void Tdm::tworkorder_AfterInsert(Dataset& ds) {
    if (state_.Busy)
        return;
    // The page number serves both as the counter type and as the kind of order, so each kind is
    // numbered on its own.
    const int page = state_.PageState;
    const std::string number = std::to_string(NextCounter(page));
    // Set before the child tables are used, because LocateOrderRow and StampOrderRow take the
    // order number from the state.
    state_.CurrentWorkOrderNumber = number;
    const std::int32_t patient = newclient_.FieldByName("clientidno").AsInteger();
    ds.FieldByName("WORKORDERNO").SetAsString(number);
    ds.FieldByName("sessiondate").SetValue(clientdata_.FieldByName("sessiondate").AsValue());
    ds.FieldByName("USERAUT").SetAsInteger(patient);
    // The cast drops the time of day: 45000.75 becomes 45000.
    ds.FieldByName("ORDERDATE").SetAsDateTime(static_cast<double>(static_cast<long long>(Now())));
    ds.FieldByName("WOTYPE").SetAsInteger(page);
    // A professional is filled in only when there is no choice to make, that is when the table
    // holds exactly one.
    if (tprofessional_.Active() && tprofessional_.RecordCount() == 1) {
        tprofessional_.First();
        ds.FieldByName("PROFESSIONAL")
            .SetAsString(tprofessional_.FieldByName("professional").AsString());
    }
    // Posted before the index and range change, so that the new row is part of the table when the
    // range narrows it to this single order.
    ds.Post();
    ds.SetIndexFieldNames("USERAUT;WOTYPE;WORKORDERNO");
    ds.SetRange({patient, page, number}, {patient, page, number});
    if (page == pageRepair)
        RestrictToWorkOrder(twochange_, number, page);
    // Plain orders have no serial number rows, in line with KindsOfRow.
    if (page != pageOrder)
        RestrictToWorkOrder(twoserno_, number, page);
    // The loss-and-damage page keeps its contact choice there too.
    RestrictToWorkOrder(twoitem_, number, page);
}

// Fills the relation's name from the item it points to: the detail item when the detail type is
// above 0, else the first master item. Searching through itemNames_ matters, because tsitem_ may
// be on another index or record that its user still needs. Without a match the name is left alone.
void Tdm::tsitemrelation_CalcFields(Dataset& ds) {
    if (!tsitem_.Active() || !itemNames_.Active())
        return;
    const std::int32_t detailType = ds.FieldByName("DetailTypeCode").AsInteger();
    const bool byDetail = detailType > 0;
    const std::int32_t type = byDetail ? detailType : ds.FieldByName("MasterTypeCode1").AsInteger();
    const std::int32_t item =
        ds.FieldByName(byDetail ? "DetailItemCode" : "MasterItemCode1").AsInteger();
    if (itemNames_.FindKey({state_.DataSetNumber, state_.LanguageCode, type, item}))
        ds.FieldByName("Name").SetAsString(itemNames_.FieldByName("Name").AsString());
}

// Gives each row of a dataset its text in language 1, whatever language the row itself is in. The
// search runs on a separate clone, since moving the dataset's own cursor while it calculates a row
// would disturb it.
void Tdm::WireEnglish(Dataset& ds, std::string keys, std::string textField) {
    auto lookup = std::make_unique<Dataset>(ds.Name() + "_english");
    lookup->CloneCursor(ds);
    lookup->SetIndexFieldNames("lang_code;" + keys);
    Dataset* cursor = lookup.get();
    // Moving the pointer into the map does not move the dataset, so cursor stays valid for as long
    // as the map entry exists.
    english_[ds.Name()] = std::move(lookup);
    ds.OnCalcFields = [cursor, fields = SplitFields(keys), textField](Dataset& row) {
        // The leading 1 matches lang_code, and the row's own values follow in the order of the key
        // list, as the clone's index requires.
        std::vector<Value> key{1};
        for (const std::string& f : fields)
            key.push_back(row.FieldByName(f).AsValue());
        if (cursor->FindKey(key)) {
            const std::string text = cursor->FieldByName(textField).AsString();
            dataset::Field& english = row.FieldByName("English");
            english.SetAsString(text);
        }
    };
}

// Brings the order's rows into line with the two ticks of a check list record. Setting Busy
// suspends this, for example to change a list without touching the order.
void Tdm::repairitem_AfterPost(Dataset& ds) {
    if (state_.Busy || !twoitem_.Active())
        return;
    const int tag = CheckListTag(ds);
    dataset::Field* typeField = ds.FindField("typecode");
    const std::int32_t itemType = tag != 0 ? tag : (typeField ? typeField->AsInteger() : 0);
    const std::int32_t item = ds.FieldByName("itemcode").AsInteger();
    const char* ticks[] = {"R", "L"};
    // Side 0 is R and side 1 is L, the order of the ticks array.
    for (int side = 0; side < 2; ++side) {
        const bool ticked = ds.FieldByName(ticks[side]).AsBoolean();
        const bool present =
            LocateOrderRow(twoitem_, "side;typecode;itemcode", {side, itemType, item});
        // Acts only on a difference. A ticked R without a row adds one for side 0, and an unticked
        // L with a row removes that of side 1. Posting an unchanged record therefore creates no
        // duplicates.
        if (ticked && !present) {
            AppendWorkOrderItem(side, itemType, item);
        } else if (!ticked && present) {
            // Deletes the record LocateOrderRow has just moved to, so nothing may move twoitem_ in
            // between.
            twoitem_.Delete();
        }
    }
}

} // namespace corvane
