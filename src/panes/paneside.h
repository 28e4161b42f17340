#pragma once

#include "panes/toolbar/panetoolbar.h"
#include "panes/views/filelistitem.h"
#include "transfer/directtransferservice.h"

#include <QList>
#include <QObject>
#include <QString>

class PaneSource;
class PaneView;
class QHBoxLayout;
class QWidget;

// The part of a pane that only one side has, held by the one PaneView: the
// header, what the path bar shows before the crumbs, the pages shown in
// place of the listing (the computer's folder access banner, the phone's
// loading and error pages), covers over the pane, and the question asked
// before a delete. The view asks its side for these and knows no side.
//
// A side is made for one source and handed to the view, which owns it and
// calls attach() once while it builds itself.
class PaneSide : public QObject
{
    Q_OBJECT
public:
    // What differs between the sides as plain values.
    struct Look
    {
        PaneToolbar::Look toolbar;
        // The accessible name of the list and the grid.
        QString filesName;
        // The path bar's locations button's tooltip.
        QString locationsTip;
        // Whether the path bar's buttons show the pointing hand.
        bool pointingButtons = false;
        // The note at the status bar's end.
        QString statusNote;
        // The empty folder's symbol and text.
        QString emptySymbol;
        QString emptyText;
        // The pane whose drags this pane takes ("mac" or "phone").
        QString acceptsPane;
        // The batches this pane sends, which its transfer control may stop.
        DirectTransferService::TransferDirection sends =
            DirectTransferService::TransferDirection::toPhone;
    };

    explicit PaneSide(PaneSource *source, QObject *parent = nullptr);

    PaneSource *source() const { return m_source; }
    virtual Look look() const = 0;

    // Called once by the view as it builds itself.
    virtual QWidget *makeHeader(QWidget *parent) = 0;
    // Adds what the path bar shows before the crumbs (nothing by default).
    virtual void addPathBarStart(QHBoxLayout *layout, QWidget *row);
    // Adds the side's pages and covers and follows what only this side has.
    virtual void attach(PaneView *view) = 0;

    // Text from the side as shown (the phone's names are outside text).
    virtual QString shownText(const QString &text) const { return text; }
    virtual QList<FileListItem> shownItems(QList<FileListItem> items) const { return items; }
    // Brings the side's pages up to date and returns the one to show in
    // place of the listing now, if any.
    virtual QWidget *refreshStatePage() = 0;
    virtual void refreshPathBar() {}
    virtual void refreshSelection() {}
    // The pane is on screen for the first time.
    virtual void firstShown() {}
    // Asks the user before deleting `count` selected items.
    virtual void confirmDelete(int count) = 0;

protected:
    PaneView *view() const { return m_view; }
    // A header row: the side's symbol, then what the side adds to `layout`.
    QWidget *makeHeaderRow(const QString &symbol, QWidget *parent, QHBoxLayout **layout) const;

private:
    friend class PaneView;

    PaneSource *m_source;
    PaneView *m_view = nullptr;
};
