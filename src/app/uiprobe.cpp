/*
 * Dumps the widgets on screen to a file as JSON, one object per line, each time a request file
 * turns up, and can put the application into a dark palette. Both are switched on by environment
 * variables. A timer polls for the request; the answer walks the visible top-level windows
 * depth-first, and an item view adds a line for each of its rows in view. Rectangles are in global
 * screen coordinates, so they can be used without knowing the widget tree.
 */
#include "app/uiprobe.h"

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
    // Other classes are asked for a property named "text". Where there is none, the QVariant is
    // invalid and the result is an empty string, not an error.
    const QVariant text = widget->property("text");
    return text.canConvert<QString>() ? text.toString() : QString();
}

// The classes from the window down to the widget, "/"-separated: which pane
// a list belongs to.
QString ancestry(const QWidget *widget)
{
    QStringList classes;
    // The window itself is included, then the loop stops. A dialog can have a parent widget too,
    // so without the stop a button in a dialog would read "QMainWindow/QDialog/QPushButton"
    // instead of "QDialog/QPushButton".
    for (const QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        classes.prepend(QString::fromLatin1(w->metaObject()->className()));
    return classes.join(u'/');
}

// Lists column 0 of the rows directly under the view's root index; the nested rows of a tree are
// not visited.
void writeRows(const QAbstractItemView *view, const QString &window, QByteArray &out)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    const QRect viewport = view->viewport()->rect();
    const int rows = model->rowCount(view->rootIndex());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        // Clips the row to the part in view. A row 24 high at y = -10 becomes y = 0, height 14;
        // one scrolled out altogether becomes empty and is skipped.
        const QRect rect = view->visualRect(index).intersected(viewport);
        if (rect.isEmpty())
            continue;
        // visualRect() is relative to the viewport, so the viewport does the mapping; mapping
        // through the view would be off by its frame and headers.
        const QJsonObject line{
            {QStringLiteral("kind"), QStringLiteral("row")},
            {QStringLiteral("window"), window},
            {QStringLiteral("path"), ancestry(view)},
            {QStringLiteral("text"), index.data(Qt::DisplayRole).toString()},
            {QStringLiteral("selected"),
             view->selectionModel() && view->selectionModel()->isSelected(index)},
            {QStringLiteral("rect"),
             rectObject(QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size()))}};
        // Compact JSON has no line breaks and escapes those inside texts, so "\n" ends exactly one
        // object.
        out += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    }
}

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
    // Child windows are left out here because answer() reaches them as top-level widgets;
    // following them too would list them twice, the second time under their owner's title.
    for (const QObject *child : widget->children()) {
        const auto *childWidget = qobject_cast<const QWidget *>(child);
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
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a reader finds the
    // previous answer or the new one, never half of one.
    QSaveFile save(file);
    if (save.open(QIODevice::WriteOnly)) {
        save.write(out);
        save.commit();
    }
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2d);
    const QColor base(0x1f, 0x1f, 0x21);
    const QColor text(0xe8, 0xe8, 0xea);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x27, 0x27, 0x29));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x3f, 0x3f, 0x41));
    p.setColor(QPalette::Mid, QColor(0x2f, 0x2f, 0x31));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x40, 0x9c, 0xff));
    // setColor() without a group sets the role for all groups, so the disabled greys must come
    // after the calls above or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x73));
    return p;
}

} // namespace

namespace UiProbe {

void applyPaletteFromEnvironment()
{
    if (qEnvironmentVariable("PELICANDROP_UI_PALETTE") == QStringLiteral("dark"))
        QApplication::setPalette(darkPalette());
}

// Without a file name no timer is created and the probe costs nothing. Otherwise the timer belongs
// to `parent` and stops with it.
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
        answer(file);
        // Removed last: if the request vanished first, a requester waiting for that could read the
        // previous answer.
        QFile::remove(request);
    });
    timer->start(50);
}

} // namespace UiProbe
