/*
 * Builds the status card and keeps it in step with the two models it is given. The constructor
 * creates the widgets, connects to the models' change signals and then runs the three sync methods
 * once, so the card is filled before it is shown. From then on a signal leads to a sync method
 * that reads the model's present state afresh, as the signals are used without any detail of what
 * changed. Colours, the running dot and the running text are written in applyColours, which also
 * runs again on a palette change.
 */
#include "app/statuspanel/statuspanel.h"

#include "app/statuspanel/devicerow.h"
#include "app/statuspanel/trustedrow.h"
#include "devices/appstate.h"
#include "session/connection/connectionstate.h"
#include "ui/plainalert.h"
#include "ui/style.h"
#include "ui/symbols.h"
#include "ui/symbolview.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int sidePadding = 10;
constexpr int cornerRadius = 8;
constexpr int closeSymbolSize = 11;

// The filled dot before "Ready" or "Stopped".
class StatusDot final : public QWidget
{
public:
    explicit StatusDot(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(7, 7);
    }
    void setColour(const QColor &colour)
    {
        m_colour = colour;
        // Schedules a repaint; the dot changes when the event loop gets to it, not inside this
        // call.
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        // With the pen off, the ellipse fills the whole 7 by 7 square and no outline widens it.
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_colour;
};

// The thin separator line, `inset` from both sides.
QWidget *separatorLine(int inset, QWidget *parent, QList<QWidget *> &lines)
{
    // The holder carries the inset as layout margins, so the line inside can be stretched by the
    // layout and still stop short of both sides. The caller gets the holder to place, while the
    // inner line goes into `lines` for applyColours to tint.
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(inset, 0, inset, 0);
    auto *line = new QWidget(holder);
    line->setFixedHeight(1);
    // A plain QWidget draws no background of its own under a parent. With this on, it is filled
    // with the palette's Window colour, which is the role applyColours sets.
    line->setAutoFillBackground(true);
    layout->addWidget(line);
    lines.append(line);
    return holder;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    // Works on a copy of the widget's palette and changes one role, so the other colours stay as
    // they were.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QLabel *plainLabel(const QString &text, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // QLabel's default is to guess the format, and text that looks like markup would then be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Style::font(pixelSize));
    return label;
}

} // namespace

StatusPanel::StatusPanel(AppState *appState, ConnectionState *connection, QWidget *parent)
    : StatusPanel(appState, connection, CooldownCountdown::Options{}, parent)
{
}

StatusPanel::StatusPanel(AppState *appState, ConnectionState *connection,
                         CooldownCountdown::Options countdown, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_connection(connection)
    , m_countdown(std::move(countdown))
{
    setMinimumWidth(80);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildHeader(layout);
    layout->addWidget(separatorLine(0, this, m_separators));

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes to the rows' buttons; the scrolled area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The content takes the viewport's width. With the horizontal bar switched off, anything wider
    // would be cut off with no way to reach it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Fills in the list layouts and labels that the sync methods and applyColours use without a
    // null check, so it has to come before them.
    QWidget *content = buildContent();
    scroll->setWidget(content);
    // The card's text background shows through the scrolled rows; setWidget
    // turns the content's own fill (the window's grey) back on.
    content->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    // Without an AppState the panel still works: it shows "Stopped", empty lists and both
    // placeholders.
    if (m_appState) {
        // One signal serves both lists, so both are read again. syncTrusted returns early when its
        // list is unchanged, and syncDevices reuses its rows.
        connect(m_appState, &AppState::changed, this, [this] {
            syncDevices();
            syncTrusted();
        });
        connect(m_appState, &AppState::isRunningChanged, this,
                [this](bool running) { showRunning(running); });
        // Stored directly rather than through showRunning, because applyColours below puts it on
        // screen together with the rest.
        m_running = m_appState->isRunning();
    }
    if (m_connection) {
        connect(m_connection, &ConnectionState::connectionErrorChanged, this,
                &StatusPanel::syncConnectionAlert);
    }
    applyColours();
    syncDevices();
    syncTrusted();
    syncConnectionAlert();
}

StatusPanel::~StatusPanel() = default;

void StatusPanel::buildHeader(QVBoxLayout *layout)
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(sidePadding, 8, sidePadding - 4, 8);
    row->setSpacing(6);
    auto *sidebar = new SymbolView(QStringLiteral("sidebar.left"), 15, header);
    // No member points to this symbol; applyColours looks it up by this name, so the two strings
    // must match.
    sidebar->setObjectName(QStringLiteral("sidebarSymbol"));
    row->addWidget(sidebar);
    auto *title = plainLabel(tr("Status"), 14, header);
    row->addWidget(title);
    row->addStretch(1);
    m_close = new QToolButton(header);
    m_close->setAutoRaise(true);
    m_close->setIconSize(QSize(closeSymbolSize, closeSymbolSize));
    m_close->setToolTip(tr("Hide Status Panel"));
    m_close->setAccessibleName(tr("Hide Status Panel"));
    row->addWidget(m_close);
    connect(m_close, &QToolButton::clicked, this, &StatusPanel::closeRequested);
    layout->addWidget(header);
}

