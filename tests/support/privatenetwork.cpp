/*
 * Moves the calling thread into a network namespace where loopback is the only interface, and can
 * later tell whether a thread really sits in such a namespace. enter() notes the current
 * namespace, leaves it, sets up loopback and checks the interface list before it remembers
 * success. whyNotInside() relies on the kernel's view of the calling thread, compared with the
 * namespace noted by enter(), rather than on that success flag. Failures travel as text, and an
 * empty string means there is no problem.
 */
#include "privatenetwork.h"

#include <QFile>
#include <QStringList>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// The kernel's name of a network namespace, such as "net:[4026531840]"; empty
// when the link cannot be read (another user's process, no /proc).
QByteArray namespaceAt(const char *link)
{
    // readlink() adds no terminator, so the returned length delimits the name; it is -1 on
    // failure, which becomes an empty result.
    char name[PATH_MAX] = {};
    const ssize_t length = ::readlink(link, name, sizeof name - 1);
    return length > 0 ? QByteArray(name, length) : QByteArray();
}

QByteArray currentNamespace()
{
    // Per thread: unshare() and setns() move only the calling thread.
    return namespaceAt("/proc/thread-self/ns/net");
}

// The namespace enter() left: the machine's, as far as this process knows.
QByteArray &namespaceLeft()
{
    // Created on first use, so it is ready even when enter() runs from a static initialiser. It
    // stays empty until enter() has been called.
    static QByteArray name;
    return name;
}

// Reads errno, so call it straight after the failing call, before close() or anything else can
// overwrite it.
QString systemError(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(strerror(errno));
}

// A new namespace starts with lo down. The socket serves only as a handle for the ioctl calls; the
// route is added only once the interface is up.
QString configureLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return systemError("socket");
    QString problem;
    ifreq request{};
    // The request is zeroed and one byte is held back, so the name stays terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        problem = systemError("reading the flags of lo");
    } else {
        // The flags read just before are extended rather than replaced, so those already set on lo
        // survive.
        request.ifr_flags |= IFF_UP | IFF_MULTICAST;
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            problem = systemError("bringing lo up");
    }
    if (problem.isEmpty()) {
        rtentry route{};
        auto *destination = reinterpret_cast<sockaddr_in *>(&route.rt_dst);
        destination->sin_family = AF_INET;
        destination->sin_addr.s_addr = htonl(0xE0000000); // 224.0.0.0
        auto *mask = reinterpret_cast<sockaddr_in *>(&route.rt_genmask);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = htonl(0xF0000000); // /4
        route.rt_flags = RTF_UP;
        char device[] = "lo";
        route.rt_dev = device;
        // EEXIST means the route is already there, which is as good as adding it.
        if (::ioctl(fd, SIOCADDRT, &route) != 0 && errno != EEXIST)
            problem = systemError("routing multicast to lo");
    }
    ::close(fd);
    return problem;
}

bool writeFile(const char *path, const QByteArray &text)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Without root: a user namespace of our own owns the network namespace. Our
// ids map to themselves so that files keep working as before.
QString enterAsUser()
{
    // Read before unshare(): in the new user namespace the ids show as the overflow id until a
    // mapping is written.
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray gid = QByteArray::number(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return systemError("unshare(CLONE_NEWUSER | CLONE_NEWNET) (allowed for root, or for "
                           "users while the process has one thread)");
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
    // Each map line reads inside id, outside id, count, so user 1000 gives "1000 1000 1".
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", uid + ' ' + uid + " 1") ||
        !writeFile("/proc/self/gid_map", gid + ' ' + gid + " 1"))
        return systemError("mapping user ids in the new user namespace");
    return {};
}

// True when this thread sees no interface but loopback.
bool onlyLoopbackVisible()
{
    ifaddrs *list = nullptr;
    // An unreadable list counts as not isolated, so enter() then reports failure.
    if (getifaddrs(&list) != 0)
        return false;
    bool onlyLoopback = true;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (std::strcmp(entry->ifa_name, "lo") != 0)
            onlyLoopback = false;
    }
    freeifaddrs(list);
    return onlyLoopback;
}

} // namespace

namespace PrivateNetwork {

QString enter()
{
    static bool inside = false;
    if (inside)
        return {};
    // Must come before unshare(), after which the link names the new namespace.
    namespaceLeft() = currentNamespace();
    // The plain call needs privilege; when it is refused, the user namespace route is tried.
    if (::unshare(CLONE_NEWNET) != 0) {
        if (const QString problem = enterAsUser(); !problem.isEmpty())
            return problem;
    }
    if (const QString problem = configureLoopback(); !problem.isEmpty())
        return problem;
    if (!onlyLoopbackVisible())
        return QStringLiteral("the new network namespace shows other interfaces than lo");
    inside = true;
    return {};
}

QString whyNotInside()
{
    const QByteArray current = currentNamespace();
    // Tested first, since an empty name would equal an empty namespaceLeft() and give the wrong
    // reason.
    if (current.isEmpty())
        return QStringLiteral("cannot tell which network namespace this thread is in "
                              "(/proc/thread-self/ns/net unreadable)");
    if (current == namespaceLeft())
        return QStringLiteral("this thread is still in the network namespace the process "
                              "started in (") +
               QString::fromLatin1(current) + u')';
    // Also catches a process that never called enter(). If the link is unreadable the name is
    // empty and cannot match.
    if (current == namespaceAt("/proc/1/ns/net"))
        return QStringLiteral("this thread is in the init process's network namespace (") +
               QString::fromLatin1(current) + u')';

    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return systemError("listing the network interfaces");
    QStringList others;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        // getifaddrs() gives an entry per address, so an interface with IPv4 and IPv6 appears
        // repeatedly; its name is kept once.
        if ((entry->ifa_flags & IFF_LOOPBACK) == 0 && !others.contains(name))
            others.append(name);
    }
    freeifaddrs(list);
    if (!others.isEmpty())
        return QStringLiteral("the network namespace ") + QString::fromLatin1(current) +
               QStringLiteral(" reaches interfaces other than loopback: ") +
               others.join(QStringLiteral(", "));
    return {};
}

} // namespace PrivateNetwork
