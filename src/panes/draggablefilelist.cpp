#include "panes/draggablefilelist.h"

#include "panes/filerowdelegate.h"
#include "panes/fileviewcore.h"

#include <QHeaderView>

DraggableFileList::DraggableFileList(QWidget *parent)
    : QTreeView(parent)
    , m_core(new FileViewCore(this, QStringLiteral("Drag started"), true))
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
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
}

void DraggableFileList::startDrag(Qt::DropActions)
{
    m_core->startDrag(selectionModel()->selectedRows());
}

void DraggableFileList::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_core->mouseDoubleClick(event, [&] { QTreeView::mouseDoubleClickEvent(event); });
}

void DraggableFileList::keyPressEvent(QKeyEvent *event)
{
    m_core->keyPress(event, [&] { QTreeView::keyPressEvent(event); });
}
