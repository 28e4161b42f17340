/*
 * Two window-modal sheets: one asks for an item's name, the other what to do when a transferred
 * item already exists. NameSheet checks the text as it is typed and again in submit(), then emits
 * confirmed() and closes. In ConflictSheet the buttons, Escape and closing the window all end in
 * answer(), which emits resolved() at most once; withdraw() closes the sheet without an answer.
 * Both restyle their main button when the palette changes.
 */
#include "panes/filesheets.h"

#include "panes/namerules.h"
#include "ui/outsidetext.h"
#include "ui/prominentbutton.h"
#include "ui/style.h"
#include "ui/symbolview.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

constexpr int sheetMargin = 24;
constexpr int nameSheetMinWidth = 350;
constexpr int nameFieldWidth = 300;
constexpr int conflictSheetWidth = 380;
constexpr int conflictSymbolSize = 32;

// Return reaches the dialog, which presses its default button, unless the
// focused button takes it for itself: only the one default button may.
void makeOnlyDefault(QPushButton *theDefault, std::initializer_list<QPushButton *> others)
{
    for (QPushButton *other : others) {
        // Push buttons inside a dialog are auto-default unless told otherwise, and would take over
        // Return as soon as they had the focus.
        other->setAutoDefault(false);
        other->setDefault(false);
    }
    theDefault->setAutoDefault(true);
    theDefault->setDefault(true);
}

QLabel *titleLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Without this a label guesses the format and may render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Style::font(15, QFont::DemiBold));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

NameSheet::NameSheet(Kind kind, const QString &name, QWidget *parent)
    : QDialog(parent)
    , m_kind(kind)
{
    const bool newFolder = kind == Kind::newFolder;
    setWindowTitle(newFolder ? tr("New Folder") : tr("Rename"));
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    layout->setSpacing(16);
    // The sheet follows its layout's size hint, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto *title = titleLabel(windowTitle(), this);
    // 350 less two margins of 24 leaves 302, just enough for the 300 wide field.
    title->setMinimumWidth(nameSheetMinWidth - 2 * sheetMargin);
    layout->addWidget(title);

    m_field = new QLineEdit(name, this);
    m_field->setPlaceholderText(newFolder ? tr("Folder name") : tr("Name"));
    m_field->setFont(Style::font(14));
    m_field->setFixedWidth(nameFieldWidth);
    layout->addWidget(m_field, 0, Qt::AlignHCenter);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_confirm = new QPushButton(newFolder ? tr("Create") : tr("Rename"), this);
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);
    layout->addLayout(row);
    layout->setAlignment(row, Qt::AlignHCenter);

    makeOnlyDefault(m_confirm, {m_cancel});
    ProminentButton::apply(m_confirm, palette());
    // The field got its text before textChanged was connected, so the button's first state is
    // worked out here.
    m_confirm->setEnabled(NameRules::isValidItemName(name));

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_confirm->setEnabled(NameRules::isValidItemName(text));
    });
    connect(m_cancel, &QPushButton::clicked, this, &NameSheet::reject);
    connect(m_confirm, &QPushButton::clicked, this, &NameSheet::submit);
}

QString NameSheet::name() const
{
    return m_field->text();
}

void NameSheet::setVisible(bool visible)
{
    // The focus is given before showing and the selection made after it, because showing the
    // dialog would replace a selection made earlier.
    if (visible)
        m_field->setFocus(Qt::OtherFocusReason);
    QDialog::setVisible(visible);
    if (!visible)
        return;
    // Showing hands the field its focus as if tabbed into, which selects it
    // all: right for a new folder's default name, which typing replaces; a
    // rename selects the part before the extension, which typing replaces
    // while the extension stays.
    if (m_kind == Kind::newFolder)
        m_field->selectAll();
    else
        m_field->setSelection(0, stemLength(m_field->text(), m_renamesFolder));
}

// Returns how many leading characters a rename selects. "photo.jpg" gives 5; "notes", which has no
// dot, also gives 5, its whole length; a folder's name counts in full, dots included.
int NameSheet::stemLength(const QString &name, bool isFolder)
{
    const auto size = int(name.size());
    if (isFolder)
        return size;
    // A leading dot starts a hidden name, not an extension.
    int dot = int(name.lastIndexOf(u'.'));
    // Covers both no dot (-1) and a dot in front (0): ".bashrc" gives 7, the whole name.
    if (dot <= 0)
        return size;
    // A double extension such as ".tar.gz" is kept whole. In "a.tar.gz" the last dot is at 5 and
    // ".tar." at 1; 1 + 4 is 5, so the stem is 1 long. In "x.tar.old.gz" the last dot is at 9, the
    // sum does not match, and only ".gz" is left out.
    const int tar = int(name.lastIndexOf(QStringLiteral(".tar."), -1, Qt::CaseInsensitive));
    if (tar > 0 && tar + 4 == dot)
        dot = tar;
    return dot;
}

void NameSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The button's look was derived from the palette, so it is derived again from the new one.
    if (event->type() == QEvent::PaletteChange)
        ProminentButton::apply(m_confirm, palette());
}

void NameSheet::submit()
{
    // The button is disabled for an invalid name; a click sent to it
    // directly must not get one through either.
    const QString typed = m_field->text();
    if (!NameRules::isValidItemName(typed))
        return;
    // A slot connected to confirmed() may delete the sheet, so accept() runs only if it still
    // exists. The signal comes before the sheet closes.
    QPointer<NameSheet> self(this);
    Q_EMIT confirmed(typed);
    if (self)
        accept();
}

