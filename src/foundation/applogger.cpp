/*
 * Sends each log call two ways: a line to the system log on the caller's thread, then a JSON
 * record, stamped with the caller's time, to one shared file writer. Loggers, system-log handles
 * and the writer are made on first use and deliberately never freed, so references to them hold
 * until the process ends. The category list drives both the table of handles and the lookup from
 * text, so it has to stay in step with the enum. The remaining functions supply version text, the
 * log folder and a cut by visible characters.
 */
#include "foundation/applogger.h"

#include "foundation/logfilewriter.h"
#include "foundation/logrecord.h"
#include "foundation/usernotice.h"
#include "platform/files/paths.h"
#include "platform/release/appversion.h"
#include "platform/system/hostinfo.h"
#include "platform/system/systemlog.h"

#include <QDateTime>
#include <QTextBoundaryFinder>

#include <array>
#include <cstdlib>

namespace {

// Must equal the number of categories, as the handle table is indexed by the enum's value:
// discovery is 0 and app is 8, so nine slots fit exactly.
constexpr qsizetype kCategoryCount = 9;

// A level outside the enum counts as an error. Note that warn maps to the system log's default
// type.
SystemLogType systemLogType(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return SystemLogType::debug;
    case LogLevel::info:
        return SystemLogType::info;
    case LogLevel::warn:
        return SystemLogType::defaultType;
    case LogLevel::error:
        return SystemLogType::error;
    }
    return SystemLogType::error;
}

const SystemLogHandle &systemLogHandle(LogCategory category)
{
    // Never destroyed, so that logging keeps working while the process exits.
    static const auto *handles = [] {
        // All slots start as null and the loop fills those that allLogCategories() names. A
        // category left out of that list would keep a null slot, which the return below would
        // dereference.
        auto *list = new std::array<SystemLogHandle *, kCategoryCount>();
        for (LogCategory c : allLogCategories())
            (*list)[size_t(c)] = new SystemLogHandle(
                QStringLiteral("example.moorhaven.transfer.mac"), logCategoryText(c));
        return list;
    }();
    return *(*handles)[size_t(category)];
}

QByteArray sessionStartedLine()
{
    const LogContext data{
        {QStringLiteral("platform"), HostInfo::platformName()},
        {QStringLiteral("os"), HostInfo::osVersion()},
        {QStringLiteral("host"), HostInfo::computerName()},
    };
    // The time and host values are read when the writer calls this function, not when the function
    // is handed over. If no JSON can be made, the header line is empty.
    return LogRecord::jsonLine(QDateTime::currentMSecsSinceEpoch(), LogLevel::info,
                               LogCategory::app, QStringLiteral("Session started"), data)
        .value_or(QByteArray());
}

LogFileWriter &sharedWriter()
{
    // Never destroyed: records logged from static destructors still count.
    // Orderly exit writes what is queued.
    static LogFileWriter *writer = [] {
        // A log file that cannot be used is told of once, on standard error
        // and in the system log, where the records go on alone.
        auto *w = new LogFileWriter(logsDirectory(), &sessionStartedLine,
                                    LogFileWriter::kRotationLimit, [](const QString &message) {
                                        UserNotice::tellOnce(AppLogger::app(), message);
                                    });
        // Registered once, together with the writer. Exit handlers run in reverse order, so
        // records from handlers registered later are still covered by this flush.
        std::atexit([] { AppLogger::flush(); });
        return w;
    }();
    return *writer;
}

} // namespace

QString logCategoryText(LogCategory category)
{
    switch (category) {
    case LogCategory::discovery:
        return QStringLiteral("discovery");
    case LogCategory::connection:
        return QStringLiteral("connection");
    case LogCategory::transfer:
        return QStringLiteral("transfer");
    case LogCategory::security:
        return QStringLiteral("security");
    case LogCategory::fileOps:
        return QStringLiteral("fileOps");
    case LogCategory::ui:
        return QStringLiteral("ui");
    case LogCategory::fileProvider:
        return QStringLiteral("fileProvider");
    case LogCategory::network:
        return QStringLiteral("network");
    case LogCategory::app:
        return QStringLiteral("app");
    }
    // Reached only by a value outside the enum, which gives a null string.
    return {};
}

// The inverse of logCategoryText(). The match is exact and case-sensitive: "fileOps" is found,
// "fileops" is not.
std::optional<LogCategory> logCategoryFromText(const QString &text)
{
    for (LogCategory c : allLogCategories()) {
        if (logCategoryText(c) == text)
            return c;
    }
    return std::nullopt;
}

