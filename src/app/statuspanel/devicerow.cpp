/*
 * Builds every widget a phone's row can need once, then shows and hides them as the state changes.
 * Signals of the connection, the app state and the countdown all lead to refresh(), which has
 * DeviceRows compute a fresh state and hands it to showState(). That method skips an unchanged
 * state; otherwise it stores the new one, sets texts and visibility, recolours and repaints.
 * Clicks go the other way, to the connection or its pairing flow, and their effect comes back
 * through the same signals.
 */
#include "app/statuspanel/devicerow.h"

#include "devices/appstate.h"
#include "session/connection/connectionstate.h"
#include "ui/busyspinner.h"
#include "ui/elidedlabel.h"
#include "ui/outsidetext.h"
#include "ui/plainalert.h"
#include "ui/style.h"
#include "ui/symbolview.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

namespace {

constexpr int outerPadding = 4;
constexpr int innerPadding = 10;
constexpr int verticalPadding = 4;
constexpr int symbolSize = 14;
constexpr int smallSpinnerSize = 11;
// Every row is as tall as one with a button, whatever its trailing end shows.
constexpr int trailingHeight = 20;

// The switch has no default label, so a compiler can warn about a tint added later; the return
// after it covers a value outside the enum.
QColor tintColour(DeviceRowTint tint, const QPalette &palette)
{
    switch (tint) {
    case DeviceRowTint::secondary:
        return Style::secondaryText(palette);
    case DeviceRowTint::primary:
        return palette.color(QPalette::WindowText);
    case DeviceRowTint::good:
        return Style::successText(palette);
    case DeviceRowTint::bad:
        return Style::destructiveText(palette);
    case DeviceRowTint::warning:
        return Style::warningText(palette);
    }
    return palette.color(QPalette::WindowText);
}

// Starts from the widget's own palette, so roles other than the two text roles keep their colours.
// Setting both roles gives the same result whichever one the widget draws its text with.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, colour);
    widget->setPalette(palette);
}

QLabel *plainLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The default format guesses whether a text is markup; plain text shows it literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Style::font(pixelSize, weight));
    return label;
}

// A borderless text button whose text has a colour of its own, its
// WindowText (the accent, the warning orange). Where the style raises it into
// a button (under the pointer, pressed), the text takes the button text
// colour, which the style keeps readable on its buttons; a signal colour may
// not read on a style's raised button.
class TextButton final : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        const bool raised =
            option.state & (QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On);
        // Changes only the option made for this one paint. The button's palette keeps both
        // colours, so the next paint can choose again when the pointer enters or leaves.
        if (!raised)
            option.palette.setColor(QPalette::ButtonText,
                                    option.palette.color(QPalette::WindowText));
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

// Sets WindowText alone, unlike setTextColour(): TextButton needs ButtonText left as the style's
// own colour for its raised look.
void setButtonTextColour(QToolButton *button, const QColor &colour)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::WindowText, colour);
    button->setPalette(palette);
}

// A borderless text button, as the panel's "Connect" and "Pair".
QToolButton *textButton(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    auto *button = new TextButton(parent);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    button->setFont(Style::font(pixelSize, weight));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(trailingHeight);
    return button;
}

} // namespace

