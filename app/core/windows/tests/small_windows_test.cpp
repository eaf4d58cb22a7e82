/*
 * Exercises the splash window, the wait window and the about box as a user or the main program
 * would, and checks what they show and when they go away. Expected captions come from LabelText
 * and not from literals, so a reworded label needs no change here. Modal windows are closed by a
 * timer queued before their loop starts. SplashFrm, Twaitfrm::Instance() and Taboutfrm::UrlOpener
 * outlive a single test, so the tests close or free the windows and put the opener back.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "aboutfrm_.h"
#include "splish.h"
#include "waitfrm_.h"
#include "windows_fixture.h"

namespace corvane {
namespace {

QString Label(std::uint16_t code) {
    return QString::fromStdString(LabelText(code));
}

// A closed window is freed through a deferred delete, which waits for the event loop. These tests
// mostly run without one, so the pending deletes are delivered here before the pointer is checked.
bool Deleted(const QPointer<QWidget>& w) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.isNull();
}

bool FramelessOnTop(const QWidget& w) {
    return w.windowFlags().testFlag(Qt::FramelessWindowHint) &&
           w.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

class corvane_windows_Small : public test::windows_Program {};

TEST_F(corvane_windows_Small, SplashShowsItsPictureAndADoubleClickClosesIt) {
    QPointer<QWidget> splash = new TSplashFrm;
    EXPECT_EQ(SplashFrm, splash.data());
    EXPECT_TRUE(FramelessOnTop(*splash));
    auto* picture = splash->findChild<QLabel*>("img_splash");
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(SplashFrm->HasPicture());
    const QPixmap shown = picture->pixmap();
    ASSERT_FALSE(shown.isNull());
    // The picture is fitted with its proportions kept: one side fills the window and neither
    // exceeds it. In a 400 by 300 window, a picture twice as wide as high would pass at 400 by
    // 200.
    EXPECT_TRUE(shown.width() == splash->width() || shown.height() == splash->height());
    EXPECT_LE(shown.width(), splash->width());
    EXPECT_LE(shown.height(), splash->height());

    splash->show();
    QTest::mouseDClick(picture, Qt::LeftButton);
    EXPECT_EQ(SplashFrm, nullptr);
    EXPECT_TRUE(Deleted(splash));
}

TEST_F(corvane_windows_Small, SplashRunsModallyUntilClosedAndShowsNothingWithoutItsPicture) {
    Program().DataSetNumber = 7; // no picture of that data set
    QPointer<QWidget> splash = new TSplashFrm;
    EXPECT_FALSE(SplashFrm->HasPicture());
    EXPECT_TRUE(splash->findChild<QLabel*>("img_splash")->pixmap().isNull());
    // The timer cannot fire before exec() runs its loop, so the close reaches a window that is
    // already modal. Queued after exec(), it would never be reached.
    QTimer::singleShot(0, [] {
        ASSERT_NE(SplashFrm, nullptr);
        SplashFrm->close(); // as the main window's timer does
    });
    SplashFrm->exec();
    EXPECT_EQ(SplashFrm, nullptr);
    EXPECT_TRUE(Deleted(splash));

    // A picture that is not a PNG and a closed picture table show nothing either.
    Program().DataSetNumber = 0;
    // The data set number is back at 0 by now, so the number 7 used above no longer accounts for
    // the missing picture.
    dm->tcds_.Close();
    TSplashFrm closedTable;
    EXPECT_FALSE(closedTable.HasPicture());
}

TEST_F(corvane_windows_Small, WaitWindowIsMadeOnUseAndMadeAgainAfterItCloses) {
    EXPECT_EQ(Twaitfrm::Instance(), nullptr);
    Twaitfrm& first = Twaitfrm::Use();
    EXPECT_EQ(&Twaitfrm::Use(), &first);
    EXPECT_EQ(first.windowTitle(), Label(471));
    EXPECT_EQ(first.findChild<QLabel*>("lbl_wait")->text(), Label(471));
    EXPECT_TRUE(FramelessOnTop(first));
    first.show();
    QPointer<QWidget> gone = &first;
    // Closing clears the reference at once, while the window itself lives until its deferred
    // delete. The second window is therefore made beside the first, and their addresses can be
    // compared before Deleted() frees the old one.
    Twaitfrm::CloseIfOpen();
    EXPECT_EQ(Twaitfrm::Instance(), nullptr);
    Twaitfrm& second = Twaitfrm::Use();
    EXPECT_NE(&second, gone.data());
    EXPECT_TRUE(Deleted(gone));
    QPointer<QWidget> last = &second;
    // A plain delete sends no close event, so here it is the destructor that clears the reference.
    // The CloseIfOpen() below then finds no window and does nothing.
    delete &second; // freeing clears the reference as well
    EXPECT_EQ(Twaitfrm::Instance(), nullptr);
    Twaitfrm::CloseIfOpen();
    EXPECT_TRUE(last.isNull());
}

// Puts a recorder in place of the static link opener, so clicks collect addresses in urls and
// start no browser or mail program. The recorder captures this fixture, so TearDown must put the
// saved opener back before the fixture is gone.
class corvane_windows_About : public test::windows_Program {
protected:
    void SetUp() override {
        windows_Program::SetUp();
        opener = Taboutfrm::UrlOpener;
        Taboutfrm::UrlOpener = [this](const QUrl& url) {
            urls.push_back(url);
            return true;
        };
    }
    void TearDown() override {
        Taboutfrm::UrlOpener = opener;
        windows_Program::TearDown();
    }
    std::vector<QUrl> urls;
    std::function<bool(const QUrl&)> opener;
};

TEST_F(corvane_windows_About, LinesCaptionsAndHintsOnShow) {
    Program().ApplicationTitle = "Title of the program";
    Taboutfrm box;
    // Runs inside the loop of ShowModal(). The checks are EXPECT and not ASSERT because a failed
    // ASSERT would leave the lambda before the closing click, and the box would stay open.
    QTimer::singleShot(0, &box, [&] {
        EXPECT_EQ(box.windowTitle(), "Title of the program");
        EXPECT_EQ(box.findChild<QLabel*>("lbl_name")->text(), "Title of the program");
        const std::pair<const char*, std::uint16_t> lines[] = {
            {"lbl_advert", 295}, {"lbl_phone", 296}, {"lbl_rights", 297},
            {"lbl_web", 298},    {"lbl_email", 299},
        };
        for (const auto& [name, code] : lines)
            EXPECT_EQ(box.findChild<QLabel*>(name)->text(), Label(code)) << name;
        EXPECT_EQ(box.findChild<QLabel*>("lbl_web")->toolTip(), Label(298));
        EXPECT_EQ(box.findChild<QLabel*>("lbl_email")->toolTip(), "mailto:" + Label(299));
        EXPECT_EQ(box.findChild<QPushButton*>("btn_close")->text(), Label(199));
        box.findChild<QPushButton*>("btn_close")->click();
    });
    EXPECT_EQ(box.ShowModal(), QDialog::Accepted);
}

TEST_F(corvane_windows_About, ClickingTheWebOrMailLineOpensItsOwnLinkOnly) {
    Taboutfrm box;
    box.show();
    QTest::mouseClick(box.findChild<QLabel*>("lbl_web"), Qt::LeftButton);
    QTest::mouseClick(box.findChild<QLabel*>("lbl_email"), Qt::LeftButton);
    QTest::mouseClick(box.findChild<QLabel*>("lbl_phone"), Qt::LeftButton);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], QUrl("http://" + Label(298)));
    EXPECT_EQ(urls[1], QUrl("mailto:" + Label(299)));
    for (const char* other : {"lbl_name", "lbl_phone", "btn_close", "", "http://example.org"})
        EXPECT_FALSE(box.OpenLink(other)) << other;
    EXPECT_EQ(urls.size(), 2u);

    // A table entry that is not a web or mail address is refused.
    box.findChild<QLabel*>("lbl_web")->setToolTip("file:///etc/passwd");
    EXPECT_FALSE(box.OpenLink("lbl_web"));
    EXPECT_EQ(urls.size(), 2u);
}

TEST_F(corvane_windows_About, OnlyWebAndMailAddressesBecomeLinks) {
    struct Case {
        const char* hint;
        bool mail;
        const char* url; // "": refused
    };
    const Case cases[] = {
        {"www.example.com", false, "http://www.example.com"},
        {"https://example.com/contact", false, "https://example.com/contact"},
        {"http://example.com", false, "http://example.com"},
        {"file:///etc/passwd", false, ""},
        {"/etc/passwd", false, ""},
        {"ftp://example.com", false, ""},
        {"javascript:alert(1)", false, ""},
        {"mailto:x@example.com", false, ""},
        {"", false, ""},
        {"mailto:service@example.com", true, "mailto:service@example.com"},
        {"mailto:service@example.com?attach=/etc/passwd", true, ""},
        {"mailto:", true, ""},
        {"mailto:nobody", true, ""},
        {"http://example.com", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        const QUrl url = AboutLinkUrl(c.hint, c.mail);
        EXPECT_EQ(url.toString(), QString(c.url));
    }
}

TEST_F(corvane_windows_About, TheBoxIsMadeOnce) {
    QWidget owner;
    Taboutfrm& box = Taboutfrm::Instance(&owner);
    EXPECT_EQ(&Taboutfrm::Instance(&owner), &box);
    // The box is a child of owner, which deletes it when the test ends.
    EXPECT_EQ(box.parentWidget(), &owner);
}

} // namespace
} // namespace corvane
