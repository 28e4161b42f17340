#pragma once

#include "foundation/applogger.h"

#include <QModelIndexList>
#include <QString>

#include <functional>

class QAbstractItemView;
class QDrag;
class QMimeData;

// Starts the drag of a pane's view, shared by the list and the grid. The
// drag carries the pane-drag data the view's model made and offers copy only;
// the receiving pane transfers the source pane's selection. The view has
// already made the pressed row part of its selection (Qt selects an
// unselected row on press), so the rows the user sees dragged are the rows
// the window transfers.
class PaneDragSource
{
public:
    // Runs the drag offering `actions` and returns what the target did; tests
    // replace it to look at the drag without a real drag loop.
    using Executor = std::function<Qt::DropAction(QDrag *drag, Qt::DropActions actions)>;

    // `startedMessage` is logged (info) when a drag starts; "Drag ended" with
    // the resulting operation (debug) only when `logsEnd` is set.
    PaneDragSource(QString startedMessage, bool logsEnd);

    void setLog(LogFunction log) { m_log = std::move(log); }
    void setExecutor(Executor executor) { m_executor = std::move(executor); }

    // Drags `rows` of `view` with `data`, the model's drag data for them, from
    // the pane `sourcePane`; does nothing without data (no valid row, no pane
    // id). The drag takes `data` over.
    void run(QAbstractItemView *view, const QModelIndexList &rows, QMimeData *data,
             const QString &sourcePane) const;

private:
    QString m_startedMessage;
    bool m_logsEnd;
    LogFunction m_log;
    Executor m_executor;
};
