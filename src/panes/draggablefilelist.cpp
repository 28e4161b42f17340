#include "panes/draggablefilelist.h"

#include "panes/fileitemmodel.h"
#include "panes/filerowdelegate.h"
#include "panes/panekeys.h"
#include "panes/selectionbridge.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

DraggableFileList::DraggableFileList(QWidget *parent)
    : QTreeView(parent)
    , m_dragSource(QStringLiteral("Drag started"), true)
{
    setItemDelegate(new FileRowDelegate(this));
    setHeaderHidden(true);
    header()->setStretchLastSection(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // A drag source only: drops are the pane's drop target's business.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);

    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (m_doubleClickButton != Qt::LeftButton || !m_model || !index.isValid() ||
            index.row() >= m_model->rowCount())
            return;
        Q_EMIT itemDoubleClicked(m_model->itemAt(index.row()));
    });
}

void DraggableFileList::setFileModel(FileItemModel *model)
{
    QItemSelectionModel *oldSelectionModel = selectionModel();
    delete m_bridge;
    m_bridge = nullptr;
    m_model = model;
    setModel(model);
    delete oldSelectionModel;
    if (model) {
        m_bridge = new SelectionBridge(model, selectionModel(), this);
        connect(m_bridge, &SelectionBridge::selectionEdited, this,
                &DraggableFileList::selectionEdited);
    }
}

void DraggableFileList::setSelectedIds(const QSet<QString> &ids)
{
    if (m_bridge)
        m_bridge->setSelectedIds(ids);
}

QSet<QString> DraggableFileList::selectedIds() const
{
    return m_bridge ? m_bridge->selectedIds() : QSet<QString>();
}

void DraggableFileList::startDrag(Qt::DropActions)
{
    m_dragSource.run(this, m_model, selectionModel()->selectedRows());
}

void DraggableFileList::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_doubleClickButton = event->button();
    QTreeView::mouseDoubleClickEvent(event);
    m_doubleClickButton = Qt::NoButton;
}

void DraggableFileList::keyPressEvent(QKeyEvent *event)
{
    if (!PaneKeys::viewKeyPress(*event, [&] { QTreeView::keyPressEvent(event); }))
        return;
    const QModelIndex current = currentIndex();
    if (m_model && current.isValid() && current.row() < m_model->rowCount())
        Q_EMIT itemActivated(m_model->itemAt(current.row()));
}
