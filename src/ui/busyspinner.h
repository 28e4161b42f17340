#pragma once

#include <QWidget>

class QTimer;

// An indeterminate spinner: twelve spokes of fading strength, turning while
// the spinner is visible. Painted in the palette's text colour.
class BusySpinner final : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(int size, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_step = 0;
    QTimer *m_timer = nullptr;
};
