#include "panes/draggablefilelist.h"

#include "panes/filerowdelegate.h"

#include <QHeaderView>

DraggableFileList::DraggableFileList(QWidget *parent)
    : CoredFileView(parent, QStringLiteral("Drag started"), true)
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
    core().startDrag(selectionModel()->selectedRows());
}
