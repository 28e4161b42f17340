#include "foundation/applogger.h"

#include "platform/paths.h"

// Placeholder: the full writer (system log, JSON-lines file, rotation) replaces this.

QString logCategoryText(LogCategory category)
{
    switch (category) {
    case LogCategory::discovery: return QStringLiteral("discovery");
    case LogCategory::connection: return QStringLiteral("connection");
    case LogCategory::transfer: return QStringLiteral("transfer");
    case LogCategory::security: return QStringLiteral("security");
    case LogCategory::fileOps: return QStringLiteral("fileOps");
    case LogCategory::ui: return QStringLiteral("ui");
    case LogCategory::fileProvider: return QStringLiteral("fileProvider");
    case LogCategory::network: return QStringLiteral("network");
    case LogCategory::app: return QStringLiteral("app");
    }
    return {};
}

AppLogger::AppLogger(LogCategory category) : m_category(category) {}

void AppLogger::log(LogLevel, const QString &, const std::optional<LogContext> &) const {}

#define PD_SHARED_LOGGER(name)                                                                     \
    const AppLogger &AppLogger::name()                                                             \
    {                                                                                              \
        static const AppLogger logger(LogCategory::name);                                          \
        return logger;                                                                             \
    }
PD_SHARED_LOGGER(discovery)
PD_SHARED_LOGGER(connection)
PD_SHARED_LOGGER(transfer)
PD_SHARED_LOGGER(security)
PD_SHARED_LOGGER(fileOps)
PD_SHARED_LOGGER(ui)
PD_SHARED_LOGGER(network)
PD_SHARED_LOGGER(app)

void AppLogger::flush() {}

QString logsDirectory()
{
    return Paths::applicationDirectory() + QStringLiteral("/Logs");
}

QString stringPrefix(const QString &text, qsizetype n)
{
    return text.left(n);
}
