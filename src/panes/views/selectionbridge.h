#pragma once

#include <QItemSelection>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class FileItemModel;
class QItemSelectionModel;

// Keeps a view's selection and its pane's selection (a set of item ids) in
// step. The pane's set is shown by selecting exactly the rows whose ids are in
// it (ids of items no longer listed are skipped); a change the user makes is
// reported as the ids of the selected rows, which drops stale ids. A guard
// keeps each direction from feeding the other: selecting rows for the pane
// does not report back, so pane and view never loop.
//
// A new listing resets the model, which clears the view's selection without a
// report; the bridge then shows the pane's latest set again.
class SelectionBridge : public QObject
{
    Q_OBJECT
public:
    SelectionBridge(FileItemModel *model, QItemSelectionModel *selectionModel,
                    QObject *parent = nullptr);

    // The pane's selection, shown in the view.
    void setSelectedIds(const QSet<QString> &ids);
    // The ids of the rows selected in the view.
    QSet<QString> selectedIds() const;

Q_SIGNALS:
    // The user changed the view's selection; `ids` replaces the pane's set.
    void selectionEdited(const QSet<QString> &ids);

private:
    void showPaneSelection();
    void reportViewSelection();

    QPointer<FileItemModel> m_model;
    QPointer<QItemSelectionModel> m_selectionModel;
    QSet<QString> m_paneSelection;
    bool m_isUpdatingSelection = false;
};
