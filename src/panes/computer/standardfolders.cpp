/*
 * Takes a snapshot of the user's folder paths from QStandardPaths and picks the one to open first.
 * Home is resolved before the others, because each is compared with it.
 */
#include "panes/computer/standardfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A named folder, or nothing when it stands for the home folder itself.
QString namedFolder(QStandardPaths::StandardLocation location, const QString &home)
{
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty())
        return {};
    // Both sides are cleaned, so "/home/u/" still matches a home of "/home/u" and gives an empty
    // result.
    const QString clean = QDir::cleanPath(path);
    return clean == home ? QString() : clean;
}

} // namespace

StandardFolders StandardFolders::current()
{
    StandardFolders folders;
    folders.home = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    folders.downloads = namedFolder(QStandardPaths::DownloadLocation, folders.home);
    folders.desktop = namedFolder(QStandardPaths::DesktopLocation, folders.home);
    folders.documents = namedFolder(QStandardPaths::DocumentsLocation, folders.home);
    folders.pictures = namedFolder(QStandardPaths::PicturesLocation, folders.home);
    return folders;
}

QString StandardFolders::startFolder() const
{
    // Asks the disk at each call, so a Downloads path that is missing or a plain file gives home.
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return home;
}
