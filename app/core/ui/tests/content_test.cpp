// What ships beside the program for its main window: the skins the skin chooser lists and
// applies, and the help file the help command opens.
#include <QApplication>
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <set>

#include "main_fixture.h"
#include "testing/folders.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

const char* const kSkins[] = {"High Contrast.qss", "Night.qss", "Standard.qss"};

// Collects Qt's warnings about style sheets while it lives.
class SheetWarnings {
public:
    SheetWarnings() { previous_ = qInstallMessageHandler(&SheetWarnings::Handle); }
    ~SheetWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& Seen() {
        static std::vector<std::string> seen;
        return seen;
    }

private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains("style", Qt::CaseInsensitive) || text.contains("parse"))
            Seen().push_back(text.toStdString());
    }
    QtMessageHandler previous_;
};

class Content : public MainWindowTest {
protected:
    void TearDown() override {
        qApp->setStyleSheet(QString());
        MainWindowTest::TearDown();
    }
};

// With the flag file, the chooser lists the shipped skins; each parses, changes the look of the
// window and is kept in a screenshot.
TEST_F(Content, TheSkinChooserListsAndAppliesTheShippedSkins) {
    const fs::path shipped = BinDir() / "skins";
    fs::create_directories(folder.Path() / "skins");
    for (const char* skin : kSkins)
        fs::copy_file(shipped / skin, folder.Path() / "skins" / skin);
    folder.Write("quolmcorvane", "");
    Make();
    frm->resize(1024, 700);
    frm->show();
    QCoreApplication::processEvents();
    auto* chooser = Child<QComboBox>("lu_skins");
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isVisibleTo(frm.get()));
    QStringList listed;
    for (int i = 0; i < chooser->count(); ++i)
        listed << chooser->itemText(i);
    EXPECT_EQ(listed, (QStringList{kSkins[0], kSkins[1], kSkins[2]}));

    Program().Busy = false;
    const QImage plain = frm->grab().toImage();
    const fs::path shots = CORVANE_SCREENSHOT_DIR;
    fs::create_directories(shots);
    SheetWarnings warnings;
    for (const char* skin : kSkins) {
        SCOPED_TRACE(skin);
        SheetWarnings::Seen().clear();
        // As the user picks it from the list, the first one (already shown) too.
        chooser->setCurrentText(skin);
        emit chooser->textActivated(skin);
        QCoreApplication::processEvents();
        EXPECT_EQ(qApp->styleSheet().toStdString(),
                  testsupport::ReadAll(folder.Path() / "skins" / skin));
        // Widgets made after the choice take it too, the message dialog's buttons among them.
        QPushButton probe("OK");
        probe.show();
        const QImage shot = frm->grab().toImage();
        EXPECT_TRUE(SheetWarnings::Seen().empty()) << SheetWarnings::Seen().front();
        EXPECT_NE(shot, plain);
        const std::string name = std::string("skin_") + fs::path(skin).stem().string() + ".png";
        ASSERT_TRUE(shot.save(QString::fromStdString((shots / name).string()), "PNG"));
    }
}

// The help file ships under the name the help command opens, as HTML, and speaks of every page
// of the program by the caption the program gives it.
TEST_F(Content, TheShippedHelpFileIsOpenedAndDescribesThePages) {
    const fs::path help = BinDir() / "QOVA-Help_01.html";
    ASSERT_TRUE(fs::is_regular_file(help));
    fs::copy_file(help, folder.Path() / "QOVA-Help_01.html");
    Make(false);
    EXPECT_EQ(frm->HelpFile(), (folder.Path() / "QOVA-Help_01.html").string());
    frm->mnu_helpClick();
    EXPECT_EQ(helpOpened, std::vector<std::string>{frm->HelpFile()});
    EXPECT_TRUE(messages.empty());

    const std::string text = testsupport::ReadAll(help);
    EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(text.find("</html>"), std::string::npos);
    for (std::uint16_t page : {11, 27, 3, 5, 4, 215, 216, 217, 232, 472, 480})
        EXPECT_NE(text.find(LabelText(page)), std::string::npos) << LabelText(page);
}

// Every caption, hint and menu item that the pages show has its text in the shipped tables:
// none shows the fallback that names a missing code.
TEST_F(Content, EveryShownCaptionAndHintHasItsText) {
    Make();
    frm->resize(1024, 700);
    frm->show();
    AddSavedPatient("Smith", "A-1");
    std::vector<std::string> missing;
    auto check = [&](const QString& text, const QObject* where) {
        if (text.contains("Update Labels") || text.contains("Update Messages"))
            missing.push_back(where->objectName().toStdString() + ": " + text.toStdString());
    };
    auto walk = [&](const char* page) {
        SCOPED_TRACE(page);
        QCoreApplication::processEvents();
        for (QWidget* w : frm->findChildren<QWidget*>()) {
            check(w->toolTip(), w);
            check(w->windowTitle(), w);
            if (auto* l = qobject_cast<QLabel*>(w))
                check(l->text(), w);
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                check(b->text(), w);
            if (auto* g = qobject_cast<QGroupBox*>(w))
                check(g->title(), w);
        }
        for (QAction* a : frm->findChildren<QAction*>()) {
            check(a->text(), a);
            check(a->toolTip(), a);
        }
        check(frm->windowTitle(), frm.get());
    };
    walk("patient");
    frm->btn_counselClick();
    walk("counselling");
    frm->btn_findClick();
    walk("find");
    EXPECT_TRUE(missing.empty()) << missing.front();
}

} // namespace
} // namespace corvane::test
