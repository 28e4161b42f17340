#pragma once

#include <QWidget>

class QPushButton;

// What the phone side shows while no phone is connected: a crossed-out
// phone, "No device connected", and "Show Status Panel" while the panel that
// lists the phones is hidden.
class NoDevicePanel final : public QWidget
{
    Q_OBJECT
public:
    explicit NoDevicePanel(QWidget *parent = nullptr);

    void setStatusPaneShown(bool shown);
    QPushButton *showStatusPanelButton() const { return m_showPanel; }

Q_SIGNALS:
    void showStatusPanelRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshColours();

    class QLabel *m_symbol;
    class QLabel *m_text;
    QPushButton *m_showPanel;
};
