// The dataset layer against plain SQLite on the patient tables of a large practice:
// 20,000 patients in newclient_, five sessions each in clientdata_ with a 9,865-byte session
// record. Three tasks, each done by the dataset layer and by hand-written SQL on a
// hand-written schema:
//   OpenAndIndex  open both tables from their files and make them ready to browse (ours loads
//                 every record and builds the indexes; plain SQLite opens and runs the first
//                 screen's queries)
//   FindPrefix    find the first patient whose last name starts with a typed prefix, without
//                 case, and go to that patient (ours: a clone with a case-insensitive index;
//                 FindPrefixFilter: the same by a filter predicate, a scan)
//   SaveSession   save one changed session record (write-back: one durable transaction)
// The ratios ours / plain are printed at the end.
//
// The files are made once and kept in $TMPDIR (or /tmp) under a name that carries the size;
// CORVANE_BENCH_PATIENTS changes the number of patients.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "schemas.h"

namespace {

using corvane::ClientDataSchema;
using corvane::NewClientSchema;
using dataset::Dataset;
using dataset::Schema;

// The saves draw their session number from this range too, so kept files must have been made with
// the same value.
constexpr int kSessionsPerPatient = 5;
constexpr std::size_t kRecordSize = 9865;

// Unset, zero, negative or non-numeric text gives 20,000.
int Patients() {
    const char* v = std::getenv("CORVANE_BENCH_PATIENTS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 20000;
}

struct Patient {
    int id;
    std::string last, first, phone, account, city;
    double dob;
};

// Joins two or three parts and makes the first letter a capital, so "sm" and "jo" give "Smjo".
// Names have four to nine letters, well inside the cut at 20.
std::string LastName(std::mt19937& rng) {
    static const char* kParts[] = {"sm", "jo",  "mil", "ber", "an", "ko",  "wal", "ste", "ri",
                                   "ta", "har", "mo",  "ne",  "li", "son", "er",  "ton", "man"};
    std::string s;
    const int n = 2 + static_cast<int>(rng() % 2);
    for (int i = 0; i < n; ++i)
        s += kParts[rng() % (sizeof kParts / sizeof *kParts)];
    // In ASCII a capital is 32 below its small letter; the parts all begin with a small one.
    s[0] = static_cast<char>(s[0] - 32);
    return s.substr(0, 20);
}

// The fixed seed gives the same patients for the same count in every run, so both databases hold
// equal data. Ids run from 1 without gaps, which lets the saves pick a patient by a random number.
std::vector<Patient> MakePatients(int count) {
    std::mt19937 rng(42);
    std::vector<Patient> out;
    for (int id = 1; id <= count; ++id)
        out.push_back({id, LastName(rng), LastName(rng), "555-" + std::to_string(100000 + id),
                       std::to_string(id), "Springfield",
                       10000.0 + static_cast<double>(rng() % 30000)});
    // The birth dates lie between 10000 and 39999 as day numbers.
    return out;
}

// Fills a record with a pattern that depends on its owner and version. Patient 1, session 0,
// version 0 starts with the bytes 13, 20, 27; one version later each byte is one higher modulo
// 256, so a save changes the whole record. Zero bytes occur, so the length must travel with the
// data.
std::string Record(int patient, int session, int version) {
    std::string r(kRecordSize, '\0');
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<char>(
            (i * 7 + static_cast<std::size_t>(patient * 13 + session + version)) & 0xFF);
    return r;
}

// Patient 701, session 2 gives 44000 + 1 + 62.5 = 44063.5. Steps of a quarter day are exact in a
// double, so the saves can look a session up by equality. A patient's sessions lie 31.25 days
// apart and never share a date.
double SessionDate(int patient, int session) {
    return 44000.0 + patient % 700 + session * 31.25;
}

struct Files {
    std::string dir;
    std::string ourPatients, ourSessions, plainDb;
    std::vector<Patient> patients;
};

bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A step answers with SQLITE_ROW or SQLITE_DONE when it succeeds, so these pass along with
// SQLITE_OK. Anything else ends the program, as a timing after a failed statement would mean
// nothing.
void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// The durability the write-back mode uses, so that the plain saves do the same work.
void DurablePragmas(sqlite3* db) {
    // The connection keeps its file locks until it closes instead of dropping them after each
    // transaction.
    Exec(db, "PRAGMA locking_mode=EXCLUSIVE");
    Exec(db, "PRAGMA journal_mode=DELETE");
    // FULL makes SQLite sync to disk at each commit, which is part of what a save is meant to
    // measure.
    Exec(db, "PRAGMA synchronous=FULL");
}

void MakeOurs(const Files& f) {
    {
        // The inner block frees the patients before the far larger session table is built: 20,000
        // patients with five sessions of 9,865 bytes come to about 986 MB.
        Dataset ds("newclient_", NewClientSchema());
        for (const Patient& p : f.patients) {
            ds.Append();
            ds.FieldByName("clientidno").SetAsInteger(p.id);
            ds.FieldByName("lastname").SetAsString(p.last);
            ds.FieldByName("firstname").SetAsString(p.first);
            ds.FieldByName("phonenumber").SetAsString(p.phone);
            ds.FieldByName("accountno").SetAsString(p.account);
            ds.FieldByName("city").SetAsString(p.city);
            ds.FieldByName("dob").SetAsDateTime(p.dob);
            ds.Post();
        }
        // The index is chosen before saving, as for the sessions below; the benchmarks choose it
        // again after opening.
        ds.SetIndexFieldNames("lastname");
        ds.SaveToFile(f.ourPatients);
    }
    Dataset ds("clientdata_", ClientDataSchema());
    for (const Patient& p : f.patients)
        for (int s = 0; s < kSessionsPerPatient; ++s) {
            ds.Append();
            ds.FieldByName("clientidno").SetAsInteger(p.id);
            ds.FieldByName("sessiondate").SetAsDateTime(SessionDate(p.id, s));
            // The same number as sessiondate; the plain side orders and updates by this column.
            ds.FieldByName("sessdate_asfloat").SetAsFloat(SessionDate(p.id, s));
            ds.FieldByName("sessionname").SetAsString("Session " + std::to_string(s + 1));
            ds.FieldByName("MRFlag").SetAsBoolean(false);
            ds.FieldByName("patientdata").SetAsString(Record(p.id, s, 0));
            ds.Post();
        }
    ds.SetIndexName("clientdata_Index1");
    ds.SaveToFile(f.ourSessions);
}

void MakePlain(const Files& f) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(f.plainDb.c_str(), &db), db, "open");
    // No journal, no syncing and one transaction for all rows make the filling fast. A build cut
    // short may leave a damaged file, but then the ready mark is missing and the next run deletes
    // the database. The timed connections set their own durable modes.
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    Exec(db, "CREATE TABLE newclient(clientidno INTEGER PRIMARY KEY, lastname TEXT, firstname "
             "TEXT, phonenumber TEXT, notes TEXT, otherphone TEXT, accountno TEXT, address TEXT, "
             "city TEXT, prov TEXT, postalcode TEXT, mi_new TEXT, dob REAL)");
    Exec(db, "CREATE TABLE clientdata(id INTEGER PRIMARY KEY, sessiondate REAL, sessionname TEXT, "
             "clientidno INTEGER, rserialno TEXT, lserialno TEXT, MRFlag INTEGER, "
             "sessdate_asfloat REAL, patientdata BLOB)");
    sqlite3_stmt* p = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO newclient(clientidno, lastname, firstname, phonenumber, "
                       "accountno, city, dob) VALUES(?,?,?,?,?,?,?)",
                       -1, &p, nullptr);
    for (const Patient& x : f.patients) {
        sqlite3_bind_int(p, 1, x.id);
        // SQLITE_TRANSIENT has SQLite take its own copy of the text; -1 means up to the
        // terminating zero.
        sqlite3_bind_text(p, 2, x.last.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(p, 3, x.first.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(p, 4, x.phone.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(p, 5, x.account.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(p, 6, x.city.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(p, 7, x.dob);
        Check(sqlite3_step(p), db, "insert patient");
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(p);
    }
    sqlite3_finalize(p);
    sqlite3_prepare_v2(db,
                       "INSERT INTO clientdata(sessiondate, sessionname, clientidno, MRFlag, "
                       "sessdate_asfloat, patientdata) VALUES(?,?,?,0,?,?)",
                       -1, &p, nullptr);
    for (const Patient& x : f.patients)
        for (int s = 0; s < kSessionsPerPatient; ++s) {
            const std::string rec = Record(x.id, s, 0);
            const std::string name = "Session " + std::to_string(s + 1);
            sqlite3_bind_double(p, 1, SessionDate(x.id, s));
            sqlite3_bind_text(p, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(p, 3, x.id);
            sqlite3_bind_double(p, 4, SessionDate(x.id, s));
            // The size is given because the record contains zero bytes.
            sqlite3_bind_blob(p, 5, rec.data(), static_cast<int>(rec.size()), SQLITE_TRANSIENT);
            Check(sqlite3_step(p), db, "insert session");
            sqlite3_reset(p);
        }
    sqlite3_finalize(p);
    // The indexes are built once after the rows instead of being updated by each insert. NOCASE
    // here must match the collation in the queries, or SQLite could not use this index for the
    // prefix search and its order.
    Exec(db, "CREATE INDEX newclient_lastname ON newclient(lastname COLLATE NOCASE)");
    // Serves two statements: the session list of one patient, already newest first, and the update
    // by patient and date.
    Exec(db, "CREATE INDEX clientdata_index1 ON clientdata(clientidno, sessdate_asfloat DESC)");
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// Gives the paths of the test files and makes the files on the first call if an earlier run has
// not. The static initializer runs once per process, so later calls cost almost nothing.
const Files& TheFiles() {
    static Files f = [] {
        Files f;
        const char* base = std::getenv("TMPDIR");
        // The name carries the patient count and a version, for example
        // corvane-bench-dataset-20000-v1. Files under an existing name are reused as they are, so
        // a change to the schemas or to the generated data needs a new version suffix.
        f.dir = std::string(base && *base ? base : "/tmp") + "/corvane-bench-dataset-" +
                std::to_string(Patients()) + "-v1";
        f.ourPatients = f.dir + "/newclient_.cds";
        f.ourSessions = f.dir + "/clientdata_.cds";
        f.plainDb = f.dir + "/plain.db";
        f.patients = MakePatients(Patients());
        const std::string ready = f.dir + "/ready";
        if (!Exists(ready)) {
            std::fprintf(stderr, "making the bench files in %s ...\n", f.dir.c_str());
            std::error_code ec;
            std::filesystem::create_directories(f.dir, ec);
            if (ec) {
                std::fprintf(stderr, "cannot make %s: %s\n", f.dir.c_str(), ec.message().c_str());
                std::exit(1);
            }
            // A database left by an unfinished run would make CREATE TABLE fail.
            std::remove(f.plainDb.c_str());
            MakeOurs(f);
            MakePlain(f);
            // Written last, so its presence means that both sets of files were completed.
            std::FILE* mark = std::fopen(ready.c_str(), "w");
            if (!mark || std::fclose(mark) != 0) {
                std::fprintf(stderr, "cannot make %s: %s\n", ready.c_str(), std::strerror(errno));
                std::exit(1);
            }
        }
        return f;
    }();
    return f;
}

// Makes 64 search texts of two, three and four letters in turn, the odd ones in small letters.
// They come from the same name parts as the patients but from another seed, so with few patients
// some may find nobody.
std::vector<std::string> Prefixes() {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 64; ++i) {
        std::string s = LastName(rng).substr(0, 2 + i % 3);
        if (i % 2)
            s[0] = static_cast<char>(s[0] + 32); // typed in small letters
        out.push_back(s);
    }
    return out;
}

// --- Open and index -----------------------------------------------------------------------

void BM_OpenAndIndex_Ours(benchmark::State& state) {
    const Files& f = TheFiles();
    for (auto _ : state) {
        auto patients = std::make_unique<Dataset>("newclient_", NewClientSchema());
        auto sessions = std::make_unique<Dataset>("clientdata_", ClientDataSchema());
        patients->OpenWriteBack(f.ourPatients);
        sessions->OpenWriteBack(f.ourSessions);
        patients->SetIndexFieldNames("lastname");
        sessions->SetIndexName("clientdata_Index1");
        // Links the sessions to the current patient, which the plain side does by binding
        // clientidno in its query.
        sessions->SetMasterSource(*patients, "clientidno", "clientidno");
        patients->First();
        benchmark::DoNotOptimize(sessions->RecordCount());
        // Closing is left out of the time, here and on the plain side.
        state.PauseTiming();
        // The sessions go first because they are linked to the patients as their master.
        sessions.reset();
        patients.reset();
        state.ResumeTiming();
    }
}

// One connection with the five statements of the plain tasks. The open benchmark builds it inside
// the timed loop, so preparing all five counts there; the find and save benchmarks build it once
// before their loops.
struct Plain {
    sqlite3* db = nullptr;
    sqlite3_stmt* first = nullptr;
    sqlite3_stmt* sessions = nullptr;
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* patient = nullptr;
    sqlite3_stmt* save = nullptr;

    explicit Plain(const Files& f) {
        // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
        Check(sqlite3_open_v2(f.plainDb.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        DurablePragmas(db);
        auto prep = [&](const char* sql, sqlite3_stmt** s) {
            Check(sqlite3_prepare_v2(db, sql, -1, s, nullptr), db, sql);
        };
        prep("SELECT clientidno, lastname, firstname, phonenumber, accountno FROM newclient "
             "ORDER BY lastname COLLATE NOCASE LIMIT 1",
             &first);
        prep("SELECT id, sessiondate, sessionname, MRFlag FROM clientdata WHERE clientidno=? "
             "ORDER BY sessdate_asfloat DESC",
             &sessions);
        // The pattern is bound whole ("sm%") so that SQLite searches the NOCASE index.
        prep("SELECT clientidno FROM newclient WHERE lastname LIKE ?1 "
             "ORDER BY lastname COLLATE NOCASE LIMIT 1",
             &find);
        prep("SELECT * FROM newclient WHERE clientidno=?", &patient);
        // The numbers fix the order of binding in the save benchmark: record, patient, date.
        prep("UPDATE clientdata SET patientdata=?1, MRFlag=0 WHERE clientidno=?2 AND "
             "sessdate_asfloat=?3",
             &save);
    }
    ~Plain() {
        // SQLite refuses to close a connection that still has statements, so they are finalized
        // first. Finalizing a null statement does nothing.
        for (auto* s : {first, sessions, find, patient, save})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
};

void BM_OpenAndIndex_Plain(benchmark::State& state) {
    const Files& f = TheFiles();
    for (auto _ : state) {
        auto plain = std::make_unique<Plain>(f);
        // There is at least one patient, so this step yields a row and the id below can be read.
        Check(sqlite3_step(plain->first), plain->db, "first");
        const int id = sqlite3_column_int(plain->first, 0);
        sqlite3_reset(plain->first);
        sqlite3_bind_int(plain->sessions, 1, id);
        int rows = 0;
        // Stepping through all rows makes SQLite really fetch the session list.
        while (sqlite3_step(plain->sessions) == SQLITE_ROW)
            ++rows;
        sqlite3_reset(plain->sessions);
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        plain.reset();
        state.ResumeTiming();
    }
}

// --- Find by last-name prefix ---------------------------------------------------------------

struct Ours {
    // The search dataset is a clone of patients and is declared after it, so it is destroyed
    // first. The sessions have no master here, which lets a save reach any patient's session
    // directly.
    Dataset patients{"newclient_", NewClientSchema()};
    Dataset sessions{"clientdata_", ClientDataSchema()};
    Dataset search{"search_"};
    explicit Ours(const Files& f) {
        patients.OpenWriteBack(f.ourPatients);
        sessions.OpenWriteBack(f.ourSessions);
        patients.SetIndexFieldNames("lastname");
        sessions.SetIndexName("clientdata_Index1");
        search.CloneCursor(patients);
        bool known = false; // recorded in the file by an earlier run
        for (const auto& d : search.IndexDefs())
            known = known || d.name == "search_lastname";
        // The test files are kept between runs, so the index is added only if its definition is
        // not there yet.
        if (!known)
            search.AddIndex({"search_lastname", "lastname", dataset::ixCaseInsensitive});
        // The clone has its own index, so patients keeps the order it was given above.
        search.SetIndexName("search_lastname");
    }
};

void BM_FindPrefix_Ours(benchmark::State& state) {
    Ours ours(TheFiles());
    const auto prefixes = Prefixes();
    std::size_t i = 0;
    int found = 0;
    for (auto _ : state) {
        // The prefixes are used in turn and start over after the 64th, the same sequence in all
        // three find benchmarks.
        const std::string& p = prefixes[i++ % prefixes.size()];
        if (ours.search.Locate("lastname", {p}, {true, true})) {
            // The search moves only the clone; the bookmark then brings patients to the same
            // record, as a user's screen would need.
            ours.patients.GotoBookmark(ours.search.GetBookmark());
            // Adds 1 for a hit. The counter is a sum over the iterations, so it grows with their
            // number.
            found += ours.patients.FieldByName("clientidno").AsInteger() > 0;
        }
    }
    state.counters["found"] = found;
}

void BM_FindPrefixFilter_Ours(benchmark::State& state) {
    Ours ours(TheFiles());
    const auto prefixes = Prefixes();
    std::size_t i = 0;
    int found = 0;
    for (auto _ : state) {
        const std::string p = prefixes[i++ % prefixes.size()];
        // The prefix is captured by value because the filter stays set after this turn's string is
        // gone.
        ours.search.SetFilter([p](const dataset::RecordView& r) {
            const std::string name = r.FieldByName("lastname").AsString();
            // A name shorter than the prefix cannot match, and the loop below would read past its
            // end.
            if (name.size() < p.size())
                return false;
            // The casts keep tolower defined for bytes above 127, which may be negative as plain
            // char.
            for (std::size_t k = 0; k < p.size(); ++k)
                if (std::tolower(static_cast<unsigned char>(name[k])) !=
                    std::tolower(static_cast<unsigned char>(p[k])))
                    return false;
            return true;
        });
        // Eof right after setting the filter means that no name matched.
        if (!ours.search.Eof()) {
            ours.patients.GotoBookmark(ours.search.GetBookmark());
            found += ours.patients.FieldByName("clientidno").AsInteger() > 0;
        }
    }
    state.counters["found"] = found;
}

void BM_FindPrefix_Plain(benchmark::State& state) {
    Plain plain(TheFiles());
    const auto prefixes = Prefixes();
    std::size_t i = 0;
    int found = 0;
    for (auto _ : state) {
        // The prefixes hold letters only, so the added % is the one wildcard in the pattern.
        const std::string p = prefixes[i++ % prefixes.size()] + "%";
        // SQLITE_STATIC makes no copy, so p must live through the step. It does: the statement is
        // reset before p goes, and bound anew before it runs again.
        sqlite3_bind_text(plain.find, 1, p.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(plain.find) == SQLITE_ROW) {
            const int id = sqlite3_column_int(plain.find, 0);
            sqlite3_bind_int(plain.patient, 1, id);
            // The second lookup reads the whole patient row, the counterpart of moving patients to
            // the bookmark.
            if (sqlite3_step(plain.patient) == SQLITE_ROW)
                found += sqlite3_column_int(plain.patient, 0) > 0;
            sqlite3_reset(plain.patient);
        }
        sqlite3_reset(plain.find);
    }
    state.counters["found"] = found;
}

// --- Save one changed session ---------------------------------------------------------------

void BM_SaveSession_Ours(benchmark::State& state) {
    // The changed records stay in the kept files. Only record contents and MRFlag change, not the
    // keys, so later runs still find each session.
    Ours ours(TheFiles());
    // The plain save uses the same seed and draws in the same order, so both sides go through the
    // same patients and sessions.
    std::mt19937 rng(3);
    int version = 1;
    for (auto _ : state) {
        const int id = 1 + static_cast<int>(rng() % static_cast<unsigned>(Patients()));
        const int s = static_cast<int>(rng() % kSessionsPerPatient);
        // The key follows the index chosen in Ours: patient first, then date.
        if (!ours.sessions.FindKey({id, SessionDate(id, s)})) {
            state.SkipWithError("session not found");
            break; // else the current record would be changed in its place
        }
        // Versions start at 1, as the files were made with version 0.
        const std::string rec = Record(id, s, version++);
        ours.sessions.Edit();
        ours.sessions.FieldByName("patientdata").SetAsString(rec);
        ours.sessions.FieldByName("MRFlag").SetAsBoolean(false);
        ours.sessions.Post();
    }
}

void BM_SaveSession_Plain(benchmark::State& state) {
    Plain plain(TheFiles());
    std::mt19937 rng(3);
    int version = 1;
    for (auto _ : state) {
        const int id = 1 + static_cast<int>(rng() % static_cast<unsigned>(Patients()));
        const int s = static_cast<int>(rng() % kSessionsPerPatient);
        const std::string rec = Record(id, s, version++);
        // No copy is made; rec stays alive until the statement has been stepped and reset.
        sqlite3_bind_blob(plain.save, 1, rec.data(), static_cast<int>(rec.size()), SQLITE_STATIC);
        sqlite3_bind_int(plain.save, 2, id);
        sqlite3_bind_double(plain.save, 3, SessionDate(id, s));
        // With no BEGIN around it the update is a transaction of its own, so the step includes the
        // durable commit.
        Check(sqlite3_step(plain.save), plain.db, "save");
        sqlite3_reset(plain.save);
        // An update that matches no row also ends with SQLITE_DONE, so only the change count shows
        // a missing session.
        if (sqlite3_changes(plain.db) != 1) {
            state.SkipWithError("session not found");
            break;
        }
    }
}

// PrintRatios looks these benchmarks up by function name, so a renamed function must be renamed
// there too.
BENCHMARK(BM_OpenAndIndex_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenAndIndex_Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FindPrefix_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindPrefixFilter_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindPrefix_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveSession_Ours)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_SaveSession_Plain)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Prints the usual table and also remembers each benchmark's time, from which the ratios are
// worked out after the last run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates and failed runs are skipped; of repeated runs the last one stays. MinTime
        // adds a suffix after a slash to the name, which is cut off so that the pairs below match.
        // The adjusted time is in the benchmark's own unit, and dividing by the multiplier gives
        // seconds: 250 ms / 1000 = 0.25.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds_[r.benchmark_name().substr(0, r.benchmark_name().find('/'))] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        // Both ways of finding on our side are measured against the same plain search.
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_OpenAndIndex_Ours", "BM_OpenAndIndex_Plain"},
            {"BM_FindPrefix_Ours", "BM_FindPrefix_Plain"},
            {"BM_FindPrefixFilter_Ours", "BM_FindPrefix_Plain"},
            {"BM_SaveSession_Ours", "BM_SaveSession_Plain"}};
        std::printf("\nratio ours / plain SQLite (real time per operation):\n");
        for (const auto& [ours, plain] : pairs) {
            auto a = seconds_.find(ours);
            auto b = seconds_.find(plain);
            // A benchmark left out by a command-line filter or stopped by an error has no time,
            // and its pair is skipped. With 0.5 s against 0.25 s the line shows 2.00, so above 1
            // ours is slower. The + 3 drops "BM_".
            if (a != seconds_.end() && b != seconds_.end() && b->second > 0)
                std::printf("  %-26s %10.2f\n", ours + 3, a->second / b->second);
        }
    }

private:
    // Real seconds per iteration, by benchmark name without its suffix.
    std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the arguments it knows, so whatever is left is a mistake and ends
    // the run before files are made.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TheFiles(); // made before any timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needs the times collected during the run, so it comes after all benchmarks.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
