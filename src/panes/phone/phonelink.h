#pragma once

#include "devices/multicastservice.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class ConnectionState;
class TransferClient;

// What the phone pane sees of the window's connection: the connected phone's
// client, the phone as discovery knows it (alias and model for the header),
// and whether the connection is being restored.
//
// Built over a ConnectionState it follows that state for as long as both
// live; built on its own it holds what it is given (the gallery).
class PhoneLink : public QObject
{
    Q_OBJECT
public:
    using Device = MulticastService::DiscoveredDevice;

    explicit PhoneLink(QObject *parent = nullptr);
    explicit PhoneLink(ConnectionState *connection, QObject *parent = nullptr);

    const std::shared_ptr<TransferClient> &client() const { return m_client; }
    const std::optional<Device> &device() const { return m_device; }
    bool isReconnecting() const { return m_isReconnecting; }
    // The followed connection's client as it is this moment, even before
    // its change has reached this link (a pane torn down from inside that
    // change); client() for a link that follows nothing.
    std::shared_ptr<TransferClient> liveClient() const;

    // Which phone the client speaks to: its pinned fingerprint (the address
    // for a client that is not pinned); empty without a client.
    QString identity() const;
    static QString identityOf(const std::shared_ptr<TransferClient> &client);

    void setClient(std::shared_ptr<TransferClient> client);
    void setDevice(std::optional<Device> device);
    void setReconnecting(bool reconnecting);

Q_SIGNALS:
    // `previous` is the client that was published until now.
    void clientChanged(const std::shared_ptr<TransferClient> &previous);
    void deviceChanged();
    void isReconnectingChanged(bool reconnecting);

private:
    QPointer<ConnectionState> m_source;
    bool m_follows = false;
    std::shared_ptr<TransferClient> m_client;
    std::optional<Device> m_device;
    bool m_isReconnecting = false;
};
