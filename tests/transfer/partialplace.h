#pragma once

#include "transfer/records/partialdownloadrecords.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// The place of the file at `path`, as the download takes it: its folder's
// device and inode, its name, and its own device and inode. Empty when either
// cannot be read.
inline PartialDownloadPlace placeOf(const QString &path)
{
    struct stat folder = {};
    struct stat file = {};
    const QFileInfo info(path);
    if (::stat(QFile::encodeName(info.absolutePath()).constData(), &folder) != 0 ||
        ::lstat(QFile::encodeName(path).constData(), &file) != 0)
        return {};
    return {quint64(folder.st_dev), quint64(folder.st_ino), QFile::encodeName(info.fileName()),
            quint64(file.st_dev), quint64(file.st_ino)};
}
