// Find-as-you-type over a large practice: 20,000 patients (CORVANE_BENCH_PATIENTS) with one
// session each, in a patient folder made once per run in $TMPDIR (or /tmp) from the shipped
// files of the build's program folder. Each iteration types a last-name prefix letter by letter
// into the find page's last-name edit (offscreen); the figure is the time per keystroke: the
// search through the page's clone cursor, the move to the patient, the grid row and the rebuilt
// session tree.
//
//   build/bench/bench_find_patient
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/program_folder.h"
#include "datamodule.h"
#include "dataset/datetime.h"
#include "null_main.h"
#include "schemas.h"
#include "session_record.h"
#include "ui/findptntfrm.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

using benchsupport::Patients;

// Last names made of syllables, so that prefixes narrow down as a practice's names do.
std::string NameOf(int i) {
    static const char* const syllables[] = {"ka",  "lo",  "mi",  "ber", "son",  "tan", "vel",
                                            "ri",  "don", "ash", "mor", "quin", "ste", "wa",
                                            "gel", "har", "nu",  "pel", "sor",  "ty"};
    std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 12345u;
    std::string name;
    const int parts = 2 + static_cast<int>(x % 2);
    for (int p = 0; p < parts; ++p) {
        x = x * 1103515245u + 12345u;
        name += syllables[(x >> 8) % 20];
    }
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

class Practice {
public:
    Practice() {
        path_ = benchsupport::CopyProgramFolder("bench_find");
        Program().ProgramFolder = path_.string() + "/";
        Program().SharedDataFolder = Program().ProgramFolder + "Data/";
        Fill();
        dm_ = std::make_unique<Tdm>();
        dm_->PrepareDataFolders();
        dm_->OpenAll();
    }
    ~Practice() {
        dm_.reset();
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Practice(const Practice&) = delete;
    Practice& operator=(const Practice&) = delete;

    std::string Target() const { return NameOf(Patients() / 2); }

private:
    // Written straight into the patient folder's files, as a practice's would be.
    void Fill() {
        {
            Tdm dm;
            dm.PrepareDataFolders();
        }
        const std::string folder = path_.string() + "/Data0/";
        dataset::Dataset patients("newclient_", NewClientSchema());
        dataset::Dataset sessions("clientdata_", ClientDataSchema());
        SessionRecord record;
        record.Thresholds[0][0].fill(35);
        record.Thresholds[1][0].fill(40);
        const std::vector<std::uint8_t> blob = record.Serialize();
        const double first = dataset::EncodeDate(2020, 1, 1);
        for (int i = 1; i <= Patients(); ++i) {
            patients.Append();
            patients.FieldByName("clientidno").SetAsInteger(i);
            patients.FieldByName("lastname").SetAsString(NameOf(i));
            patients.FieldByName("firstname").SetAsString("First");
            patients.FieldByName("phonenumber").SetAsString("555-" + std::to_string(i));
            patients.FieldByName("accountno").SetAsString(std::to_string(i));
            patients.Post();
            sessions.Append();
            const double when = first + i * 0.01;
            sessions.FieldByName("clientidno").SetAsInteger(i);
            sessions.FieldByName("sessiondate").SetAsDateTime(when);
            sessions.FieldByName("sessdate_asfloat").SetAsFloat(when);
            sessions.FieldByName("patientdata").SetAsBytes(blob);
            sessions.FieldByName("MRFlag").SetAsBoolean(false);
            sessions.Post();
        }
        patients.SaveToFile(folder + "newclient_.cds");
        sessions.SaveToFile(folder + "clientdata_.cds");
    }

    fs::path path_;
    std::unique_ptr<Tdm> dm_;
};

void BM_FindAsYouType(benchmark::State& state) {
    Practice practice;
    QWidget window;
    test::NullMain main;
    main.WindowWidget = &window;
    TFindPtntFrm find(main, true, &window);
    find.resize(1000, 700);
    find.FormShow();
    QLineEdit* edit = find.SearchEdits[0];
    const QString prefix = QString::fromStdString(practice.Target()).left(5);
    std::int64_t keys = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edit->clear();
        state.ResumeTiming();
        for (QChar c : prefix) {
            QTest::keyClick(edit, c.toLatin1());
            ++keys;
        }
    }
    if (Tdm::Instance()
            ->newclient_.FieldByName("lastname")
            .AsString()
            .rfind(prefix.toStdString(), 0) != 0)
        state.SkipWithError("the typed prefix did not find its patient");
    state.counters["patients"] = Patients();
    state.counters["per_keystroke"] = benchmark::Counter(
        static_cast<double>(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindAsYouType)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
