// The phases of ConnectionState and the steps between them.
//
// An attempt and a connected phone are independent: an attempt leaves the
// phone it may replace connected, and a phone that goes leaves the attempt
// running. Each step names the phase it leads to from every phase; setPhase()
// is the one place that changes the phase and the fields it holds, and it
// sets them all before the first signal, so a handler of any of them reads
// a state that agrees with itself (never "connected" without a phone).

#include "session/connectionstate.h"

#include "platform/publish.h"
#include "session/devicechange.h"

bool ConnectionState::hasAttempt(Phase phase)
{
    switch (phase) {
    case Phase::connecting:
    case Phase::replacing:
        return true;
    case Phase::disconnected:
    case Phase::connected:
        return false;
    }
    return false;
}

bool ConnectionState::hasPhone(Phase phase)
{
    switch (phase) {
    case Phase::connected:
    case Phase::replacing:
        return true;
    case Phase::disconnected:
    case Phase::connecting:
        return false;
    }
    return false;
}

std::optional<ConnectionState::Link> ConnectionState::currentLink() const
{
    if (!hasPhone(m_phase))
        return std::nullopt;
    return Link{*m_connectedDevice, m_transferClient, m_connectedDeviceAppVersion};
}

void ConnectionState::attemptStarted(const QString &deviceId)
{
    // A newer attempt takes the place of one under way.
    switch (m_phase) {
    case Phase::disconnected:
    case Phase::connecting:
        setPhase(Phase::connecting, deviceId, std::nullopt);
        return;
    case Phase::connected:
    case Phase::replacing:
        setPhase(Phase::replacing, deviceId, currentLink());
        return;
    }
}

void ConnectionState::attemptEnded()
{
    switch (m_phase) {
    case Phase::disconnected:
    case Phase::connecting:
        setPhase(Phase::disconnected, std::nullopt, std::nullopt);
        return;
    case Phase::connected:
    case Phase::replacing:
        setPhase(Phase::connected, std::nullopt, currentLink());
        return;
    }
}

void ConnectionState::attemptSucceeded(Link link)
{
    // Whatever was connected, the attempt's phone is now.
    switch (m_phase) {
    case Phase::disconnected:
    case Phase::connecting:
    case Phase::connected:
    case Phase::replacing:
        setPhase(Phase::connected, std::nullopt, std::move(link));
        return;
    }
}

void ConnectionState::phoneDropped()
{
    switch (m_phase) {
    case Phase::disconnected:
    case Phase::connecting:
        return;
    case Phase::connected:
        setPhase(Phase::disconnected, std::nullopt, std::nullopt);
        return;
    case Phase::replacing:
        setPhase(Phase::connecting, m_connectingDeviceId, std::nullopt);
        return;
    }
}

void ConnectionState::setPhase(Phase phase, std::optional<QString> attemptId,
                               std::optional<Link> link)
{
    Q_ASSERT(hasAttempt(phase) == attemptId.has_value());
    Q_ASSERT(hasPhone(phase) == link.has_value());
    std::optional<DiscoveredDevice> device;
    std::shared_ptr<TransferClient> client;
    QString appVersion;
    if (link) {
        device = std::move(link->device);
        client = std::move(link->client);
        appVersion = std::move(link->appVersion);
    }

    const bool connectingChanged = hasAttempt(phase) != hasAttempt(m_phase);
    const bool attemptChanged = attemptId != m_connectingDeviceId;
    const bool clientChanged = client != m_transferClient;
    const bool deviceChanged = !sameDevice(m_connectedDevice, device);
    const bool appVersionChanged = appVersion != m_connectedDeviceAppVersion;

    m_phase = phase;
    m_connectingDeviceId = std::move(attemptId);
    m_transferClient = std::move(client);
    // A phone that compares the same keeps the record it was published with.
    if (deviceChanged)
        m_connectedDevice = std::move(device);
    m_connectedDeviceAppVersion = std::move(appVersion);

    if (connectingChanged)
        Q_EMIT isConnectingChanged();
    if (attemptChanged)
        Q_EMIT connectingDeviceIdChanged();
    if (clientChanged)
        Q_EMIT transferClientChanged();
    if (deviceChanged)
        Q_EMIT connectedDeviceChanged();
    if (appVersionChanged)
        Q_EMIT connectedDeviceAppVersionChanged();
}

void ConnectionState::setConnectionError(std::optional<ConnectionAlert> alert)
{
    publish(this, m_connectionError, std::move(alert), &ConnectionState::connectionErrorChanged);
}
