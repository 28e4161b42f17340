/*
 * Lays out a pane's counts as separate labels, so that each has its own colour, with a stretch
 * that pushes the optional note to the end. setCounts() fills the labels and hides the selection's
 * two at zero, and text() reads the line back from them.
 */
#include "panes/panestatusbar.h"

#include "ui/style.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace PaneRows;

PaneStatusBar::PaneStatusBar(const QString &note, QWidget *parent)
    : PaneRow(Fill::none, parent)
{
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);
    m_itemCount = textLabel(QString(), 12, Style::secondaryText(palette()), this);
    m_selectionDot = textLabel(QStringLiteral("·"), 12, Style::tertiaryText(palette()), this);
    m_selectedCount = textLabel(QString(), 12, Style::linkText(palette()), this);
    layout->addWidget(m_itemCount);
    layout->addWidget(m_selectionDot);
    layout->addWidget(m_selectedCount);
    layout->addStretch(1);
    if (!note.isEmpty())
        layout->addWidget(textLabel(note, 12, Style::tertiaryText(palette()), this));
}

void PaneStatusBar::setCounts(qsizetype items, qsizetype selected)
{
    m_itemCount->setText(QString::number(items) +
                         (items == 1 ? QStringLiteral(" item") : QStringLiteral(" items")));
    m_selectionDot->setVisible(selected > 0);
    m_selectedCount->setVisible(selected > 0);
    m_selectedCount->setText(QString::number(selected) + QStringLiteral(" selected"));
}

QString PaneStatusBar::text() const
{
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false while
    // the window is off screen, and the selection would then be missing from the text.
    QString text = m_itemCount->text();
    if (!m_selectedCount->isHidden())
        text += QStringLiteral(" · ") + m_selectedCount->text();
    return text;
}
