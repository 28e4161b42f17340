#include "app/pairing/pairingalerts.h"

#include "session/connection/connectionstate.h"
#include "session/connection/pairingflow.h"

#include <QMessageBox>

PairingAlerts::PairingAlerts(ConnectionState *connection, QWidget *window)
    : QObject(window)
    , m_connection(connection)
    , m_window(window)
{
    connect(&m_connection->pairing(), &PairingFlow::stepChanged, this,
            &PairingAlerts::showRejected);
    // Looked at from the event loop, once the connection's other fields of
    // the same step (the sheet's flag, its own alert) are set too.
    connect(&m_connection->pairing(), &PairingFlow::errorChanged, this, [this] {
        QMetaObject::invokeMethod(this, &PairingAlerts::showFailed, Qt::QueuedConnection);
    });
}

void PairingAlerts::showRejected()
{
    if (!m_connection->pairing().wasRejected() || m_rejected)
        return;
    auto *box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Pairing Rejected"),
        QStringLiteral("The pairing request was rejected on the phone. Please try again."),
        QMessageBox::Ok, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_rejected = box;
    connect(box, &QMessageBox::finished, this,
            [this] { m_connection->pairing().acknowledgeRejection(); });
    box->open();
}

void PairingAlerts::showFailed()
{
    // A pairing that fails with neither the sheet nor the panel's alert
    // showing it (the phone refused the request, the code expired) would
    // otherwise end unseen.
    const PairingFlow &pairing = m_connection->pairing();
    const std::optional<QString> &error = pairing.error();
    if (!error || error->isEmpty() || pairing.isInProgress() || m_connection->connectionError() ||
        m_failed)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pairing Failed"), *error,
                                QMessageBox::Ok, m_window);
    // The text may come from the phone.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_failed = box;
    box->open();
}
