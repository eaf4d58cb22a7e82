/*
 * Resizes the controls of a page by a horizontal and a vertical factor, and holds small helpers
 * for captions and trees. ScaleControls multiplies what the controls have now, so repeated calls
 * add up, while ScaleControlsTo records the first geometry and font sizes as properties on the
 * widgets and computes from those records at each call. Both work level by level: siblings are
 * placed, then their fonts are set, then OwnChildContainers says which widgets to go down into. A
 * returned container is not resized itself by that step; only its children are.
 */
#include "ui/uiutilities.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>

#include <cmath>

namespace corvane {

namespace {

// Halves round away from zero: 5 at 1.5 is 7.5 and gives 8, 101 at 1.28 is 129.28 and gives 129.
int Scaled(int value, double factor) {
    return static_cast<int>(std::lround(value * factor));
}

// QFont reports -1 for the unit it was not set in, so the positive one tells which unit to read
// and write back.
void ScaleFont(QWidget* w, double vertical) {
    QFont font = w->font();
    const bool points = font.pointSize() > 0;
    const int size = points ? font.pointSize() : font.pixelSize();
    if (size <= 0)
        return;
    const int scaled = ScaledFontSize(size, vertical);
    // An unchanged size returns before setFont, so that the widget is not given an explicit font
    // and goes on inheriting its parent's.
    if (scaled == size || scaled <= 0)
        return;
    if (points)
        font.setPointSize(scaled);
    else
        font.setPixelSize(scaled);
    w->setFont(font);
}

// The casts accept subclasses too, so a QTreeWidget passes as a QTreeView. A type not listed here
// is still moved and resized, but its font is left alone.
bool HasScaledFont(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QTableView*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QTabWidget*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QTreeView*>(w) ||
           qobject_cast<const QToolButton*>(w) || qobject_cast<const QGroupBox*>(w) ||
           qobject_cast<const QCheckBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QDateEdit*>(w) || qobject_cast<const QPushButton*>(w) ||
           qobject_cast<const QRadioButton*>(w);
}

// Containers whose children are the page's own controls; the other widgets lay out their
// inner parts themselves. Radio groups, combo boxes and scroll bars are not entered.
std::vector<QWidget*> OwnChildContainers(QWidget* w) {
    // An empty result ends the descent. Windows nested in the page are left out because they have
    // a size of their own.
    if (w->isWindow() || qobject_cast<QComboBox*>(w) || qobject_cast<QScrollBar*>(w) ||
        w->property("radioGroup").toBool() || qobject_cast<QLabel*>(w) ||
        qobject_cast<QToolButton*>(w))
        return {};
    // The pages sit inside an inner stack of the tab widget, not among its direct children, so
    // they are fetched by index. The tab widget sizes the pages; the callers only scale what is on
    // them.
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        std::vector<QWidget*> pages;
        for (int k = 0; k < tabs->count(); ++k)
            pages.push_back(tabs->widget(k));
        return pages;
    }
    // This test must stay ahead of the QAbstractScrollArea one below: QScrollArea derives from
    // that class and would otherwise be treated as having nothing to enter.
    if (auto* scroll = qobject_cast<QScrollArea*>(w))
        return scroll->widget() ? std::vector<QWidget*>{scroll->widget()} : std::vector<QWidget*>{};
    if (qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
        qobject_cast<QAbstractButton*>(w))
        return {};
    // Any other widget, such as a group box or a plain panel, is the direct parent of its controls
    // and so is its own container.
    return {w};
}

} // namespace

ScaleFactors ScreenScaleFactors(const QWidget* window, bool sideBarVisible) {
    const QWidget* w = window ? window->window() : nullptr;
    return w ? ScreenScaleFactors(w->width(), w->height(), sideBarVisible) : ScaleFactors{};
}

