#pragma once

#include "panes/views/fileviewcore.h"

#include <QListView>

// A pane's folder as a list: one 24 px row per item, painted by
// FileRowDelegate, several rows selectable, rows draggable onto the other
// pane. Model, selection, drag, double-clicks and Return are its core's
// (shared with the grid); the pane's other keys go on to the pane.
//
// Large folders: the rows are laid out a batch at a time, one batch per pass
// of the event loop, so a folder of 100,000 entries never holds the main
// thread for its whole layout; the first rows show after the first batch.
// Every row is in the model from the start, so selecting, searching by typing
// and dragging see them all at once; a move to a row not laid out yet (End,
// or typing a name near the end) finishes the layout first, so the row is
// reached and shown. Page Up and Page Down move the current row by the
// viewport's height.
class DraggableFileList : public CoredFileView<QListView>
{
    Q_OBJECT
public:
    // Rows laid out per pass of the event loop.
    static constexpr int layoutBatch = 5000;

    explicit DraggableFileList(QWidget *parent = nullptr);

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void initViewItemOption(QStyleOptionViewItem *option) const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};
