/*
 * Keeps a copy of the connection's client, device and reconnecting state and signals only real
 * changes to it. When built over a ConnectionState, the constructor copies the present values,
 * then each change signal makes the link read the source again and pass the value through the
 * matching setter. The setters store before they emit, so a handler that asks the link sees the
 * new value.
 */
#include "panes/phone/phonelink.h"

#include "session/connection/connectionstate.h"
#include "transfer/batch/transferfailure.h"
#include "transfer/directtransferservice.h"

PhoneLink::PhoneLink(QObject *parent)
    : QObject(parent)
{
}

PhoneLink::PhoneLink(ConnectionState *connection, QObject *parent)
    : QObject(parent)
{
    if (!connection)
        return;
    m_source = connection;
    // Stays true after the source is gone, which lets liveClient() tell a lost connection (no
    // client) from a link that never had one (the client it was given).
    m_follows = true;
    m_client = connection->transferClient();
    m_device = connection->connectedDevice();
    m_isReconnecting = connection->heartbeat().isReconnecting();
    const QPointer<ConnectionState> source(connection);
    connect(connection, &ConnectionState::transferClientChanged, this, [this, source] {
        if (source)
            setClient(source->transferClient());
    });
    connect(connection, &ConnectionState::connectedDeviceChanged, this, [this, source] {
        if (source)
            setDevice(source->connectedDevice());
    });
    connect(&connection->heartbeat(), &Heartbeat::isReconnectingChanged, this, [this, source] {
        if (source)
            setReconnecting(source->heartbeat().isReconnecting());
    });
    // A connection that goes away takes its phone with it.
    connect(connection, &QObject::destroyed, this, [this] {
        // The values are written out here because the source is already being destroyed and can no
        // longer be asked.
        setReconnecting(false);
        setClient(nullptr);
        setDevice(std::nullopt);
    });
}

std::shared_ptr<TransferClient> PhoneLink::liveClient() const
{
    if (!m_follows)
        return m_client;
    return m_source ? m_source->transferClient() : nullptr;
}

QString PhoneLink::identity() const
{
    return identityOf(m_client);
}

QString PhoneLink::identityOf(const std::shared_ptr<TransferClient> &client)
{
    return client ? TransferFailure::phoneIdentity(*client) : QString();
}

void PhoneLink::setClient(std::shared_ptr<TransferClient> client)
{
    if (client == m_client)
        return;
    // `previous` keeps the old client alive until every directly called handler of clientChanged
    // has returned.
    std::shared_ptr<TransferClient> previous = std::exchange(m_client, std::move(client));
    Q_EMIT clientChanged(previous);
}

void PhoneLink::setDevice(std::optional<Device> device)
{
    // Equality of discovered phones is address and port alone; the header
    // also shows the alias and model.
    const bool same = device.has_value() == m_device.has_value() &&
                      (!device || (*device == *m_device && device->alias == m_device->alias &&
                                   device->deviceModel == m_device->deviceModel));
    if (same)
        return;
    m_device = std::move(device);
    Q_EMIT deviceChanged();
}

void PhoneLink::setReconnecting(bool reconnecting)
{
    if (reconnecting == m_isReconnecting)
        return;
    m_isReconnecting = reconnecting;
    Q_EMIT isReconnectingChanged(reconnecting);
}
