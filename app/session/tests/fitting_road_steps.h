// Small steps the fitting page's end-to-end tests share: finding an advisor problem by its
// path, acting on a modal dialog once it is open, counting a chart slot's points and writing
// a screenshot of the main window.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <string>

#include "fitting_charts.h"
#include "testing/folders.h"
#include "ui/mainfrm.h"

namespace corvane::road_test {

inline QTreeWidgetItem* FindNode(QTreeWidget* tree, const QStringList& path) {
    QTreeWidgetItem* node = nullptr;
    for (const QString& name : path) {
        QTreeWidgetItem* next = nullptr;
        const int n = node ? node->childCount() : tree->topLevelItemCount();
        for (int i = 0; i < n && !next; ++i) {
            QTreeWidgetItem* child = node ? node->child(i) : tree->topLevelItem(i);
            if (child->text(0) == name)
                next = child;
        }
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

// Runs f on the modal dialog of type D once it is open (the messages pumped before it opens
// leave it for the next turn).
template <class D, class F>
void WhenOpen(F f, int turns = 100) {
    QTimer::singleShot(0, [f, turns] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d && turns > 0)
            return WhenOpen<D>(f, turns - 1);
        ASSERT_NE(d, nullptr);
        f(*d);
    });
}

inline int ResponsePoints(const ChartSlot& slot) {
    int n = 0;
    for (charts::Series* s : slot.Response)
        n += s ? s->Count() : 0;
    return n;
}

inline int IoPoints(const ChartSlot& slot) {
    int n = 0;
    for (charts::Series* s : slot.InputOutput)
        n += s ? s->Count() : 0;
    return n;
}

inline void Shoot(TMainFrm& frm, const std::string& name) {
    frm.UpdateToolbar();
    QCoreApplication::processEvents();
    namespace fs = std::filesystem;
    const fs::path shots = testsupport::TestDir() / "screenshots";
    fs::create_directories(shots);
    const fs::path file = shots / ("Corvane_FS-" + name + ".png");
    ASSERT_TRUE(frm.grab().save(QString::fromStdString(testsupport::PartFile(file)), "PNG"));
    fs::rename(testsupport::PartFile(file), file);
}

} // namespace corvane::road_test
