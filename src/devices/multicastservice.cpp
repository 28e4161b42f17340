/*
 * Keeps the list of Android phones heard on the multicast group. The channel's threads only decode
 * a datagram or work out a cut-off time and then queue the change to this object's thread, so the
 * list, the checks and the log limits need no lock. Claims of a trusted fingerprint are checked
 * through the confirm callback, and an entry that has passed counts as held: a later announcement
 * no longer replaces it by itself. Entries not heard for the stale limit are dropped, held or not.
 */
#include "devices/multicastservice.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

const QString androidPlatform = QStringLiteral("android");

// Compares field by field rather than with ==, since == may match entries with different
// fingerprints, as upsert() allows for. Order counts, and lists of different lengths are unequal.
bool sameContents(const QList<MulticastService::DiscoveredDevice> &a,
                  const QList<MulticastService::DiscoveredDevice> &b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const auto &x, const auto &y) {
        return x.alias == y.alias && x.deviceModel == y.deviceModel && x.platform == y.platform &&
               x.fingerprint == y.fingerprint && x.address == y.address && x.port == y.port &&
               x.features == y.features && x.lastSeen == y.lastSeen && x.confirmed == y.confirmed;
    });
}

} // namespace

MulticastService::MulticastService(QObject *parent)
    : MulticastService(Options{}, parent)
{
}

