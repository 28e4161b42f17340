/*
 * Builds the log file's path and hands that file, or its folder, to the workspace once a check
 * shows that it exists.
 */
#include "app/diagnostics/logfilecommands.h"

#include "ui/seams.h"

#include <QFileInfo>

namespace LogFileCommands {

QString logFilePath(const QString &logsDirectory)
{
    return logsDirectory + QStringLiteral("/pelicandrop.jsonl");
}

bool openLogFile(Workspace &workspace, const QString &logsDirectory)
{
    const QString path = logFilePath(logsDirectory);
    if (!QFileInfo::exists(path))
        return false;
    // Past the check, the result is whatever the workspace returns.
    return workspace.openFile(path);
}

bool openLogFolder(Workspace &workspace, const QString &logsDirectory)
{
    if (!QFileInfo::exists(logsDirectory))
        return false;
    return workspace.openFile(logsDirectory);
}

} // namespace LogFileCommands
