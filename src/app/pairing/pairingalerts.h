#pragma once

#include <QObject>
#include <QPointer>

class ConnectionState;
class QMessageBox;
class QWidget;

// The alerts a pairing ends with, over the window: "Pairing Rejected" when
// the phone said no (acknowledged back to the pairing when it closes), and
// "Pairing Failed" for a failure nothing else shows: the sheet shows its
// error while it is open and the status panel the connection's own alert.
// One of each at a time, opened with open().
class PairingAlerts final : public QObject
{
    Q_OBJECT
public:
    PairingAlerts(ConnectionState *connection, QWidget *window);

    QMessageBox *failedAlert() const { return m_failed; }

private:
    void showRejected();
    void showFailed();

    ConnectionState *m_connection;
    QWidget *m_window;
    QPointer<QMessageBox> m_rejected;
    QPointer<QMessageBox> m_failed;
};
