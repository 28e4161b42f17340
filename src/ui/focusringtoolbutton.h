#pragma once

#include <QToolButton>

// A borderless tool button that shows where Tab has put the keyboard: a
// ring in the accent colour while it has the focus and the window's focus
// last moved by keyboard (as the style does for its own controls), so a
// click or the window's first focus leaves no ring behind. For buttons the
// style draws no focus on (a toolbar's, one with a style sheet).
class FocusRingToolButton : public QToolButton
{
    Q_OBJECT
public:
    explicit FocusRingToolButton(QWidget *parent = nullptr);

    // Whether the ring is drawn now.
    bool showsFocusRing() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
