#pragma once

#include "panes/fileitemmodel.h"

#include <QListView>

class FileViewCore;

// A pane's folder as a grid of 110 x 120 px tiles, painted by
// FileTileDelegate: the thumbnail the pane's lookup gives, else the item's
// symbol, above the name. Model, selection, drag, double-clicks and Return
// are its core's, as in the list; the pane's other keys go on to the pane.
//
// Thumbnails: the lookup is asked only for tiles being painted, once per
// tile until the thumbnail version changes; a new version repaints the
// visible tiles, which asks again for those alone.
class FileGridView : public QListView
{
    Q_OBJECT
public:
    explicit FileGridView(QWidget *parent = nullptr);

    FileViewCore &core() const { return *m_core; }

    void setThumbnailLookup(FileItemModel::ThumbnailLookup lookup);
    quint64 thumbnailVersion() const { return m_thumbnailVersion; }
    void setThumbnailVersion(quint64 version);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    FileViewCore *m_core;
    FileItemModel::ThumbnailLookup m_lookup;
    quint64 m_thumbnailVersion = 0;
};
