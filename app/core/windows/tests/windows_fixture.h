// A program folder and a registry store of the test's own, a data module opened on the
// shipped tables, and the message dialog answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datamodule.h"
#include "fixture.h"
#include "localise.h"
#include "programmer_settings.h"
#include "registry/registry.h"
#include "state.h"
#include "testing/registry_store.h"

namespace corvane::test {

struct AskedMessage {
    std::string text;
    int dlgType;
    unsigned buttons;
};

// SetUp builds the surroundings in order of need: program state, copied files, folder paths, then
// the data module that opens its tables. Tests change the state and the copies freely, since the
// next test starts with new ones.
class windows_Program : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        Program() = ProgramState{};
        CopyProgramData(folder.Path());
        Program().ProgramFolder = folder.Path().string() + "/";
        Program().SharedDataFolder = Program().ProgramFolder + "Data/";
        dm = std::make_unique<Tdm>();
        dm->PrepareDataFolders();
        dm->OpenAll();
        LocaliseDialogCaptions();
        SetMessageDlgHandler(
            [this](const std::string& text, int type, unsigned buttons, int, int, int) {
                asked.push_back({text, type, buttons});
                // Read at the moment of the call, so a test can set answer at any point before the
                // action that asks.
                return answer;
            });
    }
    void TearDown() override {
        SetMessageDlgHandler(nullptr);
        // Closed windows still waiting for their delete are freed while the data module exists, so
        // their destructors do not run after it is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dm.reset();
        TempRegistry::TearDown();
    }

    // The text of "value" under HKCU\Corvane_programmer\<subkey>; nothing when missing.
    static std::optional<std::string> Stored(const char* subkey) {
        registry::Key key;
        // A missing key and a missing value both give nullopt, whereas a stored empty string comes
        // back as a present, empty value.
        if (registry::Key::Open(registry::Root::CurrentUser,
                                std::string(kProgrammerKey) + "\\" + subkey, key,
                                registry::Access::Read) != registry::ERROR_SUCCESS)
            return std::nullopt;
        std::string v;
        if (key.GetString("value", v) != registry::ERROR_SUCCESS)
            return std::nullopt;
        return v;
    }
    // A failed ASSERT leaves this function but not the calling test, which goes on with the value
    // not stored.
    static void Store(const char* subkey, const std::string& value) {
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::Root::CurrentUser,
                                        std::string(kProgrammerKey) + "\\" + subkey, key),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("value", value), registry::ERROR_SUCCESS);
    }
    static bool KeyExists() {
        registry::Key key;
        return registry::Key::Open(registry::Root::CurrentUser, kProgrammerKey, key,
                                   registry::Access::Read) == registry::ERROR_SUCCESS;
    }

    TempFolder folder;
    std::unique_ptr<Tdm> dm;
    std::vector<AskedMessage> asked;
    // Message dialogs are answered with No unless the test sets something else.
    int answer = mrNo;
};

} // namespace corvane::test
