/*
 * Shows a StatusLine::Line in a row of widgets and runs the popover that lists the failed files.
 * Signals from the service, its current batch and the connection lead to scheduleRefresh(), which
 * merges them into one refresh(); that takes a snapshot, computes the line and calls display()
 * only when it differs from m_line. The popover is one window used in two ways: as a tooltip that
 * follows the pointer and closes by timer, or as a popup with the keyboard, opened by click or
 * key. Both ways need the failed icon in m_line.
 */
#include "app/transfers/transferstatusbar.h"

#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "ui/elidedlabel.h"
#include "ui/focusringtoolbutton.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <functional>

using StatusLine::Icon;
using StatusLine::Tone;

namespace {

constexpr int spinnerSize = 10;
constexpr int iconSize = 14;
constexpr int dismissSize = 12;
constexpr int progressMaxWidth = 140;
// How long the popover stays after the pointer left the icon, so that it
// can reach the popover.
constexpr int popoverGraceMs = 300;

// An indeterminate spinner: eight spokes, the brightest one turning.
class ActivitySpinner final : public QWidget
{
public:
    explicit ActivitySpinner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(spinnerSize, spinnerSize);
        // Eight steps of 90 ms make one turn in 720 ms.
        m_timer.setInterval(90);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % spokes;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is visible, so a hidden one causes no wakeups.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const qreal outer = std::min(width(), height()) / 2.0;
        for (int i = 0; i < spokes; ++i) {
            // Taken afresh for each spoke, as the fading below would otherwise add up from one
            // spoke to the next.
            QColor color = Style::secondaryText(palette());
            // How many steps ago this spoke was the brightest, from 0 to 7; adding spokes keeps
            // the left side of the modulo from going negative. With m_step 2, spoke 5 has age (2 -
            // 5 + 8) % 8 = 5 and is drawn at half its opacity.
            const int age = (m_step - i + spokes) % spokes;
            color.setAlphaF(color.alphaF() * float(1.0 - age * 0.1));
            painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer * 0.95));
            painter.rotate(360.0 / spokes);
        }
    }

private:
    static constexpr int spokes = 8;
    QTimer m_timer;
    int m_step = 0;
};

// A thin, round-ended progress bar in a tint.
class ThinProgressBar final : public QWidget
{
public:
    explicit ThinProgressBar(QWidget *parent)
        : QWidget(parent)
    {
        setMaximumWidth(progressMaxWidth);
        // The file name gives way before the bar does.
        setMinimumWidth(80);
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void set(double value, const QColor &tint)
    {
        m_value = value;
        m_tint = tint;
        update();
    }

    QSize sizeHint() const override { return {progressMaxWidth, 6}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect());
        const qreal radius = track.height() / 2.0;
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, radius, radius);
        painter.fillPath(trackPath, Style::separator(palette(), 1.4));
        if (m_value > 0) {
            // At least as wide as the bar is high, so that small values show as a round dot: on
            // 140 pixels, 0.01 would be 1.4 and becomes 6. Values above 1 fill the track.
            const qreal width = std::max(track.height(), track.width() * std::min(m_value, 1.0));
            QPainterPath bar;
            bar.addRoundedRect(QRectF(track.topLeft(), QSizeF(width, track.height())), radius,
                               radius);
            painter.fillPath(bar, m_tint);
        }
    }

private:
    double m_value = 0;
    QColor m_tint;
};

// The state icon; tells its owner when the pointer comes and goes, and when
// Space or Return is pressed on it (it takes the focus only while it stands
// for failed files).
class HoverIcon final : public QLabel
{
public:
    explicit HoverIcon(QWidget *parent)
        : QLabel(parent)
    {
        // Two pixels larger than the picture, which leaves room for the focus ring.
        setFixedSize(iconSize + 2, iconSize + 2);
        setAlignment(Qt::AlignCenter);
    }

