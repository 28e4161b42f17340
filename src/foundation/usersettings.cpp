/*
 * Puts a check of the files in front of QSettings: open() walks the list from userFiles() and
 * gives out a settings object unless one of them is refused, and value() goes through open() for
 * every lookup. No result is kept between calls, so a file that changes is judged afresh at the
 * next one.
 */
#include "foundation/usersettings.h"

#include "foundation/applogger.h"
#include "foundation/usernotice.h"
#include "platform/files/ownfile.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace UserSettings {

QStringList userFiles()
{
    // Where QSettings puts the files of an organisation and application of
    // this name in the user's scope.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString application = folder + QStringLiteral("/Pelicandrop/Pelicandrop.conf");
    return {application, application + QStringLiteral(".lock"),
            folder + QStringLiteral("/Pelicandrop.conf")};
}

std::unique_ptr<QSettings> open()
{
    for (const QString &path : userFiles()) {
        const FileResult<bool> there = OwnFile::check(QFile::encodeName(path));
        // A file that merely cannot be looked at is QSettings' to report.
        if (there || there.error().kind() != FileError::Kind::refused)
            continue;
        UserNotice::tellOnce(AppLogger::app(),
                             QStringLiteral("The settings file ") + path + QStringLiteral(" is ") +
                                 there.error().text() +
                                 QStringLiteral(". It is left as it is: Pelicandrop runs with its "
                                                "default settings and does not save phones "
                                                "paired in this run."));
        // The first refused file ends the walk. Callers must test for null before they use the
        // result.
        return nullptr;
    }
    return std::make_unique<QSettings>(QStringLiteral("Pelicandrop"),
                                       QStringLiteral("Pelicandrop"));
}

QVariant value(const QString &key, const QVariant &fallback)
{
    // A new object for each lookup, gone on return, so the value is handed back by copy.
    const std::unique_ptr<QSettings> settings = open();
    return settings ? settings->value(key, fallback) : fallback;
}

} // namespace UserSettings
