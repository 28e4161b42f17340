/*
 * Lays out a pane's toolbar and turns its clicks into signals, leaving the work to whoever is
 * connected. The setters store or apply state pushed in from outside; those that touch the
 * transfer side all end in refreshTransferControl, which decides which one of three controls
 * shows. Because that can change the width needed, it finishes by checking whether the bar must go
 * compact, the same check a resize makes. Compact means narrower square buttons and no separators.
 */
#include "panes/toolbar/panetoolbar.h"

#include "panes/toolbar/toolbarcontrols.h"
#include "panes/views/panekeys.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QTextDocument>

namespace {

constexpr int compactSquareWidth = 26;
// Used both by the layout and by compactSaving; the two must agree or the bar would switch looks
// at the wrong width.
constexpr int layoutSpacing = 4;

// An icon-only button: named for assistive tools by what it does, and its
// tooltip adds the key that does the same.
void describe(QWidget *button, const QString &name, const QKeySequence &keys)
{
    button->setAccessibleName(name);
    button->setToolTip(PaneKeys::withKeys(name, keys));
}

} // namespace

PaneToolbar::PaneToolbar(const Look &look, QWidget *parent)
    : PaneRow(Fill::toolbar, parent)
{
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(layoutSpacing);

    auto history = new ToolbarButtonGroup(this);
    m_back = new ToolbarSegmentButton(QStringLiteral("chevron.left"));
    describe(m_back, QStringLiteral("Back"), PaneKeys::keysFor(PaneKeys::Command::back));
    m_forward = new ToolbarSegmentButton(QStringLiteral("chevron.right"));
    describe(m_forward, QStringLiteral("Forward"), PaneKeys::keysFor(PaneKeys::Command::forward));
    history->addSegment(m_back);
    history->addSegment(m_forward);
    connect(m_back, &QAbstractButton::clicked, this, &PaneToolbar::backRequested);
    connect(m_forward, &QAbstractButton::clicked, this, &PaneToolbar::forwardRequested);
    layout->addWidget(history);
    // The size calculations take the first separator as the measure for all, so this list must
    // never be empty once the bar is built.
    m_separators.append(new ToolbarSeparator(this));
    layout->addWidget(m_separators.last());

    m_newFolder = new ToolbarButton(QStringLiteral("folder.badge.plus"), false, this);
    describe(m_newFolder, QStringLiteral("New Folder"),
             PaneKeys::keysFor(PaneKeys::Command::newFolder));
    connect(m_newFolder, &QAbstractButton::clicked, this, &PaneToolbar::newFolderRequested);
    m_rename = new ToolbarRenameButton(this);
    describe(m_rename, QStringLiteral("Rename"), PaneKeys::keysFor(PaneKeys::Command::rename));
    connect(m_rename, &QAbstractButton::clicked, this, &PaneToolbar::renameRequested);
    m_delete = new ToolbarButton(QStringLiteral("trash"), true, this);
    describe(m_delete, look.deleteTip, PaneKeys::deleteKeys);
    connect(m_delete, &QAbstractButton::clicked, this, &PaneToolbar::deleteRequested);
    layout->addWidget(m_newFolder);
    layout->addWidget(m_rename);
    layout->addWidget(m_delete);
    m_separators.append(new ToolbarSeparator(this));
    layout->addWidget(m_separators.last());

    auto modes = new ToolbarButtonGroup(this);
    m_listMode = new ToolbarSegmentButton(QStringLiteral("list.bullet"));
    describe(m_listMode, QStringLiteral("List View"),
             PaneKeys::keysFor(PaneKeys::Command::listView));
    m_gridMode = new ToolbarSegmentButton(QStringLiteral("square.grid.2x2"));
    describe(m_gridMode, QStringLiteral("Grid View"),
             PaneKeys::keysFor(PaneKeys::Command::gridView));
    modes->addSegment(m_listMode);
    modes->addSegment(m_gridMode);
    connect(m_listMode, &QAbstractButton::clicked, this,
            [this] { Q_EMIT viewModeRequested(FileViewMode::list); });
    connect(m_gridMode, &QAbstractButton::clicked, this,
            [this] { Q_EMIT viewModeRequested(FileViewMode::grid); });
    layout->addWidget(modes);
    layout->addStretch(1);

    // The title stays empty until setCopyLabel supplies one.
    m_copy = new ToolbarTransferButton(QString(), look.transferSymbol, this);
    connect(m_copy, &QAbstractButton::clicked, this, &PaneToolbar::copyRequested);
    m_transferringButton =
        new ToolbarTransferButton(QStringLiteral("Transferring…"), look.transferSymbol, this);
    // This button only reports a running transfer that cannot be cancelled here, so it stays
    // disabled.
    m_transferringButton->setEnabled(false);
    m_cancel = new ToolbarCancelButton(QStringLiteral("Cancel Transfer"), this);
    connect(m_cancel, &QAbstractButton::clicked, this, &PaneToolbar::cancelRequested);
    layout->addWidget(m_copy);
    layout->addWidget(m_transferringButton);
    layout->addWidget(m_cancel);

    // Filled before the first refresh, because refreshCompact does nothing while the list is
    // empty.
    m_squares = {m_back, m_forward, m_newFolder, m_rename, m_delete, m_listMode, m_gridMode};
    refreshTransferControl();
}

