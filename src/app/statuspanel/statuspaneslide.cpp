/*
 * Animates the fixed width of one widget to slide it in or out. show() records the wanted state
 * and either starts the animation or goes straight to finish(), which sets the final width and
 * visibility in both cases.
 */
#include "app/statuspanel/statuspaneslide.h"

#include <QVariantAnimation>
#include <QWidget>

StatusPaneSlide::StatusPaneSlide(QWidget *slot, QWidget *divider, QObject *parent)
    : QObject(parent)
    , m_slot(slot)
    , m_divider(divider)
    , m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Changing the start or end value can also emit valueChanged; such a value must not resize
        // the slot.
        if (!m_slot || m_animation->state() != QAbstractAnimation::Running)
            return;
        m_slot->setFixedWidth(value.toInt());
        Q_EMIT widthChanged();
    });
    connect(m_animation, &QVariantAnimation::finished, this, &StatusPaneSlide::finish);
    if (m_slot)
        m_width = m_slot->width();
}

bool StatusPaneSlide::isSliding() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void StatusPaneSlide::show(bool shown, int width)
{
    if (!m_slot || !m_divider)
        return;
    const bool changes = shown != m_shown;
    m_shown = shown;
    // A width that arrives during a slide is just stored here; finish() applies it when the slide
    // ends.
    m_width = width;
    if (!changes) {
        // A new width while shown (the divider's drag) follows the pointer.
        if (!isSliding())
            finish();
        return;
    }
    const bool onScreen = m_slot->window()->isVisible();
    // A slide reversed halfway starts from where it is: hidden again at 90 of 200, it runs from 90
    // to 0 without a jump.
    const int from = m_slot->isVisible() ? m_slot->width() : 0;
    m_animation->stop();
    if (!onScreen) {
        finish();
        return;
    }
    // Both stay while the panel slides; the divider goes at the end.
    m_slot->setFixedWidth(from);
    m_slot->setVisible(true);
    m_divider->setVisible(true);
    m_animation->setStartValue(from);
    m_animation->setEndValue(shown ? width : 0);
    m_animation->start();
}

void StatusPaneSlide::finish()
{
    if (!m_slot || !m_divider)
        return;
    // Hidden, it keeps no width: the next slide starts from nothing.
    m_slot->setFixedWidth(m_shown ? m_width : 0);
    m_slot->setVisible(m_shown);
    m_divider->setVisible(m_shown);
    Q_EMIT widthChanged();
}
