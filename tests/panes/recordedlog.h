/*
 * Stores log calls as comparable values and lets Qt Test print them when a comparison fails.
 */
#pragma once

#include "foundation/applogger.h"

#include <QList>
#include <QString>

// The lines a view logs, kept in order for a test to compare whole.
struct RecordedLog
{
    struct Line
    {
        LogLevel level;
        QString message;
        LogContext context;
        bool operator==(const Line &other) const = default;
    };

    // The returned function writes through `this`, so the record must outlive whoever logs. A
    // missing context is stored as an empty one.
    LogFunction function()
    {
        return [this](LogLevel level, const QString &message,
                      const std::optional<LogContext> &context) {
            lines.append({level, message, context.value_or(LogContext())});
        };
    }

    QList<Line> lines;
};

inline char *toString(const RecordedLog::Line &line)
{
    QStringList parts;
    for (auto it = line.context.cbegin(); it != line.context.cend(); ++it)
        parts.append(it.key() + u'=' + it.value().toString());
    const QString text = logLevelText(line.level) + u' ' + line.message + u" {" +
                         parts.join(QStringLiteral(", ")) + u'}';
    // Qt Test frees the text with `delete[]`, which matches `qstrdup`.
    return qstrdup(text.toUtf8().constData());
}
