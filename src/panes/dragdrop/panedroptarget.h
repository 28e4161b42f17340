#pragma once

#include "foundation/applogger.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDropEvent;
class QMimeData;
class QWidget;

// Lets a pane take drags from the other pane. Installed on the pane's content
// widget, it decides whether a drag may drop there, keeps the pane's
// highlight flag (isTargeted) and calls the pane's drop callback; it never
// reads the dragged items: the window transfers the source pane's selection.
//
// A drag is acceptable when no transfer is running and its data is a pane
// drag of this process (PaneDrag::sourcePane) from the pane this target
// accepts. Data that merely has the format, offered by another program, is
// refused.
//
// The highlight and the drop callback change the pane's state, so they run
// after the drag event handler has returned (queued, in the order the events
// came): a drop clears the highlight, then calls the callback.
class PaneDropTarget : public QObject
{
    Q_OBJECT
public:
    explicit PaneDropTarget(QObject *parent = nullptr);

    // Takes the drag events of `widget` and makes it accept drops.
    void install(QWidget *widget);

    // The pane id whose drags are accepted: "phone" on the computer's pane,
    // "mac" on the phone's pane.
    QString acceptsSourcePane() const { return m_acceptsSourcePane; }
    void setAcceptsSourcePane(const QString &paneId) { m_acceptsSourcePane = paneId; }
    // While a batch runs, every drag is refused.
    bool isTransferring() const { return m_isTransferring; }
    void setTransferring(bool transferring) { m_isTransferring = transferring; }
    // Called once per accepted drop, on the main thread.
    void setOnDrop(std::function<void()> onDrop) { m_onDrop = std::move(onDrop); }

    // True while an accepted drag is over the pane: the pane's highlight.
    bool isTargeted() const { return m_isTargeted; }

    // Whether a drag with `data` may drop here now.
    bool isAcceptable(const QMimeData *data) const;

    void setLog(LogFunction log) { m_log = std::move(log); }

Q_SIGNALS:
    void isTargetedChanged(bool targeted);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setTargetedLater(bool targeted);
    void setTargeted(bool targeted);
    bool acceptCopy(QDropEvent *event) const;

    QPointer<QWidget> m_widget;
    QString m_acceptsSourcePane;
    bool m_isTransferring = false;
    bool m_isTargeted = false;
    std::function<void()> m_onDrop;
    LogFunction m_log;
};
