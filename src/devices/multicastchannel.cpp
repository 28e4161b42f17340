/*
 * Sends and receives the group's datagrams through one socket, with a thread for each direction.
 * open() must come first, since it fills in both descriptors before run() starts the threads,
 * which then read them without a lock. Interfaces are listed anew for each send, while the group
 * is joined just once, in open(). On shutdown a flag and a condition variable end the timed waits,
 * an eventfd ends the wait in poll(), and the descriptors are closed after both threads are
 * joined.
 */
#include "devices/multicastchannel.h"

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
#include <optional>

namespace {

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

// The parse at the end is what lets joinGroup() and send() dereference parseIPv4() for an accepted
// entry without testing it again.
bool carriesMulticast(const MulticastChannel::InterfaceAddress &entry)
{
    return entry.isUp && entry.supportsMulticast && !entry.isLoopback &&
           parseIPv4(entry.address).has_value();
}

} // namespace

MulticastChannel::MulticastChannel(Options options)
    : m_options(std::move(options))
{
}

MulticastChannel::~MulticastChannel()
{
    // The threads use both descriptors, so they have to be joined before these are closed;
    // otherwise they could use a number the system has already handed out again.
    stop();
    closeAll();
}

void MulticastChannel::log(const QString &message) const
{
    if (m_options.log)
        m_options.log(LogLevel::info, message, std::nullopt);
}

void MulticastChannel::closeAll()
{
    if (m_socketFd >= 0)
        ::close(m_socketFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_socketFd = -1;
    m_wakeFd = -1;
}

bool MulticastChannel::open()
{
    m_socketFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socketFd < 0) {
        log(QStringLiteral("socket() failed: ") + QString::number(errno));
        return false;
    }
    // Both reuse options have to be set before bind(), which is where the system decides whether
    // the port can be shared.
    const int one = 1;
    ::setsockopt(m_socketFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(m_socketFd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // Limits each blocked sendto() to one second, since stop() has to wait for the announcement
    // thread to get through its sends.
    const timeval sendTimeout{1, 0};
    ::setsockopt(m_socketFd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(m_options.port);
    if (::bind(m_socketFd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        // Logged before closeAll(), whose close() calls could overwrite errno.
        log(QStringLiteral("bind() failed: ") + QString::number(errno));
        closeAll();
        return false;
    }
    const unsigned char loop = 0;
    ::setsockopt(m_socketFd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    // Wakes the receive thread when the channel goes away.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        log(QStringLiteral("eventfd() failed: ") + QString::number(errno));
        closeAll();
        return false;
    }
    joinGroup();
    return true;
}

void MulticastChannel::joinGroup()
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
        // A refused join is logged and the loop goes on, so open() still succeeds with the
        // interfaces that worked, or even with none.
        if (::setsockopt(m_socketFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                         sizeof membership) != 0) {
            log(QStringLiteral("Failed to join on ") + where + QStringLiteral("): errno ") +
                QString::number(errno));
        } else {
            log(QStringLiteral("Joined multicast on ") + where + QLatin1Char(')'));
        }
    }
}

void MulticastChannel::run(const DeviceAnnouncement &announcement, Received received, Tick tick)
{
    // A second call would assign to a thread that is still joinable, which ends the program
    // through std::terminate. The callback is moved into the lambda, so it lives as long as the
    // thread needs it.
    m_receiveThread = std::thread([this, received = std::move(received)] { receiveLoop(received); });
    pthread_setname_np(m_receiveThread.native_handle(), "pd-discovery-rx");
    m_announceThread = std::thread(
        [this, announcement, tick = std::move(tick)] { announceLoop(announcement, tick); });
    pthread_setname_np(m_announceThread.native_handle(), "pd-discovery-tx");
}

QStringList MulticastChannel::localIPv4Addresses() const
{
    QStringList addresses;
    const QList<InterfaceAddress> entries = m_options.listInterfaces();
    for (const InterfaceAddress &entry : entries) {
        if (entry.isUp && !entry.isLoopback && parseIPv4(entry.address))
            addresses.append(entry.address);
    }
    return addresses;
}

QList<MulticastChannel::InterfaceAddress> MulticastChannel::systemInterfaces()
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

void MulticastChannel::announceLoop(DeviceAnnouncement announcement, const Tick &tick)
{
    send(announcement);
    // A wait that runs its full time returns false and leads to another round; stop() makes it
    // return true and ends the loop. With the default 5000 ms the sends come at about 0, 5 and 10
    // s, the ticks at about 5 and 10 s.
    while (!waitForStop(m_options.announceInterval)) {
        tick();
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
        send(fresh);
    }
}

void MulticastChannel::send(const DeviceAnnouncement &announcement)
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
    const auto sendOnce = [&] {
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
        // The outgoing interface is a setting of the socket, not of the datagram, so it must be
        // chosen before each send; the announcement thread is the only one that sends.
        const in_addr outgoing = *parseIPv4(entry.address);
        ::setsockopt(m_socketFd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
        sendOnce();
        sentOnAny = true;
    }
    if (!sentOnAny)
        sendOnce();
}

void MulticastChannel::receiveLoop(const Received &received)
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
            // The clamp lifts the first pause from 0 to 50 ms; further failures give 100, 200,
            // 400, 800, 1600 and then 2000 ms. A signal is no failure and adds no pause.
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
        // recvmsg() is used for its msg_flags, which tell whether a datagram was cut at the 4096
        // bytes of the buffer. MSG_DONTWAIT keeps the thread from blocking here, out of reach of
        // the eventfd, if poll() reported a datagram that is gone by now.
        const ssize_t length = ::recvmsg(m_socketFd, &message, MSG_DONTWAIT);
        if (length < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                backOff = std::clamp(backOff * 2, firstBackOff, longestBackOff);
            continue;
        }
        backOff = std::chrono::milliseconds{0};
        // Cut datagrams are never whole announcements.
        if (length == 0 || (message.msg_flags & MSG_TRUNC) != 0 || sender.sin_family != AF_INET)
            continue;
        received(QByteArray(buffer.constData(), length), formatIPv4(sender.sin_addr));
    }
}

bool MulticastChannel::waitForStop(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_stopMutex);
    return m_stopCondition.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

// Must not run on either of the two threads, because a thread cannot join itself. Without a run()
// there is nothing to join and both joins are skipped.
void MulticastChannel::stop()
{
    {
        // The flag changes under the mutex so that waitForStop() cannot find it false and then
        // miss the notification before it starts waiting.
        std::lock_guard lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopCondition.notify_all();
    // Nobody reads the eventfd, so it stays readable once written, and poll() returns at once even
    // if the thread gets there later.
    if (m_wakeFd >= 0) {
        const eventfd_t one = 1;
        (void)::eventfd_write(m_wakeFd, one);
    }
    if (m_receiveThread.joinable())
        m_receiveThread.join();
    if (m_announceThread.joinable())
        m_announceThread.join();
}
