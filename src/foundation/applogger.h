#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class SystemLogHandle;

// The nine log categories; the text of each is its name.
enum class LogCategory : quint8 {
    discovery,
    connection,
    transfer,
    security,
    fileOps,
    ui,
    fileProvider,
    network,
    app,
};

enum class LogLevel : quint8 { debug = 0, info = 1, warn = 2, error = 3 };

QString logCategoryText(LogCategory category);
std::optional<LogCategory> logCategoryFromText(const QString &text);
QList<LogCategory> allLogCategories();
QString logLevelText(LogLevel level);

// A few plain values that describe one event: text, integers, floating-point
// numbers and booleans. Keys are kept sorted, as the log file wants them.
using LogContext = QVariantMap;

// The one logging facility. log() writes one line to the system log on the
// caller's thread and hands one JSON record to the log-file writer, which runs
// on its own thread: no caller ever waits for the disk. Safe from any thread,
// before the Qt application exists and at exit.
class AppLogger
{
public:
    explicit AppLogger(LogCategory category);

    void log(LogLevel level, const QString &message,
             const std::optional<LogContext> &context = std::nullopt) const;

    void debug(const QString &message) const { log(LogLevel::debug, message); }
    void debug(const QString &message, const LogContext &context) const
    {
        log(LogLevel::debug, message, context);
    }
    void info(const QString &message) const { log(LogLevel::info, message); }
    void info(const QString &message, const LogContext &context) const
    {
        log(LogLevel::info, message, context);
    }
    void warn(const QString &message) const { log(LogLevel::warn, message); }
    void warn(const QString &message, const LogContext &context) const
    {
        log(LogLevel::warn, message, context);
    }
    void error(const QString &message) const { log(LogLevel::error, message); }
    void error(const QString &message, const LogContext &context) const
    {
        log(LogLevel::error, message, context);
    }

    LogCategory category() const { return m_category; }
    // The system-log handle: subsystem "example.moorhaven.transfer.mac", the
    // category's text as category.
    const SystemLogHandle &osLogger() const { return *m_osLogger; }

    // The shared loggers, one per category (none for fileProvider).
    static const AppLogger &discovery();
    static const AppLogger &connection();
    static const AppLogger &transfer();
    static const AppLogger &security();
    static const AppLogger &fileOps();
    static const AppLogger &ui();
    static const AppLogger &network();
    static const AppLogger &app();
    // The shared logger of a category; app's for one without its own.
    static const AppLogger &shared(LogCategory category);

    // Blocks until every record handed over so far is written. For tests, the
    // crash guard and orderly exit; never needed for correctness otherwise.
    static void flush();

private:
    LogCategory m_category;
    const SystemLogHandle *m_osLogger;
};

// Where a service sends its records. Services take one so that tests can
// record what they log; in production it is a shared logger's log().
using LogFunction =
    std::function<void(LogLevel, const QString &, const std::optional<LogContext> &)>;
LogFunction logFunction(const AppLogger &logger);

// The application's version, "0.0.0" when unknown.
QString appVersion();
// The version text for a stamped version that may be missing or blank.
QString appVersion(const std::optional<QString> &stamped);
// "v<version>-4721189-direct": stands in every log record.
QString buildTag();
// "Pelicandrop/Logs" in the user's data folder. Not created here: every
// writer creates it before use.
QString logsDirectory();

// The first n user-perceived characters of text (all of it when shorter).
QString stringPrefix(const QString &text, qsizetype n);

template <typename List> List arrayPrefix(const List &list, qsizetype n)
{
    return n >= list.size() ? list : list.mid(0, n);
}