MulticastService::MulticastService(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_log(m_options.log ? m_options.log : logFunction(AppLogger::discovery()))
    , m_logLimit(m_options.logInterval, m_options.logBudget, m_options.clock)
{
}

MulticastService::~MulticastService()
{
    // The threads call into this object: they end before any member goes.
    m_channel.reset();
}

void MulticastService::start(const DeviceAnnouncement &announcement)
{
    if (m_channel)
        return;
    auto channel = std::make_unique<MulticastChannel>(MulticastChannel::Options{
        m_options.group, m_options.port, m_options.announceInterval, m_options.listInterfaces,
        m_log});
    // A channel that fails to open is dropped and m_channel stays empty, so a later start() can
    // try again.
    if (!channel->open()) {
        log(LogLevel::info, QStringLiteral("Failed to create socket"));
        return;
    }
    m_channel = std::move(channel);
    m_channel->run(
        announcement,
        [this](const QByteArray &datagram, const QString &sender) {
            handleDatagram(datagram, sender);
        },
        [this] { pruneStaleDevices(); });
    log(LogLevel::info, QStringLiteral("Started on ") + m_options.group + QLatin1Char(':') +
                            QString::number(m_options.port));
}

void MulticastService::setDiscoveredDevices(const QList<DiscoveredDevice> &devices)
{
    if (sameContents(m_discoveredDevices, devices))
        return;
    m_discoveredDevices = devices;
    Q_EMIT discoveredDevicesChanged();
}

void MulticastService::pruneStaleDevices()
{
    const QDateTime cutOff =
        QDateTime::currentDateTimeUtc().addMSecs(-m_options.staleLimit.count());
    // Queued rather than blocking: the destructor waits for the announcement thread, and a tick
    // that waited for this object's thread in turn would never end.
    QMetaObject::invokeMethod(
        this, [this, cutOff] { removeSeenBefore(cutOff); }, Qt::QueuedConnection);
}

void MulticastService::handleDatagram(const QByteArray &datagram, const QString &sender)
{
    const auto announcement = DeviceAnnouncement::decode(datagram);
    // Other computers of ours and other programs on the group end here.
    if (!announcement || announcement->platform != androidPlatform)
        return;

    if (announcement->isGoodbye()) {
        const int port = announcement->port;
        const QString alias = announcement->alias;
        QMetaObject::invokeMethod(
            this,
            [this, sender, port, alias] {
                // Logged here, where the log limits live.
                if (mayLog(QStringLiteral("goodbye"), sender))
                    log(LogLevel::info, QStringLiteral("Received goodbye from ") + alias);
                handleGoodbye(sender, port);
            },
            Qt::QueuedConnection);
        return;
    }

    // The address is the one the datagram came from, not the list inside it, and lastSeen is the
    // time of arrival, so a delay in the queue does not make the phone look fresher. The confirmed
    // field is not filled in here; finishCheck() sets it.
    DiscoveredDevice device{announcement->alias,
                            announcement->deviceModel,
                            announcement->platform,
                            announcement->fingerprint,
                            sender,
                            announcement->port,
                            announcement->features,
                            QDateTime::currentDateTimeUtc()};
    QMetaObject::invokeMethod(
        this, [this, device] { upsert(device); }, Qt::QueuedConnection);
}

void MulticastService::upsert(const DiscoveredDevice &device)
{
    const auto known = std::find(m_discoveredDevices.begin(), m_discoveredDevices.end(), device);
    if (known != m_discoveredDevices.end() && isHeld(*known)) {
        // A paired phone's confirmed entry: its own fingerprint refreshes it,
        // anything else has to pass a check before it takes the place.
        if (device.fingerprint == known->fingerprint) {
            known->lastSeen = device.lastSeen;
            Q_EMIT discoveredDevicesChanged();
        } else if (isTrusted(device)) {
            startCheck(device, false);
        }
        return;
    }
    if (known != m_discoveredDevices.end()) {
        *known = device;
    } else {
        if (m_discoveredDevices.size() >= maxDiscoveredDevices && !makeRoomFor(device))
            return;
        m_discoveredDevices.append(device);
        if (mayLog(QStringLiteral("discovered"), device.address)) {
            log(LogLevel::info, QStringLiteral("Discovered: ") + device.alias +
                                    QStringLiteral(" (") + device.platform +
                                    QStringLiteral(") at ") + device.id());
        }
    }
    Q_EMIT discoveredDevicesChanged();
    // Comes last because a check may finish inside startCheck() and change the list, which could
    // leave the iterator above dangling.
    if (isTrusted(device))
        startCheck(device, false);
}

bool MulticastService::makeRoomFor(const DiscoveredDevice &newcomer)
{
    // A made-up phone may claim a paired phone's fingerprint, but only a
    // check makes it held: until then it can push out no held phone.
    auto leaving = m_discoveredDevices.end();
    // Looks for the unheld entry seen longest ago. With A held and seen at 10:00, B unheld at
    // 10:05 and C unheld at 10:03, C leaves although A is older.
    for (auto entry = m_discoveredDevices.begin(); entry != m_discoveredDevices.end(); ++entry) {
        if (!isHeld(*entry) &&
            (leaving == m_discoveredDevices.end() || entry->lastSeen < leaving->lastSeen))
            leaving = entry;
    }
    if (leaving == m_discoveredDevices.end()) {
        // The whole list is held here, so a newcomer that is not held is turned away; a held one,
        // which comes from placeConfirmed(), takes the place of the entry seen longest ago.
        if (!isHeld(newcomer)) {
            if (mayLog(QStringLiteral("full"), newcomer.address))
                log(LogLevel::debug, QStringLiteral("Too many phones; ignoring ") + newcomer.id());
            return false;
        }
        leaving =
            std::min_element(m_discoveredDevices.begin(), m_discoveredDevices.end(),
                             [](const auto &a, const auto &b) { return a.lastSeen < b.lastSeen; });
    }
    if (mayLog(QStringLiteral("full"), newcomer.address))
        log(LogLevel::debug, QStringLiteral("Too many phones; forgetting ") + leaving->id());
    m_discoveredDevices.erase(leaving);
    return true;
}

bool MulticastService::isTrusted(const DiscoveredDevice &device) const
{
    return !device.fingerprint.isEmpty() && m_options.isTrusted &&
           m_options.isTrusted(device.fingerprint);
}

// Trust is asked for again on each call, so a phone whose fingerprint is no longer trusted stops
// being held at once, though its confirmed field stays set.
bool MulticastService::isHeld(const DiscoveredDevice &device) const
{
    return device.confirmed && isTrusted(device);
}

void MulticastService::startCheck(const DiscoveredDevice &claim, bool afterGoodbye)
{
    if (!m_options.confirm)
        return;
    // Goodbye checks and claim checks of the same phone have separate keys, so a recent claim
    // check does not block the one after a goodbye.
    const QString key = (afterGoodbye ? QStringLiteral("goodbye ") : QStringLiteral("claim ")) +
                        claim.id() + u' ' + claim.fingerprint;
    const Clock::Duration now = m_options.clock->now();
    // One check per key runs at a time, and a finished one blocks its key for the recheck
    // interval: with 30 s, say, a check that ended at 100 s blocks a request at 129 s and lets one
    // at 130 s through.
    if (const auto known = m_checks.find(key);
        known != m_checks.end() &&
        (known->second.running || now - known->second.finishedAt < m_options.recheckInterval))
        return;
    // A request over the limit is dropped, not queued; a phone that keeps announcing gets another
    // chance with a later datagram.
    if (m_checksRunning >= maxChecksInFlight)
        return;
    // Set before the start, because a check that finishes inside start() reaches finishCheck(),
    // which lowers the count only for an entry marked as running.
    m_checks[key].running = true;
    ++m_checksRunning;
    TaskHandle task = TaskHandle::start([this, key, claim, afterGoodbye](CancellationToken token) {
        return runCheck(key, claim, afterGoodbye, std::move(token));
    });
    // A check may have finished before start() returned.
    if (const auto check = m_checks.find(key); check != m_checks.end() && check->second.running)
        check->second.task = std::move(task);
}

QCoro::Task<> MulticastService::runCheck(QString key, DiscoveredDevice claim, bool afterGoodbye,
                                         CancellationToken token)
{
    // The object may be destroyed while the check is suspended, so self is tested before a member
    // is used again. The key and the claim are taken by value and live in the coroutine, whatever
    // becomes of the caller's copies.
    QPointer<MulticastService> self(this);
    const bool confirmed =
        co_await m_options.confirm(claim.address, claim.port, claim.fingerprint, token);
    if (!self || token.isCancelled())
        co_return;
    finishCheck(key, claim, afterGoodbye, confirmed);
}

void MulticastService::finishCheck(const QString &key, const DiscoveredDevice &claim,
                                   bool afterGoodbye, bool confirmed)
{
    if (const auto check = m_checks.find(key); check != m_checks.end() && check->second.running) {
        check->second.running = false;
        check->second.finishedAt = m_options.clock->now();
        --m_checksRunning;
    }
    const auto known = std::find(m_discoveredDevices.begin(), m_discoveredDevices.end(), claim);
    if (afterGoodbye) {
        if (confirmed) {
            // Still answering with its certificate: the goodbye was not its own.
            if (mayLog(QStringLiteral("goodbye check"), claim.address))
                log(LogLevel::info, QStringLiteral("Goodbye not confirmed: ") + claim.id() +
                                        QStringLiteral(" still answers"));
            return;
        }
        // The list may have changed during the check: the entry is removed only if it is still
        // there, still confirmed, and has the fingerprint that was checked.
        if (known == m_discoveredDevices.end() || !known->confirmed ||
            known->fingerprint != claim.fingerprint)
            return;
        m_discoveredDevices.erase(known);
        Q_EMIT discoveredDevicesChanged();
        return;
    }
    // After a failure the finished entry stays in m_checks, so the same claim is not checked again
    // until the recheck interval is over.
    if (!confirmed) {
        if (mayLog(QStringLiteral("unconfirmed"), claim.address))
            log(LogLevel::info,
                QStringLiteral("Announced certificate not confirmed at ") + claim.id());
        return;
    }
    // Confirmed: the phone may come back unconfirmed (after a silence, say)
    // and be checked again at once.
    m_checks.erase(key);
    DiscoveredDevice device = claim;
    device.confirmed = true;
    // The handshake has just heard it.
    device.lastSeen = std::max(claim.lastSeen, QDateTime::currentDateTimeUtc());
    placeConfirmed(std::move(device));
}

void MulticastService::placeConfirmed(DiscoveredDevice device)
{
    const auto known = std::find(m_discoveredDevices.begin(), m_discoveredDevices.end(), device);
    if (known != m_discoveredDevices.end()) {
        // The certificate now at this address and port is the one to show,
        // whatever was listed or held there before.
        *known = std::move(device);
    } else {
        // A confirmed device that is still trusted may push out even a held phone; if its trust
        // was withdrawn during the check, makeRoomFor() can refuse it.
        if (m_discoveredDevices.size() >= maxDiscoveredDevices && !makeRoomFor(device))
            return;
        m_discoveredDevices.append(std::move(device));
    }
    Q_EMIT discoveredDevicesChanged();
}

void MulticastService::forgetFinishedChecks()
{
    // Uses the same interval as startCheck(), so the entries that go are just those that would no
    // longer block a check.
    const Clock::Duration now = m_options.clock->now();
    std::erase_if(m_checks, [&](const auto &entry) {
        return !entry.second.running && now - entry.second.finishedAt >= m_options.recheckInterval;
    });
}

void MulticastService::handleGoodbye(const QString &address, int port)
{
    QList<DiscoveredDevice> held;
    const auto removed = m_discoveredDevices.removeIf([&](const DiscoveredDevice &entry) {
        if (entry.address != address || entry.port != port)
            return false;
        // Held entries are copied and checked after the removal, since a check may change the
        // list, which must not happen while removeIf() walks it. Without a confirm callback they
        // are removed like the others.
        if (isHeld(entry) && m_options.confirm) {
            held.append(entry);
            return false;
        }
        return true;
    });
    if (removed > 0)
        Q_EMIT discoveredDevicesChanged();
    // Anyone can send a goodbye from a paired phone's address: it goes when
    // it no longer answers a check, or when it stops announcing.
    for (const DiscoveredDevice &entry : std::as_const(held))
        startCheck(entry, true);
    Q_EMIT deviceGoodbye(address, port);
}

void MulticastService::removeSeenBefore(const QDateTime &cutOff)
{
    // A quiet network still gets its count of left-out lines.
    closeLogWindowIfDue();
    forgetFinishedChecks();
    const auto removed = m_discoveredDevices.removeIf(
        [&](const DiscoveredDevice &entry) { return entry.lastSeen < cutOff; });
    if (removed > 0)
        Q_EMIT discoveredDevicesChanged();
}

void MulticastService::log(LogLevel level, const QString &message) const
{
    m_log(level, message, std::nullopt);
}

void MulticastService::closeLogWindowIfDue()
{
    if (const int leftOut = m_logLimit.closeIntervalIfDue(); leftOut > 0) {
        log(LogLevel::info,
            QStringLiteral("Log lines left out (too many announcements): %1").arg(leftOut));
    }
}

bool MulticastService::mayLog(const QString &kind, const QString &sender)
{
    // The old interval is closed first, so its count of left-out lines is logged before a line of
    // the new one.
    closeLogWindowIfDue();
    return m_logLimit.mayLog(kind, sender);
}
