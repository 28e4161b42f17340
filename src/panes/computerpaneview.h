#pragma once

#include "panes/fileviewmode.h"
#include "transfer/directtransferservice.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class CrumbBar;
class DraggableFileList;
class FileGridView;
class FileItemModel;
class FolderAccessBanner;
class ComputerPaneModel;
class PaneDropTarget;
class PaneFrame;
class PaneStatusBar;
class PaneToolbar;
class QStackedWidget;
class QToolButton;
class WindowState;
class ElidedLabel;

// The computer's pane: header, toolbar, path bar, the folder as a list or a
// grid (or the empty state, or the access banner), and the status bar, in a
// rounded frame whose border shows focus and an accepted drag.
//
// A thin view over ComputerPaneModel and the window's WindowState: it shows their
// state and forwards the user's input, the pane's keys (PaneKeys) included; a
// click into a part of the pane that takes no click gives the pane the
// keyboard focus. It starts no transfer: the transfer
// button, a drop of phone items and every selection change are reported to
// the window through signals.
class ComputerPaneView : public QWidget
{
    Q_OBJECT
public:
    ComputerPaneView(ComputerPaneModel *model, WindowState *window, QWidget *parent = nullptr);
    ~ComputerPaneView() override;

    ComputerPaneModel *model() const { return m_model; }

    // Set by the window.
    void setCopyLabel(const QString &label);
    void setCanCopy(bool canCopy);
    // A batch runs (file operations are disabled; the transfer control
    // becomes "Cancel Transfer" for an upload, "Transferring…" otherwise).
    void setTransferState(bool transferring, DirectTransferService::TransferDirection direction);
    void setPaneFocused(bool focused);
    bool isPaneFocused() const;

    // For tests and the gallery.
    bool isDropTargeted() const;
    QString statusText() const;
    QString transferControlText() const;
    PaneDropTarget *dropTarget() const { return m_dropTarget; }
    PaneFrame *frame() const { return m_frame; }
    DraggableFileList *listView() const { return m_list; }
    FileGridView *gridView() const { return m_grid; }
    enum class Content { list, grid, empty, banner };
    Content content() const;

    // The toolbar's actions (also reached by the window's keys).
    void requestNewFolder();
    void requestRename();
    void requestTrash();

    // Where a click into the pane puts the keyboard focus: the list or the
    // grid while one shows, else the pane itself.
    QWidget *keyboardTarget();

Q_SIGNALS:
    void copyRequested();
    void cancelRequested();
    void dropReceived();
    // Every change of the computer selection, and a click into the pane.
    void focusRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeToolbar();
    QWidget *makePathBar();
    QWidget *makeEmptyState();
    QWidget *makeStatusBar();
    void refreshListing();
    void refreshSelection();
    void refreshHistory();
    void refreshViewMode();
    void refreshPathBar();
    void refreshStatus();
    void refreshTransferControl();
    void refreshContent();
    void showLocationsMenu();
    void confirmTrash(int count);

    ComputerPaneModel *m_model;
    WindowState *m_window;
    FileItemModel *m_items = nullptr;
    PaneFrame *m_frame = nullptr;
    PaneDropTarget *m_dropTarget = nullptr;
    QStackedWidget *m_content = nullptr;
    DraggableFileList *m_list = nullptr;
    FileGridView *m_grid = nullptr;
    QWidget *m_empty = nullptr;
    FolderAccessBanner *m_banner = nullptr;
    PaneToolbar *m_toolbar = nullptr;
    CrumbBar *m_crumbs = nullptr;
    QToolButton *m_locations = nullptr;
    PaneStatusBar *m_status = nullptr;

    bool m_transferring = false;
    DirectTransferService::TransferDirection m_direction =
        DirectTransferService::TransferDirection::toComputer;
};
