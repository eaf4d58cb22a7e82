// The work-order files: rows of files written before the rows kept their kind, and saves
// killed with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <map>
#include <random>
#include <set>
#include <tuple>

#include "datamodule.h"
#include "fixture.h"
#include "workorders.h"

namespace corvane {
namespace {

using test::appcore_Program;

class WorkOrderFiles : public appcore_Program {};

// Files of the earlier layout: twoitem_, twoserno_ and twochange_ without the kind.
TEST_F(WorkOrderFiles, RowsWithoutAKindReadAndKeepWorking) {
    const std::string data = folder.Path().string() + "/Data/";
    const std::int32_t patient = AddPatient("Miller", "Ann");
    ProgramState& s = Program();
    s.Busy = true; // numbered by hand, as the old files hold them
    for (int kind : {pageOrder, pageRepair, pageLossAndDamage}) {
        dm->tworkorder_.Append();
        dm->tworkorder_.FieldByName("WORKORDERNO").SetAsString("1");
        dm->tworkorder_.FieldByName("USERAUT").SetAsInteger(patient);
        dm->tworkorder_.FieldByName("WOTYPE").SetAsInteger(kind);
        dm->tworkorder_.Post();
    }
    s.Busy = false;
    dm->SaveDataSet(dm->tworkorder_);
    {
        dataset::Dataset items("twoitem_", dataset::Schema()
                                               .String("WORKORDERNO", 15)
                                               .Int32("side")
                                               .Int32("TYPECODE")
                                               .Int32("ITEMCODE"));
        // A concern tick (repair only), a volume control (order only) and a contact (repair
        // or claim: both exist).
        for (auto [side, type, item] : {std::tuple{0, 54, 3}, {1, 6, 2}, {2, 53, 2}}) {
            items.Append();
            items.FieldByName("WORKORDERNO").SetAsString("1");
            items.FieldByName("side").SetAsInteger(side);
            items.FieldByName("TYPECODE").SetAsInteger(type);
            items.FieldByName("ITEMCODE").SetAsInteger(item);
            items.Post();
        }
        items.SaveToFile(data + "twoitem_.cds");
        dataset::Dataset serno(
            "twoserno_",
            dataset::Schema().String("WORKORDERNO", 15).String("sernoL", 15).String("sernoR", 15));
        serno.Append();
        serno.FieldByName("WORKORDERNO").SetAsString("1");
        serno.FieldByName("sernoR").SetAsString("R9");
        serno.Post();
        serno.SaveToFile(data + "twoserno_.cds");
    }
    Open();
    dm->newclient_.First();
    EXPECT_EQ(dm->AssignLegacyKinds(dm->twoitem_), 2);
    EXPECT_EQ(dm->AssignLegacyKinds(dm->twoserno_), 0); // repair or claim: left as it was
    auto kindOf = [&](int type) {
        EXPECT_TRUE(dm->twoitem_.Locate("TYPECODE", {type}));
        const dataset::Field& k = dm->twoitem_.FieldByName("WOTYPE");
        return k.IsNull() ? -1 : k.AsInteger();
    };
    EXPECT_EQ(kindOf(54), pageRepair);
    EXPECT_EQ(kindOf(6), pageOrder);
    EXPECT_EQ(kindOf(53), -1);

    // The repair shows its own rows and the one it may share; the order does not see the tick.
    s.PageState = pageRepair;
    s.CurrentWorkOrderNumber = "1";
    dm->RestrictToWorkOrder(dm->twoitem_, "1", pageRepair);
    EXPECT_EQ(dm->twoitem_.RecordCount(), 2);
    EXPECT_EQ(dm->WorkOrderChoice(53, 2), 2);
    dm->RestrictToWorkOrder(dm->twoserno_, "1", pageRepair);
    ASSERT_EQ(dm->twoserno_.RecordCount(), 1);
    s.PageState = pageOrder;
    dm->RestrictToWorkOrder(dm->twoitem_, "1", pageOrder);
    EXPECT_FALSE(dm->LocateOrderRow(dm->twoitem_, "side;typecode;itemcode", {0, 54, 3}));
    EXPECT_EQ(dm->WorkOrderChoice(6, 1), 2);
    // A choice written over a row without a kind takes the kind of the order that writes it.
    s.PageState = pageLossAndDamage;
    s.Dirty = true;
    dm->RestrictToWorkOrder(dm->twoitem_, "1", pageLossAndDamage);
    dm->SetWorkOrderChoice(53, 3, 2);
    EXPECT_EQ(dm->twoitem_.FieldByName("WOTYPE").AsInteger(), pageLossAndDamage);
    dm->SaveDataSet(dm->twoitem_);
    dataset::Dataset reread("twoitem_", SchemaOf("twoitem_"));
    reread.LoadFromFile(data + "twoitem_.cds");
    EXPECT_EQ(reread.RecordCount(), 3);
}

// One work order of the writer: its kind, options, serial numbers and change request follow
// from its index alone, so the reader knows what a whole order holds.
struct Expected {
    int kind;
    std::set<std::tuple<int, int, int>> items;
    std::string sernoR;
    std::string change;
};

Expected OrderOf(int i) {
    const int kinds[] = {pageOrder, pageRepair, pageReturnForCredit, pageLossAndDamage};
    Expected e;
    e.kind = kinds[i % 4];
    e.items = {{2, 53, 1 + i % 3}, {2, 26, 1}, {i % 2, 50 + i % 7 + 54 % 50, i + 1}};
    if (e.kind != pageOrder)
        e.sernoR = "R" + std::to_string(i);
    if (e.kind == pageRepair)
        e.change = "change " + std::to_string(i);
    return e;
}

// The writer's file layer: the default one, but the writer stops for good at its I/O call
// stopAt (a write, sync, truncate or delete of any file) and says so, so that the kill lands
// inside a save.
struct StopAtIo {
    static inline sqlite3_vfs* real = nullptr;
    static inline sqlite3_vfs vfs{};
    static inline sqlite3_io_methods methods{};
    static inline int calls = 0;
    static inline int stopAt = -1;
    static inline int out = -1;