    // The owner sets these callbacks; each may stay empty and is tested before it is called.
    std::function<void(bool)> hovered;
    std::function<void()> activated;
    // A click; the owner opens the failed files' list while the icon stands
    // for them.
    std::function<void()> clicked;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press keeps it from going on to the parent widget. The action waits for
        // the release.
        if (clicked && event->button() == Qt::LeftButton) {
            event->accept();
            return;
        }
        QLabel::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the icon does nothing, so a press can be taken back by dragging away.
        if (clicked && event->button() == Qt::LeftButton &&
            rect().contains(event->position().toPoint())) {
            clicked();
            return;
        }
        QLabel::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Auto-repeat is left out, so that holding the key down does not open the list again and
        // again.
        if (activated && !event->isAutoRepeat() &&
            (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
             event->key() == Qt::Key_Enter)) {
            activated();
            return;
        }
        QLabel::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        if (!hasFocus())
            return;
        // The focus shows as a ring round the icon, in the accent colour.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Style::accent(palette()), 1.5));
        // The inset is half the pen's width, which keeps the whole stroke inside the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
    void enterEvent(QEnterEvent *) override
    {
        if (hovered)
            hovered(true);
    }
    void leaveEvent(QEvent *) override
    {
        if (hovered)
            hovered(false);
    }
};

// An empty name means that the icon label is hidden: the spinner has a widget of its own, and
// Icon::none shows nothing.
QString symbolOf(Icon icon)
{
    switch (icon) {
    case Icon::failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Icon::cancelled:
        return QStringLiteral("minus.circle.fill");
    case Icon::done:
        return QStringLiteral("checkmark.circle.fill");
    case Icon::none:
    case Icon::spinner:
        break;
    }
    return {};
}

} // namespace

TransferStatusBar::TransferStatusBar(DirectTransferService *service, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
{
    setFixedHeight(barHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_spinner = new ActivitySpinner(this);
    auto *icon = new HoverIcon(this);
    icon->hovered = [this](bool inside) {
        // A popup opened from the keyboard stays until it is answered or closed.
        if (m_popover && m_popover->isVisible() && m_popover->windowType() == Qt::Popup)
            return;
        // Coming back to the icon cancels a pending hide. Leaving only starts the timer, and the
        // popover stops it again if the pointer arrives there within the grace time.
        if (inside) {
            m_hideTimer->stop();
            setShowFailedPopover(true);
        } else {
            m_hideTimer->start();
        }
    };
    icon->activated = [this] { openFailedPopover(); };
    icon->clicked = [this] { openFailedPopover(); };
    icon->setAccessibleName(QStringLiteral("Failed Files"));
    m_icon = icon;
    m_progress = new ThinProgressBar(this);
    m_text = new ElidedLabel(this);
    m_text->setFont(Style::font(12));
    // The red text of failed files opens their list, as the icon does.
    m_text->installEventFilter(this);
    m_speed = new QLabel(this);
    m_speed->setTextFormat(Qt::PlainText);
    m_speed->setFont(Style::font(12));
    m_dismiss = new FocusRingToolButton(this);
    m_dismiss->setAutoRaise(true);
    m_dismiss->setFocusPolicy(Qt::TabFocus);
    m_dismiss->setToolTip(QStringLiteral("Dismiss"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    m_dismiss->setIconSize(QSize(dismissSize, dismissSize));
    m_dismiss->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px; }"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    m_cancel->setFont(Style::font(11));
    m_retry = new QPushButton(QStringLiteral("Retry"), this);
    m_retry->setAutoDefault(false);
    m_retry->setFont(Style::font(11));

    layout->addWidget(m_spinner);
    layout->addWidget(m_icon);
    layout->addWidget(m_progress);
    layout->addWidget(m_text, 0);
    layout->addStretch(1);
    layout->addWidget(m_speed);
    layout->addWidget(m_retry);
    layout->addWidget(m_dismiss);
    layout->addWidget(m_cancel);

    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    m_hideTimer->setInterval(popoverGraceMs);
    connect(m_hideTimer, &QTimer::timeout, this, [this] { setShowFailedPopover(false); });

    connect(m_dismiss, &QToolButton::clicked, this, [this] {
        if (m_service)
            m_service->reset();
    });
    // Passed on as a signal: the bar itself does not stop the preparation.
    connect(m_cancel, &QPushButton::clicked, this, &TransferStatusBar::cancelPreparingRequested);
    connect(m_retry, &QPushButton::clicked, this, &TransferStatusBar::retryFailed);

    if (service) {
        const auto later = [this] { scheduleRefresh(); };
        connect(service, &DirectTransferService::batchChanged, this, [this] {
            // The batch's own signals have to be taken from the new batch before anything else, or
            // its later changes would not reach the line.
            followBatch();
            scheduleRefresh();
        });
        connect(service, &DirectTransferService::isTransferringChanged, this, later);
        connect(service, &DirectTransferService::isPreparingChanged, this, later);
        connect(service, &DirectTransferService::preparingCountChanged, this, later);
        followBatch();
    }
    // Called directly rather than scheduled, so the widgets have their texts and visibility before
    // the bar is first shown.
    refresh();
}

// Moves the bar's connections to the service's current batch. The old ones are dropped first,
// since a batch connected twice would report each change twice. Needs m_service, and is called
// only where a service was given.
void TransferStatusBar::followBatch()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_batchConnections))
        disconnect(connection);
    const auto later = [this] { scheduleRefresh(); };
    const TransferBatch *batch = &m_service->batch();
    m_batchConnections = {
        connect(batch, &TransferBatch::itemsReset, this, later),
        connect(batch, &TransferBatch::itemChanged, this, later),
        connect(batch, &TransferBatch::countsChanged, this, later),
        connect(batch, &TransferBatch::bytesPerSecondChanged, this, later),
        connect(batch, &TransferBatch::currentIndexChanged, this, later),
    };
}

