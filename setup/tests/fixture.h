// A user of its own for each test: home, data, settings and desktop folders, a registry
// store, and the installer's and uninstaller's messages and dialogs answered as a person
// would answer them.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QtTest/QTest>

#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>

#include "dialogs.h"
#include "forms.h"
#include "installer.h"
#include "registry/registry.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace setup::test {

namespace fs = std::filesystem;

// Every file and link below folder, as relative paths ("Data/x.cds").
inline std::set<std::string> Tree(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    // A missing or unreadable folder ends the walk through ec instead of throwing, so the tree of
    // a folder that does not exist is the empty set. Linked folders are not entered: a link is
    // listed under its own name, and empty folders leave no trace in the result.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec) || it->is_symlink(ec))
            out.insert(fs::relative(it->path(), folder).string());
    return out;
}

// The assertion returns from this helper alone, so the calling test records the failure and still
// goes on. The bytes are written as given, embedded NULs included.
inline void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

class SetupUser : public testsupport::TempRegistry {
protected:
    // The base comes first because dir_ and store_ are used below. The environment is set before a
    // test builds its first form, so the folders looked up through it lie in this test's own tree.
    void SetUp() override {
        TempRegistry::SetUp();
        home = dir_ / "home";
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("CORVANE_REGISTRY", store_.c_str(), 1);
        // A message that comes while files are being copied is the chance to record the progress
        // window, which does not wait for an answer. The check on frm covers tests that build a
        // form of their own. A question gets the answer the test has set, other kinds get true.
        SetMessageHandler([this](MessageKind kind, const std::string& text) {
            messages.push_back(text);
            if (frm)
                if (const auto* progress = frm->findChild<QDialog*>("frmProgress"))
                    See(*progress);
            return kind == MessageKind::Question ? answer : true;
        });
        SetModalHandler([this](QDialog& d) { Answer(d); });
    }
    void TearDown() override {
        // Both handlers hold this fixture's address, so they are taken back before it goes.
        SetMessageHandler(nullptr);
        SetModalHandler(nullptr);
        ::unsetenv("CORVANE_REGISTRY");
        TempRegistry::TearDown();
    }

    // The texts of a window's controls by object name, as a person sees them.
    void See(const QWidget& w) {
        // Texts are keyed by object name, so a later window replaces what an earlier one left
        // under the same name.
        seen[w.objectName().toStdString()] = w.windowTitle().toStdString();
        for (const QLabel* l : w.findChildren<QLabel*>())
            seen[l->objectName().toStdString()] = l->text().toStdString();
        for (const QAbstractButton* b : w.findChildren<QAbstractButton*>())
            seen[b->objectName().toStdString()] = b->text().toStdString();
        for (const QLineEdit* e : w.findChildren<QLineEdit*>())
            seen[e->objectName().toStdString()] = e->text().toStdString();
    }

    // The texts are recorded before a control is touched, so seen holds what the dialog proposed
    // and not what is typed here.
    void Answer(QDialog& d) {
        See(d);
        if (auto* l = dynamic_cast<Tlicensefrm*>(&d)) {
            licenseText = l->memLicense->toPlainText().toStdString();
            // Read before a radio button is set, to catch the state in which the user has not
            // chosen yet.
            buttonsAtFirst = {l->btnContinue->isEnabled(), l->btnExit->isEnabled()};
            if (acceptLicense) {
                l->rbAgree->setChecked(true);
                l->btnContinue->click();
            } else {
                l->rbNoAgree->setChecked(true);
                l->btnExit->click();
            }
        } else if (auto* dest = dynamic_cast<TfrmDest*>(&d)) {
            destCaption = dest->windowTitle().toStdString();
            // Enter in the path only moves on to the continue button.
            QTest::keyClick(dest->edtDestPath, Qt::Key_Return);
            enterMovedOn = dest->isVisible() && dest->focusWidget() == dest->ContinueBtn;
            // A refused folder brings the dialog back, and each round takes one entry from the
            // front. An empty queue presses the exit button, so a test whose folders are all
            // refused still comes to an end.
            if (destinations.empty()) {
                dest->ExitInstallBtn->click();
                return;
            }
            dest->edtDestPath->setText(QString::fromStdString(destinations.front()));
            destinations.pop_front();
            dest->ContinueBtn->click();
        } else if (auto* done = dynamic_cast<TfrmDone*>(&d)) {
            doneText = done->lblComplete->text().toStdString();
            done->btnOk->click();
        } else {
            // A dialog of another kind is dismissed, so that no test waits for a person.
            d.reject();
        }
    }

    // Runs Setup's road on media with the destinations typed in turn; the window it ran in.
    void Install(const fs::path& media, std::vector<std::string> typed) {
        destinations.assign(typed.begin(), typed.end());
        // The window stays in frm after the run, so the test can ask it for its results. A failed
        // FormCreate leaves this method before FormShow.
        frm = std::make_unique<Tmainfrm>(media);
        ASSERT_TRUE(frm->FormCreate()) << Messages();
        See(*frm);
        frm->FormShow();
    }

    std::string Messages() const {
        std::string all;
        for (const std::string& m : messages)
            all += m + "\n";
        return all;
    }
    bool Said(const std::string& part) const {
        for (const std::string& m : messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }

    fs::path Desktop() const { return home / "Desktop"; }
    fs::path Menu() const { return home / ".local/share/applications"; }
    fs::path UninstallerHome(const std::string& dir) const { return home / ".local/share" / dir; }

    fs::path home;
    std::vector<std::string> messages;
    bool answer = true;
    bool acceptLicense = true;
    std::deque<std::string> destinations;
    std::string licenseText, destCaption, doneText;
    // Starts as true and true, so a test expecting both buttons disabled also fails if the licence
    // was not shown.
    std::pair<bool, bool> buttonsAtFirst{true, true};
    bool enterMovedOn = false;
    std::map<std::string, std::string> seen;
    std::unique_ptr<Tmainfrm> frm;
};

} // namespace setup::test