    struct File {
        sqlite3_file base;
        sqlite3_file* inner;
    };
    static sqlite3_file* In(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }
    static void Io() {
        if (++calls != stopAt)
            return;
        const int stopped = kStopped;
        (void)!::write(out, &stopped, sizeof stopped);
        for (;;)
            ::pause();
    }
    static constexpr int kStopped = -1000000;
    static int Close(sqlite3_file* f) {
        const int rc = In(f)->pMethods ? In(f)->pMethods->xClose(In(f)) : SQLITE_OK;
        sqlite3_free(In(f));
        return rc;
    }
    static int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
        return In(f)->pMethods->xRead(In(f), p, n, o);
    }
    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        Io();
        return In(f)->pMethods->xWrite(In(f), p, n, o);
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 n) {
        Io();
        return In(f)->pMethods->xTruncate(In(f), n);
    }
    static int Sync(sqlite3_file* f, int flags) {
        Io();
        return In(f)->pMethods->xSync(In(f), flags);
    }
    static int Size(sqlite3_file* f, sqlite3_int64* n) {
        return In(f)->pMethods->xFileSize(In(f), n);
    }
    static int Lock(sqlite3_file* f, int l) { return In(f)->pMethods->xLock(In(f), l); }
    static int Unlock(sqlite3_file* f, int l) { return In(f)->pMethods->xUnlock(In(f), l); }
    static int Reserved(sqlite3_file* f, int* r) {
        return In(f)->pMethods->xCheckReservedLock(In(f), r);
    }
    static int Control(sqlite3_file* f, int op, void* a) {
        return In(f)->pMethods->xFileControl(In(f), op, a);
    }
    static int Sector(sqlite3_file* f) { return In(f)->pMethods->xSectorSize(In(f)); }
    static int Device(sqlite3_file* f) { return In(f)->pMethods->xDeviceCharacteristics(In(f)); }
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        auto* file = reinterpret_cast<File*>(f);
        file->base.pMethods = nullptr;
        file->inner = static_cast<sqlite3_file*>(sqlite3_malloc(real->szOsFile));
        if (!file->inner)
            return SQLITE_NOMEM;
        std::memset(file->inner, 0, static_cast<std::size_t>(real->szOsFile));
        const int rc = real->xOpen(real, name, file->inner, flags, outFlags);
        if (rc != SQLITE_OK) {
            sqlite3_free(file->inner);
            return rc;
        }
        file->base.pMethods = &methods;
        return SQLITE_OK;
    }
    static int Delete(sqlite3_vfs*, const char* name, int dirSync) {
        Io();
        return real->xDelete(real, name, dirSync);
    }
    static void Install(int stop, int pipe) {
        stopAt = stop;
        out = pipe;
        real = sqlite3_vfs_find(nullptr);
        vfs = *real;
        vfs.zName = "stop-at-io";
        vfs.szOsFile = sizeof(File);
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        methods = sqlite3_io_methods{};
        methods.iVersion = 1;
        methods.xClose = Close;
        methods.xRead = Read;
        methods.xWrite = Write;
        methods.xTruncate = Truncate;
        methods.xSync = Sync;
        methods.xFileSize = Size;
        methods.xLock = Lock;
        methods.xUnlock = Unlock;
        methods.xCheckReservedLock = Reserved;
        methods.xFileControl = Control;
        methods.xSectorSize = Sector;
        methods.xDeviceCharacteristics = Device;
        sqlite3_vfs_register(&vfs, 1);
    }
};