TransferStatusBar::~TransferStatusBar()
{
    // The popover is created without a parent, so the widget tree does not delete it. Deleting
    // null is harmless when it was never opened.
    delete m_popover;
}

// Replaces the connection the bar watches; null is allowed and counts as a reachable phone.
void TransferStatusBar::setConnection(ConnectionState *connection)
{
    if (m_connection) {
        QObject::disconnect(m_connection, nullptr, this, nullptr);
        // The heartbeat is a sender of its own, so disconnecting the connection object alone would
        // leave its signal in place.
        QObject::disconnect(&m_connection->heartbeat(), nullptr, this, nullptr);
    }
    m_connection = connection;
    if (connection) {
        const auto later = [this] { scheduleRefresh(); };
        connect(&connection->heartbeat(), &Heartbeat::isReconnectingChanged, this, later);
        connect(connection, &ConnectionState::connectedDeviceChanged, this, later);
        connect(connection, &ConnectionState::transferClientChanged, this, later);
    }
    scheduleRefresh();
}

// Null while the popover is hidden, even though the object is kept for the next time.
FailedFilesPopover *TransferStatusBar::failedPopover() const
{
    return m_popover && m_popover->isVisible() ? m_popover.data() : nullptr;
}

QWidget *TransferStatusBar::stateIcon() const
{
    return m_icon;
}

QWidget *TransferStatusBar::textLabel() const
{
    return m_text;
}

