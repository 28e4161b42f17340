#pragma once

#include "panes/panesource.h"
#include "transfer/directtransferservice.h"

#include <QHash>
#include <QString>
#include <QWidget>

class CrumbBar;
class DraggableFileList;
class FileGridView;
class FileItemModel;
class PaneDropTarget;
class PaneFrame;
class PaneSide;
class PaneStatusBar;
class PaneToolbar;
class QGridLayout;
class QStackedWidget;
class QToolButton;

// One file pane, the computer's or the phone's: header, toolbar, path bar,
// the folder as a list or a grid (or the empty state, or a page of its
// side's), and the status bar, in a rounded frame whose border shows focus
// and an accepted drag.
//
// A thin view over a PaneSource: it shows the source's rows, selection,
// history and view mode and forwards the user's input, the pane's keys
// (PaneKeys) included; a click into a part of the pane that takes no click
// gives the pane the keyboard focus. What only one side has comes from its
// PaneSide. It starts no transfer: the transfer button, a drop of the other
// pane's items and every selection change are reported through signals.
class PaneView : public QWidget
{
    Q_OBJECT
public:
    enum class Content { loading, error, banner, list, grid, empty };

    // Takes `side` over; shows its source.
    explicit PaneView(PaneSide *side, QWidget *parent = nullptr);
    ~PaneView() override;

    PaneSource *source() const { return m_source; }
    // The source as the side's own model (null for the other side's).
    template<class Model>
    Model *model() const
    {
        return qobject_cast<Model *>(m_source);
    }
    PaneSide *side() const { return m_side; }

    // Set by the window (the phone's side follows its transfers itself).
    void setCopyLabel(const QString &label);
    void setCanCopy(bool canCopy);
    // A batch runs (file operations are disabled; the transfer control
    // becomes "Cancel Transfer" for a batch this pane sends, "Transferring…"
    // otherwise).
    void setTransferState(bool transferring, DirectTransferService::TransferDirection direction);
    void setPaneFocused(bool focused);
    bool isPaneFocused() const;

    // For tests and the gallery.
    Content content() const;
    bool isDropTargeted() const;
    QString statusText() const;
    QString transferControlText() const;
    bool isTransferControlEnabled() const;
    PaneDropTarget *dropTarget() const { return m_dropTarget; }
    PaneFrame *frame() const { return m_frame; }
    DraggableFileList *listView() const { return m_list; }
    FileGridView *gridView() const { return m_grid; }
    CrumbBar *crumbBar() const { return m_crumbs; }

    // The toolbar's actions (also reached by the window's keys).
    void requestNewFolder();
    void requestRename();
    void requestDelete();

    // Where a click into the pane puts the keyboard focus: the list or the
    // grid while one shows, else the pane itself.
    QWidget *keyboardTarget();

    // For the side, while it attaches: the parent of its pages, a page
    // shown in place of the listing, a cover over the whole pane, a cover
    // over the list and the grid.
    QWidget *contentArea() const;
    QWidget *listingArea() const { return m_listing; }
    void addPage(QWidget *page, Content content);
    void addCover(QWidget *cover);
    void addListingCover(QWidget *cover);
    // Shows the page that fits the source and the side now.
    void refreshContent();

Q_SIGNALS:
    void copyRequested();
    void cancelRequested();
    void dropReceived();
    // Every change of the selection, and a click into the pane.
    void focusRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *makeToolbar();
    QWidget *makePathBar();
    QWidget *makeEmptyState();
    QWidget *makeListing();
    void refreshListing();
    void refreshSelection();
    void refreshHistory();
    void refreshViewMode();
    void refreshPathBar();
    void refreshStatus();
    void refreshTransferControl();
    void showLocationsMenu();

    PaneSide *m_side;
    PaneSource *m_source;
    FileItemModel *m_items = nullptr;
    QGridLayout *m_outer = nullptr;
    PaneFrame *m_frame = nullptr;
    PaneDropTarget *m_dropTarget = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_listing = nullptr;
    QStackedWidget *m_views = nullptr;
    DraggableFileList *m_list = nullptr;
    FileGridView *m_grid = nullptr;
    QWidget *m_empty = nullptr;
    QHash<QWidget *, Content> m_pages;
    PaneToolbar *m_toolbar = nullptr;
    CrumbBar *m_crumbs = nullptr;
    QToolButton *m_locations = nullptr;
    PaneStatusBar *m_status = nullptr;

    bool m_transferring = false;
    DirectTransferService::TransferDirection m_direction =
        DirectTransferService::TransferDirection::toComputer;
    bool m_shownOnce = false;
};