DeviceRow::DeviceRow(const MulticastService::DiscoveredDevice &device, AppState *appState,
                     ConnectionState *connection, const CooldownCountdown::Options &countdown,
                     QWidget *parent)
    : QWidget(parent)
    , m_device(device)
    , m_appState(appState)
    , m_connection(connection)
    , m_countdown(new CooldownCountdown(connection, device.id(), countdown, this))
{
    auto *layout = new QHBoxLayout(this);
    // Content starts 14 pixels from each side: 4 outside the tinted background that paintEvent()
    // draws and 10 inside it.
    layout->setContentsMargins(outerPadding + innerPadding, verticalPadding,
                               outerPadding + innerPadding, verticalPadding);
    layout->setSpacing(6);
    // 20 + 2 * 4 = 28 pixels, fixed, so the list does not jump when a spinner gives way to a
    // button.
    setFixedHeight(trailingHeight + 2 * verticalPadding);

    m_symbol = new SymbolView(QStringLiteral("iphone"), symbolSize, this);
    layout->addWidget(m_symbol);
    m_name = new ElidedLabel(this);
    m_name->setFont(Style::font(13));
    m_name->setElideMode(Qt::ElideRight);
    // In a narrow panel the name gives way first, down to its "…", so the
    // trailing button keeps its room.
    m_name->setMinimumWidth(QFontMetrics(m_name->font()).horizontalAdvance(QStringLiteral("W…")));
    // The only item with a stretch factor, so the name takes the spare width and pushes whatever
    // is visible after it to the trailing end.
    layout->addWidget(m_name, 1);

    m_reconnecting = new QWidget(this);
    auto *reconnecting = new QHBoxLayout(m_reconnecting);
    reconnecting->setContentsMargins(0, 0, 0, 0);
    reconnecting->setSpacing(4);
    reconnecting->addWidget(new BusySpinner(smallSpinnerSize, m_reconnecting));
    m_reconnectingText = plainLabel(tr("Reconnecting"), 11, QFont::Normal, m_reconnecting);
    reconnecting->addWidget(m_reconnectingText);
    layout->addWidget(m_reconnecting);

    // The check mark and the "!" share a container, so hiding it hides both.
    m_connected = new QWidget(this);
    auto *connected = new QHBoxLayout(m_connected);
    connected->setContentsMargins(0, 0, 0, 0);
    connected->setSpacing(1);
    m_check = new SymbolView(QStringLiteral("checkmark"), 12, m_connected);
    connected->addWidget(m_check);
    m_critical = plainLabel(QStringLiteral("!"), 11, QFont::Bold, m_connected);
    connected->addWidget(m_critical);
    layout->addWidget(m_connected);

    m_busy = new BusySpinner(smallSpinnerSize, this);
    layout->addWidget(m_busy);

    m_note = textButton(tr("Note"), 11, QFont::Medium, this);
    layout->addWidget(m_note);
    m_cooldown = plainLabel(QString(), 11, QFont::Normal, this);
    layout->addWidget(m_cooldown);
    m_connect = textButton(tr("Connect"), 12, QFont::Normal, this);
    layout->addWidget(m_connect);
    m_pair = textButton(tr("Pair"), 12, QFont::Medium, this);
    layout->addWidget(m_pair);

    connect(m_note, &QToolButton::clicked, this, &DeviceRow::showVersionAlert);
    connect(m_connect, &QToolButton::clicked, this, [this] {
        // The connection is held by a QPointer, so a click after its destruction does nothing.
        if (m_connection)
            m_connection->connect(m_device);
    });
    connect(m_pair, &QToolButton::clicked, this, [this] {
        if (m_connection)
            m_connection->pairing().pair(m_device);
    });
    // The signal's number is dropped; refresh() reads it again from the countdown together with
    // everything else.
    connect(m_countdown, &CooldownCountdown::secondsChanged, this, &DeviceRow::refresh);

    if (m_connection) {
        ConnectionState *c = m_connection;
        // A braced list needs elements of one type, so each loop holds signals of one class with
        // the same signature.
        for (auto signal :
             {&ConnectionState::connectedDeviceChanged, &ConnectionState::isConnectingChanged,
              &ConnectionState::connectingDeviceIdChanged})
            connect(c, signal, this, &DeviceRow::refresh);
        for (auto signal : {&Heartbeat::healthChanged, &Heartbeat::isReconnectingChanged})
            connect(&c->heartbeat(), signal, this, &DeviceRow::refresh);
        // Connected before checkVersion() is called below, so a result reported during that call
        // also reaches the row.
        connect(&c->probes(), &PhoneProbes::versionErrorsChanged, this, &DeviceRow::refresh);
        for (auto signal : {&PairingFlow::stepChanged, &PairingFlow::deviceChanged})
            connect(&c->pairing(), signal, this, &DeviceRow::refresh);
    }
    if (m_appState)
        connect(m_appState, &AppState::changed, this, &DeviceRow::refresh);

    applyColours();
    // Gives the row its first real state; until then all the trailing widgets count as visible.
    refresh();
    // The version probe of a row that comes on screen.
    if (m_connection)
        m_connection->probes().checkVersion(m_device);
}

// Expects a device with the same id: the countdown took its id in the constructor and does not
// follow a new one.
void DeviceRow::setDevice(const MulticastService::DiscoveredDevice &device)
{
    m_device = device;
    refresh();
}