void TransferStatusBar::scheduleRefresh()
{
    // Many changes in one turn of the event loop (a progress tick per item)
    // make one refresh; while a batch runs, every file changes the line, so
    // it is refreshed at most once each refreshSpacingMs.
    if (m_refreshPending)
        return;
    // Stays set until refresh() runs, and the calls made in between return above.
    m_refreshPending = true;
    // What is left of the spacing since the last refresh: if the spacing were 100 ms and 30 ms had
    // passed, 70 would remain. Zero or less means that the refresh is due.
    const qint64 wait =
        m_lastRefresh.isValid() ? refreshSpacingMs - m_lastRefresh.elapsed() : qint64(0);
    // Without a running batch there is no delay beyond the event loop, so changes such as a
    // reconnection show promptly.
    if (wait > 0 && m_service && m_service->isTransferring())
        QTimer::singleShot(wait, this, &TransferStatusBar::refresh);
    else
        QMetaObject::invokeMethod(this, &TransferStatusBar::refresh, Qt::QueuedConnection);
}

void TransferStatusBar::refresh()
{
    // Cleared before the state is read, so a change signalled during this refresh schedules
    // another one.
    m_refreshPending = false;
    m_lastRefresh.start();
    const StatusLine::Snapshot state =
        m_service ? StatusLine::Snapshot::of(*m_service, m_connection) : StatusLine::Snapshot();
    // An unchanged line leaves the widgets (and the window's layout) alone.
    const StatusLine::Line line = StatusLine::line(state);
    // m_displayed forces the first display, whatever m_line holds by default.
    if (!m_displayed || line != m_line) {
        m_displayed = true;
        display(line);
    }
    // Done even when the line is unchanged, because the rows or the phone's reachability can
    // change without altering the line.
    if (m_popover && m_service)
        m_popover->setList(
            StatusLine::failedList(m_service->batch().items(), state.phoneReachable));
}

// Puts a line on the widgets without comparing it to the last one, so it can be called again with
// the same line to renew the colours.
void TransferStatusBar::display(const StatusLine::Line &line)
{
    // Stored first: textOpensPopover() and setShowFailedPopover() below decide from m_line, not
    // from the argument.
    m_line = line;
    m_spinner->setVisible(line.icon == Icon::spinner);
    const QString symbol = symbolOf(line.icon);
    m_icon->setVisible(!symbol.isEmpty());
    // The icon is a tab stop only while it has a list to open.
    m_icon->setFocusPolicy(line.icon == Icon::failed ? Qt::TabFocus : Qt::NoFocus);
    if (line.icon == Icon::failed)
        m_icon->setCursor(Qt::PointingHandCursor);
    else
        m_icon->unsetCursor();
    if (textOpensPopover())
        m_text->setCursor(Qt::PointingHandCursor);
    else
        m_text->unsetCursor();
    if (!symbol.isEmpty()) {
        const QColor tint = line.icon == Icon::failed      ? Style::warning()
                            : line.icon == Icon::cancelled ? Style::secondaryText(palette())
                                                           : Style::success();
        m_icon->setPixmap(Symbols::pixmap(symbol, iconSize, tint, devicePixelRatioF()));
    }
    m_progress->setVisible(line.showsProgress);
    static_cast<ThinProgressBar *>(m_progress)->set(line.progress, color(line.progressTone));
    m_text->setVisible(!line.text.isEmpty());
    m_text->setText(line.text);
    m_text->setColor(color(line.textTone));
    m_speed->setVisible(!line.speed.isEmpty());
    m_speed->setText(line.speed);
    QPalette speedPalette = m_speed->palette();
    speedPalette.setColor(QPalette::WindowText, Style::tertiaryText(palette()));
    m_speed->setPalette(speedPalette);
    m_dismiss->setVisible(line.showsDismiss);
    // Drawn again each time, since the picture has the palette's colour and the screen's pixel
    // ratio baked in.
    m_dismiss->setIcon(QIcon(Symbols::pixmap(QStringLiteral("xmark.circle.fill"), dismissSize,
                                             Style::secondaryText(palette()),
                                             devicePixelRatioF())));
    m_cancel->setVisible(line.showsCancel);
    m_retry->setVisible(line.showsRetry);
    m_retry->setEnabled(line.retryEnabled);
    // The popover belongs to the warning icon and goes with it.
    if (line.icon != Icon::failed)
        setShowFailedPopover(false);
}

