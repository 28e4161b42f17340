/*
 * Builds both views of the pairing dialog once and switches between them by visibility. Signals
 * from the pairing lead to refresh(), which copies its fields into a state value that showState()
 * paints when it differs from the last one. A frame timer drives tick(), which moves the bar and,
 * once per countdown, hands over to expirePin(). The buttons and Escape go through confirm() and
 * reject(). Closing clears an active flag, which confirming, cancelling and expiry check before
 * they touch the pairing.
 */
#include "app/pairing/pairingsheet.h"

#include "app/pairing/countdownbar.h"
#include "app/pairing/pincodeblock.h"
#include "app/pairing/unsafenetworkwarning.h"
#include "session/connection/connectionstate.h"
#include "ui/busyspinner.h"
#include "ui/elidedlabel.h"
#include "ui/outsidetext.h"
#include "ui/prominentbutton.h"
#include "ui/style.h"
#include "ui/symbolview.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int sheetWidth = 360;
constexpr int sheetMargin = 32;
// 360 - 2 * 32 = 296 pixels, shared by the texts, the bar and the warning box so that their edges
// line up.
constexpr int contentWidth = sheetWidth - 2 * sheetMargin;
constexpr int bigSymbolSize = 36;

QLabel *textLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setFixedWidth(contentWidth);
    return label;
}

// Replaces one role in a copy of the widget's own palette, so its other colours stay as they were.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

namespace PairingSheetTexts {

QString title(const std::optional<QString> &alias)
{
    return QObject::tr("Pair with ") +
           (alias ? OutsideText::isolated(*alias) : QObject::tr("Device"));
}

// "482913" gives "482" and "913". The empty string that showState() passes when there is no code
// gives two empty groups.
std::pair<QString, QString> pinGroups(const QString &pin)
{
    return {pin.left(3), pin.right(3)};
}

} // namespace PairingSheetTexts

PinConfirmSheet::PinConfirmSheet(ConnectionState *connection, QWidget *parent)
    : PinConfirmSheet(connection, Options{}, parent)
{
}

