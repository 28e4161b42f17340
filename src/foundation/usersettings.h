#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

// The user settings: what QSettings keeps for the organisation and the
// application "Pelicandrop" (an INI file under the user's configuration
// folder, read together with the organisation's own file).
//
// QSettings opens its files by name with a plain open, which waits for good
// on a named pipe and follows a link, and it takes neither a descriptor nor
// open flags. So each file of the user's that it would read or lock is looked
// at first (OwnFile::check), and a settings object is made only when every
// one of them is a regular file or missing. Otherwise the refusal is told to
// the user once (UserNotice), the file is left as it is, and the callers run
// on without it: default settings, and nothing saved.
namespace UserSettings {

// The user's files that QSettings reads or locks: the application's file,
// its lock file and the organisation's file.
QStringList userFiles();
// The settings, or null when one of their files is refused.
std::unique_ptr<QSettings> open();
// The stored value of `key`; `fallback` when there is none or the settings
// are refused.
QVariant value(const QString &key, const QVariant &fallback = {});

} // namespace UserSettings
