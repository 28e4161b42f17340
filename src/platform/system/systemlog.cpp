/*
 * Formats log lines as journal datagrams and sends them over one process-wide socket, falling back
 * to syslog(3) when a send fails. SystemLogHandle holds the names and the enablement of one
 * category; the socket, its address and the syslog state are shared by all handles and guarded by
 * one mutex. write() does not look at the enablement itself.
 */
#include "platform/system/systemlog.h"

#include <cerrno>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr char kDefaultJournalSocket[] = "/run/systemd/journal/socket";

// One datagram socket for the process, never closed: logging must work during
// exit, after static objects are gone.
struct JournalSocket
{
    std::mutex mutex;
    // Opened by the first send, not at construction.
    int fd = -1;
    sockaddr_un address{};
    socklen_t addressLength = 0;
    bool syslogOpened = false;

    JournalSocket() { setPath(kDefaultJournalSocket); }

    // Callers other than the constructor hold the mutex, since sendToJournal() reads the address
    // under it. An overlong path is cut so that a closing NUL still fits.
    void setPath(const QByteArray &path)
    {
        address = {};
        address.sun_family = AF_UNIX;
        const size_t length = std::min<size_t>(size_t(path.size()), sizeof(address.sun_path) - 1);
        std::memcpy(address.sun_path, path.constData(), length);
        // The length covers the family field, the path and its NUL: for the 27-character default
        // path that is 2 + 27 + 1 = 30.
        addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + length + 1);
    }
};

// Initialization of a function-local static is thread-safe, so threads that log first at the same
// moment still share one object.
JournalSocket &journal()
{
    static auto *socket = new JournalSocket;
    return *socket;
}

QByteArray programName()
{
    // program_invocation_short_name is set by the C library before main().
    return QByteArray(program_invocation_short_name);
}

bool sendToJournal(const QByteArray &datagram)
{
    JournalSocket &j = journal();
    std::lock_guard lock(j.mutex);
    // The socket is never connected: the address goes with each datagram, so a changed path needs
    // no new socket. SOCK_NONBLOCK makes a full receiver fail the send instead of holding up the
    // caller, who has the mutex.
    if (j.fd < 0)
        j.fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (j.fd < 0)
        return false;
    const ssize_t sent = ::sendto(j.fd, datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&j.address), j.addressLength);
    // A failed send returns -1, which never equals the size, so the caller turns to syslog.
    return sent == datagram.size();
}

void sendToSyslog(int priority, const QByteArray &line)
{
    JournalSocket &j = journal();
    {
        std::lock_guard lock(j.mutex);
        // Checked and set under the mutex, so openlog() runs once; the syslog() call itself is
        // made after the mutex is released.
        if (!j.syslogOpened) {
            // The identifier pointer must stay valid for the life of the process.
            static const QByteArray identifier = programName();
            ::openlog(identifier.constData(), LOG_PID | LOG_NDELAY, LOG_USER);
            j.syslogOpened = true;
        }
    }
    ::syslog(priority, "%s", line.constData());
}

// Used for enablement only; priority() maps the same types for output. Qt has no notice level, so
// defaultType is switched together with Qt's warnings.
QtMsgType qtType(SystemLogType type)
{
    switch (type) {
    case SystemLogType::debug:
        return QtDebugMsg;
    case SystemLogType::info:
        return QtInfoMsg;
    case SystemLogType::defaultType:
        return QtWarningMsg;
    case SystemLogType::error:
        return QtCriticalMsg;
    }
    return QtCriticalMsg;
}

} // namespace

// Members are initialized in the order of their declaration, so m_fullName is complete before the
// logging category takes its pointer.
SystemLogHandle::SystemLogHandle(const QString &subsystem, const QString &category)
    : m_subsystem(subsystem.toUtf8())
    , m_category(category.toUtf8())
    , m_fullName(m_subsystem + '.' + m_category)
    // Like the system log, debug lines stay off unless a rule turns them on.
    , m_loggingCategory(m_fullName.constData(), QtInfoMsg)
{
}

bool SystemLogHandle::isEnabled(SystemLogType type) const
{
    return m_loggingCategory.isEnabled(qtType(type));
}

void SystemLogHandle::write(SystemLogType type, const QString &text) const
{
    const QByteArray line = text.toUtf8();
    const int prio = priority(type);
    static const QByteArray identifier = programName();
    const QByteArray datagram = journalDatagram({
        {"MESSAGE", line},
        {"PRIORITY", QByteArray::number(prio)},
        {"SYSLOG_IDENTIFIER", identifier},
        {"LOG_SUBSYSTEM", m_subsystem},
        {"LOG_CATEGORY", m_category},
    });
    // The fallback carries the text and priority only; subsystem and category are lost there.
    if (!sendToJournal(datagram))
        sendToSyslog(prio, line);
}

QByteArray SystemLogHandle::journalDatagram(const QList<std::pair<QByteArray, QByteArray>> &fields)
{
    QByteArray datagram;
    // MESSAGE with the value "a\nb" becomes the name, a line feed, the bytes 03 00 00 00 00 00 00
    // 00, the three value bytes and a line feed. The explicit length lets the reader tell a line
    // feed in the value from the end of a field.
    for (const auto &[key, value] : fields) {
        datagram += key;
        if (value.contains('\n')) {
            // Binary form: the name, a line feed, the length as 64-bit little
            // endian, the value and a line feed.
            datagram += '\n';
            quint64 length = quint64(value.size());
            // Lowest byte first: a length of 300 gives 2c 01 and six zero bytes.
            for (int i = 0; i < 8; ++i) {
                datagram += char(length & 0xff);
                length >>= 8;
            }
            datagram += value;
        } else {
            datagram += '=';
            datagram += value;
        }
        datagram += '\n';
    }
    return datagram;
}

int SystemLogHandle::priority(SystemLogType type)
{
    switch (type) {
    case SystemLogType::debug:
        return LOG_DEBUG;
    case SystemLogType::info:
        return LOG_INFO;
    case SystemLogType::defaultType:
        return LOG_NOTICE;
    case SystemLogType::error:
        return LOG_ERR;
    }
    // Reached only by a value outside the enumeration, which is logged as an error.
    return LOG_ERR;
}

void SystemLogHandle::setJournalSocketPath(const QByteArray &path)
{
    JournalSocket &j = journal();
    std::lock_guard lock(j.mutex);
    j.setPath(path);
}