// Makes and saves orders as the main window does until killed; reports before and after each
// save on out.
[[noreturn]] void Writer(const std::string& programFolder, int out, int stopAtIo) {
    try {
        StopAtIo::Install(stopAtIo, out);
        Program() = ProgramState{};
        Program().ProgramFolder = programFolder;
        Program().SharedDataFolder = programFolder + "Data/";
        Tdm dm;
        dm.OpenAll();
        dm.newclient_.First();
        ProgramState& s = Program();
        for (int i = 0;; ++i) {
            const Expected e = OrderOf(i);
            s.PageState = static_cast<std::uint8_t>(e.kind);
            s.Dirty = true;
            s.Busy = false;
            dm.tworkorder_.Append();
            for (const auto& [side, type, item] : e.items)
                dm.SetWorkOrderItem(type, item, side);
            if (e.kind == pageRepair)
                SetChangeRequest(dm, s, e.change, "RR");
            const int about = -(i + 1);
            if (::write(out, &about, sizeof about) != static_cast<ssize_t>(sizeof about))
                ::_exit(2);
            SaveWorkOrder(dm, s, {"", e.sernoR});
            // The saved order: its number times 8 plus its kind.
            const int done = std::stoi(s.CurrentWorkOrderNumber) * 8 + e.kind;
            if (::write(out, &done, sizeof done) != static_cast<ssize_t>(sizeof done))
                ::_exit(2);
        }
    } catch (const std::exception&) {
        ::_exit(3);
    }
}

TEST_F(WorkOrderFiles, AKillDuringASaveLeavesEverySavedOrderWhole) {
    AddPatient("Miller", "Ann");
    dm->SaveDataSet(dm->newclient_);
    dm->SaveDataSet(dm->clientdata_);
    const std::string programFolder = Program().ProgramFolder;
    dm.reset();
    std::mt19937 random(20261227);
    std::set<std::pair<std::string, int>> saved; // orders whose save returned, over all rounds
    for (int round = 0; round < 12; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const int stopAtIo = 1 + static_cast<int>(random() % 1500);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipeFds[0]);
            Writer(programFolder, pipeFds[1], stopAtIo);
        }
        ::close(pipeFds[1]);
        // Stopped at a random write or sync of its files and killed there.
        int report = 0;
        while (::read(pipeFds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
            if (report == StopAtIo::kStopped)
                break;
            if (report >= 0)
                saved.insert({std::to_string(report / 8), report % 8});
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << status;

        // Every file opens, and every order that shows is whole.
        Open();
        dm->newclient_.First();
        dataset::Dataset& wo = dm->tworkorder_;
        std::map<std::pair<std::string, int>, int> shown;
        for (wo.First(); !wo.Eof(); wo.Next())
            ++shown[{wo.FieldByName("WORKORDERNO").AsString(),
                     wo.FieldByName("WOTYPE").AsInteger()}];
        for (const auto& [key, count] : shown)
            EXPECT_EQ(count, 1) << key.first;
        for (const auto& order : saved)
            EXPECT_EQ(shown.count(order), 1u) << "saved order lost: " << order.first;
        // With whole-file saves the order being saved shows whole or not at all, as the order
        // row is written last; rows posted one by one may show an order in the making.
        const bool wholeFiles = !dm->tworkorder_.IsWriteBack();
        // The writer of each round starts again at index 0 of the kinds' sequences; the orders
        // are told apart by their numbers, which the counters never hand out twice.
        dataset::Dataset items("checkitems_");
        items.CloneCursor(dm->twoitem_);
        for (const auto& [key, count] : shown) {
            if (!wholeFiles && !saved.count(key))
                continue;
            std::set<std::tuple<int, int, int>> rows;
            for (items.First(); !items.Eof(); items.Next())
                if (items.FieldByName("WORKORDERNO").AsString() == key.first &&
                    items.FieldByName("WOTYPE").AsInteger() == key.second)
                    rows.insert({items.FieldByName("side").AsInteger(),
                                 items.FieldByName("TYPECODE").AsInteger(),
                                 items.FieldByName("ITEMCODE").AsInteger()});
            EXPECT_EQ(rows.size(), 3u) << key.first << "/" << key.second;
            bool serial = false;
            dataset::Dataset& serno = dm->twoserno_;
            for (serno.First(); !serno.Eof(); serno.Next())
                serial = serial || (serno.FieldByName("WORKORDERNO").AsString() == key.first &&
                                    serno.FieldByName("WOTYPE").AsInteger() == key.second &&
                                    !serno.FieldByName("sernoR").AsString().empty());
            EXPECT_EQ(serial, key.second != pageOrder) << key.first << "/" << key.second;
            bool change = false;
            dataset::Dataset& ch = dm->twochange_;
            for (ch.First(); !ch.Eof(); ch.Next())
                change = change || (ch.FieldByName("WORKORDERNO").AsString() == key.first &&
                                    ch.FieldByName("WOTYPE").AsInteger() == key.second);
            EXPECT_EQ(change, key.second == pageRepair) << key.first << "/" << key.second;
        }
        dm.reset();
    }
}

} // namespace
} // namespace corvane
