/*
 * Builds a pane's toolbar, turns its clicks into request signals and shows the state its owner
 * sets. The setters for the copy label, the copy permission and the transfer all end in
 * refreshTransferControl(), which picks one of three controls for the same place and then has the
 * width checked again. When the full layout no longer fits, the toolbar turns compact: narrower
 * squares and no separators. That choice is made anew on each resize and each change of the
 * transfer control.
 */
#include "panes/panetoolbar.h"

#include "panes/toolbarcontrols.h"

#include <QHBoxLayout>
#include <QResizeEvent>

namespace {

constexpr int compactSquareWidth = 26;
constexpr int layoutSpacing = 4;

} // namespace

PaneToolbar::PaneToolbar(const Look &look, QWidget *parent)
    : PaneRow(Fill::toolbar, parent)
{
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(layoutSpacing);

    auto history = new ToolbarButtonGroup(this);
    m_back = new ToolbarSegmentButton(QStringLiteral("chevron.left"));
    m_back->setToolTip(QStringLiteral("Back"));
    m_forward = new ToolbarSegmentButton(QStringLiteral("chevron.right"));
    m_forward->setToolTip(QStringLiteral("Forward"));
    history->addSegment(m_back);
    history->addSegment(m_forward);
    connect(m_back, &QAbstractButton::clicked, this, &PaneToolbar::backRequested);
    connect(m_forward, &QAbstractButton::clicked, this, &PaneToolbar::forwardRequested);
    layout->addWidget(history);
    m_separators.append(new ToolbarSeparator(this));
    layout->addWidget(m_separators.last());

    m_newFolder = new ToolbarButton(QStringLiteral("folder.badge.plus"), false, this);
    m_newFolder->setToolTip(QStringLiteral("New Folder"));
    connect(m_newFolder, &QAbstractButton::clicked, this, &PaneToolbar::newFolderRequested);
    m_rename = new ToolbarRenameButton(this);
    m_rename->setToolTip(QStringLiteral("Rename"));
    connect(m_rename, &QAbstractButton::clicked, this, &PaneToolbar::renameRequested);
    m_delete = new ToolbarButton(QStringLiteral("trash"), true, this);
    m_delete->setToolTip(look.deleteTip);
    connect(m_delete, &QAbstractButton::clicked, this, &PaneToolbar::deleteRequested);
    layout->addWidget(m_newFolder);
    layout->addWidget(m_rename);
    layout->addWidget(m_delete);
    m_separators.append(new ToolbarSeparator(this));
    layout->addWidget(m_separators.last());

    auto modes = new ToolbarButtonGroup(this);
    m_listMode = new ToolbarSegmentButton(QStringLiteral("list.bullet"));
    m_listMode->setToolTip(QStringLiteral("List View"));
    m_gridMode = new ToolbarSegmentButton(QStringLiteral("square.grid.2x2"));
    m_gridMode->setToolTip(QStringLiteral("Grid View"));
    modes->addSegment(m_listMode);
    modes->addSegment(m_gridMode);
    connect(m_listMode, &QAbstractButton::clicked, this,
            [this] { Q_EMIT viewModeRequested(FileViewMode::list); });
    connect(m_gridMode, &QAbstractButton::clicked, this,
            [this] { Q_EMIT viewModeRequested(FileViewMode::grid); });
    layout->addWidget(modes);
    layout->addStretch(1);

    m_copy = new ToolbarTransferButton(QString(), look.transferSymbol, this);
    connect(m_copy, &QAbstractButton::clicked, this, &PaneToolbar::copyRequested);
    m_transferringButton =
        new ToolbarTransferButton(QStringLiteral("Transferring…"), look.transferSymbol, this);
    // Never enabled again: it only shows that a transfer runs which this pane cannot stop.
    m_transferringButton->setEnabled(false);
    m_cancel = new ToolbarCancelButton(QStringLiteral("Cancel Transfer"), this);
    connect(m_cancel, &QAbstractButton::clicked, this, &PaneToolbar::cancelRequested);
    layout->addWidget(m_copy);
    layout->addWidget(m_transferringButton);
    layout->addWidget(m_cancel);

    // Filled once all the buttons exist, as refreshCompact() takes an empty list to mean that the
    // toolbar is still being built. The refresh after it needs the list and all three transfer
    // controls.
    m_squares = {m_back, m_forward, m_newFolder, m_rename, m_delete, m_listMode, m_gridMode};
    refreshTransferControl();
}

