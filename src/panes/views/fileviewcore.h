#pragma once

#include "panes/dragdrop/panedragsource.h"
#include "panes/views/fileitemmodel.h"
#include "panes/views/filelistitem.h"

#include <QKeyEvent>
#include <QModelIndexList>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

class QAbstractItemView;
class SelectionBridge;

// What the list and the grid of a pane do alike, whatever they look like:
// show one FileItemModel, keep its selection in step with the pane's (through
// a SelectionBridge), start the drag of the selected items, and report
// double-clicks with the primary button and Return on the current item. Each
// view owns one core and hands it the events it receives; the core holds no
// file logic, which stays with the pane.
class FileViewCore : public QObject
{
    Q_OBJECT
public:
    // `dragStarted` and `logsDragEnd` go to the view's PaneDragSource.
    FileViewCore(QAbstractItemView *view, const QString &dragStarted, bool logsDragEnd);

    FileItemModel *fileModel() const { return m_model; }
    void setFileModel(FileItemModel *model);

    // The pane's selection, shown in the view; stale ids are skipped.
    void setSelectedIds(const QSet<QString> &ids);
    QSet<QString> selectedIds() const;
    // Makes the row of `id` the current one (where the arrow keys go on
    // from) and scrolls it into sight; the selection stays as it is.
    void setCurrentId(const QString &id);

    PaneDragSource &dragSource() { return m_dragSource; }

    // The view's event handlers call these; `base` runs the view's own
    // handling of the event.
    void startDrag(const QModelIndexList &indexes);
    void mouseDoubleClick(QMouseEvent *event, const std::function<void()> &base);
    void keyPress(QKeyEvent *event, const std::function<void()> &base);

Q_SIGNALS:
    // The user changed the selection; `ids` replaces the pane's selection.
    void selectionEdited(const QSet<QString> &ids);
    // An item was double-clicked with the primary button, file or folder alike.
    void itemDoubleClicked(const FileListItem &item);
    // Return or Enter on the current item (the one with the focus frame).
    void itemActivated(const FileListItem &item);
    // A new model is shown (null for none).
    void fileModelChanged(FileItemModel *model);

private:
    bool holdsRow(const QModelIndex &index) const;

    QAbstractItemView *m_view;
    QPointer<FileItemModel> m_model;
    SelectionBridge *m_bridge = nullptr;
    PaneDragSource m_dragSource;
    Qt::MouseButton m_doubleClickButton = Qt::NoButton;
};

// A Qt item view (`View`) whose events its FileViewCore handles: the base
// of the list and of the grid, which add their look and how they start a
// drag.
template<class View>
class CoredFileView : public View
{
public:
    CoredFileView(QWidget *parent, const QString &dragStarted, bool logsDragEnd)
        : View(parent)
        , m_core(new FileViewCore(this, dragStarted, logsDragEnd))
    {
    }

    FileViewCore &core() const { return *m_core; }

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        m_core->mouseDoubleClick(event, [&] { View::mouseDoubleClickEvent(event); });
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        m_core->keyPress(event, [&] { View::keyPressEvent(event); });
    }

private:
    FileViewCore *m_core;
};
