/*
 * Draws the list of failed files it is given and reports clicks, hovering and hiding through
 * signals, leaving the retry itself to whoever listens. The list is stored before it is drawn, so
 * a palette change can redraw the same rows in new colours. A heading that is still empty marks a
 * popover that has drawn nothing yet.
 */
#include "app/transfers/failedfilespopover.h"

#include "ui/elidedlabel.h"
#include "ui/style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FailedFilesPopover::FailedFilesPopover(QWidget *parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setMaximumWidth(maxWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(4);
    m_heading = new QLabel(this);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setFont(Style::font(12, QFont::DemiBold));
    layout->addWidget(m_heading);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    layout->addLayout(m_rows);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_retry = new QPushButton(QStringLiteral("Retry"), this);
    m_retry->setAutoDefault(false);
    m_retry->setFont(Style::font(12));
    buttons->addWidget(m_retry);
    layout->addSpacing(2);
    layout->addLayout(buttons);
    connect(m_retry, &QPushButton::clicked, this, &FailedFilesPopover::retryRequested);
}

void FailedFilesPopover::setList(const StatusLine::FailedList &list)
{
    // An equal list keeps the existing row widgets. The heading test lets the first call through
    // even when its list equals the default one.
    if (list == m_list && !m_heading->text().isEmpty())
        return;
    m_list = list;
    rebuild();
}

void FailedFilesPopover::rebuild()
{
    m_heading->setText(m_list.heading);
    m_retry->setEnabled(m_list.retryEnabled);
    m_retry->setToolTip(m_list.retryToolTip);
    // takeAt only detaches an item: the row widget still belongs to the popover and would stay
    // visible, so both are deleted here.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // File names and error texts come from outside: plain text, one line,
    // shortened in the middle.
    const auto addRow = [this](const QString &text, const QColor &color) {
        auto *row = new ElidedLabel(text, this);
        row->setFont(Style::font(11));
        row->setColor(color);
        // Leaves room for the layout's left and right margins of 10 each: 300 - 20 = 280.
        row->setMaximumWidth(maxWidth - 20);
        m_rows->addWidget(row);
    };
    for (const QString &row : std::as_const(m_list.rows))
        addRow(row, Style::secondaryText(palette()));
    if (!m_list.more.isEmpty())
        addRow(m_list.more, Style::tertiaryText(palette()));
    adjustSize();
}

void FailedFilesPopover::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

void FailedFilesPopover::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

void FailedFilesPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT hidden();
}

void FailedFilesPopover::keyPressEvent(QKeyEvent *event)
{
    // Opened from the keyboard it has the keyboard: Return retries, and
    // Escape closes it (a popup's own way).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !event->isAutoRepeat()) {
        // click() does nothing on a disabled button, so Return is swallowed without a signal while
        // retrying is off. Auto-repeats are kept out above, so holding the key down asks once.
        m_retry->click();
        return;
    }
    QFrame::keyPressEvent(event);
}

void FailedFilesPopover::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The rows were given fixed colours taken from the old palette, so they have to be made again.
    if (event->type() == QEvent::PaletteChange && !m_heading->text().isEmpty())
        rebuild();
}