QList<LogCategory> allLogCategories()
{
    return {LogCategory::discovery,    LogCategory::connection, LogCategory::transfer,
            LogCategory::security,     LogCategory::fileOps,    LogCategory::ui,
            LogCategory::fileProvider, LogCategory::network,    LogCategory::app};
}

QString logLevelText(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return QStringLiteral("debug");
    case LogLevel::info:
        return QStringLiteral("info");
    case LogLevel::warn:
        return QStringLiteral("warn");
    case LogLevel::error:
        return QStringLiteral("error");
    }
    return {};
}

AppLogger::AppLogger(LogCategory category)
    : m_category(category)
    , m_osLogger(&systemLogHandle(category))
{
}

void AppLogger::log(LogLevel level, const QString &message,
                    const std::optional<LogContext> &context) const
{
    const SystemLogType type = systemLogType(level);
    // Asking first spares building the text for a type the system log drops. The file record below
    // does not depend on this answer, so it is still made.
    if (m_osLogger->isEnabled(type))
        m_osLogger->write(type, LogRecord::systemLogText(m_category, message, context));

    // A record JSON cannot hold is left out of the file; its system-log line
    // is already written.
    if (auto line = LogRecord::jsonLine(QDateTime::currentMSecsSinceEpoch(), level, m_category,
                                        message, context))
        sharedWriter().append(std::move(*line));
}

// The name serves both as the method and as the enumerator, so the two must be spelled alike. The
// static inside makes the first call safe from several threads at once.
#define PD_SHARED_LOGGER(name)                                                                     \
    const AppLogger &AppLogger::name()                                                             \
    {                                                                                              \
        static const auto *logger = new AppLogger(LogCategory::name);                              \
        return *logger;                                                                            \
    }
PD_SHARED_LOGGER(discovery)
PD_SHARED_LOGGER(connection)
PD_SHARED_LOGGER(transfer)
PD_SHARED_LOGGER(security)
PD_SHARED_LOGGER(fileOps)
PD_SHARED_LOGGER(ui)
PD_SHARED_LOGGER(network)
PD_SHARED_LOGGER(app)
#undef PD_SHARED_LOGGER

const AppLogger &AppLogger::shared(LogCategory category)
{
    switch (category) {
    case LogCategory::discovery:
        return discovery();
    case LogCategory::connection:
        return connection();
    case LogCategory::transfer:
        return transfer();
    case LogCategory::security:
        return security();
    case LogCategory::fileOps:
        return fileOps();
    case LogCategory::ui:
        return ui();
    case LogCategory::network:
        return network();
    // Records logged through this fallback carry the category "app", since the logger returned
    // writes its own category.
    case LogCategory::fileProvider:
    case LogCategory::app:
        break;
    }
    return app();
}

// Makes the writer first if nothing has been logged yet.
void AppLogger::flush()
{
    sharedWriter().flush();
}

LogFunction logFunction(const AppLogger &logger)
{
    // Holds a reference, not a copy, so the logger must outlive the returned function. The shared
    // loggers do; a local one might not.
    return [&logger](LogLevel level, const QString &message,
                     const std::optional<LogContext> &context) {
        logger.log(level, message, context);
    };
}

QString appVersion(const std::optional<QString> &stamped)
{
    // Trimming serves only the blank test: " 1.2 " is returned with its spaces, while "  " gives
    // "0.0.0".
    if (stamped && !stamped->trimmed().isEmpty())
        return *stamped;
    return QStringLiteral("0.0.0");
}

QString appVersion()
{
    return appVersion(AppVersion::shortVersionString());
}

QString buildTag()
{
    // Built once and then reused; version 1.4.0 gives "v1.4.0-4721189-direct".
    static const QString tag =
        u'v' + appVersion() + QStringLiteral("-") + QStringLiteral("4721189-direct");
    return tag;
}

QString logsDirectory()
{
    return Paths::applicationDirectory() + QStringLiteral("/Logs");
}

QString stringPrefix(const QString &text, qsizetype n)
{
    if (n <= 0)
        return {};
    // A character may take several code units, never fewer than one.
    if (text.size() <= n)
        return text;
    // Cutting at grapheme boundaries keeps a base letter with its combining marks and never splits
    // a surrogate pair. For "e", a combining accent and "x" with n = 1, the first boundary is 2,
    // so both units of the accented letter are returned.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype position = finder.toNextBoundary();
    while (position != -1) {
        if (++count == n)
            return text.left(position);
        position = finder.toNextBoundary();
    }
    // Reached when the text has more than n code units but fewer than n characters, so nothing is
    // cut.
    return text;
}
