#pragma once

#include "panes/views/fileitemmodel.h"
#include "panes/views/fileviewcore.h"

#include <QListView>

// A pane's folder as a grid of 110 x 120 px tiles, painted by
// FileTileDelegate: the thumbnail the pane's lookup gives, else the item's
// symbol, above the name. Model, selection, drag, double-clicks and Return
// are its core's, as in the list; the pane's other keys go on to the pane.
//
// Thumbnails: the lookup is asked only for tiles being painted, once per
// tile until the thumbnail version changes; a new version repaints the
// visible tiles, which asks again for those alone.
class FileGridView : public CoredFileView<QListView>
{
    Q_OBJECT
public:
    explicit FileGridView(QWidget *parent = nullptr);

    void setThumbnailLookup(FileItemModel::ThumbnailLookup lookup);
    quint64 thumbnailVersion() const { return m_thumbnailVersion; }
    void setThumbnailVersion(quint64 version);

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    FileItemModel::ThumbnailLookup m_lookup;
    quint64 m_thumbnailVersion = 0;
};
