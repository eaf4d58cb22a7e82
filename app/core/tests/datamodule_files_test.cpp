// The data module's patient files under faults: a stream of session saves through SaveDataSet
// killed with SIGKILL at random points (nothing that had returned is lost, nothing half written
// is there), saves that meet a full disk or an I/O error (through the file layer), and a
// session record damaged on disk while the program runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "dataset/testing/fault_files.h"
#include "fixture.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using dataset::testing::FaultFiles;

constexpr std::size_t kRecordSize = 9865;

// The session record of save n: n in its first four bytes, the rest a pattern of n.
dataset::Bytes RecordOf(std::uint32_t n) {
    dataset::Bytes b(kRecordSize);
    for (std::size_t i = 0; i < kRecordSize; ++i)
        b[i] = static_cast<std::uint8_t>((n * 31u + i) % 251u);
    for (int k = 0; k < 4; ++k)
        b[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(n >> (8 * k));
    return b;
}

// The save a record is of, or -1 when it is not whole.
long SaveOf(const dataset::Bytes& b) {
    if (b.size() != kRecordSize)
        return -1;
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k)
        n |= std::uint32_t(b[static_cast<std::size_t>(k)]) << (8 * k);
    return b == RecordOf(n) ? static_cast<long>(n) : -1;
}

void UseFolder(const fs::path& folder) {
    Program() = ProgramState{};
    Program().ProgramFolder = folder.string() + "/";
    Program().SharedDataFolder = Program().ProgramFolder + "Data/";
}

// The patient files as the data module opens them, without the reference tables.
std::unique_ptr<Tdm> OpenPatients() {
    auto dm = std::make_unique<Tdm>();
    dm->PrepareDataFolders();
    for (dataset::Dataset* ds : {&dm->counter_, &dm->newclient_, &dm->clientdata_})
        dm->OpenDataSet(*ds);
    dm->newclient_.SetIndexFieldNames("clientidno");
    return dm;
}

// Save n: the patient's city and the session record, each file saved through the data module.
// Every fifth save starts a new session row.
void SessionSave(Tdm& dm, std::uint32_t n) {
    dm.newclient_.First();
    dm.newclient_.Edit();
    dm.newclient_.FieldByName("city").SetAsString("save " + std::to_string(n));
    dm.newclient_.Post();
    dataset::Dataset& s = dm.clientdata_;
    if (n % 5 == 0) {
        s.Append();
        s.FieldByName("clientidno").SetAsInteger(1);
    } else {
        s.Last();
        s.Edit();
    }
    s.FieldByName("sessdate_asfloat").SetAsFloat(n);
    s.FieldByName("patientdata").SetAsBytes(RecordOf(n));
    s.Post();
    dm.SaveDataSet(dm.newclient_);
    dm.SaveDataSet(dm.clientdata_);
}

struct Found {
    long city = -1;    // the save the patient row is of
    long session = -1; // the save the newest session is of
    long rows = 0;     // session rows
    bool whole = true; // every session record whole
};

Found ReadBack(const fs::path& folder) {
    Found f;
    dataset::Dataset patients("newclient_", SchemaOf("newclient_"));
    patients.LoadFromFile((folder / "Data0" / "newclient_.cds").string());
    const std::string city = patients.FieldByName("city").AsString();
    f.city = city.rfind("save ", 0) == 0 ? std::stol(city.substr(5)) : -1;
    dataset::Dataset sessions("clientdata_", SchemaOf("clientdata_"));
    sessions.LoadFromFile((folder / "Data0" / "clientdata_.cds").string());
    for (sessions.First(); !sessions.Eof(); sessions.Next()) {
        ++f.rows;
        const long n = SaveOf(sessions.FieldByName("patientdata").AsBytes());
        f.whole = f.whole && n >= 0 &&
                  n == static_cast<long>(sessions.FieldByName("sessdate_asfloat").AsFloat());
        f.session = std::max(f.session, n);
    }
    return f;
}

// Session rows after save n: one at the start and one more at each fifth save.
long RowsAfter(long n) {
    return 1 + n / 5;
}

