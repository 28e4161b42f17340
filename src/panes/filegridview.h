#pragma once

#include "panes/fileitemmodel.h"
#include "panes/filelistitem.h"
#include "panes/panedragsource.h"

#include <QListView>
#include <QPointer>
#include <QSet>

class SelectionBridge;

// A pane's folder as a grid of 110 x 120 px tiles, painted by
// FileTileDelegate: the thumbnail the pane's lookup gives, else the item's
// symbol, above the name. Selection and dragging work as in the list.
//
// A double-click and Return are reported by this view's own signals, so each
// pane hears only its own grid; the pane's other keys go on to the pane.
//
// Thumbnails: the lookup is asked only for tiles being painted, once per
// tile until the thumbnail version changes; a new version repaints the
// visible tiles, which asks again for those alone.
class FileGridView : public QListView
{
    Q_OBJECT
public:
    explicit FileGridView(QWidget *parent = nullptr);

    FileItemModel *fileModel() const { return m_model; }
    void setFileModel(FileItemModel *model);

    void setSelectedIds(const QSet<QString> &ids);
    QSet<QString> selectedIds() const;

    void setThumbnailLookup(FileItemModel::ThumbnailLookup lookup);
    quint64 thumbnailVersion() const { return m_thumbnailVersion; }
    void setThumbnailVersion(quint64 version);

    PaneDragSource &dragSource() { return m_dragSource; }

Q_SIGNALS:
    void selectionEdited(const QSet<QString> &ids);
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
    FileItemModel::ThumbnailLookup m_lookup;
    quint64 m_thumbnailVersion = 0;
    Qt::MouseButton m_doubleClickButton = Qt::NoButton;
};
