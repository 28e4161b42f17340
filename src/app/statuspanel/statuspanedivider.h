#pragma once

// The status panel's width and visibility, and the drag of the divider
// beside it. Widths are logical pixels; the drag works in window
// coordinates, so the panel follows the pointer whatever the divider's own
// position does during the drag.
class StatusPaneDivider
{
public:
    static constexpr double defaultWidth = 200;
    static constexpr double minimumWidth = 140;
    static constexpr double maximumWidth = 300;
    // A drag that would make the panel narrower than this hides it.
    static constexpr double hideBelow = 80;

    bool isShown() const { return m_shown; }
    double width() const { return m_width; }
    bool isDragging() const { return m_dragging; }

    // The toolbar button and the panel's own control.
    void toggle() { m_shown = !m_shown; }
    void setShown(bool shown) { m_shown = shown; }

    // One step of a drag that started at `startX` and is now at `currentX`.
    // Returns true when this step hid the panel (the window animates that).
    bool dragChanged(double startX, double currentX);
    void dragEnded() { m_dragging = false; }

private:
    bool m_shown = true;
    double m_width = defaultWidth;
    bool m_dragging = false;
    double m_dragStartX = 0;
    double m_dragStartWidth = defaultWidth;
};
