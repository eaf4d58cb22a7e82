// The fitting program's own paths on a practice of CORVANE_BENCH_PATIENTS patients (20,000 if
// unset) with CORVANE_BENCH_SESSIONS sessions each (5 if unset, each a full session record):
// the data module's open in a fresh process up to the shown find page, with its peak resident
// memory; a session save and a patient delete through the data module; the find page's
// opening; its keystrokes with painting, for usual and worst prefixes; and the index upkeep of
// a post. Prints one line per measure (value, goal, ratio) and "N within, M over".
//
// The practice is made once in $TMPDIR (or /tmp) as corvane_practice_<patients>x<sessions> and
// kept for later runs (delete it to make it again); each run works on it and leaves it as
// it was.
//
//   CORVANE_BENCH_PATIENTS=100000 build/bench/bench_practice
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/program_folder.h"
#include "datamodule.h"
#include "dataset/datetime.h"
#include "null_main.h"
#include "schemas.h"
#include "session.h"
#include "session_record.h"
#include "ui/findptntfrm.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

int Sessions() {
    const char* v = std::getenv("CORVANE_BENCH_SESSIONS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 5;
}

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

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

std::string FirstNameOf(int i) {
    static const char* const names[] = {"Anna", "Ben",  "Clara", "David", "Eva",  "Felix",
                                        "Gina", "Hugo", "Ida",   "Jonas", "Karl", "Lena",
                                        "Mia",  "Noah", "Olga",  "Paul"};
    return names[static_cast<std::size_t>(i) % 16];
}

SessionRecord RecordOf(int i) {
    SessionRecord r;
    for (int side = 0; side < 2; ++side) {
        for (int f = 0; f < kAudiogramFrequencies; ++f)
            r.Thresholds[side][kindAir][f] = static_cast<std::int16_t>(20 + (i + f) % 50);
        for (int m = 0; m < 4; ++m)
            for (int s = 0; s < kParameterSlots; ++s)
                r.Parameters[side][m][s] = (i + side * 1000 + m * 100 + s) % 30000;
    }
    return r;
}

// The practice folder: made once, then reused.
fs::path PracticeFolder() {
    const char* base = std::getenv("TMPDIR");
    const int patients = benchsupport::Patients();
    const fs::path folder =
        fs::path(base && *base ? base : "/tmp") /
        ("corvane_practice_" + std::to_string(patients) + "x" + std::to_string(Sessions()));
    if (fs::exists(folder / "complete"))
        return folder;
    std::fprintf(stderr, "making the practice %s ...\n", folder.c_str());
    const auto t0 = Clock::now();
    std::error_code ec;
    fs::remove_all(folder, ec);
    const fs::path made = benchsupport::CopyProgramFolder("corvane_practice_new");
    Program() = ProgramState{};
    Program().ProgramFolder = made.string() + "/";
    Program().SharedDataFolder = Program().ProgramFolder + "Data/";
    {
        Tdm dm;
        dm.PrepareDataFolders();
    }
    const std::string data = made.string() + "/Data0/";
    dataset::Dataset people("newclient_", NewClientSchema());
    dataset::Dataset visits("clientdata_", ClientDataSchema());
    people.OpenWriteBack(data + "newclient_.cds", false, dataset::WriteBack::OnSave);
    visits.OpenWriteBack(data + "clientdata_.cds", false, dataset::WriteBack::OnSave);
    const double first = dataset::EncodeDate(2015, 1, 1);
    for (int i = 1; i <= patients; ++i) {
        people.Append();
        people.FieldByName("clientidno").SetAsInteger(i);
        people.FieldByName("lastname").SetAsString(NameOf(i));
        people.FieldByName("firstname").SetAsString(FirstNameOf(i));
        people.FieldByName("phonenumber").SetAsString("555-" + std::to_string(100000 + i));
        people.FieldByName("accountno").SetAsString(std::to_string(i));
        people.FieldByName("city").SetAsString("Springfield");
        people.FieldByName("dob").SetAsDateTime(dataset::EncodeDate(1940 + i % 60, 1 + i % 12, 1));
        people.Post();
        for (int v = 0; v < Sessions(); ++v) {
            visits.Append();
            const double when = first + i * 0.02 + v * 60.0;
            visits.FieldByName("clientidno").SetAsInteger(i);
            visits.FieldByName("sessiondate").SetAsDateTime(when);
            visits.FieldByName("sessdate_asfloat").SetAsFloat(when);
            visits.FieldByName("patientdata").SetAsBytes(RecordOf(i * 7 + v).Serialize());
            visits.FieldByName("MRFlag").SetAsBoolean(false);
            visits.Post();
        }
        if (i % 1000 == 0 || i == patients) {
            people.SaveToFile(people.FileName());
            visits.SaveToFile(visits.FileName());
        }
    }
    people.Close();
    visits.Close();
    dataset::Dataset counters("counter_", SchemaOf("counter_"));
    counters.OpenWriteBack(data + "counter_.cds");
    for (int type : {kCounterPatient, kCounterAccount}) {
        counters.SetIndexFieldNames("type_");
        if (counters.FindKey({type}))
            counters.Edit();
        else
            counters.Append();
        counters.FieldByName("type_").SetAsInteger(type);
        counters.FieldByName("counter").SetAsInteger(patients);
        counters.Post();
    }
    counters.Close();
    fs::rename(made, folder);
    std::ofstream(folder / "complete") << "made\n";
    std::fprintf(stderr, "made in %.0f s\n", MsSince(t0) / 1000);
    return folder;
}

void UseFolder(const fs::path& folder) {
    Program() = ProgramState{};
    Program().ProgramFolder = folder.string() + "/";
    Program().SharedDataFolder = Program().ProgramFolder + "Data/";
    Program().StartupFind = true;
}

struct Result {
    std::string name;
    double value;
    double goal;
    const char* unit;
};
std::vector<Result> results;

void Report(const std::string& name, double value, double goal, const char* unit) {
    results.push_back({name, value, goal, unit});
    std::printf("%-44s %10.3f %-3s goal %8.1f %-3s ratio %.3f\n", name.c_str(), value, unit, goal,
                unit, value / goal);
    std::fflush(stdout);
}

// The child of the open measure: the data module's open and the find page painted, as the
// program starts; writes the milliseconds to fd.
// The time of the last paint: the window is shown when its first paints are done.
struct PaintClock : QObject {
    Clock::time_point last = Clock::now();
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            last = Clock::now();
        return false;
    }
};

