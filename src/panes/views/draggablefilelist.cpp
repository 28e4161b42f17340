#include "panes/views/draggablefilelist.h"

#include "panes/views/filerowdelegate.h"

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
    // The list's own End stops at the last row laid out so far.
    if (action == MoveEnd && count > 0)
        return model()->index(count - 1, 0, rootIndex());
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

void DraggableFileList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // A row the batches have not reached has no place yet: lay out the rest
    // in one go (what every folder cost before batching), then scroll.
    if (index.isValid() && !visualRect(index).isValid()) {
        setLayoutMode(QListView::SinglePass);
        doItemsLayout();
        setLayoutMode(QListView::Batched);
    }
    QListView::scrollTo(index, hint);
}
