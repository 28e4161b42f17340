#include "app/pairing/pairingsheet.h"

#include "ui/busyspinner.h"
#include "app/window/symbolview.h"
#include "session/connectionstate.h"
#include "ui/elidedlabel.h"
#include "ui/outsidetext.h"
#include "ui/prominentbutton.h"
#include "ui/style.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int sheetWidth = 360;
constexpr int sheetMargin = 32;
constexpr int contentWidth = sheetWidth - 2 * sheetMargin;
constexpr int bigSymbolSize = 36;

// The code block: two groups of three digits on the controls' background.
class PinBlock final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, palette().color(QPalette::Base));
    }
};

// The bar of the code's life: a faint track and the part left on it, blue,
// red below a quarter.
class CountdownBar final : public QWidget
{
public:
    explicit CountdownBar(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(contentWidth, 4);
    }
    void setProgress(double progress)
    {
        if (qFuzzyCompare(progress + 1.0, m_progress + 1.0))
            return;
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor track(Qt::gray);
        track.setAlphaF(0.2);
        QPainterPath whole;
        whole.addRoundedRect(QRectF(rect()), 2, 2);
        painter.fillPath(whole, track);
        const qreal width = rect().width() * m_progress;
        if (width <= 0)
            return;
        QPainterPath left;
        left.addRoundedRect(QRectF(0, 0, width, height()), 2, 2);
        painter.fillPath(left, PairingCountdown::isUrgent(m_progress) ? Style::destructive()
                                                                      : Style::accent(palette()));
    }

private:
    double m_progress = 1.0;
};

// The orange box that warns about a network that may not be safe.
class WarningBox final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Style::warning();
        fill.setAlphaF(0.08);
        QColor stroke = Style::warning();
        stroke.setAlphaF(0.3);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
        painter.fillPath(path, fill);
        painter.setPen(QPen(stroke, 0.5));
        painter.drawPath(path);
    }
};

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

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}


QFont pinFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(40);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

namespace PairingSheetTexts {

QString title(const std::optional<QString> &alias)
{
    return QObject::tr("Pair with ") +
           (alias ? OutsideText::isolated(*alias) : QObject::tr("Device"));
}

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
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_pinView = buildPinView();
    m_waitingView = buildWaitingView();
    layout->addWidget(m_pinView);
    layout->addWidget(m_waitingView);

    m_frames->setInterval(m_options.frameInterval);
    connect(m_frames, &QTimer::timeout, this, &PinConfirmSheet::tick);

    if (m_connection) {
        PairingFlow *pairing = &m_connection->pairing();
        for (auto signal :
             {&PairingFlow::deviceChanged, &PairingFlow::errorChanged, &PairingFlow::stepChanged})
            connect(pairing, signal, this, &PinConfirmSheet::refresh);
        connect(pairing, &PairingFlow::pinChanged, this, &PinConfirmSheet::pinChanged);
    }
    applyColours();
    refresh();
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
    m_secondaryLabels.append(explain);
    column->addWidget(explain);

    m_pinBlock = new PinBlock(view);
    auto *groups = new QHBoxLayout(m_pinBlock);
    groups->setContentsMargins(24, 12, 24, 12);
    groups->setSpacing(12);
    m_pinFirst = new QLabel(m_pinBlock);
    m_pinLast = new QLabel(m_pinBlock);
    for (QLabel *group : {m_pinFirst, m_pinLast}) {
        group->setTextFormat(Qt::PlainText);
        group->setFont(pinFont());
        group->setTextInteractionFlags(Qt::TextSelectableByMouse);
        groups->addWidget(group);
    }
    column->addWidget(m_pinBlock, 0, Qt::AlignHCenter);

    m_bar = new CountdownBar(view);
    column->addWidget(m_bar);

    QLabel *initiated = textLabel(tr("Only pair if you initiated this request from your computer"),
                                  Style::font(11), view);
    m_tertiaryLabels.append(initiated);
    column->addWidget(initiated);