// Works on current values, so calls multiply: a width of 100 at 1.6 becomes 160, and a second call
// makes it 256. Use ScaleControlsTo where the window can be resized repeatedly.
void ScaleControls(QWidget* control, double horizontal, double vertical, bool sideBarVisible) {
    if (!control || (horizontal == 1.0 && vertical == 1.0))
        return;
    // A copied list keeps the loops steady when a resize handler adds children during setGeometry.
    std::vector<QWidget*> children;
    for (QObject* o : control->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            children.push_back(w);
    for (QWidget* w : children) {
        const QRect g = w->geometry();
        // With factors 1.6 and 1.44 and the side bar hidden, a scroll area 200 wide becomes 288,
        // not 320, so its width and height grow in the same proportion. Its left edge still
        // follows the horizontal factor.
        const double widthFactor =
            qobject_cast<QScrollArea*>(w) && !sideBarVisible ? vertical : horizontal;
        w->setGeometry(Scaled(g.left(), horizontal), Scaled(g.top(), vertical),
                       Scaled(g.width(), widthFactor), Scaled(g.height(), vertical));
    }
    for (QWidget* w : children) {
        if (!HasScaledFont(w))
            continue;
        ScaleFont(w, vertical);
        // The header is a separate widget inside the table, and tables are not entered below, so
        // its font has to be set here.
        if (auto* grid = qobject_cast<QTableView*>(w))
            ScaleFont(grid->horizontalHeader(), vertical);
    }
    for (QWidget* w : children)
        for (QWidget* inner : OwnChildContainers(w))
            ScaleControls(inner, horizontal, vertical, sideBarVisible);
}

namespace {

// Names of the dynamic properties that hold the records. They live on the widget itself, so they
// disappear with it and need no separate table.
constexpr const char* kDesignGeometry = "designGeometry";
constexpr const char* kDesignFontSize = "designFontSize";

std::vector<QWidget*> ChildControls(QWidget* control) {
    std::vector<QWidget*> children;
    for (QObject* o : control->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            children.push_back(w);
    return children;
}

// The sign stores the unit: 9 points is kept as 9, 12 pixels as -12. A size already kept is never
// overwritten, because by then the font may be a scaled one.
void KeepFont(QWidget* w) {
    if (w->property(kDesignFontSize).isValid())
        return;
    const QFont f = w->font();
    w->setProperty(kDesignFontSize, f.pointSize() > 0 ? f.pointSize() : -f.pixelSize());
}

void ApplyFont(QWidget* w, double vertical) {
    // A property that was never set reads as 0, so widgets without a kept size are passed over
    // here and ApplyDesign need not ask HasScaledFont.
    const int kept = w->property(kDesignFontSize).toInt();
    if (kept == 0)
        return;
    const bool points = kept > 0;
    // Computed from the kept size, not the current one: 8 points at 1.6 gives 13, and a later call
    // at 1.0 gives 8 again.
    const int size = ScaledFontSize(points ? kept : -kept, vertical);
    QFont font = w->font();
    if ((points ? font.pointSize() : font.pixelSize()) == size)
        return;
    if (points)
        font.setPointSize(size);
    else
        font.setPixelSize(size);
    w->setFont(font);
}

// Keeps, once, the geometry and font size each control has before it is first scaled.
void KeepDesign(QWidget* control) {
    for (QWidget* w : ChildControls(control)) {
        // A control already recorded through another container keeps that first record.
        if (!w->property(kDesignGeometry).isValid())
            w->setProperty(kDesignGeometry, w->geometry());
        if (HasScaledFont(w)) {
            KeepFont(w);
            if (auto* grid = qobject_cast<QTableView*>(w))
                KeepFont(grid->horizontalHeader());
        }
        for (QWidget* inner : OwnChildContainers(w))
            KeepDesign(inner);
    }
}

// Repeats the steps of ScaleControls with the kept values as input, so rounding errors do not
// build up: a kept width of 101 gives 162 at 1.6 and exactly 101 again at 1.0.
void ApplyDesign(QWidget* control, double horizontal, double vertical, bool sideBarVisible) {
    const std::vector<QWidget*> children = ChildControls(control);
    for (QWidget* w : children) {
        const QVariant kept = w->property(kDesignGeometry);
        if (!kept.isValid())
            continue; // made after the design was kept: it keeps its own size
        const QRect g = kept.toRect();
        const double widthFactor =
            qobject_cast<QScrollArea*>(w) && !sideBarVisible ? vertical : horizontal;
        w->setGeometry(Scaled(g.left(), horizontal), Scaled(g.top(), vertical),
                       Scaled(g.width(), widthFactor), Scaled(g.height(), vertical));
    }
    for (QWidget* w : children) {
        ApplyFont(w, vertical);
        if (auto* grid = qobject_cast<QTableView*>(w))
            ApplyFont(grid->horizontalHeader(), vertical);
    }
    for (QWidget* w : children)
        for (QWidget* inner : OwnChildContainers(w))
            ApplyDesign(inner, horizontal, vertical, sideBarVisible);
}

} // namespace

void ScaleControlsTo(QWidget* control, double horizontal, double vertical, bool sideBarVisible) {
    if (!control)
        return;
    // Once the design is kept, factors of 1 must go through, since that is how a scaled page gets
    // its first sizes back.
    const bool kept = control->property("designKept").toBool();
    if (!kept && horizontal == 1.0 && vertical == 1.0)
        return; // never scaled: it is as it was made
    if (!kept) {
        // The whole tree is recorded before anything is applied. A group box passes its new font
        // on to children without one of their own, so recording while scaling would keep enlarged
        // sizes for them.
        KeepDesign(control);
        control->setProperty("designKept", true);
    }
    ApplyDesign(control, horizontal, vertical, sideBarVisible);
}

QString PlainCaption(const QString& caption) {
    QString plain;
    plain.reserve(caption.size());
    // The bounds test leaves a mark at the very end in place, as there is no character after it to
    // keep.
    for (qsizetype k = 0; k < caption.size(); ++k) {
        // A mark is dropped and the character after it kept: "&&" gives one '&'.
        if (caption[k] == '&' && k + 1 < caption.size())
            ++k;
        plain += caption[k];
    }
    return plain;
}

QTreeWidgetItem* FindTreeNode(QTreeWidget* tree, const QString& text, bool makeVisible) {
    if (!tree)
        return nullptr;
    // Compares the whole text of column 0, each parent before its children; of several equal nodes
    // the first wins.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->text(0).compare(text, Qt::CaseInsensitive) != 0)
            continue;
        if (makeVisible) {
            // Only the ancestors are expanded; the found node stays open or closed as it was.
            for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
                p->setExpanded(true);
            tree->scrollToItem(*it);
        }
        return *it;
    }
    return nullptr;
}

} // namespace corvane
