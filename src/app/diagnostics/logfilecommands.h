#pragma once

#include <QString>

class Workspace;

// The Help menu's log commands: open the log file in its default program, or
// the Logs folder in the file manager, through the desktop's workspace. Both
// do nothing, without a message, while what they would open does not exist
// (the logger writes it on first use). Returns whether something was opened.
namespace LogFileCommands {

// "pelicandrop.jsonl" in `logsDirectory`.
QString logFilePath(const QString &logsDirectory);

bool openLogFile(Workspace &workspace, const QString &logsDirectory);
bool openLogFolder(Workspace &workspace, const QString &logsDirectory);

} // namespace LogFileCommands
