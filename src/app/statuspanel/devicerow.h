#pragma once

#include "app/statuspanel/cooldowncountdown.h"
#include "app/statuspanel/devicerowstate.h"
#include "devices/multicastservice.h"

#include <QPointer>
#include <QWidget>

class AppState;
class BusySpinner;
class ConnectionState;
class ElidedLabel;
class QLabel;
#include <QMessageBox>
class QToolButton;
class SymbolView;

// One discovered phone in the status panel: its symbol, its name and, at the
// trailing end, what DeviceRows::trailing() decides (a spinner, the check
// mark, "Note", the countdown, or the "Connect" or "Pair" button).
//
// The row reads the connection's published fields on every change and asks
// DeviceRows for its state; its own state is the countdown after a failed
// attempt and the "Update Required" alert. When made it asks the connection
// to probe the phone's version.
class DeviceRow final : public QWidget
{
    Q_OBJECT
public:
    DeviceRow(const MulticastService::DiscoveredDevice &device, AppState *appState,
              ConnectionState *connection, const CooldownCountdown::Options &countdown,
              QWidget *parent = nullptr);

    QString key() const { return m_device.id(); }
    const MulticastService::DiscoveredDevice &device() const { return m_device; }
    // The phone heard again under the same key (its name may have changed).
    void setDevice(const MulticastService::DiscoveredDevice &device);

    const DeviceRowState &shownState() const { return m_state; }
    // Paints this state; the live rows call it on every change. The gallery
    // calls it to show states no running connection is in.
    void showState(const DeviceRowState &state);

    CooldownCountdown *countdown() const { return m_countdown; }
    QToolButton *connectButton() const { return m_connect; }
    QToolButton *pairButton() const { return m_pair; }
    QToolButton *noteButton() const { return m_note; }
    // The "Update Required" alert while it is open.
    QMessageBox *versionAlert() const { return m_versionAlert; }
    ElidedLabel *nameLabel() const { return m_name; }
    // What the trailing end shows now.
    DeviceRowTrailing trailing() const { return DeviceRows::trailing(m_state); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void applyColours();
    void showVersionAlert();

    MulticastService::DiscoveredDevice m_device;
    QPointer<AppState> m_appState;
    QPointer<ConnectionState> m_connection;
    CooldownCountdown *m_countdown = nullptr;
    DeviceRowState m_state;
    bool m_shown = false;

    SymbolView *m_symbol = nullptr;
    ElidedLabel *m_name = nullptr;
    QWidget *m_reconnecting = nullptr;
    QLabel *m_reconnectingText = nullptr;
    QWidget *m_connected = nullptr;
    SymbolView *m_check = nullptr;
    QLabel *m_critical = nullptr;
    BusySpinner *m_busy = nullptr;
    QToolButton *m_note = nullptr;
    QLabel *m_cooldown = nullptr;
    QToolButton *m_connect = nullptr;
    QToolButton *m_pair = nullptr;
    QPointer<QMessageBox> m_versionAlert;
};
