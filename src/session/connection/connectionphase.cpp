/*
 * Works out where each step leads from the current phase and stores the result. A step hands set()
 * a complete new state (phase, attempt id and link), set() compares it with the fields held,
 * stores it and returns the differences. Steps that keep the phone pass it back through
 * currentLink(), so its fields compare equal and raise no flag.
 */
#include "session/connection/connectionphase.h"

#include "session/connection/devicechange.h"

bool ConnectionPhase::hasAttempt(Phase phase)
{
    switch (phase) {
    case Phase::connecting:
    case Phase::replacing:
        return true;
    case Phase::disconnected:
    case Phase::connected:
        return false;
    }
    // Reached only by a value outside the enum; without a default case a compiler can warn when a
    // new phase is not handled.
    return false;
}

bool ConnectionPhase::hasPhone(Phase phase)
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

std::optional<ConnectionPhase::Link> ConnectionPhase::currentLink() const
{
    if (!hasPhone())
        return std::nullopt;
    // Copies the fields, so set() can still compare them with the members it is about to replace.
    // The dereference relies on set() storing a device whenever the phase has a phone.
    return Link{*m_device, m_client, m_appVersion};
}

ConnectionPhase::Changes ConnectionPhase::attemptStarted(const QString &deviceId)
{
    // A newer attempt takes the place of one under way.
    switch (m_phase) {
    case Phase::disconnected:
    case Phase::connecting:
        return set(Phase::connecting, deviceId, std::nullopt);
    case Phase::connected:
    case Phase::replacing:
        return set(Phase::replacing, deviceId, currentLink());
    }
    return {};
}

ConnectionPhase::Changes ConnectionPhase::attemptEnded()
{
    switch (m_phase) {
    case Phase::disconnected:
    case Phase::connecting:
        return set(Phase::disconnected, std::nullopt, std::nullopt);
    case Phase::connected:
    case Phase::replacing:
        // Ending an attempt that is not there changes nothing: from connected, the same link and
        // an empty id yield no flags.
        return set(Phase::connected, std::nullopt, currentLink());
    }
    return {};
}

ConnectionPhase::Changes ConnectionPhase::attemptSucceeded(Link link)
{
    // Whatever was connected, the attempt's phone is now.
    switch (m_phase) {
    case Phase::disconnected:
    case Phase::connecting:
    case Phase::connected:
    case Phase::replacing:
        return set(Phase::connected, std::nullopt, std::move(link));
    }
    return {};
}

ConnectionPhase::Changes ConnectionPhase::phoneDropped()
{
    switch (m_phase) {
    case Phase::disconnected:
    case Phase::connecting:
        return {};
    case Phase::connected:
        return set(Phase::disconnected, std::nullopt, std::nullopt);
    case Phase::replacing:
        return set(Phase::connecting, m_attemptId, std::nullopt);
    }
    return {};
}

ConnectionPhase::Changes ConnectionPhase::set(Phase phase, std::optional<QString> attemptId,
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

    // The flags must be taken before the members are overwritten. From connected,
    // attemptStarted("b") sets only connecting and attemptId.
    Changes changes;
    changes.connecting = hasAttempt(phase) != hasAttempt(m_phase);
    changes.attemptId = attemptId != m_attemptId;
    changes.client = client != m_client;
    changes.device = !sameDevice(m_device, device);
    changes.appVersion = appVersion != m_appVersion;

    m_phase = phase;
    m_attemptId = std::move(attemptId);
    m_client = std::move(client);
    // A phone that compares the same keeps the record it was published with.
    if (changes.device)
        m_device = std::move(device);
    m_appVersion = std::move(appVersion);
    return changes;
}