// True only when the text itself reports the failure. After a partly failed batch the text is
// green, and the list opens from the icon alone.
bool TransferStatusBar::textOpensPopover() const
{
    return m_line.icon == Icon::failed && m_line.textTone == Tone::red && !m_line.text.isEmpty();
}

bool TransferStatusBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text && textOpensPopover() &&
        (event->type() == QEvent::MouseButtonPress ||
         event->type() == QEvent::MouseButtonRelease)) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Other buttons keep their usual handling in the label.
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (event->type() == QEvent::MouseButtonRelease &&
            m_text->rect().contains(mouse->position().toPoint()))
            openFailedPopover();
        // The press is consumed as well as the release, so the label handles neither half of the
        // click.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The same rule as in Snapshot::of(). Keep the two in step: preparePopover() fills the list by
// this one and refresh() by the snapshot, and "Retry" would otherwise change state between them.
bool TransferStatusBar::phoneReachable() const
{
    return !m_connection ||
           (m_connection->isConnected() && !m_connection->heartbeat().isReconnecting());
}

void TransferStatusBar::setShowFailedPopover(bool show)
{
    // A request to show without failed files or without a service becomes a request to hide, so
    // callers need not check first.
    show = show && m_line.icon == Icon::failed && m_service;
    m_showFailedPopover = show;
    if (!show) {
        m_hideTimer->stop();
        if (m_popover)
            m_popover->hide();
        return;
    }
    // Already open (from the keyboard, or by an earlier rest of the pointer):
    // the pointer passing by changes nothing; refresh() keeps its rows.
    if (m_popover && m_popover->isVisible())
        return;
    // Hover mode: a tooltip window that leaves the keyboard where it is.
    preparePopover(false);
    m_popover->show();
}

// Opens the list as a popup with the keyboard, for a click on the icon or the red text and for
// Space or Return. A list already open from hovering is closed first and turned into the popup.
void TransferStatusBar::openFailedPopover()
{
    if (m_line.icon != Icon::failed || !m_service)
        return;
    // A hide still pending from the pointer would otherwise close the popup soon after it opens.
    m_hideTimer->stop();
    if (m_popover)
        m_popover->hide();
    // Set after the hide above, because the handler of the popover's hidden signal clears it.
    m_showFailedPopover = true;
    preparePopover(true);
    m_popover->show();
    m_popover->activateWindow();
    // Puts the keyboard on "Retry", so the key that opened the list can go on to answer it.
    m_popover->retryButton()->setFocus(Qt::PopupFocusReason);
}

// Gets the popover ready to show: creates it on first use, gives it the window flags for the
// wanted mode, fills it and places it. It does not show it. Needs m_service, which both callers
// have checked.
void TransferStatusBar::preparePopover(bool popup)
{
    if (!m_popover) {
        // Created and connected once, then reused in both modes, which is why the handlers ask for
        // the current window type.
        m_popover = new FailedFilesPopover(nullptr);
        connect(m_popover, &FailedFilesPopover::retryRequested, this,
                &TransferStatusBar::retryFailed);
        connect(m_popover, &FailedFilesPopover::hoverChanged, this, [this](bool inside) {
            // A popup stays until it is answered or closed.
            if (m_popover->windowType() == Qt::Popup)
                return;
            if (inside)
                m_hideTimer->stop();
            else
                m_hideTimer->start();
        });
        connect(m_popover, &FailedFilesPopover::hidden, this, [this] {
            m_showFailedPopover = false;
            m_hideTimer->stop();
        });
    }
    // On hover, a window of its own that takes no focus, so the window keeps
    // its keyboard while the pointer rests on the icon; from the keyboard, a
    // popup that has the keyboard until it closes.
    const Qt::WindowFlags flags =
        (popup ? Qt::Popup : Qt::ToolTip) | Qt::FramelessWindowHint;
    // Setting the flags can replace the native window, and the transient parent belongs to that
    // window. It is therefore set again in this block, which is skipped when the mode is the same
    // and a window exists.
    if (m_popover->windowFlags() != flags || !m_popover->windowHandle()) {
        m_popover->setWindowFlags(flags);
        m_popover->setAttribute(Qt::WA_ShowWithoutActivating, !popup);
        // Placed relative to the window it belongs to (Wayland places a
        // tooltip window or a popup only so).
        m_popover->winId();
        if (QWindow *handle = m_popover->windowHandle())
            handle->setTransientParent(window()->windowHandle());
    }
    // Without a parent the popover does not inherit the bar's palette.
    m_popover->setPalette(palette());
    // Filled before it is placed, as its size depends on the rows.
    m_popover->setList(StatusLine::failedList(m_service->batch().items(), phoneReachable()));
    placePopover();
}

