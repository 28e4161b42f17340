#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <utility>

// The four message types of the system log, from least to most severe.
enum class SystemLogType : quint8 { debug, info, defaultType, error };

// One subsystem/category pair of the system log. Whether a type is enabled is
// decided by QLoggingCategory under the name "<subsystem>.<category>", so the
// usual QT_LOGGING_RULES switch lines on and off (debug is off by default).
// Lines go to the journal's native socket with the subsystem and category as
// fields; where no journal listens they go to syslog(3). Both are safe from
// any thread, before the Qt application exists and at exit, and never block
// on a slow reader (the datagram is dropped instead).
class SystemLogHandle
{
public:
    SystemLogHandle(const QString &subsystem, const QString &category);
    SystemLogHandle(const SystemLogHandle &) = delete;
    SystemLogHandle &operator=(const SystemLogHandle &) = delete;

    bool isEnabled(SystemLogType type) const;
    // Writes whatever the type's enablement; callers check isEnabled() first
    // so that they can skip building the text.
    void write(SystemLogType type, const QString &text) const;

    const QLoggingCategory &loggingCategory() const { return m_loggingCategory; }

    // The journal's native datagram for one line: "KEY=value\n" fields, with
    // the length-prefixed form for values that hold a line feed.
    static QByteArray journalDatagram(const QList<std::pair<QByteArray, QByteArray>> &fields);
    // syslog(3)/journal priority of a type.
    static int priority(SystemLogType type);
    // Where write() sends its datagrams. For tests; the default is the
    // system journal's socket.
    static void setJournalSocketPath(const QByteArray &path);

private:
    QByteArray m_subsystem;
    QByteArray m_category;
    QByteArray m_fullName; // outlives m_loggingCategory, which keeps a pointer
    QLoggingCategory m_loggingCategory;
};
