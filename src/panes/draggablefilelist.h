#pragma once

#include <QTreeView>

class FileViewCore;

// A pane's folder as a list: one 24 px row per item, painted by
// FileRowDelegate, several rows selectable, rows draggable onto the other
// pane. Model, selection, drag, double-clicks and Return are its core's
// (shared with the grid); the pane's other keys go on to the pane.
class DraggableFileList : public QTreeView
{
    Q_OBJECT
public:
    explicit DraggableFileList(QWidget *parent = nullptr);

    FileViewCore &core() const { return *m_core; }

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    FileViewCore *m_core;
};
