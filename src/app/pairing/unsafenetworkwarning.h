#pragma once

#include <QWidget>

class QLabel;

// The orange box that warns about a network that may not be safe when the
// codes differ, and advises what to do. Its advice is secondary text, which
// the sheet colours with its other secondary texts.
class UnsafeNetworkWarning final : public QWidget
{
    Q_OBJECT
public:
    UnsafeNetworkWarning(int width, QWidget *parent);

    QLabel *advice() const { return m_advice; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_advice = nullptr;
};
