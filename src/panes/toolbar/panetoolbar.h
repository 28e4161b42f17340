#pragma once

#include "panes/toolbar/panerows.h"
#include "panes/views/fileviewmode.h"

#include <QObject>
#include <QString>

class ToolbarButton;
class ToolbarCancelButton;
class ToolbarRenameButton;
class ToolbarSegmentButton;
class ToolbarTransferButton;

// A pane's toolbar: back and forward, new folder / rename / delete, list or
// grid, and the transfer control at the end ("Copy to …", or while a batch
// runs "Cancel Transfer" for the batch the pane may stop, "Transferring…"
// otherwise). It shows what its pane sets and reports clicks; it decides
// nothing itself. Its buttons take no keyboard focus (but "Cancel
// Transfer"); each tooltip names the key that does the same (PaneKeys).
//
// Narrow (half a screen, the window's minimum), it turns compact rather than
// cut the copy button's title: the square buttons narrow and the separators
// go, so that "Copy to " and most of the name still show. Its minimum width
// is the compact one, with the copy button at "Copy to …".
class PaneToolbar : public PaneRows::PaneRow
{
    Q_OBJECT
public:
    struct Look
    {
        // The delete button's tooltip ("Move to Trash", "Delete").
        QString deleteTip;
        // The arrow on the transfer control, pointing at the other pane.
        QString transferSymbol;
    };

    PaneToolbar(const Look &look, QWidget *parent = nullptr);

    void setHistory(bool canGoBack, bool canGoForward);
    void setViewMode(FileViewMode mode);
    void setCopyLabel(const QString &label);
    void setCanCopy(bool canCopy);
    // While a batch runs the file operations are disabled and the copy
    // button gives way to "Cancel Transfer" when `cancellable`, to a
    // disabled "Transferring…" otherwise.
    void setTransferState(bool transferring, bool cancellable);

    QString transferControlText() const;
    bool isTransferControlEnabled() const;
    bool isCompact() const { return m_compact; }
    // The copy button's title is "Copy to " and a name; the verb never shortens.
    static inline const QString copyVerb = QStringLiteral("Copy to ");

    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void backRequested();
    void forwardRequested();
    void newFolderRequested();
    void renameRequested();
    void deleteRequested();
    void viewModeRequested(FileViewMode mode);
    void copyRequested();
    void cancelRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshTransferControl();
    void refreshCompact();
    void setCompact(bool compact);

    ToolbarSegmentButton *m_back = nullptr;
    ToolbarSegmentButton *m_forward = nullptr;
    ToolbarSegmentButton *m_listMode = nullptr;
    ToolbarSegmentButton *m_gridMode = nullptr;
    ToolbarButton *m_newFolder = nullptr;
    ToolbarRenameButton *m_rename = nullptr;
    ToolbarButton *m_delete = nullptr;
    ToolbarTransferButton *m_copy = nullptr;
    ToolbarTransferButton *m_transferringButton = nullptr;
    ToolbarCancelButton *m_cancel = nullptr;

    QList<QWidget *> m_squares;
    QList<QWidget *> m_separators;
    bool m_compact = false;

    QString m_copyLabel;
    bool m_canCopy = false;
    bool m_transferring = false;
    bool m_cancellable = false;
};
