/*
 * Moves a patient's session between the current table rows and the shared ProgramState, and
 * answers questions about the session in memory. LoadSession unpacks the row's blob into Record;
 * SaveSession packs Record again and writes the patient and session files. After a save or a load
 * with serials, KeepLastSaved copies the record into the snapshots, against which
 * SideSelectionUnchanged later compares. The functions that use the tables need the data module to
 * exist, otherwise Dm throws.
 */
#include "session.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "datamodule.h"
#include "dataset/datetime.h"
#include "localise.h"

namespace corvane {

// Starts empty, and calling an empty std::function throws, so it has to be tested before each
// call.
std::function<void()> UpdateMainCaption;

namespace {

Tdm& Dm() {
    Tdm* dm = Tdm::Instance();
    if (!dm)
        throw std::logic_error("the data module is not created");
    return *dm;
}

std::string PatientName(Tdm& dm) {
    return dm.newclient_.FieldByName("lastname").AsString() + ", " +
           dm.newclient_.FieldByName("firstname").AsString();
}

bool AnySettings(const MemoryParameters& memory) {
    // Slots 0 to 50 are searched, 51 in all. Zero and negative values do not count as settings.
    for (int slot = 0; slot <= 50; ++slot)
        if (memory[slot] > 0)
            return true;
    return false;
}

// Another session takes the place of the one in memory: both sides show set 1 again.
void SessionReplaced(ProgramState& s) {
    s.ActiveSettingSet = {};
    ++s.SessionLoads;
}

} // namespace

std::string SessionDateCaption(double sessionDate) {
    const dataset::DateTimeParts p = dataset::DecodeDateTime(sessionDate);
    char day[3], month[3], year[5];
    std::snprintf(day, sizeof day, "%02d", p.day);
    std::snprintf(month, sizeof month, "%02d", p.month);
    std::snprintf(year, sizeof year, "%04d", p.year);
    const std::string& format = Program().ShortDateFormat;
    // A format other than the two tested gives day first. 5 March 2021, 14:30 becomes "03/05/2021
    // 14:30:00" under MM/DD/YYYY and "05/03/2021 14:30:00" by default.
    std::string text = format == "MM/DD/YYYY"   ? std::string(month) + "/" + day + "/" + year
                       : format == "YYYY/MM/DD" ? std::string(year) + "/" + month + "/" + day
                                                : std::string(day) + "/" + month + "/" + year;
    if (p.hour || p.minute || p.second) {
        char time[10];
        std::snprintf(time, sizeof time, " %02d:%02d:%02d", p.hour, p.minute, p.second);
        text += time;
    }
    return text;
}

void ResetAudiogram(int side) {
    ProgramState& s = Program();
    for (int kind = 0; kind < 2; ++kind)
        for (int f = 0; f < kAudiogramFrequencies; ++f) {
            s.Record.Thresholds.at(side)[kind][f] = kNoThreshold;
            s.WorkingAudiogram.at(side)[kind][f] = kNoThreshold;
        }
}

void ResetSession() {
    ProgramState& s = Program();
    s.SessionChanged = false;
    SessionReplaced(s);
    // Clear must come first: WorkingParameters copies the emptied values, and ResetAudiogram then
    // replaces the zeros with kNoThreshold, since a threshold of 0 would not read as missing.
    s.Record.Clear();
    s.WorkingParameters = s.Record.Parameters;
    s.LastSavedParameters = ParameterArray{};
    for (int side = 0; side < kSides; ++side) {
        s.DeviceKind[side] = 0;
        ResetAudiogram(side);
    }
    s.SessionDateText.clear();
    s.PatientNameText.clear();
}

bool LoadSession(bool withSerials) {
    Tdm& dm = Dm();
    ProgramState& s = Program();
    dataset::Dataset& row = dm.clientdata_;
    SessionReplaced(s);
    // Emptied before the blob is unpacked, so if Deserialize throws, Record holds nothing of the
    // previous session.
    s.Record.Clear();
    const dataset::Bytes blob =
        row.IsEmpty() ? dataset::Bytes{} : row.FieldByName("patientdata").AsBytes();
    if (!blob.empty())
        s.Record = SessionRecord::Deserialize(blob);
    s.SessionDateText.clear();
    s.PatientNameText = PatientName(dm);
    // Without a record the patient's name is still shown, but the serial numbers, the row's flag
    // and the snapshots stay as they were, even with withSerials.
    if (blob.empty()) {
        ResetAudiogram(kSideLeft);
        ResetAudiogram(kSideRight);
        return false;
    }
    for (int side = 0; side < kSides; ++side) {
        s.HighestMemoryIndex[side] =
            static_cast<std::int16_t>(s.Record.Selection[side][selHighestMemory]);
        s.WorkingAudiogram[side] = s.Record.Thresholds[side];
    }
    s.SessionDateText = SessionDateCaption(row.FieldByName("sessiondate").AsDateTime());
    if (withSerials) {
        s.SerialLeft = row.FieldByName("lserialno").AsString();
        s.SerialRight = row.FieldByName("rserialno").AsString();
        // The row is edited and posted just when the flag is set, so loading any other row leaves
        // it unmodified.
        if (row.FieldByName("MRFlag").AsBoolean()) {
            row.Edit();
            row.FieldByName("MRFlag").SetAsBoolean(false);
            row.Post();
        }
        KeepLastSaved();
        s.PatientAgeMonths = AgeInMonths(dm.newclient_.FieldByName("dob").AsDateTime());
    }
    return true;
}

void SaveSession() {
    Tdm& dm = Dm();
    ProgramState& s = Program();
    // Has to precede Serialize, which packs Record and would otherwise store the earlier Ucl
    // values.
    s.Record.Ucl = s.WorkingUcl;
    dataset::Dataset& row = dm.clientdata_;
    row.Edit();
    row.FieldByName("MRFlag").SetAsBoolean(false);
    row.FieldByName("lserialno").SetAsString(s.SerialLeft);
    row.FieldByName("rserialno").SetAsString(s.SerialRight);
    row.FieldByName("patientdata").SetAsBytes(s.Record.Serialize());
    // The destructor clears Busy on every way out, including an exception from one of the saves.
    struct BusyScope {
        bool& flag;
        explicit BusyScope(bool& f) : flag(f) { flag = true; }
        ~BusyScope() { flag = false; }
    } busy(s.Busy);
    // An edit still open on the patient row is posted first, so that the file save after it
    // includes the change.
    if (dm.newclient_.GetState() == dataset::State::Edit ||
        dm.newclient_.GetState() == dataset::State::Insert)
        dm.newclient_.Post();
    dm.SaveDataSet(dm.newclient_);
    row.Post();
    dm.SaveDataSet(row);
    s.PatientNameText = PatientName(dm);
    // Reached after both files are saved; if a save throws, the snapshots and Dirty still describe
    // unsaved work.
    KeepLastSaved();
    s.Dirty = false;
}

void StartNewSession(bool ask) {
    Tdm& dm = Dm();
    ProgramState& s = Program();
    const std::int32_t patient = dm.newclient_.FieldByName("clientidno").AsInteger();
    // The search runs on a cloned cursor, so clientdata_ keeps its current row. The range works on
    // the index fields, so the index is set before it, and it is cancelled before either outcome
    // so that the clone is not left limited to one patient.
    dataset::Dataset& sessions = dm.clonedata_;
    if (!sessions.Active())
        sessions.CloneCursor(dm.clientdata_);
    sessions.SetIndexFieldNames("clientidno");
    sessions.SetRange({patient}, {patient});
    bool open = false;
    for (sessions.First(); !sessions.Eof() && !open; sessions.Next())
        open = sessions.FieldByName("MRFlag").AsBoolean();
    sessions.CancelRange();
    if (open) {
        s.SessionChanged = true;
        return;
    }
    if (ask && ShowMessageDlg(MessageText(3), mtConfirmation, mbSetYesNo) != mrYes) {
        s.SessionChanged = false;
        return;
    }
    dataset::Dataset& row = dm.clientdata_;
    // Read before Append, which makes the new row the current one.
    s.RememberedSessionDate = row.IsEmpty() ? 0.0 : row.FieldByName("sessdate_asfloat").AsFloat();
    row.Append();
    row.FieldByName("clientidno").SetAsInteger(patient);
    row.Post();
    s.SessionDateText = SessionDateCaption(row.FieldByName("sessiondate").AsDateTime());
    if (UpdateMainCaption)
        UpdateMainCaption();
    s.SessionChanged = true;
}

// Overwrites WorkingParameters too, so changes held there and not yet in Record are lost.
void KeepLastSaved() {
    ProgramState& s = Program();
    for (int side = 0; side < kSides; ++side) {
        s.LastSavedParameters[side] = s.Record.Parameters[side];
        s.SnapshotParameters[side] = s.Record.Parameters[side];
        s.WorkingParameters[side] = s.Record.Parameters[side];
        s.SnapshotSelection[side] = s.Record.Selection[side];
    }
}

bool SideSelectionUnchanged(int side) {
    const ProgramState& s = Program();
    const SideSelection& now = s.Record.Selection.at(side);
    const SideSelection& then = s.SnapshotSelection.at(side);
    // The technology is not compared. An equal circuit and model still give false when the first
    // memory of the snapshot has no value above 0, so a side that was empty at the last save never
    // counts as unchanged.
    return now[selCircuit] == then[selCircuit] && now[selModel] == then[selModel] &&
           AnySettings(s.SnapshotParameters.at(side)[0]);
}

bool SideHasDeviceData(int side) {
    return AnySettings(Program().Record.Parameters.at(side)[0]);
}

std::int32_t AgeInMonths(double dateOfBirth) {
    Tdm* dm = Tdm::Instance();
    return AgeInMonths(dateOfBirth, dm ? dm->Now() : 0.0);
}

std::int32_t AgeInMonths(double dateOfBirth, double today) {
    if (dateOfBirth == 0)
        return 0;
    const dataset::DateTimeParts birth = dataset::DecodeDateTime(dateOfBirth);
    const dataset::DateTimeParts now = dataset::DecodeDateTime(today);
    std::int32_t months = (now.year - birth.year) * 12 + now.month - birth.month;
    if (now.month == birth.month && now.day < birth.day)
        --months;
    return months;
}

std::string SideProductText(int side) {
    Tdm& dm = Dm();
    const SideSelection& sel = Program().Record.Selection.at(side);
    // The index is noted before the ItemName calls and set again at the end, because other users
    // of tsitem_ depend on its order.
    const std::string index = dm.tsitem_.IndexFieldNames();
    std::string text;
    const std::int32_t types[] = {itModel, itTechnology, itCircuit};
    const int elements[] = {selModel, selTechnology, selCircuit};
    // The two arrays run in parallel. With a model chosen and technology 0, the text is the
    // model's name alone, even if a circuit code is set.
    for (int i = 0; i < 3; ++i) {
        // Code 0 is "no choice" even where the item table names it (the "No device" model).
        if (sel[elements[i]] == 0)
            break;
        const std::string name = dm.ItemName(types[i], sel[elements[i]]);
        if (name.empty())
            break;
        text += (text.empty() ? "" : " - ") + name;
    }
    dm.tsitem_.SetIndexFieldNames(index);
    return text;
}

} // namespace corvane
