// The fitting program's start on a large practice: the data module opens all 25 datasets of
// the program folder, with a patient folder of 20,000 patients (CORVANE_BENCH_PATIENTS), two
// sessions each with a full 9,865-byte session record. The folder is made once per run in
// $TMPDIR (or /tmp) from the shipped files of the build's program folder.
//
//   build/bench/bench_datamodule
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/program_folder.h"
#include "datamodule.h"
#include "dataset/datetime.h"
#include "session_record.h"

namespace {

namespace fs = std::filesystem;
using corvane::Program;
using corvane::Tdm;

using benchsupport::Patients;

class ProgramFolder {
public:
    ProgramFolder() {
        path_ = benchsupport::CopyProgramFolder("bench_datamodule");
        Fill();
    }
    ~ProgramFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    void Fill() {
        Use();
        Tdm dm;
        dm.PrepareDataFolders();
        dm.OpenAll();
        corvane::SessionRecord record;
        for (int side = 0; side < 2; ++side)
            for (int m = 0; m < 4; ++m)
                for (int s = 0; s < corvane::kParameterSlots; ++s)
                    record.Parameters[side][m][s] = side * 1000 + m * 100 + s;
        double when = dataset::EncodeDate(2020, 1, 1);
        dm.Now = [&when] { return when += 0.001; };
        const int count = Patients();
        for (int i = 0; i < count; ++i) {
            dm.newclient_.Append(); // numbered, with a first session
            dm.newclient_.FieldByName("lastname").SetAsString("Patient" + std::to_string(i));
            dm.newclient_.FieldByName("firstname").SetAsString("First");
            dm.newclient_.FieldByName("city").SetAsString("Springfield");
            dm.newclient_.Post();
            dm.clientdata_.Append();
            dm.clientdata_.Post();
            for (dm.clientdata_.First(); !dm.clientdata_.Eof(); dm.clientdata_.Next()) {
                dm.clientdata_.Edit();
                dm.clientdata_.FieldByName("patientdata").SetAsBytes(record.Serialize());
                dm.clientdata_.Post();
            }
        }
        dm.SaveDataSet(dm.newclient_);
        dm.SaveDataSet(dm.clientdata_);
    }

public:
    void Use() const {
        Program() = corvane::ProgramState{};
        Program().ProgramFolder = path_.string() + "/";
        Program().SharedDataFolder = Program().ProgramFolder + "Data/";
    }

private:
    fs::path path_;
};

ProgramFolder& Folder() {
    static ProgramFolder folder;
    return folder;
}

void OpenAllAtStart(benchmark::State& state) {
    Folder().Use();
    int sessions = 0;
    for (auto _ : state) {
        auto dm = std::make_unique<Tdm>();
        dm->PrepareDataFolders();
        dm->OpenAll();
        dm->ReadReferenceSettings();
        sessions = dm->clonedata_.RecordCount();
        benchmark::DoNotOptimize(sessions);
    }
    state.counters["patients"] = Patients();
    state.counters["sessions"] = sessions;
}
BENCHMARK(OpenAllAtStart)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
