#pragma once

#include "panes/filelistitem.h"
#include "panes/panedragsource.h"

#include <QPointer>
#include <QSet>
#include <QTreeView>

class FileItemModel;
class SelectionBridge;

// A pane's folder as a list: one 24 px row per item, painted by
// FileRowDelegate, several rows selectable, rows draggable onto the other
// pane. The list holds no file logic: it shows its model's items, reports the
// user's selection, double-clicks and Return, and leaves opening, transfers
// and file operations to the pane (the pane's other keys go on to it).
class DraggableFileList : public QTreeView
{
    Q_OBJECT
public:
    explicit DraggableFileList(QWidget *parent = nullptr);

    FileItemModel *fileModel() const { return m_model; }
    void setFileModel(FileItemModel *model);

    // The pane's selection, shown here; stale ids are skipped.
    void setSelectedIds(const QSet<QString> &ids);
    QSet<QString> selectedIds() const;

    PaneDragSource &dragSource() { return m_dragSource; }

Q_SIGNALS:
    // The user changed the selection; `ids` replaces the pane's selection.
    void selectionEdited(const QSet<QString> &ids);
    // A row was double-clicked with the primary button, file or folder alike.
    void itemDoubleClicked(const FileListItem &item);
    // Return or Enter on the current item (the one with the focus frame).
    void itemActivated(const FileListItem &item);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<FileItemModel> m_model;
    SelectionBridge *m_bridge = nullptr;
    PaneDragSource m_dragSource;
    Qt::MouseButton m_doubleClickButton = Qt::NoButton;
};
