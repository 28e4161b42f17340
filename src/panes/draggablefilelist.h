#pragma once

#include "panes/fileviewcore.h"

#include <QTreeView>

// A pane's folder as a list: one 24 px row per item, painted by
// FileRowDelegate, several rows selectable, rows draggable onto the other
// pane. Model, selection, drag, double-clicks and Return are its core's
// (shared with the grid); the pane's other keys go on to the pane.
class DraggableFileList : public CoredFileView<QTreeView>
{
    Q_OBJECT
public:
    explicit DraggableFileList(QWidget *parent = nullptr);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};
