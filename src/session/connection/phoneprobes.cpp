/*
 * Keeps two maps, version notes and hold-back ends, by copying a map, changing one entry and
 * passing the copy to its setter. A probe runs as a coroutine: checkVersion() starts it, and
 * applyVersionProbe() turns the reply into a note. The hold-back map has no timer; an entry stays
 * until removeCooldown() takes it out or a later holdBack() overwrites it.
 */
#include "session/connection/phoneprobes.h"

#include "platform/publish.h"
#include "wire/versioncompatibility.h"

#include <QPointer>

PhoneProbes::PhoneProbes(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
}

PhoneProbes::~PhoneProbes() = default;

void PhoneProbes::checkVersion(const DiscoveredDevice &phone)
{
    const QString deviceId = phone.id();
    std::shared_ptr<TransferClient> client = m_environment.makeClient(phone);
    m_versionProbes[deviceId] =
        TaskHandle::start([this, client, deviceId](CancellationToken token) {
            return runVersionProbe(client, deviceId, std::move(token));
        });
}

QCoro::Task<> PhoneProbes::runVersionProbe(std::shared_ptr<TransferClient> client,
                                           QString deviceId, CancellationToken token)
{
    // The object may be destroyed during the wait, so self is tested before any member is touched.
    QPointer<PhoneProbes> self(this);
    const InfoResult reply = co_await client->getInfo(token);
    // A cancelled probe was replaced by a newer one of the same phone.
    if (!self || token.isCancelled())
        co_return;
    applyVersionProbe(deviceId, reply);
}

void PhoneProbes::applyVersionProbe(const QString &deviceId, const InfoResult &reply)
{
    QMap<QString, QString> errors = m_versionErrors;
    // A failed request leaves no message, so it clears an earlier note just as a compatible
    // version does.
    std::optional<QString> message;
    if (reply.ok())
        message = VersionCompatibility::compatibilityMessage(reply->info);
    if (message)
        errors.insert(deviceId, *message);
    else
        errors.remove(deviceId);
    setVersionErrors(errors);
}

// A second call restarts the wait: with the default 15000 ms, calls at 12:00:00 and 12:00:10 leave
// an end of 12:00:25.
void PhoneProbes::holdBack(const QString &deviceId)
{
    QMap<QString, QDateTime> cooldowns = m_cooldownEnds;
    cooldowns.insert(deviceId, m_environment.now().addMSecs(m_environment.cooldown.count()));
    setCooldownEnds(cooldowns);
}

void PhoneProbes::removeCooldown(const QString &deviceId)
{
    QMap<QString, QDateTime> cooldowns = m_cooldownEnds;
    cooldowns.remove(deviceId);
    setCooldownEnds(cooldowns);
}

void PhoneProbes::setVersionErrors(const QMap<QString, QString> &errors)
{
    publish(this, m_versionErrors, errors, &PhoneProbes::versionErrorsChanged);
}

void PhoneProbes::setCooldownEnds(const QMap<QString, QDateTime> &cooldowns)
{
    publish(this, m_cooldownEnds, cooldowns, &PhoneProbes::cooldownEndsChanged);
}