// Being const, it leaves adding the label to m_tertiaryLabels to the caller. A header not added
// there keeps the default text colour.
QLabel *StatusPanel::sectionHeader(const QString &title, QWidget *parent) const
{
    auto *label = new QLabel(title.toUpper(), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Style::font(11, QFont::DemiBold));
    label->setContentsMargins(sidePadding, 10, sidePadding, 4);
    return label;
}

// The returned widget has no parent yet; QScrollArea::setWidget in the constructor takes ownership
// of it.
QWidget *StatusPanel::buildContent()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The product: whether discovery runs.
    QLabel *product = sectionHeader(QStringLiteral("Pelicandrop"), content);
    m_tertiaryLabels.append(product);
    column->addWidget(product);
    auto *running = new QWidget(content);
    auto *runningRow = new QHBoxLayout(running);
    runningRow->setContentsMargins(sidePadding, 0, sidePadding, 10);
    runningRow->setSpacing(5);
    // Kept as a plain QWidget pointer, since StatusDot is local to this file and the header cannot
    // name it. applyColours casts it back.
    m_runningDot = new StatusDot(running);
    runningRow->addWidget(m_runningDot);
    // Starts empty; applyColours sets "Ready" or "Stopped" before the constructor returns.
    m_runningText = plainLabel(QString(), 13, running);
    runningRow->addWidget(m_runningText, 1);
    column->addWidget(running);
    column->addWidget(separatorLine(6, content, m_separators));

    // The phones heard on the network.
    QLabel *devices = sectionHeader(tr("Devices"), content);
    m_tertiaryLabels.append(devices);
    column->addWidget(devices);
    auto *deviceBox = new QWidget(content);
    m_deviceList = new QVBoxLayout(deviceBox);
    m_deviceList->setContentsMargins(0, 0, 0, 10);
    m_deviceList->setSpacing(2);
    m_searching = plainLabel(tr("Searching…"), 13, deviceBox);
    m_searching->setContentsMargins(sidePadding, 0, sidePadding, 0);
    m_tertiaryLabels.append(m_searching);
    // The placeholder is the layout's first item and stays there. syncDevices shows or hides it
    // and appends the rows behind it.
    m_deviceList->addWidget(m_searching);
    column->addWidget(deviceBox);
    column->addWidget(separatorLine(6, content, m_separators));

    // The trusted phones.
    QLabel *trusted = sectionHeader(tr("Trusted"), content);
    m_tertiaryLabels.append(trusted);
    column->addWidget(trusted);
    auto *trustedBox = new QWidget(content);
    m_trustedList = new QVBoxLayout(trustedBox);
    m_trustedList->setContentsMargins(0, 0, 0, 10);
    m_trustedList->setSpacing(2);
    m_noPaired = plainLabel(tr("No paired devices"), 13, trustedBox);
    m_noPaired->setContentsMargins(sidePadding, 0, sidePadding, 0);
    m_tertiaryLabels.append(m_noPaired);
    m_trustedList->addWidget(m_noPaired);
    column->addWidget(trustedBox);
    // Takes up the spare height, so the sections stay at the top when they are shorter than the
    // view.
    column->addStretch(1);
    return content;
}

