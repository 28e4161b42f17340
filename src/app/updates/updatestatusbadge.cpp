/*
 * Paints the update status as a clickable capsule and keeps it in step with the controller. Both
 * controller signals lead to refresh(), which updates visibility, text, tooltip and accessible
 * name and then asks for a new layout and a repaint. Painting and measuring read the status afresh
 * through UpdateBadgeLook instead of a stored copy. A click only calls the controller, whose
 * signals then bring the change back here.
 */
#include "app/updates/updatestatusbadge.h"

#include "app/updates/updatercontroller.h"
#include "app/updates/updatetexts.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QEvent>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVariantAnimation>
#include <cmath>

namespace {

// sizeHint() and paintEvent() share these measures. Using a different value in only one of them
// would cut the label short or put it off centre.
constexpr int symbolPixels = 11;
constexpr int labelPixels = 11;
constexpr int spacing = 5;
constexpr int horizontalInset = 9;
constexpr int verticalInset = 4;
constexpr qreal borderWidth = 0.75;

} // namespace

UpdateStatusBadge::UpdateStatusBadge(UpdaterController *updater, QWidget *parent,
                                     std::function<QDateTime()> now)
    : QAbstractButton(parent)
    , m_updater(updater)
    , m_now(std::move(now))
{
    setFont(Style::font(labelPixels));
    setCursor(Qt::PointingHandCursor);
    // Reachable with the Tab key, while a click does not take the focus from where the user is
    // working.
    setFocusPolicy(Qt::TabFocus);
    // Makes Qt send the HoverEnter and HoverLeave events that event() relies on.
    setAttribute(Qt::WA_Hover);
    // A new label fades in; a change of the tooltip alone does not animate.
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(200);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // Each step only asks for a repaint; paintEvent() reads the current value as the opacity.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    if (m_updater) {
        // A verdict that changes the status sends both signals, this one first. The first refresh
        // starts the fade but still has the old check time; the second brings the new time and, as
        // the label is then unchanged, leaves the fade running.
        connect(m_updater, &UpdaterController::statusChanged, this, [this] { refresh(); });
        connect(m_updater, &UpdaterController::lastCheckedAtChanged, this, [this] { refresh(); });
        // A click while a check runs starts another; the controller decides.
        connect(this, &QAbstractButton::clicked, m_updater, [updater = m_updater] {
            if (updater)
                updater->checkForUpdates();
        });
    }
    // Needed once by hand, as the signals only report later changes. It comes last because
    // refresh() uses m_fade and m_now.
    refresh();
}

// Without a controller, or after it is gone, the badge reads as checking.
UpdateStatus UpdateStatusBadge::status() const
{
    return m_updater ? m_updater->status() : UpdateStatus::checking();
}

QString UpdateStatusBadge::label() const
{
    return UpdateBadgeLook::label(status());
}

QString UpdateStatusBadge::symbolName() const
{
    return UpdateBadgeLook::symbolName(status());
}

QString UpdateStatusBadge::helpText() const
{
    const auto lastChecked = m_updater ? m_updater->lastCheckedAt() : std::nullopt;
    return UpdateBadgeLook::helpText(status(), UpdateBadgeLook::appVersion(),
                                     UpdateBadgeLook::relativeCheckTime(lastChecked, m_now()));
}

void UpdateStatusBadge::refresh()
{
    // Without an update source there is nothing to show: the badge takes no
    // room in the bar.
    const bool shown = UpdateBadgeLook::isShown(status());
    // Equal values mean that the wanted state and the current one differ: `shown` true while
    // hidden, or false while not hidden. Visibility is touched only on such a change, so a refresh
    // does not undo a show() or hide() made elsewhere.
    if (shown == m_hiddenForStatus) {
        m_hiddenForStatus = !shown;
        setHidden(!shown);
    }
    const QString text = label();
    // Compared before setText() below replaces the old label. The first label, one that follows an
    // empty label, and a change while the badge is invisible all appear without a fade.
    if (!this->text().isEmpty() && text != this->text() && isVisible()) {
        // start() does nothing on a running animation; stopping first makes the fade begin again
        // from zero.
        m_fade->stop();
        m_fade->start();
    }
    setText(text);
    setToolTip(helpText());
    setAccessibleName(UpdateTexts::badgeAccessibleName(text, helpText()));
    // The size hint depends on the label's width, so the layout has to ask for it again.
    updateGeometry();
    update();
}

