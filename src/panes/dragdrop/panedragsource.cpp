/*
 * Carries out one drag from a pane's item view. run() puts the model's data into a QDrag, adds a
 * picture made by dragPixmap(), logs the start and passes the drag to the executor, which returns
 * the drop action that resulted. The constructor supplies a default log function and executor, and
 * the setters replace them for later runs.
 */
#include "panes/dragdrop/panedragsource.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QPainter>
#include <QPointer>

namespace {

// The visible dragged rows as they look on screen, translucent, and where the
// pointer holds them.
QPixmap dragPixmap(QAbstractItemView *view, const QModelIndexList &rows, QPoint *hotSpot)
{
    QWidget *viewport = view->viewport();
    QList<QRect> rects;
    QRect bounds;
    for (const QModelIndex &index : rows) {
        // Rows scrolled out of sight give an empty rectangle and are left out; partly hidden ones
        // are cut to what shows.
        const QRect rect = view->visualRect(index).intersected(viewport->rect());
        if (!rect.isEmpty()) {
            rects.append(rect);
            bounds |= rect;
        }
    }
    if (bounds.isEmpty())
        return {};
    const qreal ratio = viewport->devicePixelRatioF();
    // At ratio 2 a 200 x 72 area needs 400 x 144 pixels; setting the ratio keeps the painting
    // below in view units.
    QPixmap pixmap(bounds.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(0.8);
    for (const QRect &rect : rects)
        painter.drawPixmap(rect.topLeft() - bounds.topLeft(), viewport->grab(rect));
    painter.end();
    // With bounds starting at (0, 48), a pointer at (30, 60) holds the picture at (30, 12).
    const QPoint pointer = viewport->mapFromGlobal(QCursor::pos());
    *hotSpot = bounds.contains(pointer) ? pointer - bounds.topLeft() : QPoint();
    return pixmap;
}

} // namespace

PaneDragSource::PaneDragSource(QString startedMessage, bool logsEnd)
    : m_startedMessage(std::move(startedMessage))
    , m_logsEnd(logsEnd)
    , m_log(logFunction(AppLogger::ui()))
    , m_executor(
          [](QDrag *drag, Qt::DropActions actions) { return drag->exec(actions, Qt::CopyAction); })
{
}

void PaneDragSource::run(QAbstractItemView *view, const QModelIndexList &rows, QMimeData *data,
                         const QString &sourcePane) const
{
    if (!data)
        return;
    // The drag may already be deleted when the executor returns; the guarded pointer then reads
    // null.
    QPointer<QDrag> drag = new QDrag(view);
    drag->setMimeData(data);
    QPoint hotSpot;
    const QPixmap pixmap = dragPixmap(view, rows, &hotSpot);
    if (!pixmap.isNull()) {
        drag->setPixmap(pixmap);
        drag->setHotSpot(hotSpot);
    }
    m_log(LogLevel::info, m_startedMessage,
          LogContext{{QStringLiteral("source"), sourcePane},
                     {QStringLiteral("fileCount"), int(rows.size())}});
    // Copy only: a pane never moves or links what is dragged from it.
    const Qt::DropAction action = m_executor(drag, Qt::CopyAction);
    if (m_logsEnd) {
        m_log(LogLevel::debug, QStringLiteral("Drag ended"),
              LogContext{{QStringLiteral("operation"), uint(action)}});
    }
    // exec() hands the drag to deleteLater itself; a replaced executor may not.
    if (drag)
        drag->deleteLater();
}