// A folder in memory where there is one: process kills test what the page cache keeps, and it
// spares the disk the syncs of a thousand rounds.
class MemoryFolder {
public:
    MemoryFolder() {
        const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/datamodule_files.XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot make " + tmpl);
        path_ = tmpl;
    }
    ~MemoryFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

class appcore_PatientFiles : public ::testing::Test {
protected:
    void SetUp() override {
        FaultFiles::Install();
        folder = std::make_unique<MemoryFolder>();
        CopyProgramData(folder->Path());
        UseFolder(folder->Path());
        auto dm = OpenPatients();
        dm->newclient_.Append(); // patient 1 with its first session
        dm->newclient_.Post();
        dm->clientdata_.Edit();
        dm->clientdata_.FieldByName("sessdate_asfloat").SetAsFloat(0);
        dm->clientdata_.FieldByName("patientdata").SetAsBytes(RecordOf(0));
        dm->clientdata_.Post();
        dm->SaveDataSet(dm->newclient_);
        dm->SaveDataSet(dm->clientdata_);
    }
    void TearDown() override { FaultFiles::Disarm(); }
    std::unique_ptr<MemoryFolder> folder;
};

[[noreturn]] void Saver(std::uint32_t from, int out, int stopAtIo) {
    try {
        if (stopAtIo > 0)
            FaultFiles::StopAt("Data0", stopAtIo, out);
        auto dm = OpenPatients();
        for (std::uint32_t n = from;; ++n) {
            SessionSave(*dm, n);
            if (::write(out, &n, sizeof n) != static_cast<ssize_t>(sizeof n))
                ::_exit(2);
        }
    } catch (...) {
        ::_exit(3);
    }
}

TEST_F(appcore_PatientFiles, SessionSavesThatReturnedSurviveSigkillAndNothingHalfWrittenIsThere) {
    std::mt19937 rng(20261227);
    long saved = 0; // the save the files hold
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Even rounds: kill after a few returned saves. Odd rounds: inside the I/O call
        // stopAtIo of the patient files (a save makes about twenty).
        const int killAfter = 1 + static_cast<int>(rng() % 6);
        const int stopAtIo = round % 2 ? 1 + static_cast<int>(rng() % 120) : 0;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            Saver(static_cast<std::uint32_t>(saved + 1), fds[1], stopAtIo);
        }
        ::close(fds[1]);
        long reported = saved;
        std::int32_t msg = 0;
        int count = 0;
        while ((stopAtIo || count < killAfter) && ::read(fds[0], &msg, sizeof msg) == sizeof msg &&
               msg >= 0) {
            reported = msg;
            ++count;
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        while (::read(fds[0], &msg, sizeof msg) == sizeof msg && msg >= 0)
            reported = msg; // returned before the kill too
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own: " << status;

        const Found f = ReadBack(folder->Path());
        // What returned is there; the save under way may be in the patient file, and then
        // in the session file too, or not.
        ASSERT_TRUE(f.whole) << "a session record is half written";
        ASSERT_TRUE(f.city == reported || f.city == reported + 1) << f.city << " " << reported;
        ASSERT_TRUE(f.session == reported || f.session == f.city) << f.session;
        ASSERT_EQ(f.rows, RowsAfter(f.session));
        saved = f.session;
    }
}

TEST_F(appcore_PatientFiles, ASaveOnAFullDiskOrAnIoErrorKeepsTheScreenAndTheFile) {
    auto dm = OpenPatients();
    const std::string file = (folder->Path() / "Data0" / "clientdata_.cds").string();
    struct Case {
        FaultFiles::Fault fault;
        int at;
        const char* says;
    };
    const Case cases[] = {{FaultFiles::Fault::DiskFull, 0, "the disk is full"},
                          {FaultFiles::Fault::IoErrorAt, 1, "I/O error"},
                          {FaultFiles::Fault::IoErrorAt, 4, "I/O error"}};
    std::uint32_t n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        // The session as the screen holds it, posted; then the save of that file fails.
        dm->clientdata_.Last();
        dm->clientdata_.Edit();
        dm->clientdata_.FieldByName("patientdata").SetAsBytes(RecordOf(++n));
        dm->clientdata_.Post();
        const std::string before = testsupport::ReadAll(file);
        FaultFiles::Arm("clientdata_.cds", c.fault, c.at);
        try {
            dm->SaveDataSet(dm->clientdata_);
            FAIL() << "the save did not fail";
        } catch (const dataset::FileError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(file), std::string::npos) << what;
            EXPECT_NE(what.find("nothing was saved"), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
        FaultFiles::Disarm();
        EXPECT_EQ(testsupport::ReadAll(file), before);
        // What the screen shows stays for another try, which saves it.
        EXPECT_EQ(SaveOf(dm->clientdata_.FieldByName("patientdata").AsBytes()), n);
        dm->SaveDataSet(dm->clientdata_);
        dm.reset();
        EXPECT_EQ(ReadBack(folder->Path()).session, n);
        dm = OpenPatients();
    }
}

TEST_F(appcore_PatientFiles, ASessionRecordDamagedOnDiskNamesTheFileAndThePatient) {
    {
        auto dm = OpenPatients();
        dm->newclient_.First();
        dm->newclient_.Edit();
        dm->newclient_.FieldByName("lastname").SetAsString("Miller");
        dm->newclient_.FieldByName("firstname").SetAsString("Anna");
        dm->newclient_.Post();
        dm->SaveDataSet(dm->newclient_);
    }
    Program().ProgramFolder = folder->Path().string() + "/";
    Tdm dm;
    dm.PrepareDataFolders();
    dm.OpenAll();
    const std::string file = (folder->Path() / "Data0" / "clientdata_.cds").string();
    // The disk loses the session record while the program runs (the program has not read it
    // yet): its pages are cut off the end of the file.
    {
        const std::uintmax_t size = fs::file_size(file);
        fs::resize_file(file, size - 3 * 4096);
    }
    const std::string damaged = testsupport::ReadAll(file);
    ASSERT_FALSE(dm.clientdata_.IsEmpty());
    try {
        ResetSession();
        LoadSession(true);
        FAIL() << "a damaged session record was read";
    } catch (const dataset::FileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(file), std::string::npos) << what;
        EXPECT_NE(what.find("Miller, Anna"), std::string::npos) << what;
    }
    // Nothing was written over it: not by the failed read, not by the saves that follow.
    dm.SaveDataSet(dm.newclient_);
    dm.SaveDataSet(dm.clientdata_);
    EXPECT_EQ(testsupport::ReadAll(file), damaged);
}

} // namespace
} // namespace corvane::test
