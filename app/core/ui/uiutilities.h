// The shared helpers that work on widgets: scaling a page's controls to the screen size and
// finding a tree node by its text.
#pragma once

#include <QString>

#include "utilities.h"

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace corvane {

// The scale factors of the main window (the window of the widget) at its current size.
ScaleFactors ScreenScaleFactors(const QWidget* window, bool sideBarVisible);
// Scales the positions, sizes and fonts of the control's children, recursively; nothing when
// both factors are exactly 1. An image scroll box (a QScrollArea) takes the vertical factor for
// its width while the side bar is hidden.
void ScaleControls(QWidget* control, double horizontal, double vertical,
                   bool sideBarVisible = true);
// A caption without its accelerator marks ("&File" reads "File", "&&" reads "&"), for the
// places that show it as plain text: window titles, hints, labels without a buddy.
QString PlainCaption(const QString& caption);
// Scales the control's children to the factors from the positions, sizes and fonts they had
// before they were first scaled (kept on each control then), so that returning to a size
// returns every control to what it had there, however often the window was resized between.
// Fonts follow the rule of ScaleControls applied to the kept size.
void ScaleControlsTo(QWidget* control, double horizontal, double vertical,
                     bool sideBarVisible = true);
// The first node in tree order whose text equals the text ignoring case, or null.
QTreeWidgetItem* FindTreeNode(QTreeWidget* tree, const QString& text, bool makeVisible);

} // namespace corvane
