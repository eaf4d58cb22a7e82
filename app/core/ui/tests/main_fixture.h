// A main window of its own for each test: a temporary program folder with the shipped data, a
// temporary registry store, a recording fitting session and report services, and the message
// dialog answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "datamodule.h"
#include "fixture.h"
#include "localise.h"
#include "recording_reports.h"
#include "recording_session.h"
#include "screens.h"
#include "session.h"
#include "state.h"
#include "testing/registry_store.h"
#include "ui/mainfrm.h"

namespace corvane::test {

// One entry per message dialog, stored before the dialog is answered, so a test can check what was
// asked even when it queued no answer.
struct ShownMessage {
    std::string text;
    int type;
    unsigned buttons;
};

// Rewrites the feature-switch rows (item type 99) of the program folder's item table.
inline void SetSwitchRows(const std::filesystem::path& programFolder,
                          const std::vector<int>& items) {
    // The table is loaded whole, changed in memory and written back to the same file. An empty
    // `items` therefore leaves no switch rows at all, and a number given twice is appended twice.
    const std::string file = (programFolder / "Data" / "tsitem_.cds").string();
    dataset::Dataset items_("tsitem_", SchemaOf("tsitem_"));
    items_.LoadFromFile(file);
    items_.First();
    while (!items_.Eof()) {
        // The cursor advances only when a row is kept: after a delete the following row is already
        // current, and a Next there would skip it.
        if (items_.FieldByName("TypeCode").AsInteger() == itFeatureSwitch)
            items_.Delete();
        else
            items_.Next();
    }
    for (int item : items) {
        items_.Append();
        items_.FieldByName("clientidno").SetAsInteger(0);
        items_.FieldByName("lang_code").SetAsInteger(1);
        items_.FieldByName("TypeCode").SetAsInteger(itFeatureSwitch);
        items_.FieldByName("ItemCode").SetAsInteger(item);
        items_.FieldByName("Name").SetAsString("switch");
        items_.Post();
    }
    items_.SaveToFile(file);
}

class MainWindowTest : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        // The program state is global and outlives a test, so it is reset here, before a window
        // exists. Make does not reset it itself.
        Program() = ProgramState{};
        SdkScreensUpdating() = false;
        CopyProgramData(folder.Path());
        SetMessageDlgHandler(
            [this](const std::string& text, int type, unsigned buttons, int, int, int) {
                messages.push_back({text, type, buttons});
                // With no answer queued the dialog returns Cancel instead of waiting for a user.
                // Answers are used in order: with {mrNo, mrYes} the first dialog gets No, the
                // second Yes and a third Cancel.
                if (answers.empty())
                    return static_cast<int>(mrCancel);
                const int a = answers.front();
                answers.pop_front();
                return a;
            });
    }
    void TearDown() override {
        // The window goes first, while the handler can still answer a dialog raised as it closes.
        // The handler captures this fixture, so it must be removed before the fixture dies.
        frm.reset();
        SetMessageDlgHandler(nullptr);
        SdkScreensUpdating() = false;
        TempRegistry::TearDown();
    }

    // Creates the main window; activate runs its first activation too. `adjust` changes the parts
    // the window is made of before it is made.
    void Make(bool activate = true, bool realSplash = false,
              const std::function<void(MainFrmParts&)>& adjust = {}) {
        // The old window is destroyed before the new one is built. The folder and its files stay,
        // so a second Make acts as a restart of the program on the same data.
        frm.reset();
        MainFrmParts parts;
        parts.ProgramFolder = folder.Path().string() + "/";
        auto s = std::make_unique<RecordingSession>();
        // The window takes ownership below; the plain pointer kept for the test is valid only as
        // long as the window keeps the object.
        session = s.get();
        parts.Session = std::move(s);
        auto r = std::make_unique<RecordingReports>();
        reports = r.get();
        parts.Reports = std::move(r);
        if (!realSplash)
            parts.ShowSplash = [this](TMainFrm&) { ++splashes; };
        parts.OpenHelpFile = [this](const std::string& path) {
            helpOpened.push_back(path);
            return helpResult;
        };
        // Runs after the defaults are set, so a test can replace any of them.
        if (adjust)
            adjust(parts);
        frm = std::make_unique<TMainFrm>(std::move(parts));
        // Reads the member at each call, so a test can move the clock while the window is open.
        frm->Dm().Now = [this] { return now; };
        if (activate)
            frm->FormActivate();
    }

    // Adds a patient on the patient page and saves it.
    void AddSavedPatient(const std::string& last, const std::string& account = "") {
        Tdm& dm = frm->Dm();
        if (!frm->PatientPage()) {
            frm->btn_PIClick();
        }
        // A new patient may already be pending once the page is open; only one is begun.
        if (!Program().NewPatientPending)
            frm->btn_addClick();
        dm.newclient_.FieldByName("lastname").SetAsString(last);
        if (!account.empty())
            dm.newclient_.FieldByName("accountno").SetAsString(account);
        frm->btn_saveClick();
    }

    template <class W>
    W* Child(const char* name) const {
        return frm->findChild<W*>(name);
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const ShownMessage& m : messages)
            out.push_back(m.text);
        return out;
    }

    // Declared before the window, hence destroyed after it.
    TempFolder folder;
    std::unique_ptr<TMainFrm> frm;
    RecordingSession* session = nullptr;
    RecordingReports* reports = nullptr;
    std::vector<ShownMessage> messages;
    std::deque<int> answers;
    std::vector<std::string> helpOpened;
    int helpResult = 42;
    int splashes = 0;
    double now = dataset::EncodeDateTime({2026, 12, 26, 10, 30});
};

} // namespace corvane::test
