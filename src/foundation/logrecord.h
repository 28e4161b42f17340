#pragma once

#include "foundation/applogger.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// The two renderings of one log call: the JSON line of the log file and the
// text of the system-log line. Pure functions, safe from any thread.
namespace LogRecord {

// One compact JSON object with sorted keys ("cat", "data", "lvl", "msg", "ts",
// "v"), every "/" escaped, UTF-8, ended by a line feed. "data" is present
// exactly when a context is given. Nothing when a value cannot be written
// (a non-finite number, or a value with no text form).
std::optional<QByteArray> jsonLine(qint64 msecsSinceEpoch, LogLevel level, LogCategory category,
                                   const QString &message,
                                   const std::optional<LogContext> &context);

// "[category] message", followed by " | key=value key=value" when the
// context holds entries.
QString systemLogText(LogCategory category, const QString &message,
                      const std::optional<LogContext> &context);

// UTC, ISO 8601 with milliseconds and "Z": 2025-03-04T08:15:30.123Z.
QByteArray timestamp(qint64 msecsSinceEpoch);

// A context value as JSON, or nothing when JSON cannot represent it.
std::optional<QByteArray> jsonValue(const QVariant &value);
// A context value as the system-log line shows it: text unchanged, integers
// in decimal, booleans as true/false, floating-point numbers in their
// shortest round-trip form with at least one fractional digit (2.0).
QString plainText(const QVariant &value);
// A JSON string literal with the quotes.
QByteArray jsonString(const QString &text);

} // namespace LogRecord