void TransferStatusBar::placePopover()
{
    m_popover->adjustSize();
    const QSize size = m_popover->sizeHint().boundedTo(QSize(FailedFilesPopover::maxWidth, 10000));
    const QPoint iconTopLeft = m_icon->mapToGlobal(QPoint(0, 0));
    // The popover starts 20 pixels left of the icon's centre: an icon 16 wide at (100, 700) has
    // its centre at 108, so a popover 120 high goes to (88, 576).
    const int iconCentre = iconTopLeft.x() + m_icon->width() / 2;
    // Above the icon, as the bar lies at the window's bottom; below it when
    // the screen has no room above.
    QPoint origin(iconCentre - 20, iconTopLeft.y() - size.height() - 4);
    if (const QScreen *screen = m_icon->screen()) {
        const QRect area = screen->availableGeometry();
        // With the icon at y 50 on a screen whose area starts at 0, the same popover would begin
        // at -74; it goes to 50 + 16 + 4 = 70 instead.
        if (origin.y() < area.top())
            origin.setY(iconTopLeft.y() + m_icon->height() + 4);
        // Keeps the popover within the screen's width. The inner maximum keeps the upper bound
        // from falling below the lower one, which std::clamp does not allow; a popover wider than
        // the screen lines up with its left edge.
        origin.setX(std::clamp(origin.x(), area.left(),
                               std::max(area.left(), area.right() - size.width())));
    }
    m_popover->resize(size);
    m_popover->move(origin);
}

// Serves both "Retry" buttons, the bar's and the popover's. The popover closes first, whether or
// not there is a service to ask.
void TransferStatusBar::retryFailed()
{
    setShowFailedPopover(false);
    if (!m_service)
        return;
    // Later, from the event loop: the click's handler is no place to start
    // a run of the engine.
    QMetaObject::invokeMethod(
        m_service.data(),
        [service = m_service] {
            // Tested again because this runs in a later turn of the event loop than the test
            // above.
            if (service)
                service->retryFailed();
        },
        Qt::QueuedConnection);
}

// Resolves a colour role against the current palette. The result is a fixed colour, so it must be
// asked for again when the palette changes.
QColor TransferStatusBar::color(Tone tone) const
{
    switch (tone) {
    case Tone::primary:
        return palette().color(QPalette::WindowText);
    case Tone::secondary:
        return Style::secondaryText(palette());
    case Tone::tertiary:
        return Style::tertiaryText(palette());
    case Tone::orange:
        return Style::warningText(palette());
    case Tone::green:
        return Style::successText(palette());
    case Tone::blue:
        return Style::accentText(palette());
    case Tone::red:
        return Style::destructiveText(palette());
    }
    // Reached only by a value outside the enumeration, and gives an invalid colour.
    return {};
}

void TransferStatusBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Calls display() directly: refresh() would find the line unchanged and leave the old colours
    // in place.
    if (event->type() == QEvent::PaletteChange)
        display(m_line);
}
