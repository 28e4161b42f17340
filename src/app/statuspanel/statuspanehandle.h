#pragma once

#include "app/statuspanel/statuspanedivider.h"

#include <QWidget>

// The thin strip between the status panel and the panes: dragging it resizes
// the panel through the divider model, and a drag far enough to the left
// hides the panel.
class StatusPaneHandle final : public QWidget
{
    Q_OBJECT
public:
    StatusPaneHandle(StatusPaneDivider *divider, int width, QWidget *parent = nullptr);

Q_SIGNALS:
    // The model's width or visibility changed; `hidden`: this drag hid it.
    void dividerChanged(bool hidden);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    StatusPaneDivider *m_divider;
    double m_pressX = 0;
    bool m_pressed = false;
    bool m_moved = false;
};
