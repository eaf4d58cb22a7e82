// The program's application object catches what escapes an event handler of a real window:
// the program answers afterwards and no data file has changed. This binary has its own entry
// point, so that every event runs through that application object.
#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "main_fixture.h"
#include "ui/application.h"
#include "ui/patientinfofrm.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

std::map<fs::path, std::string> Files(const fs::path& folder) {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        out[e.path()] = bytes.str();
    }
    return out;
}

class SafetyNet : public MainWindowTest {
protected:
    // The main window, whose journal command fails by `fail`.
    void MakeFailing(std::function<void()> fail) {
        Make(true, false, [fail](MainFrmParts& parts) {
            parts.ShowSplash = [](TMainFrm&) {};
            parts.ShowJournal = [fail](TMainFrm&) { fail(); };
        });
        frm->resize(1024, 700);
        frm->show();
        QCoreApplication::processEvents();
    }
};

TEST_F(SafetyNet, AnExceptionFromAHandlerIsShownAndTheProgramGoesOn) {
    auto* app = qobject_cast<TCorvaneApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* shown; // what the message names
    } cases[] = {
        {"std::exception", [] { throw std::runtime_error("the journal file is damaged"); },
         "the journal file is damaged"},
        {"anything else", [] { throw 42; }, "an error of unknown kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        MakeFailing(c.fail);
        AddSavedPatient("Smith", "A-1");
        ASSERT_FALSE(Program().Dirty);
        const auto before = Files(folder.Path());
        const int caught = app->Caught();

        // The window's journal command runs from the event loop, as a queued call: its
        // handler throws through the event dispatch. (Not a real click: unwound through Qt's
        // own frames, a mouse event leaves Qt's copies of it and of its guards behind, which
        // the leak check would count against this test.)
        auto* journal = Child<QToolButton>("btn_journal");
        ASSERT_NE(journal, nullptr);
        ASSERT_TRUE(journal->isEnabled());
        TMainFrm* window = frm.get();
        QMetaObject::invokeMethod(
            window, [window] { window->btn_journalClick(); }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        EXPECT_EQ(app->Caught(), caught + 1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, mtError);
        EXPECT_EQ(messages[0].buttons, mbSetOK);
        EXPECT_EQ(messages[0].text.rfind(MessageText(152), 0), 0u) << messages[0].text;
        EXPECT_NE(messages[0].text.find(c.shown), std::string::npos) << messages[0].text;
        EXPECT_EQ(Files(folder.Path()), before); // nothing saved is touched
        EXPECT_FALSE(Program().Busy);

        // The program still answers: an edit is asked about, taken and saved.
        messages.clear();
        answers = {mrYes};
        TPatientInfoFrm* page = frm->PatientPage();
        ASSERT_NE(page, nullptr);
        page->ed_city->setFocus();
        QTest::keyClicks(page->ed_city, "Leeds");
        EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(1)});
        frm->btn_saveClick();
        EXPECT_FALSE(Program().Dirty);
        dataset::Dataset saved("newclient_", SchemaOf("newclient_"));
        saved.LoadFromFile((folder.Path() / "Data0" / "newclient_.cds").string());
        EXPECT_EQ(saved.FieldByName("city").AsString(), "Leeds");
        frm.reset();
        fs::remove_all(folder.Path() / "Data0");
    }
}

} // namespace
} // namespace corvane::test

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    corvane::TCorvaneApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
