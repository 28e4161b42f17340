#pragma once

#include "devices/multicastservice.h"
#include "session/client/transferclient.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// Where a connection stands: the connected phone with its pinned client and
// app version, and the id of the attempt under way, as one `Phase`.
//
// Strategy: a value with one scoped enum and no signals. An attempt and a
// connected phone are independent: an attempt leaves the phone it may replace
// connected (`replacing`), and a phone that goes leaves the attempt running
// (`connecting`). Each step names the phase it leads to from every phase in
// one exhaustive switch; set() is the one place that changes the phase and
// the fields it holds, and it returns which of them really changed, so that
// the owner signals only after the whole step, never "connected" without a
// phone.
class ConnectionPhase
{
    Q_GADGET

public:
    using DiscoveredDevice = MulticastService::DiscoveredDevice;

    enum class Phase : quint8 {
        disconnected, // no phone and no attempt
        connecting,   // an attempt under way, no phone yet
        connected,    // a phone, no attempt
        replacing,    // a phone, and an attempt that takes its place if it succeeds
    };
    Q_ENUM(Phase)

    // The phone of a connection, held while the phase has one.
    struct Link
    {
        DiscoveredDevice device;
        std::shared_ptr<TransferClient> client;
        QString appVersion;
    };

    // What a step really changed, for the owner to signal.
    struct Changes
    {
        bool connecting = false;
        bool attemptId = false;
        bool client = false;
        bool device = false;
        bool appVersion = false;
    };

    static bool hasAttempt(Phase phase);
    static bool hasPhone(Phase phase);

    Phase phase() const { return m_phase; }
    bool hasAttempt() const { return hasAttempt(m_phase); }
    bool hasPhone() const { return hasPhone(m_phase); }
    const std::optional<DiscoveredDevice> &device() const { return m_device; }
    const std::shared_ptr<TransferClient> &client() const { return m_client; }
    const QString &appVersion() const { return m_appVersion; }
    const std::optional<QString> &attemptId() const { return m_attemptId; }

    // The steps: an attempt starts (a newer one takes the place of one under
    // way), ends without a phone, or succeeds with one; the phone goes.
    Changes attemptStarted(const QString &deviceId);
    Changes attemptEnded();
    Changes attemptSucceeded(Link link);
    Changes phoneDropped();

private:
    std::optional<Link> currentLink() const;
    Changes set(Phase phase, std::optional<QString> attemptId, std::optional<Link> link);

    Phase m_phase = Phase::disconnected;
    std::optional<DiscoveredDevice> m_device;
    std::shared_ptr<TransferClient> m_client;
    QString m_appVersion;
    std::optional<QString> m_attemptId;
};
