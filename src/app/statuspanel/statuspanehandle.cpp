/*
 * Translates mouse events into steps of the divider model and tells the window after each one. A
 * left press is only remembered; moves count once they pass the threshold.
 */
#include "app/statuspanel/statuspanehandle.h"

#include <QMouseEvent>

#include <cmath>

namespace {
// A press becomes a drag after this many pixels, so a click does nothing.
constexpr double dragThreshold = 10;
} // namespace

StatusPaneHandle::StatusPaneHandle(StatusPaneDivider *divider, int width, QWidget *parent)
    : QWidget(parent)
    , m_divider(divider)
{
    setFixedWidth(width);
    setCursor(Qt::SplitHCursor);
}

void StatusPaneHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_moved = false;
    // Global coordinates, since the strip itself moves as the panel is resized.
    m_pressX = event->globalPosition().x();
}

void StatusPaneHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const double x = event->globalPosition().x();
    // Once a drag has begun, moving back within 10 pixels of the press still resizes.
    if (!m_moved && std::abs(x - m_pressX) < dragThreshold)
        return;
    m_moved = true;
    const bool hidden = m_divider->dragChanged(m_pressX, x);
    // Ends the gesture, so further moves with the button held cannot start a new drag on the
    // hidden panel.
    if (hidden)
        m_pressed = false;
    Q_EMIT dividerChanged(hidden);
}

void StatusPaneHandle::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    if (m_pressed && m_moved)
        m_divider->dragEnded();
    m_pressed = false;
    m_moved = false;
}
