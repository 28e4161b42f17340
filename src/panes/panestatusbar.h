#pragma once

#include "panes/toolbar/panerows.h"

#include <QString>

class QLabel;

// A pane's status bar: "N items", and "· M selected" while anything is
// selected, with an optional note at the right end ("Target folder").
class PaneStatusBar : public PaneRows::PaneRow
{
public:
    explicit PaneStatusBar(const QString &note = QString(), QWidget *parent = nullptr);

    void setCounts(qsizetype items, qsizetype selected);
    // As shown: "9 items" or "9 items · 3 selected".
    QString text() const;

private:
    QLabel *m_itemCount = nullptr;
    QLabel *m_selectionDot = nullptr;
    QLabel *m_selectedCount = nullptr;
};
