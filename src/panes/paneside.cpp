/*
 * Keeps the source a side was made for and gives the sides a common header row and an empty
 * default for the path bar's start.
 */
#include "panes/paneside.h"

#include "panes/panesource.h"
#include "panes/toolbar/panerows.h"
#include "ui/style.h"

#include <QHBoxLayout>
#include <QLabel>

PaneSide::PaneSide(PaneSource *source, QObject *parent)
    : QObject(parent)
    , m_source(source)
{
}

void PaneSide::addPathBarStart(QHBoxLayout *, QWidget *)
{
}

QWidget *PaneSide::makeHeaderRow(const QString &symbol, QWidget *parent,
                                 QHBoxLayout **layout) const
{
    using namespace PaneRows;
    // The layout handed back already holds the symbol, so what a side adds comes after it.
    auto row = new PaneRow(PaneRow::Fill::none, parent);
    *layout = new QHBoxLayout(row);
    (*layout)->setContentsMargins(12, 10, 12, 10);
    (*layout)->setSpacing(8);
    (*layout)->addWidget(symbolLabel(symbol, 15, Style::secondaryText(parent->palette()), row));
    return row;
}
