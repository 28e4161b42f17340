/*
 * Filters the drag events of one widget and turns them into a highlight flag and a drop callback.
 * Enter, move and drop each ask acceptCopy() afresh, which combines isAcceptable() with the
 * actions the source offers. What changes the pane is queued on the event loop, so it runs only
 * after the filter has returned to Qt.
 */
#include "panes/dragdrop/panedroptarget.h"

#include "panes/dragdrop/panedrag.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QWidget>

PaneDropTarget::PaneDropTarget(QObject *parent)
    : QObject(parent)
    , m_log(logFunction(AppLogger::ui()))
{
}

void PaneDropTarget::install(QWidget *widget)
{
    // One widget is served at a time: the previous one loses the filter first, and a null widget
    // just detaches the target.
    if (m_widget)
        m_widget->removeEventFilter(this);
    m_widget = widget;
    if (widget) {
        widget->setAcceptDrops(true);
        widget->installEventFilter(this);
    }
}

bool PaneDropTarget::isAcceptable(const QMimeData *data) const
{
    if (m_isTransferring)
        return false;
    const std::optional<QString> source = PaneDrag::sourcePane(data);
    return source && *source == m_acceptsSourcePane;
}

bool PaneDropTarget::acceptCopy(QDropEvent *event) const
{
    if (!isAcceptable(event->mimeData()) || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    // The action is set outright instead of taking the proposed one, so held modifier keys cannot
    // turn the drop into a move or link.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

bool PaneDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_widget)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
        if (acceptCopy(static_cast<QDragEnterEvent *>(event))) {
            setTargetedLater(true);
            m_log(LogLevel::debug, QStringLiteral("Drag entered pane"), std::nullopt);
        }
        // True keeps the event from the widget's own handler, which could otherwise change the
        // accept or ignore decided here.
        return true;
    case QEvent::DragMove:
        acceptCopy(static_cast<QDragMoveEvent *>(event));
        return true;
    case QEvent::DragLeave:
        setTargetedLater(false);
        m_log(LogLevel::debug, QStringLiteral("Drag exited pane"), std::nullopt);
        return true;
    case QEvent::Drop: {
        // Whether or not it is still acceptable (a batch may have started
        // while the drag hovered), a drop ends the highlight.
        const bool accepted = acceptCopy(static_cast<QDropEvent *>(event));
        // The verdict is captured at the drop, so a transfer starting before the queued call does
        // not undo it. With this object as context, the call is dropped if the target is destroyed
        // first.
        QMetaObject::invokeMethod(
            this,
            [this, accepted] {
                setTargeted(false);
                if (accepted && m_onDrop)
                    m_onDrop();
            },
            Qt::QueuedConnection);
        if (accepted)
            m_log(LogLevel::info, QStringLiteral("Drop accepted"), std::nullopt);
        return true;
    }
    default:
        return false;
    }
}

void PaneDropTarget::setTargetedLater(bool targeted)
{
    QMetaObject::invokeMethod(
        this, [this, targeted] { setTargeted(targeted); }, Qt::QueuedConnection);
}

void PaneDropTarget::setTargeted(bool targeted)
{
    if (m_isTargeted == targeted)
        return;
    // The flag changes before the signal, so a slot that reads isTargeted() sees the new value.
    m_isTargeted = targeted;
    Q_EMIT isTargetedChanged(targeted);
}