namespace {

// What the compact look saves: each square's width, and each separator with
// its spacing.
int compactSaving(int squares, int separators, const QWidget *separator)
{
    // For the 7 squares and 2 separators built above this is 7 times the width a square loses plus
    // 2 times a separator's width and its 4 px of spacing, since a hidden widget takes its spacing
    // out of the layout too.
    return squares * (ToolbarLook::buttonWidth - compactSquareWidth) +
           separators * (separator->sizeHint().width() + layoutSpacing);
}

} // namespace

QSize PaneToolbar::minimumSizeHint() const
{
    // Reports the compact width even while the whole look is shown. With the whole look's minimum,
    // the surrounding layout would not make the toolbar narrow enough to ever turn compact.
    QSize least = PaneRow::minimumSizeHint();
    if (!m_compact)
        least.rwidth() -=
            compactSaving(int(m_squares.size()), int(m_separators.size()), m_separators.first());
    return least;
}

void PaneToolbar::resizeEvent(QResizeEvent *event)
{
    PaneRow::resizeEvent(event);
    refreshCompact();
}

void PaneToolbar::refreshCompact()
{
    if (m_squares.isEmpty())
        return;
    // Compact exactly while the whole look would cut the copy button's title.
    int whole = layout()->sizeHint().width();
    // The compact layout's hint is already smaller by the saving, so it is added back and both
    // looks are measured against the same width. With a whole width of 400 and a saving of 60, the
    // compact hint is 340 and the limit stays 400: 399 is compact, 400 is not. Without this the
    // toolbar would flip between the looks at widths from 340 to 399.
    if (m_compact)
        whole += compactSaving(int(m_squares.size()), int(m_separators.size()), m_separators.first());
    setCompact(width() < whole);
}

void PaneToolbar::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    for (QWidget *square : std::as_const(m_squares))
        square->setFixedWidth(compact ? compactSquareWidth : ToolbarLook::buttonWidth);
    for (QWidget *separator : std::as_const(m_separators))
        separator->setVisible(!compact);
}

void PaneToolbar::setHistory(bool canGoBack, bool canGoForward)
{
    m_back->setEnabled(canGoBack);
    m_forward->setEnabled(canGoForward);
}

// The mode buttons' clicks above only emit a request; which one is marked as selected is set here,
// from the mode the owner reports.
void PaneToolbar::setViewMode(FileViewMode mode)
{
    m_listMode->setSelected(mode == FileViewMode::list);
    m_gridMode->setSelected(mode == FileViewMode::grid);
}

void PaneToolbar::setCopyLabel(const QString &label)
{
    m_copyLabel = label;
    refreshTransferControl();
}

void PaneToolbar::setCanCopy(bool canCopy)
{
    m_canCopy = canCopy;
    refreshTransferControl();
}

void PaneToolbar::setTransferState(bool transferring, bool cancellable)
{
    m_transferring = transferring;
    m_cancellable = cancellable;
    refreshTransferControl();
}

// Exactly one of the three controls is left unhidden: copy while nothing runs, cancel during a
// transfer that may be stopped, and the disabled "Transferring…" button during any other.
void PaneToolbar::refreshTransferControl()
{
    m_copy->setVisible(!m_transferring);
    // The second argument is the length of the verb at the label's start, or 0 for a label that
    // does not begin with it.
    m_copy->setLabel(m_copyLabel, m_copyLabel.startsWith(copyVerb) ? copyVerb.size() : 0);
    m_copy->setEnabled(m_canCopy);
    m_cancel->setVisible(m_transferring && m_cancellable);
    m_transferringButton->setVisible(m_transferring && !m_cancellable);
    // New folder, rename and delete are locked for the whole transfer, whether or not it can be
    // cancelled. The selection plays no part here.
    for (QAbstractButton *button :
         {static_cast<QAbstractButton *>(m_newFolder), static_cast<QAbstractButton *>(m_rename),
          static_cast<QAbstractButton *>(m_delete)})
        button->setEnabled(!m_transferring);
    // The three controls can differ in width, and so can two copy labels, so the look may have to
    // change without a resize.
    refreshCompact();
}

// Asks isHidden() rather than isVisible(), so the answer is right before the window is shown as
// well. The order of the tests matches isTransferControlEnabled(), so both speak of the same
// control.
QString PaneToolbar::transferControlText() const
{
    if (!m_copy->isHidden())
        return m_copy->label();
    if (!m_cancel->isHidden())
        return m_cancel->label();
    return m_transferringButton->label();
}

bool PaneToolbar::isTransferControlEnabled() const
{
    if (!m_copy->isHidden())
        return m_copy->isEnabled();
    if (!m_cancel->isHidden())
        return m_cancel->isEnabled();
    return m_transferringButton->isEnabled();
}
