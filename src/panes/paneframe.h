#pragma once

#include <QWidget>

class QVBoxLayout;

// The rounded frame of a file pane: the text background behind the pane's
// column, corners rounded at 8 px, and a border that shows the pane's state
// (an accepted drag hovering: accent, 2.5 px; the focused pane: accent at
// half strength, 1.5 px; otherwise a faint separator line, 0.5 px). The
// border and the rounded corners are painted over the pane's rows, so the
// rows can be plain widgets.
class PaneFrame : public QWidget
{
    Q_OBJECT
public:
    explicit PaneFrame(QWidget *parent = nullptr);

    // The column of rows inside the frame.
    QVBoxLayout *column() const { return m_column; }

    bool isDropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool targeted);
    bool isFocused() const { return m_focused; }
    void setFocused(bool focused);

    // The border as it is drawn now: its width in pixels (for tests).
    qreal borderWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    class Overlay;

    QVBoxLayout *m_column = nullptr;
    Overlay *m_overlay = nullptr;
    bool m_dropTargeted = false;
    bool m_focused = false;
};

// A thin line under or over a pane row.
class PaneDivider : public QWidget
{
    Q_OBJECT
public:
    explicit PaneDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