// Rounded up, so a fraction of a pixel does not cost the label its last letters: a label 80.3 wide
// gives 18 + 11 + 5 + 80.3 = 114.3, so 115.
QSize UpdateStatusBadge::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const qreal width =
        horizontalInset * 2 + symbolPixels + spacing + metrics.horizontalAdvance(label());
    const qreal height = verticalInset * 2 + std::max<qreal>(symbolPixels, metrics.height());
    return {int(std::ceil(width)), int(std::ceil(height))};
}

bool UpdateStatusBadge::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
        m_hovering = true;
        update();
        break;
    case QEvent::HoverLeave:
        m_hovering = false;
        update();
        break;
    case QEvent::ToolTip: {
        // The check time moves on while the badge stands still: the tooltip
        // is worked out when it is shown.
        auto *help = static_cast<QHelpEvent *>(event);
        QToolTip::showText(help->globalPos(), helpText(), this);
        // Not passed on, since the base class would show the text stored at the last refresh, with
        // an outdated time.
        return true;
    }
    default:
        break;
    }
    return QAbstractButton::event(event);
}

// Colours and font metrics are not cached, so a repaint is enough to pick up the new ones.
void UpdateStatusBadge::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        update();
    QAbstractButton::changeEvent(event);
}

void UpdateStatusBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = UpdateBadgeLook::tint(status(), palette());

    // The capsule: filled with the control background, bordered inside in
    // the tint; both stronger while the pointer is over it.
    const QRectF outer = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2,
                                                 -borderWidth / 2);
    // Half the height turns the ends into semicircles: a badge 21 high has an outline of 20.25 and
    // a radius of 10.125.
    const qreal radius = outer.height() / 2;
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(m_hovering ? 0.95f : 0.55f);
    QColor border = tint;
    border.setAlphaF(m_hovering ? 0.55f : 0.28f);
    painter.setPen(QPen(border, borderWidth));
    painter.setBrush(fill);
    painter.drawRoundedRect(outer, radius, radius);

    // The focus ring only for keyboard users, as push buttons do.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QPen focus(Style::accent(palette()), 1.5);
        painter.setPen(focus);
        painter.setBrush(Qt::NoBrush);
        // The radius shrinks by the same 1 as the rectangle, which keeps the ring parallel to the
        // border.
        painter.drawRoundedRect(outer.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    // Symbol and label, centred as one line.
    if (m_fade->state() == QAbstractAnimation::Running)
        painter.setOpacity(m_fade->currentValue().toReal());
    // The opacity is set only after the capsule is drawn, so just the symbol and label fade in.
    const QFontMetricsF metrics(font());
    const qreal contentWidth = symbolPixels + spacing + metrics.horizontalAdvance(label());
    // Centres the content but keeps the inset when the badge is too narrow; the label then gives
    // way and is elided.
    const qreal left = std::max<qreal>(horizontalInset, (width() - contentWidth) / 2.0);
    const QRectF symbolRect(left, (height() - symbolPixels) / 2.0, symbolPixels, symbolPixels);
    Symbols::paint(&painter, symbolRect, symbolName(), tint);

    const QRectF textRect(symbolRect.right() + spacing, 0,
                          width() - symbolRect.right() - spacing - horizontalInset, height());
    painter.setPen(tint);
    painter.setFont(font());
    // The extra half pixel keeps a label that just fits from being elided over a rounding
    // difference.
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(label(), Qt::ElideRight, textRect.width() + 0.5));
}
