#pragma once

#include "devices/multicastservice.h"
#include "platform/async/taskhandle.h"
#include "session/client/transferclient.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

// What the status panel shows about listed phones it is not connected to:
// the version note of each phone (its app too old for this computer, or this
// computer too old for it) and the hold-back after a failed request, until
// which the phone's buttons stay disabled.
//
// Strategy: one information request per phone on a client pinned to nothing
// (only the version fields are read; nothing here is trusted). A new probe
// of a phone replaces the one under way, whose late answer is dropped. Both
// maps are keyed by phone id ("address:port") and published whole.
class PhoneProbes final : public QObject
{
    Q_OBJECT

public:
    using DiscoveredDevice = MulticastService::DiscoveredDevice;

    struct Environment
    {
        // How long a phone's buttons are held back after a failed request.
        std::chrono::milliseconds cooldown{15000};
        std::function<std::shared_ptr<TransferClient>(const DiscoveredDevice &)> makeClient;
        std::function<QDateTime()> now;
    };

    explicit PhoneProbes(Environment environment, QObject *parent = nullptr);
    ~PhoneProbes() override;

    QMap<QString, QString> versionErrors() const { return m_versionErrors; }
    // Until when new attempts to a phone are held back. An entry whose
    // instant has passed holds nothing back.
    QMap<QString, QDateTime> cooldownEnds() const { return m_cooldownEnds; }

    // Probes a listed phone's version; keeps the note in versionErrors.
    void checkVersion(const DiscoveredDevice &phone);
    // Holds the phone back for the cooldown from now.
    void holdBack(const QString &deviceId);
    void removeCooldown(const QString &deviceId);

Q_SIGNALS:
    void versionErrorsChanged();
    void cooldownEndsChanged();

private:
    using InfoResult = ClientResult<TransferClient::DeviceInfoReply>;

    QCoro::Task<> runVersionProbe(std::shared_ptr<TransferClient> client, QString deviceId,
                                  CancellationToken token);
    void applyVersionProbe(const QString &deviceId, const InfoResult &reply);
    void setVersionErrors(const QMap<QString, QString> &errors);
    void setCooldownEnds(const QMap<QString, QDateTime> &cooldowns);

    const Environment m_environment;
    QMap<QString, QString> m_versionErrors;
    QMap<QString, QDateTime> m_cooldownEnds;
    // One probe per phone id.
    std::map<QString, TaskHandle> m_versionProbes;
};
