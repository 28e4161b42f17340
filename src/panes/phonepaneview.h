#pragma once

#include "panes/fileviewmode.h"
#include "transfer/directtransferservice.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace PhonePaneWidgets {
class Veil;
}

class ConflictSheet;
class CrumbBar;
class DraggableFileList;
class ElidedLabel;
class FileGridView;
class FileItemModel;
class PaneDropTarget;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class PaneFrame;
class PaneStatusBar;
class PaneToolbar;
class PhonePaneModel;
class QLabel;
class QStackedWidget;
class QToolButton;
class WindowState;

// The phone's pane: header, toolbar, path bar, the folder as a list or a grid
// (or loading, an error with "Retry", an empty folder), and the status bar,
// in a rounded frame whose border shows focus and an accepted drag; covered
// while the connection is being restored, and the listing covered while a
// delete runs.
//
// A thin view over PhonePaneModel and the window's WindowState; it takes the
// pane's keys (PaneKeys), and a click into a part of the pane that takes no
// click gives the pane the keyboard focus. It starts no
// transfer: the transfer button, a drop of computer items and every selection
// change go to the window through signals. It presents the transfer engine's
// conflict question, for batches in both directions, and answers it once.
// Everything the phone sends (names, paths, alias, errors) shows as plain text.
class PhonePaneView : public QWidget
{
    Q_OBJECT
public:
    PhonePaneView(PhonePaneModel *model, WindowState *window, QWidget *parent = nullptr);
    ~PhonePaneView() override;

    PhonePaneModel *model() const { return m_model; }

    // Set by the window.
    void setCopyLabel(const QString &label);
    void setCanCopy(bool canCopy);
    // Followed from the model's transfer engine by itself; set by hand only
    // for a pane without one.
    void setTransferState(bool transferring, DirectTransferService::TransferDirection direction);
    void setPaneFocused(bool focused);
    bool isPaneFocused() const;

    // For tests and the gallery.
    enum class Content { loading, error, list, grid, empty };
    Content content() const;
    bool isDropTargeted() const;
    bool isReconnectingShown() const;
    QString reconnectingText() const;
    bool isDeletingShown() const;
    QString deletingText() const;
    QString headerText() const;
    QString errorText() const;
    QString statusText() const;
    QString transferControlText() const;
    bool isTransferControlEnabled() const;
    // The path bar as shown: "Device", or the root button then the crumbs.
    QStringList pathBarTexts() const;
    ConflictSheet *conflictSheet() const { return m_conflictSheet; }
    PaneDropTarget *dropTarget() const { return m_dropTarget; }
    DraggableFileList *listView() const { return m_list; }
    FileGridView *gridView() const { return m_grid; }
    QToolButton *rootButton() const { return m_rootButton; }
    CrumbBar *crumbBar() const { return m_crumbs; }

    // The toolbar's actions.
    void requestNewFolder();
    void requestRename();
    void requestDelete();
    // The delete confirmation's title for `count` items.
    static QString deleteTitle(int count);
    static QString deletingLabel(int count);

    // Where a click into the pane puts the keyboard focus: the list or the
    // grid while one shows, else the pane itself.
    QWidget *keyboardTarget();

Q_SIGNALS:
    void copyRequested();
    void dropReceived();
    // Every change of the phone selection, and a click into the pane.
    void focusRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeToolbar();
    QWidget *makePathBar();
    QWidget *makeLoading();
    QWidget *makeError();
    QWidget *makeEmptyState();
    QWidget *makeListing();
    QWidget *makeStatusBar();
    QWidget *makeReconnecting();
    void refreshHeader();
    void refreshListing();
    void refreshSelection();
    void refreshHistory();
    void refreshViewMode();
    void refreshPathBar();
    void refreshStatus();
    void refreshTransferControl();
    void refreshContent();
    void refreshDeleting();
    void refreshReconnecting();
    void refreshConflict();
    void followTransfers();
    void showStorageRootsMenu();
    void confirmDelete(int count);

    PhonePaneModel *m_model;
    WindowState *m_window;
    FileItemModel *m_items = nullptr;
    PaneFrame *m_frame = nullptr;
    PaneDropTarget *m_dropTarget = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_error = nullptr;
    QLabel *m_errorText = nullptr;
    QWidget *m_listing = nullptr;
    QStackedWidget *m_views = nullptr;
    DraggableFileList *m_list = nullptr;
    FileGridView *m_grid = nullptr;
    QWidget *m_empty = nullptr;
    PhonePaneWidgets::Veil *m_deleting = nullptr;
    QLabel *m_deletingText = nullptr;
    PhonePaneWidgets::Veil *m_reconnecting = nullptr;
    ElidedLabel *m_reconnectingText = nullptr;
    QGraphicsOpacityEffect *m_reconnectingOpacity = nullptr;
    QPropertyAnimation *m_reconnectingFade = nullptr;
    bool m_reconnectingShown = false;
    QLabel *m_headerSymbol = nullptr;
    ElidedLabel *m_headerName = nullptr;
    ElidedLabel *m_headerModel = nullptr;
    PaneToolbar *m_toolbar = nullptr;
    QToolButton *m_rootButton = nullptr;
    QLabel *m_rootSeparator = nullptr;
    QLabel *m_deviceLabel = nullptr;
    CrumbBar *m_crumbs = nullptr;
    QToolButton *m_storageRoots = nullptr;
    PaneStatusBar *m_status = nullptr;
    QPointer<ConflictSheet> m_conflictSheet;

    bool m_transferring = false;
    DirectTransferService::TransferDirection m_direction =
        DirectTransferService::TransferDirection::toComputer;
    bool m_shownOnce = false;
};