PinConfirmSheet::PinConfirmSheet(ConnectionState *connection, Options options, QWidget *parent)
    : QDialog(parent)
    , m_connection(connection)
    , m_options(options)
    , m_frames(new QTimer(this))
{
    setWindowTitle(tr("Pair"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    layout->setSpacing(0);
    // The dialog keeps to its layout's size hint, so it resizes itself when the error or the code
    // appears or the views swap, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_pinView = buildPinView();
    m_waitingView = buildWaitingView();
    layout->addWidget(m_pinView);
    layout->addWidget(m_waitingView);

    m_frames->setInterval(m_options.frameInterval);
    connect(m_frames, &QTimer::timeout, this, &PinConfirmSheet::tick);

    // Without a connection no signal is wired, and what the sheet shows comes from direct calls to
    // showState().
    if (m_connection) {
        PairingFlow *pairing = &m_connection->pairing();
        for (auto signal :
             {&PairingFlow::deviceChanged, &PairingFlow::errorChanged, &PairingFlow::stepChanged})
            connect(pairing, signal, this, &PinConfirmSheet::refresh);
        // The code has a slot of its own because its return after an absence must also restart the
        // countdown.
        connect(pairing, &PairingFlow::pinChanged, this, &PinConfirmSheet::pinChanged);
    }
    // Runs after both builders, since it goes through the labels they collected and styles the
    // "Pair" button they made.
    applyColours();
    refresh();
    // A code that is already there counts as seen: the countdown started below is its own, and a
    // later change signal must not restart it.
    m_hadPin = m_state.pin.has_value();
    startCountdown();
}

PinConfirmSheet::~PinConfirmSheet() = default;

QWidget *PinConfirmSheet::buildPinView()
{
    auto *view = new QWidget(this);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *symbol = new SymbolView(QStringLiteral("lock.shield"), bigSymbolSize, view);
    symbol->setColor(Style::accent(palette()));
    symbol->setObjectName(QStringLiteral("accentSymbol"));
    column->addWidget(symbol, 0, Qt::AlignHCenter);

    // The phone's name comes from the network: plain text, one line,
    // shortened in the middle when long.
    m_title = new ElidedLabel(view);
    m_title->setFont(Style::font(15, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFixedWidth(contentWidth);
    column->addWidget(m_title);

    QLabel *explain = textLabel(tr("Confirm this PIN matches the one shown on your phone"),
                                Style::font(13), view);
    // Collected so that applyColours() can colour it now and again after a palette change.
    m_secondaryLabels.append(explain);
    column->addWidget(explain);

    m_pinBlock = new PinCodeBlock(view);
    column->addWidget(m_pinBlock, 0, Qt::AlignHCenter);

    m_bar = new CountdownBar(contentWidth, view);
    column->addWidget(m_bar);

    QLabel *initiated = textLabel(tr("Only pair if you initiated this request from your computer"),
                                  Style::font(11), view);
    m_tertiaryLabels.append(initiated);
    column->addWidget(initiated);

    auto *warning = new UnsafeNetworkWarning(contentWidth, view);
    m_secondaryLabels.append(warning->advice());
    column->addWidget(warning);

    m_error = textLabel(QString(), Style::font(11), view);
    setTextColour(m_error, Style::destructiveText(palette()));
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_cancel = new QPushButton(tr("Cancel"), view);
    m_pair = new QPushButton(tr("Pair"), view);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_pair);
    column->addLayout(buttons);
    column->setAlignment(buttons, Qt::AlignHCenter);
    // Return presses "Pair" whatever has the focus; no other button takes it.
    m_cancel->setAutoDefault(false);
    m_pair->setAutoDefault(true);
    m_pair->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &PinConfirmSheet::reject);
    connect(m_pair, &QPushButton::clicked, this, &PinConfirmSheet::confirm);
    return view;
}

QWidget *PinConfirmSheet::buildWaitingView()
{
    auto *view = new QWidget(this);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *symbol = new SymbolView(QStringLiteral("iphone.and.arrow.forward"), bigSymbolSize, view);
    symbol->setObjectName(QStringLiteral("accentSymbol"));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(
        textLabel(tr("Waiting for Approval"), Style::font(15, QFont::DemiBold), view));
    QLabel *accept =
        textLabel(tr("Accept the pairing request on your phone"), Style::font(13), view);
    m_secondaryLabels.append(accept);
    column->addWidget(accept);
    auto *spinnerBox = new QWidget(view);
    auto *spinnerRow = new QHBoxLayout(spinnerBox);
    spinnerRow->setContentsMargins(0, 8, 0, 8);
    spinnerRow->addWidget(new BusySpinner(24, spinnerBox), 0, Qt::AlignHCenter);
    column->addWidget(spinnerBox);
    QLabel *prompt =
        textLabel(tr("The phone will show an Accept/Reject prompt"), Style::font(11), view);
    m_tertiaryLabels.append(prompt);
    column->addWidget(prompt);
    m_waitingCancel = new QPushButton(tr("Cancel"), view);
    // With auto-default on, keyboard focus would make this the default button, and Return would
    // then cancel the request.
    m_waitingCancel->setAutoDefault(false);
    column->addWidget(m_waitingCancel, 0, Qt::AlignHCenter);
    connect(m_waitingCancel, &QPushButton::clicked, this, &PinConfirmSheet::reject);
    return view;
}

void PinConfirmSheet::refresh()
{
    // The guarded pointer is also null once the connection has been destroyed; the last painted
    // state then stays.
    if (!m_connection)
        return;
    PairingSheetState state;
    const PairingFlow &pairing = m_connection->pairing();
    if (pairing.device())
        state.alias = pairing.device()->alias;
    state.pin = pairing.pin();
    state.error = pairing.error();
    state.waiting = pairing.isAwaitingApproval();
    showState(state);
}

void PinConfirmSheet::showState(const PairingSheetState &state)
{
    // The first call paints even when the state equals the default one, because the views have not
    // been arranged for it yet. Later equal states are skipped, so several signals for one change
    // cost one repaint.
    if (m_shown && state == m_state)
        return;
    m_shown = true;
    m_state = state;
    m_title->setText(PairingSheetTexts::title(state.alias));
    m_pinBlock->setVisible(state.pin.has_value());
    m_pinBlock->setGroups(PairingSheetTexts::pinGroups(state.pin.value_or(QString())));
    m_error->setVisible(state.error.has_value());
    m_error->setText(state.error.value_or(QString()));
    m_pinView->setVisible(!state.waiting);
    m_waitingView->setVisible(state.waiting);
}

void PinConfirmSheet::pinChanged()
{
    // Updates the state first, because the test below needs the new presence of a code beside the
    // old one. Going from none to a code restarts the countdown; one code replaced directly by
    // another does not.
    refresh();
    const bool hasPin = m_state.pin.has_value();
    // A code published again after none: a new pairing, with its own life.
    if (hasPin && !m_hadPin && m_active)
        startCountdown();
    m_hadPin = hasPin;
}

// Also undoes what an earlier countdown left behind: the expired flag, the disabled button and the
// stopped timer.
void PinConfirmSheet::startCountdown()
{
    m_progress = 1.0;
    m_expired = false;
    m_pair->setEnabled(true);
    // Without a connection this is 0, which lifetime() turns into its default.
    const int seconds = m_connection ? m_connection->pairing().expiresIn() : 0;
    m_countdown.start(m_options.clock->now(), PairingCountdown::lifetime(seconds));
    m_expiryDue = true;
    m_bar->setProgress(m_progress);
    m_frames->start();
}

void PinConfirmSheet::tick()
{
    // The time is read once, so the bar and the end test agree. Progress comes from the clock and
    // not from a count of ticks, so a delayed timer event does not stretch the code's life.
    const Clock::Duration now = m_options.clock->now();
    m_progress = m_countdown.progress(now);
    m_bar->setProgress(m_progress);
    if (m_expiryDue && m_countdown.hasRunOut(now)) {
        // The end comes once; if the phone is being asked then, it passes.
        m_expiryDue = false;
        m_frames->stop();
        expirePin();
    }
}

void PinConfirmSheet::expirePin()
{
    if (!m_active || !m_connection || m_connection->pairing().isAwaitingApproval())
        return;
    // The flag and the button are set before cancel(), since the cancel can lead to this sheet
    // being dismissed before it returns.
    m_expired = true;
    m_pair->setEnabled(false);
    m_connection->pairing().cancel();
}

// Does nothing after a dismissal or expiry, or while there is no code, so a late press of Return
// cannot confirm a pairing the sheet no longer stands for.
void PinConfirmSheet::confirm()
{
    if (!m_active || m_expired || !m_connection || !m_state.pin)
        return;
    // Sends the code from the painted state, the one the user compared, and not a fresh read from
    // the pairing.
    m_connection->pairing().confirm(*m_state.pin);
}

void PinConfirmSheet::reject()
{
    if (m_active && m_connection) {
        // Handlers run by cancel() could destroy the sheet, so no member is touched afterwards
        // unless this pointer still holds.
        QPointer<PinConfirmSheet> self(this);
        // Clears the pairing, whose binding then dismisses this sheet.
        m_connection->pairing().cancel();
        if (!self)
            return;
    }
    // Often a second dismissal, as the binding may have done it during cancel(); repeating it only
    // clears the same flags and sets the same result.
    dismiss();
}

void PinConfirmSheet::dismiss()
{
    m_active = false;
    m_expiryDue = false;
    m_frames->stop();
    // Names the base class's reject(), because the override would cancel the pairing. A sheet that
    // is not visible just has its result recorded.
    if (isVisible())
        QDialog::reject();
    else
        setResult(QDialog::Rejected);
}

bool PinConfirmSheet::isWaitingViewShown() const
{
    return m_state.waiting;
}

QString PinConfirmSheet::titleText() const
{
    return m_title->text();
}

std::pair<QString, QString> PinConfirmSheet::shownPinGroups() const
{
    return m_pinBlock->shownGroups();
}

QString PinConfirmSheet::errorText() const
{
    // Tests the label's own hidden flag, not isVisible(), so the error is also reported while the
    // sheet or the view around it is not on screen.
    return m_error->isHidden() ? QString() : m_error->text();
}

void PinConfirmSheet::applyColours()
{
    const QPalette &base = palette();
    for (QLabel *label : std::as_const(m_secondaryLabels))
        setTextColour(label, Style::secondaryText(base));
    for (QLabel *label : std::as_const(m_tertiaryLabels))
        setTextColour(label, Style::tertiaryText(base));
    // The large symbol of each view carries this name, so both are found without a member for
    // either.
    const auto symbols = findChildren<SymbolView *>(QStringLiteral("accentSymbol"));
    for (SymbolView *symbol : symbols)
        symbol->setColor(Style::accent(base));
    ProminentButton::apply(m_pair, base);
}

void PinConfirmSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Colours already derived from the old palette do not follow a new one by themselves, so they
    // are worked out again.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}
