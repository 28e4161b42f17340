#include "panes/draggablefilelist.h"

#include "panes/filerowdelegate.h"

#include <algorithm>

DraggableFileList::DraggableFileList(QWidget *parent)
    : CoredFileView(parent, QStringLiteral("Drag started"), true)
{
    setItemDelegate(new FileRowDelegate(this));
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(layoutBatch);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
}

void DraggableFileList::startDrag(Qt::DropActions)
{
    core().startDrag(selectionModel()->selectedRows());
}

void DraggableFileList::initViewItemOption(QStyleOptionViewItem *option) const
{
    QListView::initViewItemOption(option);
    // A row is selected as a whole: the selection fills it from edge to edge.
    option->showDecorationSelected = true;
    option->viewItemPosition = QStyleOptionViewItem::OnlyOne;
}

QModelIndex DraggableFileList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    if ((action != MovePageDown && action != MovePageUp) || !current.isValid() || count == 0)
        return QListView::moveCursor(action, modifiers);
    // A page is the viewport's height: the row that far below (or above) the
    // current row's top, the last (first) row past the end.
    const int rowHeight = FileRowDelegate::rowHeight;
    const int top = current.row() * rowHeight;
    const int page = viewport()->height();
    const int y = action == MovePageDown ? top + page : top - page;
    const int row = y < 0 ? 0 : std::min(y / rowHeight, count - 1);
    return model()->index(row, current.column(), rootIndex());
}
