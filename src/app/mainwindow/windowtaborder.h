#pragma once

#include <QList>

class QWidget;

// The order in which Tab walks a window. Qt's own chain follows the order
// widgets were made in, so a part filled in later (a panel set after the
// panes, a new pane, a path's new crumbs) would come last; here the window
// names its parts in the order they are walked, and inside each part the
// widgets come in reading order: row by row from the top (a widget whose
// middle lies within the first one of a row belongs to that row), and from
// the left within a row (from the right in a right-to-left layout).
namespace WindowTabOrder {

// The widgets of `window` that take Tab now (enabled, shown, no focus
// proxy), part by part; a widget outside every part is left out.
QList<QWidget *> chain(const QWidget *window, const QList<QWidget *> &parts);

} // namespace WindowTabOrder