namespace {

// What the compact look saves: each square's width, and each separator with
// its spacing.
int compactSaving(int squares, int separators, const QWidget *separator)
{
    // With the seven squares and two separators built above, this is 7 × (buttonWidth − 26) plus 2
    // × (separator width + 4).
    return squares * (ToolbarLook::buttonWidth - compactSquareWidth) +
           separators * (separator->sizeHint().width() + layoutSpacing);
}

} // namespace

// Reports the compact minimum even in the whole look. Otherwise the layout's own minimum would
// stop the pane from shrinking to the width at which it turns compact. Once compact, the layout's
// figure already has the saving taken off.
QSize PaneToolbar::minimumSizeHint() const
{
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
    // Adding the saving back gives the same threshold in both looks, which prevents flicker. If
    // the whole look needs 600 and compacting saves 60, a width of 580 turns compact; the hint is
    // then 540, and without the correction 580 would seem wide enough to switch back.
    if (m_compact)
        whole += compactSaving(int(m_squares.size()), int(m_separators.size()), m_separators.first());
    setCompact(width() < whole);
}

void PaneToolbar::setCompact(bool compact)
{
    // Stopping when nothing changes avoids needless relayout, as this runs on every resize and
    // refresh.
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

// Both segments are set from the one mode, so they cannot both appear selected. A click only emits
// a request; the highlight moves when the mode is set here.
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

// Whether the transfer is cancellable matters only while one is running.
void PaneToolbar::setTransferState(bool transferring, bool cancellable)
{
    m_transferring = transferring;
    m_cancellable = cancellable;
    refreshTransferControl();
}

// Rebuilds the whole transfer side from the stored fields, so the setters may be called in any
// order.
void PaneToolbar::refreshTransferControl()
{
    m_copy->setVisible(!m_transferring);
    // The second argument is the length of the leading verb, or 0 when the label does not begin
    // with it.
    m_copy->setLabel(m_copyLabel, m_copyLabel.startsWith(copyVerb) ? copyVerb.size() : 0);
    m_copy->setEnabled(m_canCopy);
    // The keys that copy too: the selection copied here and pasted into the
    // other pane. The label may carry a phone's name, so it stays plain text.
    m_copy->setToolTip(
        m_copyLabel.isEmpty()
            ? QString()
            : Qt::convertFromPlainText(m_copyLabel + QStringLiteral(" (") +
                                           PaneKeys::copyKeys.toString(QKeySequence::NativeText) +
                                           QStringLiteral(", then ") +
                                           PaneKeys::pasteKeys.toString(QKeySequence::NativeText) +
                                           QStringLiteral(" in the other pane)"),
                                       Qt::WhiteSpaceNormal));
    // Together with the copy button's visibility above, these conditions leave exactly one control
    // showing: copy when idle, cancel for a cancellable transfer, the disabled button otherwise.
    m_cancel->setVisible(m_transferring && m_cancellable);
    m_transferringButton->setVisible(m_transferring && !m_cancellable);
    // File changes are held back during a transfer, matching the early returns in the phone pane's
    // own request methods.
    for (QAbstractButton *button :
         {static_cast<QAbstractButton *>(m_newFolder), static_cast<QAbstractButton *>(m_rename),
          static_cast<QAbstractButton *>(m_delete)})
        button->setEnabled(!m_transferring);
    // Must come last, since the label and the control just chosen affect the width the layout asks
    // for.
    refreshCompact();
}

QString PaneToolbar::transferControlText() const
{
    // isHidden reflects the explicit setVisible calls, whereas isVisible would be false for all
    // three controls until the window itself is shown.
    if (!m_copy->isHidden())
        return m_copy->label();
    if (!m_cancel->isHidden())
        return m_cancel->label();
    return m_transferringButton->label();
}

// Tests the controls in the same order as transferControlText, so text and enabled state describe
// the same button.
bool PaneToolbar::isTransferControlEnabled() const
{
    if (!m_copy->isHidden())
        return m_copy->isEnabled();
    if (!m_cancel->isHidden())
        return m_cancel->isEnabled();
    return m_transferringButton->isEnabled();
}
