/*
 * Lays out the dialog once in the constructor and fills it in setUpdate(), which may run again on
 * an open dialog to show another release. The column beside the symbol has two shapes: with notes,
 * their box takes the spare height; without them, the box and its heading are hidden and a spacer
 * takes that height instead. The buttons only accept or reject; acting on the result is left to
 * whoever opened the dialog.
 */
#include "app/updates/updatedialog.h"

#include "app/updates/updatetexts.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr int margin = 20;
constexpr int symbolSize = 48;

class UpdateSymbol final : public QWidget
{
public:
    explicit UpdateSymbol(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(symbolSize, symbolSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The accent is taken from the palette at each paint, not stored, so a changed palette
        // shows with the next repaint.
        QPainter painter(this);
        Symbols::paint(&painter, QRectF(rect()), QStringLiteral("arrow.down.circle.fill"),
                       Style::accent(palette()));
    }
};

} // namespace

UpdateDialog::UpdateDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(UpdateTexts::updateDialogTitle());
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(460);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->setSpacing(16);
    outer->addWidget(new UpdateSymbol(this), 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    outer->addLayout(column, 1);

    auto *heading = new QLabel(UpdateTexts::updateDialogHeading(), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Style::font(15, QFont::DemiBold));
    heading->setWordWrap(true);
    column->addWidget(heading);

    m_message = new QLabel(this);
    // By default a QLabel guesses the format and would render text that looks like HTML; this
    // label includes the version text from the feed.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setFont(Style::font(13));
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    column->addSpacing(6);
    m_notesHeading = new QLabel(UpdateTexts::releaseNotesHeading(), this);
    m_notesHeading->setTextFormat(Qt::PlainText);
    m_notesHeading->setFont(Style::font(12, QFont::DemiBold));
    column->addWidget(m_notesHeading);

    // Notes from the feed: plain text, never markup or links.
    m_notes = new QPlainTextEdit(this);
    m_notes->setReadOnly(true);
    m_notes->setFont(Style::font(12));
    // Must follow setReadOnly(), which sets interaction flags of its own. Selecting by keyboard
    // lets the notes be copied without a mouse.
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_notes, 1);
    // Takes the room of the notes when there are none, so the texts stay
    // together at the top.
    m_filler = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The layout owns the spacer from here on; m_filler is kept only so that setUpdate() can
    // change its size policy.
    column->addSpacerItem(m_filler);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_later = new QPushButton(UpdateTexts::remindLater(), this);
    m_open = new QPushButton(UpdateTexts::openReleasePage(), this);
    buttons->addWidget(m_later);
    buttons->addWidget(m_open);
    column->addSpacing(4);
    column->addLayout(buttons);

    // Return opens the page whichever control has the focus; no other
    // button takes it.
    m_later->setAutoDefault(false);
    m_later->setDefault(false);
    m_open->setAutoDefault(true);
    m_open->setDefault(true);
    m_open->setFocus(Qt::OtherFocusReason);

    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_open, &QPushButton::clicked, this, &QDialog::accept);
}

void UpdateDialog::setUpdate(const UpdateItem &item, const QString &currentVersion)
{
    m_item = item;
    m_message->setText(UpdateTexts::updateDialogText(item.displayVersion, currentVersion));
    m_notes->setPlainText(item.notes);
    // Notes of nothing but whitespace count as none.
    const bool hasNotes = !item.notes.trimmed().isEmpty();
    m_notesHeading->setVisible(hasNotes);
    m_notes->setVisible(hasNotes);
    m_filler->changeSize(0, 0, QSizePolicy::Minimum,
                         hasNotes ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    // Cleared to 0 without notes; otherwise a dialog that showed notes before could not shrink
    // below 340.
    setMinimumHeight(hasNotes ? 340 : 0);
    // A spacer changed after it was added takes effect only once the layout is invalidated. This
    // also has to precede resize(), whose height without notes comes from sizeHint().
    layout()->invalidate();
    resize(hasNotes ? QSize(520, 400) : QSize(520, sizeHint().height()));
}

QString UpdateDialog::messageText() const
{
    return m_message->text();
}

// Reads the box even while it is hidden, so notes of blanks alone are returned although the user
// sees none.
QString UpdateDialog::notesText() const
{
    return m_notes->toPlainText();
}
