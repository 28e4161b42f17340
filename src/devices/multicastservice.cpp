#include "devices/multicastservice.h"

#include <QMetaObject>
#include <QPointer>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

const QString androidPlatform = QStringLiteral("android");

std::optional<in_addr> parseIPv4(const QString &text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    return address;
}

QString formatIPv4(const in_addr &address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}

bool carriesMulticast(const MulticastService::InterfaceAddress &entry)
{
    return entry.isUp && entry.supportsMulticast && !entry.isLoopback &&
           parseIPv4(entry.address).has_value();
}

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
{
}

MulticastService::~MulticastService()
{
    stopThreads();
    if (m_socketFd >= 0)
        ::close(m_socketFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void MulticastService::start(const DeviceAnnouncement &announcement)
{
    if (m_running)
        return;
    m_running = true;
    if (!setupSocket()) {
        log(LogLevel::info, QStringLiteral("Failed to create socket"));
        m_running = false;
        return;
    }
    joinMulticastGroups();
    startListening();
    startAnnouncing(announcement);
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

QStringList MulticastService::localIPv4Addresses() const
{
    QStringList addresses;
    const QList<InterfaceAddress> entries = m_options.listInterfaces();
    for (const InterfaceAddress &entry : entries) {
        if (entry.isUp && !entry.isLoopback && parseIPv4(entry.address))
            addresses.append(entry.address);
    }
    return addresses;
}

QList<MulticastService::InterfaceAddress> MulticastService::systemInterfaces()
{
    QList<InterfaceAddress> entries;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return entries;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        entries.append(InterfaceAddress{
            QString::fromLocal8Bit(entry->ifa_name), formatIPv4(address->sin_addr),
            (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_MULTICAST) != 0,
            (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
    return entries;
}

bool MulticastService::setupSocket()
{
    m_socketFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socketFd < 0) {
        log(LogLevel::info, QStringLiteral("socket() failed: ") + QString::number(errno));
        return false;
    }
    const int one = 1;
    ::setsockopt(m_socketFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(m_socketFd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    const timeval sendTimeout{1, 0};
    ::setsockopt(m_socketFd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(m_options.port);
    if (::bind(m_socketFd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        log(LogLevel::info, QStringLiteral("bind() failed: ") + QString::number(errno));
        ::close(m_socketFd);
        m_socketFd = -1;
        return false;
    }
    const unsigned char loop = 0;
    ::setsockopt(m_socketFd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    // Wakes the receive thread when the service goes away.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        log(LogLevel::info, QStringLiteral("eventfd() failed: ") + QString::number(errno));
        ::close(m_socketFd);
        m_socketFd = -1;
        return false;
    }
    return true;
}

void MulticastService::joinMulticastGroups()
{
    const auto group = parseIPv4(m_options.group);
    if (!group)
        return;
    const QList<InterfaceAddress> entries = m_options.listInterfaces();
    for (const InterfaceAddress &entry : entries) {
        if (!carriesMulticast(entry))
            continue;
        ip_mreq membership{};
        membership.imr_multiaddr = *group;
        membership.imr_interface = *parseIPv4(entry.address);
        const QString where = entry.name + QStringLiteral(" (") + entry.address;
        if (::setsockopt(m_socketFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                         sizeof membership) != 0) {
            log(LogLevel::info, QStringLiteral("Failed to join on ") + where +
                                    QStringLiteral("): errno ") + QString::number(errno));
        } else {
            log(LogLevel::info, QStringLiteral("Joined multicast on ") + where + QLatin1Char(')'));
        }
    }
}

void MulticastService::startListening()
{
    m_listenThread = std::thread([this] { receiveLoop(); });
    pthread_setname_np(m_listenThread.native_handle(), "pd-discovery-rx");
}

void MulticastService::startAnnouncing(const DeviceAnnouncement &announcement)
{
    m_announceThread = std::thread([this, announcement] { announceLoop(announcement); });
    pthread_setname_np(m_announceThread.native_handle(), "pd-discovery-tx");
}

void MulticastService::announceLoop(DeviceAnnouncement announcement)
{
    sendAnnouncement(announcement);
    while (!waitForStop(m_options.announceInterval)) {
        pruneStaleDevices();
        DeviceAnnouncement fresh;
        fresh.type = DeviceAnnouncement::announcementType();
        fresh.alias = announcement.alias;
        fresh.deviceModel = announcement.deviceModel;
        fresh.deviceType = QStringLiteral("desktop");
        fresh.platform = QStringLiteral("macos");
        fresh.port = announcement.port;
        fresh.protocol = QStringLiteral("https");
        fresh.version = QStringLiteral("2.0");
        fresh.features = {QStringLiteral("wifi"), QStringLiteral("resume")};
        fresh.addresses = localIPv4Addresses();
        sendAnnouncement(fresh);
    }
}

void MulticastService::sendAnnouncement(const DeviceAnnouncement &announcement)
{
    if (m_socketFd < 0)
        return;
    const QByteArray datagram = announcement.encode();
    const auto group = parseIPv4(m_options.group);
    if (datagram.isEmpty() || !group)
        return;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = *group;
    destination.sin_port = htons(m_options.port);
    const auto send = [&] {
        // A full send buffer or an unreachable network only costs this
        // round; the next tick tries again.
        (void)::sendto(m_socketFd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                       reinterpret_cast<const sockaddr *>(&destination), sizeof destination);
    };

    bool sentOnAny = false;
    const QList<InterfaceAddress> entries = m_options.listInterfaces();
    for (const InterfaceAddress &entry : entries) {
        if (!carriesMulticast(entry))
            continue;
        const in_addr outgoing = *parseIPv4(entry.address);
        ::setsockopt(m_socketFd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
        send();
        sentOnAny = true;
    }
    if (!sentOnAny)
        send();
}

void MulticastService::pruneStaleDevices()
{
    const QDateTime cutOff =
        QDateTime::currentDateTimeUtc().addMSecs(-m_options.staleLimit.count());
    QMetaObject::invokeMethod(
        this, [this, cutOff] { removeSeenBefore(cutOff); }, Qt::QueuedConnection);
}

void MulticastService::receiveLoop()
{
    QByteArray buffer(receiveBufferSize, Qt::Uninitialized);
    // A socket that keeps failing must not spin this thread.
    constexpr std::chrono::milliseconds firstBackOff{50};
    constexpr std::chrono::milliseconds longestBackOff{2000};
    std::chrono::milliseconds backOff{0};

    while (!m_stopping) {
        if (backOff.count() > 0 && waitForStop(backOff))
            break;
        pollfd waits[2] = {{m_socketFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno != EINTR)
                backOff = std::clamp(backOff * 2, firstBackOff, longestBackOff);
            continue;
        }
        if (waits[1].revents != 0 || m_stopping)
            break;

        sockaddr_in sender{};
        iovec part{buffer.data(), static_cast<size_t>(buffer.size())};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t received = ::recvmsg(m_socketFd, &message, MSG_DONTWAIT);
        if (received < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                backOff = std::clamp(backOff * 2, firstBackOff, longestBackOff);
            continue;
        }
        backOff = std::chrono::milliseconds{0};
        // Cut datagrams are never whole announcements.
        if (received == 0 || (message.msg_flags & MSG_TRUNC) != 0 || sender.sin_family != AF_INET)
            continue;
        handleDatagram(QByteArray(buffer.constData(), received), formatIPv4(sender.sin_addr));
    }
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

bool MulticastService::waitForStop(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_stopMutex);
    return m_stopCondition.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

void MulticastService::stopThreads()
{
    {
        std::lock_guard lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopCondition.notify_all();
    if (m_wakeFd >= 0) {
        const eventfd_t one = 1;
        (void)::eventfd_write(m_wakeFd, one);
    }
    if (m_listenThread.joinable())
        m_listenThread.join();
    if (m_announceThread.joinable())
        m_announceThread.join();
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
    if (isTrusted(device))
        startCheck(device, false);
}

bool MulticastService::makeRoomFor(const DiscoveredDevice &newcomer)
{
    // A made-up phone may claim a paired phone's fingerprint, but only a
    // check makes it held: until then it can push out no held phone.
    auto leaving = m_discoveredDevices.end();
    for (auto entry = m_discoveredDevices.begin(); entry != m_discoveredDevices.end(); ++entry) {
        if (!isHeld(*entry) &&
            (leaving == m_discoveredDevices.end() || entry->lastSeen < leaving->lastSeen))
            leaving = entry;
    }
    if (leaving == m_discoveredDevices.end()) {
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

bool MulticastService::isHeld(const DiscoveredDevice &device) const
{
    return device.confirmed && isTrusted(device);
}

void MulticastService::startCheck(const DiscoveredDevice &claim, bool afterGoodbye)
{
    if (!m_options.confirm)
        return;
    const QString key = (afterGoodbye ? QStringLiteral("goodbye ") : QStringLiteral("claim ")) +
                        claim.id() + u' ' + claim.fingerprint;
    const Clock::Duration now = m_options.clock->now();
    if (const auto known = m_checks.find(key);
        known != m_checks.end() &&
        (known->second.running || now - known->second.finishedAt < m_options.recheckInterval))
        return;
    if (m_checksRunning >= maxChecksInFlight)
        return;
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
        if (known == m_discoveredDevices.end() || !known->confirmed ||
            known->fingerprint != claim.fingerprint)
            return;
        m_discoveredDevices.erase(known);
        Q_EMIT discoveredDevicesChanged();
        return;
    }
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
        if (m_discoveredDevices.size() >= maxDiscoveredDevices && !makeRoomFor(device))
            return;
        m_discoveredDevices.append(std::move(device));
    }
    Q_EMIT discoveredDevicesChanged();
}

void MulticastService::forgetFinishedChecks()
{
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

bool MulticastService::mayLog(const QString &kind, const QString &sender)
{
    closeLogWindowIfDue();
    const Clock::Duration now = m_options.clock->now();
    if (!m_logWindowOpen) {
        m_logWindowOpen = true;
        m_logWindowStart = now;
    }
    const QString key = kind + u' ' + sender;
    const auto last = m_lastLogged.constFind(key);
    if ((last != m_lastLogged.cend() && now - *last < m_options.logInterval) ||
        m_loggedInWindow >= m_options.logBudget) {
        ++m_leftOutOfLog;
        return false;
    }
    m_lastLogged.insert(key, now);
    ++m_loggedInWindow;
    return true;
}

void MulticastService::closeLogWindowIfDue()
{
    const Clock::Duration now = m_options.clock->now();
    if (!m_logWindowOpen || now - m_logWindowStart < m_options.logInterval)
        return;
    m_logWindowOpen = false;
    m_loggedInWindow = 0;
    // Only senders heard within the last interval are still held back, so the
    // table never holds much more than two intervals' budgets.
    m_lastLogged.removeIf(
        [&](const auto &entry) { return now - entry.value() >= m_options.logInterval; });
    if (m_leftOutOfLog > 0) {
        log(LogLevel::info,
            QStringLiteral("Log lines left out (too many announcements): %1").arg(m_leftOutOfLog));
        m_leftOutOfLog = 0;
    }
}
