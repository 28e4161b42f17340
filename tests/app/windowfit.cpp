#include "windowfit.h"

#include <QLayout>
#include <QWidget>

QStringList cutParts(QWidget *window)
{
    QStringList cut;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        QWidget *parent = widget->parentWidget();
        if (!widget->isVisible() || !parent || widget->isWindow())
            continue;
        const QString name = QString::fromLatin1(widget->metaObject()->className()) + u' ' +
                             widget->objectName() + u" in " +
                             QString::fromLatin1(parent->metaObject()->className());
        // A scrolled list's content moves inside its viewport by design.
        if (parent->objectName() == u"qt_scrollarea_viewport")
            continue;
        if (!parent->rect().contains(widget->geometry()))
            cut.append(name + u": sticks out");
        // What the layout gives it at least: its own minimum where one is
        // set, else the minimum it asks for.
        const int least = widget->minimumWidth() > 0 ? widget->minimumWidth()
                                                     : widget->minimumSizeHint().width();
        if (parent->layout() && widget->width() < least)
            cut.append(name + u": narrower than it needs (" + QString::number(widget->width()) +
                       u" < " + QString::number(least) + u')');
    }
    return cut;
}
