#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

// The phone pane's small building blocks (the rows, labels and icon buttons
// it shares with the computer's pane are in panerows.h): the veil with a
// message panel that covers the pane while it waits for the phone.
namespace PhonePaneWidgets {

// The rounded panel that holds a veil's message, so that it reads over
// whatever the veil covers.
class MessageCard : public QWidget
{
public:
    explicit MessageCard(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A veil over part of the pane in the window colour at `opacity` (60 % over
// a listing being deleted, 82 % over the whole pane while reconnecting),
// rounded like the pane's frame when `rounded`; it takes the mouse, so
// nothing under it is clicked.
class Veil : public QWidget
{
public:
    Veil(qreal opacity, bool rounded, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_opacity;
    bool m_rounded;
};

} // namespace PhonePaneWidgets
