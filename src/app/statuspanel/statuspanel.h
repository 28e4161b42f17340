#pragma once

#include "app/statuspanel/cooldowncountdown.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

class AppState;
class ConnectionState;
class DeviceRow;
class QLabel;
#include <QMessageBox>
class QToolButton;
class QVBoxLayout;
class TrustedRow;

// The panel at the window's left edge: whether discovery runs, the phones
// heard on the network (one DeviceRow each, where the user pairs or
// connects), the trusted phones (one TrustedRow each, where trust is
// removed), and the alert of the connection's last failed attempt.
//
// It holds no model state: the rows follow AppState's lists and the
// connection's published fields. A DeviceRow lives as long as its phone is
// listed under the same key, so its countdown survives other phones coming
// and going. The window places the panel and hides it when closeRequested()
// fires.
class StatusPanel final : public QWidget
{
    Q_OBJECT
public:
    StatusPanel(AppState *appState, ConnectionState *connection, QWidget *parent = nullptr);
    StatusPanel(AppState *appState, ConnectionState *connection,
                CooldownCountdown::Options countdown, QWidget *parent = nullptr);
    ~StatusPanel() override;

    // The discovered phones' rows and the trusted phones' rows, in list order.
    QList<DeviceRow *> deviceRows() const;
    QList<TrustedRow *> trustedRows() const;
    // "Ready" or "Stopped".
    QString productStatusText() const;
    // "Searching…" while no phone is heard, else empty.
    QString devicesPlaceholder() const;
    // "No paired devices" while nothing is trusted, else empty.
    QString trustedPlaceholder() const;
    QToolButton *closeButton() const { return m_close; }
    // The connection's alert while it is open.
    QMessageBox *connectionAlert() const { return m_alert; }

    // Whether discovery is shown as running. Follows AppState; the gallery
    // sets it to show a running panel without starting discovery.
    void showRunning(bool running);

Q_SIGNALS:
    // The close button: the window hides the panel.
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *layout);
    QWidget *buildContent();
    QLabel *sectionHeader(const QString &title, QWidget *parent) const;
    void syncDevices();
    void syncTrusted();
    void syncConnectionAlert();
    void applyColours();

    QPointer<AppState> m_appState;
    QPointer<ConnectionState> m_connection;
    const CooldownCountdown::Options m_countdown;

    QToolButton *m_close = nullptr;
    QWidget *m_runningDot = nullptr;
    QLabel *m_runningText = nullptr;
    bool m_running = false;
    QVBoxLayout *m_deviceList = nullptr;
    QLabel *m_searching = nullptr;
    QVBoxLayout *m_trustedList = nullptr;
    QLabel *m_noPaired = nullptr;
    QList<DeviceRow *> m_deviceRows;
    QList<TrustedRow *> m_trustedRows;
    QList<QLabel *> m_tertiaryLabels;
    QList<QWidget *> m_separators;
    QPointer<QMessageBox> m_alert;
};
