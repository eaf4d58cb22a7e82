// A program folder of its own for each test: the shipped dataset files and templates copied
// from the build's program folder into a temporary folder, and a data module opened on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "datamodule.h"
#include "dataset/datetime.h"
#include "localise.h"
#include "session.h"
#include "state.h"
#include "testing/folders.h"

namespace corvane::test {

using testsupport::TempFolder;

inline std::filesystem::path BinDir() {
    return testsupport::BinDir();
}

// Copies the shipped files into a fresh program folder.
inline void CopyProgramData(const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    const fs::path bin = BinDir();
    fs::create_directories(to / "Data");
    for (const auto& e : fs::directory_iterator(bin / "Data"))
        if (e.path().extension() == ".cds")
            fs::copy_file(e.path(), to / "Data" / e.path().filename());
    for (const char* t : {"clientdata_.cds", "newclient_.cds", "counter_.cds"})
        fs::copy_file(bin / t, to / t);
}

class appcore_Program : public ::testing::Test {
protected:
    void SetUp() override {
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        CopyProgramData(folder.Path());
        Program().ProgramFolder = folder.Path().string() + "/";
        Program().SharedDataFolder = Program().ProgramFolder + "Data/";
        Open();
    }
    void TearDown() override {
        dm.reset();
        SetMessageDlgHandler(nullptr);
        UpdateMainCaption = nullptr;
    }
    void Open() {
        dm.reset();
        dm = std::make_unique<Tdm>();
        dm->Now = [this] { return now; };
        dm->PrepareDataFolders();
        dm->OpenAll();
        LocaliseDialogCaptions();
    }
    // Adds a patient (and with it its first session row) and posts it.
    std::int32_t AddPatient(const std::string& last, const std::string& first) {
        dm->newclient_.Append();
        dm->newclient_.FieldByName("lastname").SetAsString(last);
        dm->newclient_.FieldByName("firstname").SetAsString(first);
        dm->newclient_.Post();
        return dm->newclient_.FieldByName("clientidno").AsInteger();
    }

    TempFolder folder;
    std::unique_ptr<Tdm> dm;
    double now = dataset::EncodeDateTime({2026, 12, 26, 10, 30});
};

} // namespace corvane::test
