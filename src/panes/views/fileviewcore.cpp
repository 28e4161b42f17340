/*
 * Gives a list or grid view its shared behaviour: model and selection wiring, drags, double-clicks
 * and key activation. The view forwards its mouse and key events together with a callback to its
 * base class, and the core turns the outcome into signals carrying the item. Selection by id goes
 * through a bridge that lives as long as the current model is set; without a model, selection
 * calls do nothing or return an empty set.
 */
#include "panes/views/fileviewcore.h"

#include "panes/views/fileitemmodel.h"
#include "panes/views/panekeys.h"
#include "panes/views/selectionbridge.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>

FileViewCore::FileViewCore(QAbstractItemView *view, const QString &dragStarted, bool logsDragEnd)
    : QObject(view)
    , m_view(view)
    , m_dragSource(dragStarted, logsDragEnd)
{
    // A drag source only: drops are the pane's drop target's business.
    view->setDragEnabled(true);
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->setDefaultDropAction(Qt::CopyAction);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // doubleClicked does not say which button was used, so the handler reads the one
    // mouseDoubleClick noted before calling the base class.
    connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (m_doubleClickButton == Qt::LeftButton && holdsRow(index))
            Q_EMIT itemDoubleClicked(m_model->itemAt(index.row()));
    });
}

void FileViewCore::setFileModel(FileItemModel *model)
{
    QItemSelectionModel *oldSelectionModel = m_view->selectionModel();
    // Goes first, because it was built on the selection model about to be replaced.
    delete m_bridge;
    m_bridge = nullptr;
    m_model = model;
    m_view->setModel(model);
    // setModel() leaves the replaced selection model undeleted, so it is removed here, once the
    // view has let go of it.
    delete oldSelectionModel;
    if (model) {
        m_bridge = new SelectionBridge(model, m_view->selectionModel(), this);
        connect(m_bridge, &SelectionBridge::selectionEdited, this, &FileViewCore::selectionEdited);
    }
    // Sent last, so a listener finds the new model and bridge in place; it is also sent with null
    // when the model is taken away.
    Q_EMIT fileModelChanged(model);
}

void FileViewCore::setSelectedIds(const QSet<QString> &ids)
{
    if (m_bridge)
        m_bridge->setSelectedIds(ids);
}

QSet<QString> FileViewCore::selectedIds() const
{
    return m_bridge ? m_bridge->selectedIds() : QSet<QString>();
}

void FileViewCore::setCurrentId(const QString &id)
{
    if (!m_model || !m_view->selectionModel())
        return;
    // A linear search by id. If no row matches, the current row and the scroll position stay as
    // they are.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->itemAt(row).id != id)
            continue;
        const QModelIndex index = m_model->index(row);
        // NoUpdate moves the current row without touching the selection.
        m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        m_view->scrollTo(index);
        return;
    }
}

void FileViewCore::startDrag(const QModelIndexList &indexes)
{
    if (m_model)
        m_dragSource.run(m_view, indexes, m_model->mimeData(indexes), m_model->dragPaneId());
}

void FileViewCore::mouseDoubleClick(QMouseEvent *event, const std::function<void()> &base)
{
    m_doubleClickButton = event->button();
    base();
    // Cleared again, so a doubleClicked signal arriving outside this call is not taken for a left
    // double-click.
    m_doubleClickButton = Qt::NoButton;
}

void FileViewCore::keyPress(QKeyEvent *event, const std::function<void()> &base)
{
    // A false result ends the handling here; otherwise the current row, if there is one, is
    // reported as activated.
    if (!PaneKeys::viewKeyPress(*event, base))
        return;
    const QModelIndex current = m_view->currentIndex();
    if (holdsRow(current))
        Q_EMIT itemActivated(m_model->itemAt(current.row()));
}

bool FileViewCore::holdsRow(const QModelIndex &index) const
{
    // Guards itemAt(), whose row must lie within the list.
    return m_model && index.isValid() && index.row() < m_model->rowCount();
}