ConflictSheet::ConflictSheet(const QString &fileName, bool isFolder, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("File Already Exists"));
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    layout->setSpacing(16);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // 380 less two margins of 24 leaves 332 for the text.
    const int contentWidth = conflictSheetWidth - 2 * sheetMargin;

    auto *symbol = new SymbolView(QStringLiteral("doc.on.doc"), conflictSymbolSize, this);
    symbol->setColor(Style::warning());
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    layout->addWidget(titleLabel(windowTitle(), this));

    // The name comes from the phone or the disk: plain text, on one line of
    // its own at most (a name without spaces cannot wrap), shortened in the
    // middle beyond that with the whole name as the tooltip.
    auto *text = new QLabel(this);
    text->setTextFormat(Qt::PlainText);
    text->setFont(Style::font(13));
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    text->setFixedWidth(contentWidth);
    // changeEvent() finds the label by this name to recolour it; the two must stay the same.
    text->setObjectName(QStringLiteral("message"));
    QPalette secondary;
    secondary.setColor(QPalette::WindowText, Style::secondaryText(palette()));
    text->setPalette(secondary);
    // Line breaks are legal in file names on many systems and would spread the name over several
    // lines, so each becomes a space.
    QString oneLine = fileName;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QFontMetrics metrics(text->font());
    // The quotes that message() puts around the name take up room too, and 2 px are kept spare.
    const int nameRoom = contentWidth - metrics.horizontalAdvance(QStringLiteral("\"\"")) - 2;
    const QString shownName = metrics.elidedText(oneLine, Qt::ElideMiddle, nameRoom);
    text->setText(message(shownName, isFolder));
    // The comparison is with the one-line form, so a name whose line breaks were replaced but
    // which fits gets no tooltip. The tooltip takes the original name, escaped, because tooltips
    // render text that looks like markup.
    if (shownName != oneLine)
        text->setToolTip(Qt::convertFromPlainText(fileName, Qt::WhiteSpaceNormal));
    layout->addWidget(text);

    auto *boxRow = new QVBoxLayout;
    boxRow->setContentsMargins(0, 4, 0, 0);
    m_applyToAll = new QCheckBox(tr("Apply to all remaining conflicts"), this);
    m_applyToAll->setFont(Style::font(12));
    boxRow->addWidget(m_applyToAll, 0, Qt::AlignHCenter);
    layout->addLayout(boxRow);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_skip = new QPushButton(tr("Skip"), this);
    m_keepBoth = new QPushButton(tr("Keep Both"), this);
    m_replace = new QPushButton(tr("Replace"), this);
    row->addWidget(m_skip);
    row->addWidget(m_keepBoth);
    row->addWidget(m_replace);
    layout->addLayout(row);
    layout->setAlignment(row, Qt::AlignHCenter);

    makeOnlyDefault(m_replace, {m_skip, m_keepBoth});
    ProminentButton::apply(m_replace, palette());
    m_replace->setFocus(Qt::OtherFocusReason);

    using Choice = DirectTransferService::ConflictChoice;
    // The checkbox is read at the moment of the click, so the latest tick counts.
    connect(m_skip, &QPushButton::clicked, this,
            [this] { answer(Choice::skip, m_applyToAll->isChecked()); });
    connect(m_keepBoth, &QPushButton::clicked, this,
            [this] { answer(Choice::keepBoth, m_applyToAll->isChecked()); });
    connect(m_replace, &QPushButton::clicked, this,
            [this] { answer(Choice::replace, m_applyToAll->isChecked()); });
}

QString ConflictSheet::message(const QString &fileName, bool isFolder)
{
    const QString quoted = u'"' + OutsideText::isolated(fileName) + u'"';
    // The name goes in with a single arg() call, so a "%1" inside the name itself is not filled in
    // again.
    return isFolder ? tr("A folder named %1 already exists in the destination.").arg(quoted)
                    : tr("%1 already exists in the destination.").arg(quoted);
}

void ConflictSheet::withdraw()
{
    // Clearing the flag first turns later clicks or a close into no-ops, so resolved() is not
    // emitted for a question that has been taken back.
    m_open = false;
    QDialog::done(QDialog::Rejected);
}

void ConflictSheet::reject()
{
    // Closing the window arrives here through QDialog. It counts as skipping this one item,
    // whatever the checkbox says.
    answer(DirectTransferService::ConflictChoice::skip, false);
}

void ConflictSheet::keyPressEvent(QKeyEvent *event)
{
    // Escape is the Skip button, checkbox and all; QDialog would reject,
    // which is a close without a choice.
    if (event->matches(QKeySequence::Cancel)) {
        m_skip->click();
        return;
    }
    // Other keys go to QDialog, where Return presses the default button, Replace.
    QDialog::keyPressEvent(event);
}

void ConflictSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        ProminentButton::apply(m_replace, palette());
        if (auto *text = findChild<QLabel *>(QStringLiteral("message"))) {
            QPalette secondary;
            secondary.setColor(QPalette::WindowText, Style::secondaryText(palette()));
            text->setPalette(secondary);
        }
    }
}

void ConflictSheet::answer(DirectTransferService::ConflictChoice choice, bool applyToAll)
{
    if (!m_open)
        return;
    // Cleared before the signal, so a receiver that closes the sheet, and so comes back through
    // reject(), does not answer a second time.
    m_open = false;
    QPointer<ConflictSheet> self(this);
    Q_EMIT resolved(choice, applyToAll);
    // The receiver may have deleted or hidden the sheet by now. Otherwise it is closed with
    // QDialog's own done(): Rejected for a skip, Accepted for keeping both or replacing.
    if (self && isVisible())
        QDialog::done(choice == DirectTransferService::ConflictChoice::skip ? QDialog::Rejected
                                                                            : QDialog::Accepted);
}
