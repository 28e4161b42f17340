#include "panes/computer/folderaccess.h"

#include <QFile>

#include <cerrno>

#include <dirent.h>

FolderAccessState probeFolderAccess(const QString &folder)
{
    // Opening the folder is the question the listing will ask, so its answer
    // is the truth: a missing folder (or a file in its place) is not found,
    // EACCES/EPERM means this account may not read it. Any other failure is
    // left to the listing, which meets it again and logs it. opendir() keeps
    // no shared state, so any thread may ask.
    const QByteArray path = QFile::encodeName(folder);
    if (path.isEmpty())
        return FolderAccessState::notFound();
    DIR *dir = ::opendir(path.constData());
    if (dir) {
        ::closedir(dir);
        return FolderAccessState::accessible();
    }
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return FolderAccessState::notFound();
    case EACCES:
    case EPERM:
        return FolderAccessState::denied();
    default:
        return FolderAccessState::accessible();
    }
}
