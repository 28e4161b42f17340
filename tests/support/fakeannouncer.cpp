/*
 * Sends JSON datagrams to a multicast group over one UDP socket and hears the group over a second.
 * The constructor opens the sending socket, and sendTyped() serializes the stored announcement for
 * sendRaw(), which does the sending. The receiving socket exists only after listen(), whose
 * notifier calls readPending() from the event loop to turn datagrams into heard() signals. Setup
 * failures leave their reason in m_error.
 */
#include "fakeannouncer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool toAddress(const QString &text, in_addr &address)
{
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

QString lastError(const char *what)
{
    // errno is read here, so call this right after the failing call and before close(), which may
    // overwrite it.
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(strerror(errno));
}

} // namespace

FakeAnnouncer::FakeAnnouncer(QObject *parent)
    : FakeAnnouncer(Endpoint{}, parent)
{
}

FakeAnnouncer::FakeAnnouncer(Endpoint endpoint, QObject *parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_announcement{
          {QStringLiteral("type"), QStringLiteral("announcement")},
          {QStringLiteral("alias"), QStringLiteral("Fake Phone")},
          {QStringLiteral("deviceModel"), QStringLiteral("Pixel 8")},
          {QStringLiteral("deviceType"), QStringLiteral("mobile")},
          {QStringLiteral("platform"), QStringLiteral("android")},
          {QStringLiteral("fingerprint"), QStringLiteral("00:11:22:33")},
          {QStringLiteral("port"), 53317},
          {QStringLiteral("protocol"), QStringLiteral("https")},
          {QStringLiteral("version"), QStringLiteral("2.0")},
          {QStringLiteral("features"),
           QJsonArray{QStringLiteral("wifi"), QStringLiteral("resume")}},
          {QStringLiteral("addresses"), QJsonArray{m_endpoint.source}},
      }
{
    in_addr source{};
    in_addr outgoing{};
    if (!toAddress(m_endpoint.source, source) ||
        !toAddress(m_endpoint.interfaceAddress, outgoing)) {
        m_error = QStringLiteral("not an IPv4 address");
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = lastError("socket");
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port stays 0, so the kernel picks one; the address bound here is what receivers see as
    // the sender.
    local.sin_addr = source;
    const unsigned char loop = 1;
    const unsigned char ttl = 1;
    // IP_MULTICAST_IF picks the outgoing interface whatever the routing table says, the loop
    // option lets listeners on this machine get the datagrams, and a TTL of 1 keeps routers from
    // forwarding them.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
        m_error = lastError("preparing the send socket");
        ::close(fd);
        return;
    }
    // Stored only once the options are set, so isReady() means the socket is fully prepared.
    m_sendFd = fd;
}

FakeAnnouncer::~FakeAnnouncer()
{
    // The notifier watches m_listenFd, so it goes before the descriptor is closed.
    delete m_notifier;
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_sendFd >= 0)
        ::close(m_sendFd);
}

bool FakeAnnouncer::announce()
{
    return sendTyped(QStringLiteral("announcement"));
}

bool FakeAnnouncer::sayGoodbye()
{
    return sendTyped(QStringLiteral("goodbye"));
}

bool FakeAnnouncer::sendTyped(const QString &type)
{
    // Works on a copy, so saying goodbye leaves the stored announcement's own type alone.
    QJsonObject datagram = m_announcement;
    datagram[QStringLiteral("type")] = type;
    return sendRaw(QJsonDocument(datagram).toJson(QJsonDocument::Compact));
}

bool FakeAnnouncer::sendRaw(const QByteArray &datagram)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(m_endpoint.port);
    if (m_sendFd < 0 || !toAddress(m_endpoint.group, destination.sin_addr))
        return false;
    const ssize_t sent =
        ::sendto(m_sendFd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                 reinterpret_cast<const sockaddr *>(&destination), sizeof destination);
    if (sent != datagram.size()) {
        m_error = lastError("sendto");
        return false;
    }
    return true;
}

bool FakeAnnouncer::listen()
{
    // A repeated call keeps the first socket and membership.
    if (m_listenFd >= 0)
        return true;
    ip_mreq membership{};
    if (!toAddress(m_endpoint.group, membership.imr_multiaddr) ||
        !toAddress(m_endpoint.interfaceAddress, membership.imr_interface)) {
        m_error = QStringLiteral("not an IPv4 address");
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = lastError("socket");
        return false;
    }
    const int one = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding to the group address rather than to the wildcard makes Linux deliver only datagrams
    // sent to the group, not unicast ones to the same port.
    local.sin_addr = membership.imr_multiaddr;
    local.sin_port = htons(m_endpoint.port);
    // Both reuse options must precede bind(), which would otherwise fail when another listener
    // already holds the port.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        m_error = lastError("preparing the listen socket");
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &FakeAnnouncer::readPending);
    return true;
}

void FakeAnnouncer::readPending()
{
    // Larger than the biggest IPv4 UDP payload, 65507 bytes, so no datagram is cut short.
    QByteArray buffer(65536, Qt::Uninitialized);
    for (;;) {
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t received = ::recvfrom(m_listenFd, buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr *>(&sender), &senderSize);
        // The socket does not block: an empty queue ends the loop here with EAGAIN.
        if (received < 0)
            return;
        const QJsonDocument document = QJsonDocument::fromJson(buffer.left(received));
        if (!document.isObject())
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
        Q_EMIT heard(document.object(), QString::fromLatin1(text));
    }
}
