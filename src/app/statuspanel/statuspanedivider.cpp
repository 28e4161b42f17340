/*
 * Turns pointer positions into a panel width, measured from the drag's first step so that clamping
 * adds no error.
 */
#include "app/statuspanel/statuspanedivider.h"

#include <algorithm>

bool StatusPaneDivider::dragChanged(double startX, double currentX)
{
    if (!m_dragging) {
        m_dragging = true;
        m_dragStartX = startX;
        m_dragStartWidth = m_width;
    }
    // From 200, moving 90 left wants 110 and gives 140; moving 130 left wants 70 and hides the
    // panel.
    const double wanted = m_dragStartWidth + (currentX - m_dragStartX);
    if (wanted < hideBelow) {
        // The panel comes back at its usual width.
        m_dragging = false;
        m_shown = false;
        m_width = defaultWidth;
        return true;
    }
    m_width = std::clamp(wanted, minimumWidth, maximumWidth);
    return false;
}