int OpenChild(const fs::path& folder, int fd) {
    const auto t0 = Clock::now();
    PaintClock painted;
    qApp->installEventFilter(&painted);
    UseFolder(folder);
    Tdm dm;
    dm.PrepareDataFolders();
    dm.OpenAll();
    dm.ReadReferenceSettings();
    QWidget window;
    test::NullMain main;
    main.WindowWidget = &window;
    auto* find = new TFindPtntFrm(main, false, &window);
    window.resize(1024, 700);
    find->resize(1024, 700);
    find->FormShow();
    window.show();
    QCoreApplication::processEvents(); // shown and painted
    const double ms = std::chrono::duration<double, std::milli>(painted.last - t0).count();
    (void)!::write(fd, &ms, sizeof ms);
    return 0;
}

void MeasureOpen(const char* self, const fs::path& folder) {
    double best = 1e300;
    long peakKb = 0;
    for (int round = 0; round < 3; ++round) {
        int fds[2];
        if (::pipe(fds) != 0)
            std::abort();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execl(self, self, "--open-child", folder.c_str(), fd.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        double ms = -1;
        if (::read(fds[0], &ms, sizeof ms) != static_cast<ssize_t>(sizeof ms))
            ms = -1;
        ::close(fds[0]);
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        if (ms < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the open child failed (status %d)\n", status);
            std::exit(2);
        }
        best = std::min(best, ms);
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    Report("open: start to the shown find page", best, 1000, "ms");
    Report("open: peak resident memory", static_cast<double>(peakKb) / 1024.0, 300, "MB");
}

// Mean time of body over n runs after one warm-up run.
double Mean(int n, const std::function<void()>& body) {
    body();
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        body();
    return MsSince(t0) / n;
}

void Measure(const fs::path& folder) {
    UseFolder(folder);
    ProgramState& s = Program();
    auto dm = std::make_unique<Tdm>();
    dm->PrepareDataFolders();
    dm->OpenAll();
    dm->ReadReferenceSettings();
    const int patients = benchsupport::Patients();

    // A session save as the program makes it: the record into the current session row, both
    // patient files saved.
    {
        dataset::Dataset& byId = dm->PatientSearch(3); // by account number = patient number
        int k = 0;
        const double ms = Mean(20, [&] {
            const int id = 1 + (k++ * 7919) % patients;
            if (byId.FindPrefix(std::to_string(id)))
                dm->newclient_.GotoBookmark(byId.GetBookmark());
            ResetSession();
            LoadSession(true);
            s.Record.Thresholds[0][kindAir][3] = static_cast<std::int16_t>(10 + k % 60);
            SaveSession();
        });
        Report("session save through the data module", ms, 50, "ms");
    }

    // A patient delete: a patient added and saved first, then its session and itself deleted
    // and both files saved, as the patient page does.
    {
        double total = 0;
        const int n = 10;
        for (int i = 0; i < n; ++i) {
            dm->newclient_.Append(); // numbered, with its first session
            dm->newclient_.FieldByName("lastname").SetAsString("Zzbench");
            dm->newclient_.Post();
            dm->SaveDataSet(dm->newclient_);
            dm->SaveDataSet(dm->clientdata_);
            const auto t0 = Clock::now();
            while (!dm->clientdata_.IsEmpty()) {
                dm->clientdata_.Delete();
                dm->SaveDataSet(dm->clientdata_);
            }
            dm->newclient_.Delete();
            dm->SaveDataSet(dm->newclient_);
            total += MsSince(t0);
        }
        Report("patient delete through the data module", total / n, 50, "ms");
    }

    // The index upkeep of a post: a patient's last name changed and changed back, in memory.
    {
        dm->newclient_.SetIndexFieldNames("lastname");
        dm->newclient_.SetRecNo(patients / 2);
        const std::string name = dm->newclient_.FieldByName("lastname").AsString();
        int k = 0;
        const double ms = Mean(200, [&] {
            dm->newclient_.Edit();
            dm->newclient_.FieldByName("lastname").SetAsString(k++ % 2 ? name : "Aaaa" + name);
            dm->newclient_.Post();
        });
        dm->ReloadDataSet(dm->newclient_);
        Report("index upkeep: one post of a last name", ms, 1, "ms");
    }

    // The find page: opening it, and keystrokes with the page painted after each.
    QWidget window;
    test::NullMain main;
    main.WindowWidget = &window;
    window.resize(1024, 700);
    window.show();
    {
        const double ms = Mean(10, [&] {
            auto page = std::make_unique<TFindPtntFrm>(main, true, &window);
            page->resize(1024, 700);
            page->FormShow();
            page->show();
            QCoreApplication::processEvents(); // shown and painted
        });
        Report("find page: opening, painted", ms, 50, "ms");
    }
    auto page = std::make_unique<TFindPtntFrm>(main, true, &window);
    page->resize(1024, 700);
    page->FormShow();
    page->show();
    QTest::qWait(400); // the page shown a moment before the user types: its idle work done
    struct Typing {
        const char* what;
        int edit;
        std::string text;
    };
    // The last name in sort order and the usual prefix of a patient in the middle.
    dataset::Dataset order("bench_order");
    order.CloneCursor(dm->newclient_);
    order.SetIndexFieldNames("lastname");
    order.Last();
    const std::string lastName = order.FieldByName("lastname").AsString();
    const Typing typings[] = {{"usual prefix, last name", 0, NameOf(patients / 2).substr(0, 5)},
                              {"no match, last name", 0, "Zyxwv"},
                              {"last name in sort order", 0, lastName},
                              {"first name", 1, "Olg"},
                              {"no match, home phone", 2, "999-99"},
                              {"account number", 3, std::to_string(patients)}};
    for (const Typing& t : typings) {
        QLineEdit* edit = page->SearchEdits[static_cast<std::size_t>(t.edit)];
        const QString text = QString::fromStdString(t.text);
        const int rounds = 5;
        double total = 0;
        int keys = 0;
        for (int r = 0; r < rounds; ++r) {
            edit->clear();
            for (QChar c : text) {
                const auto t0 = Clock::now();
                QTest::keyClick(edit, c.toLatin1());
                // The repaint the key causes, as the event loop does it: what changed is painted.
                QCoreApplication::processEvents();
                total += MsSince(t0);
                ++keys;
            }
        }
        Report(std::string("find keystroke, painted: ") + t.what, total / keys, 5, "ms");
    }
    page.reset();
    dm.reset();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    Report("peak resident memory of this run", static_cast<double>(usage.ru_maxrss) / 1024.0, 300,
           "MB");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--open-child")
        return OpenChild(argv[2], std::atoi(argv[3]));
    const fs::path folder = PracticeFolder();
    std::printf("practice: %d patients, %d sessions each, in %s\n", benchsupport::Patients(),
                Sessions(), folder.c_str());
    MeasureOpen("/proc/self/exe", folder);
    Measure(folder);
    int within = 0, over = 0;
    for (const Result& r : results)
        (r.value <= r.goal ? within : over)++;
    std::printf("%d within, %d over\n", within, over);
    return 0;
}