    auto *warning = new WarningBox(view);
    warning->setFixedWidth(contentWidth);
    auto *warningRow = new QHBoxLayout(warning);
    warningRow->setContentsMargins(10, 10, 10, 10);
    warningRow->setSpacing(8);
    auto *triangle = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, warning);
    triangle->setColor(Style::warning());
    warningRow->addWidget(triangle, 0, Qt::AlignTop);
    auto *warningText = new QVBoxLayout;
    warningText->setSpacing(4);
    auto *heading = new QLabel(tr("If the PINs don't match"), warning);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Style::font(12, QFont::DemiBold));
    warningText->addWidget(heading);
    // Our own text, with Cancel in bold.
    auto *advice = new QLabel(warning);
    advice->setTextFormat(Qt::MarkdownText);
    advice->setText(tr("This Wi-Fi network may not be safe. Click **Cancel** and try connecting "
                       "both devices to a different network. A good choice is your home Wi-Fi "
                       "or your phone's hotspot."));
    advice->setFont(Style::font(11));
    advice->setWordWrap(true);
    advice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    advice->setFixedWidth(contentWidth - 20 - 14 - 8);
    m_secondaryLabels.append(advice);
    warningText->addWidget(advice);
    warningRow->addLayout(warningText, 1);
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
    m_waitingCancel->setAutoDefault(false);
    column->addWidget(m_waitingCancel, 0, Qt::AlignHCenter);
    connect(m_waitingCancel, &QPushButton::clicked, this, &PinConfirmSheet::reject);
    return view;
}

void PinConfirmSheet::refresh()
{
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
    if (m_shown && state == m_state)
        return;
    m_shown = true;
    m_state = state;
    m_title->setText(PairingSheetTexts::title(state.alias));
    m_pinBlock->setVisible(state.pin.has_value());
    const auto [first, last] = PairingSheetTexts::pinGroups(state.pin.value_or(QString()));
    m_pinFirst->setText(first);
    m_pinLast->setText(last);
    m_error->setVisible(state.error.has_value());
    m_error->setText(state.error.value_or(QString()));
    m_pinView->setVisible(!state.waiting);
    m_waitingView->setVisible(state.waiting);
}

void PinConfirmSheet::pinChanged()
{
    refresh();
    const bool hasPin = m_state.pin.has_value();
    // A code published again after none: a new pairing, with its own life.
    if (hasPin && !m_hadPin && m_active)
        startCountdown();
    m_hadPin = hasPin;
}

void PinConfirmSheet::startCountdown()
{
    m_progress = 1.0;
    m_expired = false;
    m_pair->setEnabled(true);
    const int seconds = m_connection ? m_connection->pairing().expiresIn() : 0;
    m_countdown.start(m_options.clock->now(), PairingCountdown::lifetime(seconds));
    m_expiryDue = true;
    static_cast<CountdownBar *>(m_bar)->setProgress(m_progress);
    m_frames->start();
}

void PinConfirmSheet::tick()
{
    const Clock::Duration now = m_options.clock->now();
    m_progress = m_countdown.progress(now);
    static_cast<CountdownBar *>(m_bar)->setProgress(m_progress);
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
    m_expired = true;
    m_pair->setEnabled(false);
    m_connection->pairing().cancel();
}

void PinConfirmSheet::confirm()
{
    if (!m_active || m_expired || !m_connection || !m_state.pin)
        return;
    m_connection->pairing().confirm(*m_state.pin);
}

void PinConfirmSheet::reject()
{
    if (m_active && m_connection) {
        QPointer<PinConfirmSheet> self(this);
        // Clears the pairing, whose binding then dismisses this sheet.
        m_connection->pairing().cancel();
        if (!self)
            return;
    }
    dismiss();
}

void PinConfirmSheet::dismiss()
{
    m_active = false;
    m_expiryDue = false;
    m_frames->stop();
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
    if (m_pinBlock->isHidden())
        return {};
    return {m_pinFirst->text(), m_pinLast->text()};
}

QString PinConfirmSheet::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void PinConfirmSheet::applyColours()
{
    const QPalette &base = palette();
    for (QLabel *label : std::as_const(m_secondaryLabels))
        setTextColour(label, Style::secondaryText(base));
    for (QLabel *label : std::as_const(m_tertiaryLabels))
        setTextColour(label, Style::tertiaryText(base));
    const auto symbols = findChildren<SymbolView *>(QStringLiteral("accentSymbol"));
    for (SymbolView *symbol : symbols)
        symbol->setColor(Style::accent(base));
    ProminentButton::apply(m_pair, base);
}

void PinConfirmSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}
