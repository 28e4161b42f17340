#pragma once

#include "foundation/applogger.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>

// Stands in for a logger: keeps every record a service logs, from any thread,
// and lets a test wait for one without spinning an event loop (so it can wait
// while it deliberately blocks the main thread).
class LogRecorder
{
public:
    struct Record
    {
        LogLevel level;
        QString message;
        std::optional<LogContext> context;
        bool operator==(const Record &other) const = default;
    };

    LogFunction function();
    QList<Record> records() const;
    QStringList messages() const;
    // Blocks until a record with this message has arrived; false on timeout.
    bool waitFor(const QString &message,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    QList<Record> m_records;
};

// Readable failure output for QCOMPARE.
char *toString(const LogRecorder::Record &record);
