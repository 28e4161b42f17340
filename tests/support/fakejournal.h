#pragma once

#include "platform/system/systemlog.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A datagram socket standing in for the journal, bound in a temporary folder:
// while it lives, every system-log line of this process arrives here.
class FakeJournal
{
public:
    using Fields = QMap<QByteArray, QByteArray>;

    explicit FakeJournal(const QString &folder)
        : m_path(QFile::encodeName(folder + QStringLiteral("/journal.socket")))
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, m_path.constData(), sizeof address.sun_path);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        timeval timeout{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SystemLogHandle::setJournalSocketPath(m_path);
    }
    ~FakeJournal()
    {
        SystemLogHandle::setJournalSocketPath(QByteArrayLiteral("/run/systemd/journal/socket"));
        ::close(m_fd);
        // The name outlives the socket; the next journal in the folder binds it again.
        ::unlink(m_path.constData());
    }
    FakeJournal(const FakeJournal &) = delete;
    FakeJournal &operator=(const FakeJournal &) = delete;

    // The fields of the next datagram, waiting up to 10 s for it; empty
    // when none came.
    Fields receive() { return next(0); }

    // The MESSAGE of every line that has arrived so far, without waiting.
    // System-log lines are sent on the caller's thread, so a line logged
    // before the call is here.
    QList<QByteArray> messages()
    {
        QList<QByteArray> all;
        for (Fields fields = next(MSG_DONTWAIT); !fields.isEmpty(); fields = next(MSG_DONTWAIT))
            all.append(fields.value("MESSAGE"));
        return all;
    }

private:
    // Decodes both field forms of the journal's datagram.
    Fields next(int flags)
    {
        QByteArray buffer(256 * 1024, Qt::Uninitialized);
        const ssize_t n = ::recv(m_fd, buffer.data(), size_t(buffer.size()), flags);
        Fields fields;
        if (n <= 0)
            return fields;
        buffer.truncate(n);
        qsizetype pos = 0;
        while (pos < buffer.size()) {
            const qsizetype lineEnd = buffer.indexOf('\n', pos);
            const QByteArray head = buffer.mid(pos, lineEnd - pos);
            if (const qsizetype eq = head.indexOf('='); eq >= 0) {
                fields.insert(head.left(eq), head.mid(eq + 1));
                pos = lineEnd + 1;
            } else {
                quint64 length = 0;
                for (int i = 7; i >= 0; --i)
                    length = (length << 8) | quint8(buffer[lineEnd + 1 + i]);
                fields.insert(head, buffer.mid(lineEnd + 9, qsizetype(length)));
                pos = lineEnd + 9 + qsizetype(length) + 1;
            }
        }
        return fields;
    }

    QByteArray m_path;
    int m_fd = -1;
};
