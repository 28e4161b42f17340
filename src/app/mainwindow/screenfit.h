#pragma once

#include <QSize>

class QWidget;

// Keeps a top-level window on its screen. A desktop at a scale factor has
// fewer logical pixels than its resolution suggests (200 % on a 1920 x 1080
// screen leaves 960 x 540, less the panels), so a size chosen for a common
// screen may not fit. The room is the screen's available area less the
// window's frame; the window says what it does with it.
class ScreenFit final
{
public:
    explicit ScreenFit(QWidget *window);

    // The size the window's own area may take on its screen; empty while it
    // has none.
    QSize room() const;
    // Shrinks the window (in its normal state) to the room, and moves it
    // into the available area when it sticks out after that.
    void fit();

private:
    QWidget *m_window;
};
