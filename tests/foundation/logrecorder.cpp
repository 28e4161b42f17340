/*
 * Hands out a closure that appends each log call to a mutex-guarded list, and reads that list back
 * as a copy, as bare messages or by blocking until a given message is there.
 */
#include "logrecorder.h"

#include "foundation/logrecord.h"

#include <QTest>

LogFunction LogRecorder::function()
{
    // The closure holds a bare this, so the recorder must outlive every copy of it.
    return
        [this](LogLevel level, const QString &message, const std::optional<LogContext> &context) {
            {
                std::lock_guard lock(m_mutex);
                m_records.append({level, message, context});
            }
            m_arrived.notify_all();
        };
}

QList<LogRecorder::Record> LogRecorder::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

QStringList LogRecorder::messages() const
{
    QStringList result;
    for (const Record &record : records())
        result << record.message;
    return result;
}

bool LogRecorder::waitFor(const QString &message, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate also runs before the first wait, so a message recorded earlier returns true at
    // once.
    return m_arrived.wait_for(lock, timeout, [&] {
        for (const Record &record : m_records) {
            if (record.message == message)
                return true;
        }
        return false;
    });
}

char *toString(const LogRecorder::Record &record)
{
    const QByteArray line =
        LogRecord::jsonLine(0, record.level, LogCategory::app, record.message, record.context)
            .value_or("<unwritable record>");
    return QTest::toString(line.trimmed());
}