void DeviceRow::refresh()
{
    if (!m_connection) {
        // Without a connection only the name is brought up to date, and the other fields keep what
        // showState() was last given. It works on a copy because showState() compares with
        // m_state; editing that directly would make the two equal and skip the repaint.
        DeviceRowState state = m_state;
        state.alias = m_device.alias;
        showState(state);
        return;
    }
    // Without an app state no phone counts as trusted, so an idle row offers "Pair" rather than
    // "Connect".
    const QList<TrustStore::TrustedDevice> trusted =
        m_appState ? m_appState->trustStore().trustedDevices() : QList<TrustStore::TrustedDevice>();
    showState(DeviceRows::state(m_device, trusted, *m_connection, m_countdown->seconds()));
}

void DeviceRow::showState(const DeviceRowState &state)
{
    // Many signals leave this row as it was, and the comparison spares them the layout and paint
    // work. m_shown lets the first call through even when its state equals the default one, since
    // the widgets' visibility has not been set yet.
    if (m_shown && state == m_state)
        return;
    m_shown = true;
    m_state = state;
    m_name->setText(OutsideText::shown(state.alias));
    m_name->setFont(Style::font(13, state.isConnected ? QFont::Medium : QFont::Normal));
    m_symbol->setOpacity(state.isConnected ? 1.0 : 0.6);

    // trailing() returns a single value, so at most one of the trailing widgets below is visible
    // at a time.
    const DeviceRowTrailing shown = DeviceRows::trailing(state);
    m_reconnecting->setVisible(shown == DeviceRowTrailing::reconnecting);
    m_connected->setVisible(shown == DeviceRowTrailing::connected);
    // Can be set on its own, as the mark only shows inside the visible m_connected container.
    m_critical->setVisible(DeviceRows::showsCriticalMark(state));
    m_busy->setVisible(shown == DeviceRowTrailing::busy);
    m_note->setVisible(shown == DeviceRowTrailing::versionNote);
    m_cooldown->setVisible(shown == DeviceRowTrailing::cooldown);
    // The text is left alone otherwise, so the hidden label may hold an old number; it is
    // rewritten before it shows again.
    if (shown == DeviceRowTrailing::cooldown)
        m_cooldown->setText(DeviceRows::cooldownText(state.cooldownSeconds));
    m_connect->setVisible(shown == DeviceRowTrailing::connect);
    m_pair->setVisible(shown == DeviceRowTrailing::pair);
    applyColours();
    // The background depends on isConnected but belongs to no child widget, so the row itself has
    // to be repainted.
    update();
}

void DeviceRow::applyColours()
{
    // Colours are derived from the row's own palette, not from the children's, which already carry
    // the colours set here earlier.
    const QPalette &base = palette();
    m_symbol->setColor(tintColour(DeviceRows::symbolTint(m_state), base));
    m_name->setColor(tintColour(DeviceRows::nameTint(m_state), base));
    m_check->setColor(tintColour(DeviceRows::statusTint(m_state), base));
    setTextColour(m_critical, Style::destructiveText(base));
    setTextColour(m_reconnectingText, Style::warningText(base));
    setButtonTextColour(m_note, Style::warningText(base));
    setTextColour(m_cooldown, Style::secondaryText(base));
    setButtonTextColour(m_connect, Style::accentText(base));
    setButtonTextColour(m_pair, Style::accentText(base));
}

void DeviceRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The children's text colours were set explicitly and so no longer follow the inherited
    // palette; a switch between light and dark has to compute them again. Setting them sends the
    // palette event to the children, not to this row, so this does not loop.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void DeviceRow::paintEvent(QPaintEvent *)
{
    // Only the connected phone's row has a background; the others let the panel show through.
    if (!m_state.isConnected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = Style::accent(palette());
    tint.setAlphaF(0.08);
    QPainterPath path;
    // In a row 200 pixels wide the tint runs from x = 4 to x = 196 over the full height, with
    // corners of radius 4.
    path.addRoundedRect(QRectF(rect()).adjusted(outerPadding, 0, -outerPadding, 0), 4, 4);
    painter.fillPath(path, tint);
}

void DeviceRow::showVersionAlert()
{
    // The QPointer becomes null when the box is destroyed, so a second click cannot stack another
    // alert while one exists.
    if (m_versionAlert)
        return;
    const QString message =
        m_state.versionError ? *m_state.versionError : tr("Version mismatch detected.");
    QMessageBox *box = PlainAlert::make(this, tr("Update Required"), message);
    m_versionAlert = box;
    // open() returns at once, unlike exec(), so the row keeps handling signals while the alert is
    // up.
    box->open();
}
