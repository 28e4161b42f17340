#include "app/mainwindow/windowtaborder.h"

#include <QWidget>

#include <algorithm>

namespace WindowTabOrder {
namespace {

// `widgets` in reading order: row by row from the top (a widget whose middle
// lies within the first one of a row belongs to that row), and from the left
// within a row. Children made later (a path's crumbs, a new device row) come
// where they are seen rather than where they were made.
void sortInReadingOrder(QList<QWidget *> &widgets, const QWidget *window)
{
    struct Placed
    {
        QWidget *widget;
        QRect rect;
    };
    QList<Placed> placed;
    placed.reserve(widgets.size());
    for (QWidget *widget : std::as_const(widgets))
        placed.append({widget, QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())});
    std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
        return a.rect.top() < b.rect.top();
    });
    widgets.clear();
    const bool rightToLeft = window->layoutDirection() == Qt::RightToLeft;
    for (qsizetype start = 0; start < placed.size();) {
        const QRect &first = placed[start].rect;
        qsizetype end = start + 1;
        while (end < placed.size() && placed[end].rect.center().y() <= first.bottom())
            ++end;
        std::stable_sort(placed.begin() + start, placed.begin() + end,
                         [rightToLeft](const Placed &a, const Placed &b) {
                             return rightToLeft ? a.rect.right() > b.rect.right()
                                                : a.rect.left() < b.rect.left();
                         });
        for (qsizetype i = start; i < end; ++i)
            widgets.append(placed[i].widget);
        start = end;
    }
}

} // namespace

QList<QWidget *> chain(const QWidget *window, const QList<QWidget *> &parts)
{
    QList<QList<QWidget *>> byPart(parts.size());
    for (QWidget *widget = window->nextInFocusChain(); widget != window;
         widget = widget->nextInFocusChain()) {
        const bool takesTab = (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
                              widget->isVisible() && !widget->focusProxy() &&
                              widget->window() == window;
        if (!takesTab)
            continue;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (parts[i] && parts[i]->isAncestorOf(widget)) {
                byPart[i].append(widget);
                break;
            }
        }
    }
    QList<QWidget *> result;
    for (QList<QWidget *> &part : byPart) {
        sortInReadingOrder(part, window);
        result.append(part);
    }
    return result;
}

} // namespace WindowTabOrder