QList<DeviceRow *> StatusPanel::deviceRows() const
{
    return m_deviceRows;
}

QList<TrustedRow *> StatusPanel::trustedRows() const
{
    return m_trustedRows;
}

QString StatusPanel::productStatusText() const
{
    return m_runningText->text();
}

QString StatusPanel::devicesPlaceholder() const
{
    // isHidden reads the label's own flag, which syncDevices sets, and not whether the panel is on
    // screen. The answer therefore also holds while the panel itself is hidden.
    return m_searching->isHidden() ? QString() : m_searching->text();
}

QString StatusPanel::trustedPlaceholder() const
{
    return m_noPaired->isHidden() ? QString() : m_noPaired->text();
}

void StatusPanel::showRunning(bool running)
{
    m_running = running;
    // The dot and its text are set in applyColours, so a changed state goes through the full
    // recolouring.
    applyColours();
}

// Matches the old rows to the new list by key. With rows A and B and the devices B and C, B's row
// is updated in place, C gets a new row, and A is left over in `kept` and removed.
void StatusPanel::syncDevices()
{
    const QList<MulticastService::DiscoveredDevice> devices =
        m_appState ? m_appState->multicastService().discoveredDevices()
                   : QList<MulticastService::DiscoveredDevice>();

    // A row stays while its phone is listed under the same key; a phone that
    // left and came back gets a new row.
    QMap<QString, DeviceRow *> kept;
    for (DeviceRow *row : std::as_const(m_deviceRows))
        kept.insert(row->key(), row);
    QList<DeviceRow *> rows;
    for (const MulticastService::DiscoveredDevice &device : devices) {
        // take() also removes the entry, so what is still in the map after the loop belongs to
        // phones no longer listed. For an unknown key it returns a null pointer, which leads to a
        // new row.
        DeviceRow *row = kept.take(device.id());
        if (row)
            row->setDevice(device);
        else
            row = new DeviceRow(device, m_appState, m_connection, m_countdown, this);
        rows.append(row);
    }
    for (DeviceRow *gone : std::as_const(kept)) {
        // deleteLater keeps the row alive until control is back in the event loop. Taking it out
        // of the layout and hiding it makes it vanish now, and a signal handler of that row can
        // still finish.
        m_deviceList->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    m_deviceRows = rows;
    // Re-adding puts each row at its list position (after the placeholder).
    for (DeviceRow *row : std::as_const(m_deviceRows)) {
        // addWidget appends at the end, so doing this for the rows in list order leaves the layout
        // in list order too. The row objects are moved, not rebuilt, and keep their state.
        m_deviceList->removeWidget(row);
        m_deviceList->addWidget(row);
        // A child created under a parent that is already on screen stays invisible until it is
        // shown.
        row->show();
    }
    m_searching->setVisible(m_deviceRows.isEmpty());
}

// Unlike syncDevices, this replaces the whole set of rows once anything differs.
void StatusPanel::syncTrusted()
{
    const QList<TrustStore::TrustedDevice> trusted =
        m_appState ? m_appState->trustStore().trustedDevices() : QList<TrustStore::TrustedDevice>();
    QList<TrustStore::TrustedDevice> shown;
    for (const TrustedRow *row : std::as_const(m_trustedRows))
        shown.append(row->device());
    // The comparison goes element by element, so a new order or a changed entry counts as a
    // difference as well. Equal lists leave the present rows, and the buttons in them, untouched.
    if (shown == trusted)
        return;
    for (TrustedRow *row : std::as_const(m_trustedRows)) {
        m_trustedList->removeWidget(row);
        row->hide();
        // The row's own button may be what got us here.
        row->deleteLater();
    }
    m_trustedRows.clear();
    for (const TrustStore::TrustedDevice &device : trusted) {
        auto *row = new TrustedRow(device, m_appState, m_connection, this);
        m_trustedList->addWidget(row);
        m_trustedRows.append(row);
    }
    m_noPaired->setVisible(m_trustedRows.isEmpty());
}

// Brings the box in line with the error in three cases: no error closes an open box, an error with
// a box open changes its texts, and an error without a box opens one. A missing connection counts
// as no error.
void StatusPanel::syncConnectionAlert()
{
    const std::optional<ConnectionState::ConnectionAlert> alert =
        m_connection ? m_connection->connectionError() : std::nullopt;
    if (!alert) {
        // Gone without the alert (a new attempt cleared it): close it quietly.
        if (m_alert) {
            // The order matters: close() makes the box emit finished, and the handler connected
            // below would treat that as the user's dismissal and clear the connection's error.
            // Emptying m_alert and disconnecting first keeps it out.
            QMessageBox *box = m_alert;
            m_alert = nullptr;
            box->disconnect(this);
            box->close();
        }
        return;
    }
    if (m_alert) {
        // One alert at a time: a newer error replaces the text.
        PlainAlert::setTexts(m_alert, alert->title(), alert->message());
        return;
    }
    QMessageBox *box = PlainAlert::make(this, alert->title(), alert->message());
    m_alert = box;
    // Any way of dismissing it clears the error.
    connect(box, &QMessageBox::finished, this, [this, box] {
        // A box the panel has already let go of must not clear an error that belongs to a later
        // one.
        if (m_alert != box)
            return;
        // Emptied before the error is cleared: if that change leads back into syncConnectionAlert,
        // the call finds no box and returns without closing this one a second time.
        m_alert = nullptr;
        if (m_connection)
            m_connection->clearConnectionError();
    });
    // open() returns at once and the answer arrives through finished, so the sync method does not
    // block in a nested event loop as exec() would.
    box->open();
}

// Safe to repeat, since it derives everything from the panel's current palette and m_running. It
// needs the widgets from buildHeader and buildContent to exist.
void StatusPanel::applyColours()
{
    const QPalette &base = palette();
    const QColor secondary = Style::secondaryText(base);
    const QColor tertiary = Style::tertiaryText(base);
    for (QLabel *label : std::as_const(m_tertiaryLabels))
        setTextColour(label, tertiary);
    for (QWidget *line : std::as_const(m_separators)) {
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, Style::separator(base));
        line->setPalette(palette);
    }
    if (auto *sidebar = findChild<SymbolView *>(QStringLiteral("sidebarSymbol")))
        sidebar->setColor(secondary);
    QIcon close;
    // The icon gets a pixmap for normal and one for double pixel density, and Qt picks the one
    // that suits the screen.
    for (const qreal ratio : {1.0, 2.0})
        close.addPixmap(Symbols::pixmap(QStringLiteral("xmark"), closeSymbolSize, tertiary, ratio));
    m_close->setIcon(close);
    // The cast holds because buildContent stores nothing but a StatusDot in this pointer.
    static_cast<StatusDot *>(m_runningDot)
        ->setColour(m_running ? Style::success() : QColor(Qt::gray));
    m_runningText->setText(m_running ? tr("Ready") : tr("Stopped"));
    setTextColour(m_runningText, secondary);
}

void StatusPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // applyColours sets palettes on child widgets and not on the panel, so it does not set off
    // this event for the panel again.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void StatusPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 0.5 wide and centred on the path, so half of it, 0.25, lies outside. On a panel
    // 200 wide the path runs from 0.25 to 199.75 and the stroke from 0 to 200, which keeps the
    // border from being clipped.
    const QRectF outline = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(outline, cornerRadius, cornerRadius);
    painter.fillPath(path, palette().color(QPalette::Base));
    QPen pen(Style::separator(palette(), 0.3), 0.5);
    painter.setPen(pen);
    painter.drawPath(path);
}
