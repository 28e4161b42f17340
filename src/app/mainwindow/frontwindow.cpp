/*
 * Tells whether the active window is the given one or descends from it through its parents.
 */
#include "app/mainwindow/frontwindow.h"

#include <QApplication>
#include <QWidget>

namespace FrontWindow {

bool isInFront(const QWidget *window)
{
    if (!window)
        return false;
    if (window->isActiveWindow())
        return true;
    // A question over a sheet takes three steps: question, sheet, window.
    for (const QWidget *active = QApplication::activeWindow(); active;
         active = active->parentWidget() ? active->parentWidget()->window() : nullptr) {
        if (active == window)
            return true;
    }
    return false;
}

} // namespace FrontWindow
