/*
 * Reports what is on screen as JSON lines when a request file appears, and can force a dark
 * palette. A timer polls for the request; answer() then walks the visible top-level windows, and
 * writeWidget() recurses through their visible children, adding the rows of item views through
 * writeRows(). All lines gather in one byte array that is written at the end. Both entry points
 * are driven by environment variables and leave the program as it is when these are unset.
 */
#include "app/mainwindow/uiprobe.h"

#include "ui/style.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace {

QJsonObject rectObject(const QRect &rect)
{
    return {{QStringLiteral("x"), rect.x()},
            {QStringLiteral("y"), rect.y()},
            {QStringLiteral("w"), rect.width()},
            {QStringLiteral("h"), rect.height()}};
}

// Tries the known classes first, then a property called "text", which also serves widget classes
// not named here. A widget without one yields an empty string.
QString shownText(const QWidget *widget)
{
    if (widget->isWindow())
        return widget->windowTitle();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *field = qobject_cast<const QLineEdit *>(widget))
        return field->text();
    const QVariant text = widget->property("text");
    return text.canConvert<QString>() ? text.toString() : QString();
}

// The classes from the window down to the widget, "/"-separated: which pane
// a list belongs to.
QString ancestry(const QWidget *widget)
{
    QStringList classes;
    // A class used more than once in the window is told apart by the
    // object name it was given ("PaneView#phonePane").
    for (const QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        QString name = QString::fromLatin1(w->metaObject()->className());
        if (!w->objectName().isEmpty())
            name += u'#' + w->objectName();
        // The walk goes upwards, so prepending puts the window first, as in
        // "Window/PaneView#phonePane/QListView". It stops at the first window, so a dialog's path
        // does not include the window that owns it.
        classes.prepend(name);
    }
    return classes.join(u'/');
}

void writeRows(const QAbstractItemView *view, const QString &window, QByteArray &out)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    const QRect viewport = view->viewport()->rect();
    // Only column 0 of the rows directly under the root index is reported; children of a tree's
    // expanded rows are not.
    const int rows = model->rowCount(view->rootIndex());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        // Clips the row to what can be seen. In a viewport 100 high, a row at y 90 with height 24
        // is reported with height 10, so the middle of the rectangle is still a point inside the
        // view. Rows scrolled out of sight come out empty and are skipped.
        const QRect rect = view->visualRect(index).intersected(viewport);
        if (rect.isEmpty())
            continue;
        const QJsonObject line{
            {QStringLiteral("kind"), QStringLiteral("row")},
            {QStringLiteral("window"), window},
            {QStringLiteral("path"), ancestry(view)},
            {QStringLiteral("text"), index.data(Qt::DisplayRole).toString()},
            {QStringLiteral("selected"),
             view->selectionModel() && view->selectionModel()->isSelected(index)},
            {QStringLiteral("rect"),
             rectObject(QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size()))}};
        // Compact JSON holds no line breaks of its own, so each object stays on one line.
        out += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    }
}

// Writes the widget before its children, depth first, so a parent's line precedes those of its
// contents. `window` is the title of the top-level window and is handed down unchanged.
void writeWidget(const QWidget *widget, const QString &window, QByteArray &out)
{
    const QJsonObject line{
        {QStringLiteral("kind"), QStringLiteral("widget")},
        {QStringLiteral("window"), window},
        {QStringLiteral("class"), QString::fromLatin1(widget->metaObject()->className())},
        {QStringLiteral("path"), ancestry(widget)},
        {QStringLiteral("name"), widget->objectName()},
        {QStringLiteral("accessibleName"), widget->accessibleName()},
        {QStringLiteral("text"), shownText(widget)},
        {QStringLiteral("enabled"), widget->isEnabled()},
        {QStringLiteral("focus"), widget->hasFocus()},
        {QStringLiteral("rect"),
         rectObject(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()))}};
    out += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget))
        writeRows(view, window, out);
    for (const QObject *child : widget->children()) {
        const auto *childWidget = qobject_cast<const QWidget *>(child);
        // Child windows such as dialogs are left out because answer() reaches them as top-level
        // widgets; they would otherwise appear twice. A hidden child is skipped with everything
        // below it.
        if (childWidget && !childWidget->isWindow() && childWidget->isVisible())
            writeWidget(childWidget, window, out);
    }
}

void answer(const QString &file)
{
    QByteArray out;
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            writeWidget(window, window->windowTitle(), out);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a reader never
    // finds a half-written answer.
    QSaveFile save(file);
    if (save.open(QIODevice::WriteOnly)) {
        save.write(out);
        save.commit();
    }
}


} // namespace

namespace UiProbe {

void applyPaletteFromEnvironment()
{
    // Only the exact text "dark" counts; with other values the palette stays as it is.
    if (qEnvironmentVariable("PELICANDROP_UI_PALETTE") == QStringLiteral("dark"))
        QApplication::setPalette(Style::darkPalette());
}

void installFromEnvironment(QObject *parent)
{
    const QString file = qEnvironmentVariable("PELICANDROP_UI_PROBE");
    if (file.isEmpty())
        return;
    const QString request = file + QStringLiteral(".request");
    auto *timer = new QTimer(parent);
    QObject::connect(timer, &QTimer::timeout, parent, [file, request] {
        if (!QFile::exists(request))
            return;
        // The answer comes before the removal: once the request file is gone, the attempt to write
        // the answer is over, and the waiting side can read the file. The other order would let it
        // read an old answer.
        answer(file);
        QFile::remove(request);
    });
    // Polls every 50 ms from the event loop, so a request waits about that long at most while the
    // loop is free. The timer is a child of `parent` and ends with it.
    timer->start(50);
}

} // namespace UiProbe
