#include "panes/views/selectionbridge.h"

#include "panes/views/fileitemmodel.h"

#include <QItemSelectionModel>

SelectionBridge::SelectionBridge(FileItemModel *model, QItemSelectionModel *selectionModel,
                                 QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_selectionModel(selectionModel)
{
    connect(selectionModel, &QItemSelectionModel::selectionChanged, this,
            &SelectionBridge::reportViewSelection);
    // The view and its selection model connected to the reset first, so the
    // cleared selection is filled again right after they ran.
    connect(model, &QAbstractItemModel::modelReset, this, &SelectionBridge::showPaneSelection);
}

void SelectionBridge::setSelectedIds(const QSet<QString> &ids)
{
    m_paneSelection = ids;
    showPaneSelection();
}

QSet<QString> SelectionBridge::selectedIds() const
{
    QSet<QString> ids;
    if (!m_model || !m_selectionModel)
        return ids;
    // Read by ranges: selectedRows() tests every row against every range,
    // which crawls when many scattered rows are selected. One column, so a
    // range's rows are selected rows.
    const int count = m_model->rowCount();
    const QItemSelection selection = m_selectionModel->selection();
    for (const QItemSelectionRange &range : selection) {
        if (range.model() != m_model || range.parent().isValid())
            continue;
        for (int row = std::max(range.top(), 0); row <= std::min(range.bottom(), count - 1); ++row)
            ids.insert(m_model->itemAt(row).id);
    }
    return ids;
}

void SelectionBridge::showPaneSelection()
{
    if (m_isUpdatingSelection || !m_model || !m_selectionModel)
        return;
    m_isUpdatingSelection = true;
    // Runs of neighbouring rows become one range each, so selecting all of a
    // large folder is one range, not one per row.
    QItemSelection selection;
    const int count = m_model->rowCount();
    int first = -1;
    for (int row = 0; row <= count; ++row) {
        const bool selected = row < count && m_paneSelection.contains(m_model->itemAt(row).id);
        if (selected && first < 0) {
            first = row;
        } else if (!selected && first >= 0) {
            selection.select(m_model->index(first), m_model->index(row - 1));
            first = -1;
        }
    }
    m_selectionModel->select(selection, QItemSelectionModel::ClearAndSelect);
    m_isUpdatingSelection = false;
}

void SelectionBridge::reportViewSelection()
{
    if (m_isUpdatingSelection)
        return;
    m_isUpdatingSelection = true;
    m_paneSelection = selectedIds();
    Q_EMIT selectionEdited(m_paneSelection);
    m_isUpdatingSelection = false;
}
