/*
 * Opens files by path only when they are regular files, and names what was found otherwise. open()
 * looks at the name first, opens it without following a link at the end or waiting, then checks
 * the descriptor itself, since the name can change between the look and the open. read() builds on
 * open() and collects the content up to a limit, while check() does the look alone.
 */
#include "platform/files/ownfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Expects a mode from lstat() or fstat() already known not to be a regular file; a link can only
// show up in one from lstat().
FileError refusal(mode_t mode)
{
    if (S_ISLNK(mode))
        return FileError::refused(QStringLiteral("a symbolic link, which is not followed"));
    if (S_ISFIFO(mode))
        return FileError::refused(QStringLiteral("a named pipe, not a regular file"));
    if (S_ISSOCK(mode))
        return FileError::refused(QStringLiteral("a socket, not a regular file"));
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileError::refused(QStringLiteral("a device, not a regular file"));
    if (S_ISDIR(mode))
        return FileError::refused(QStringLiteral("a folder, not a regular file"));
    return FileError::refused(QStringLiteral("not a regular file"));
}

// What lies at the name without following a link: nothing (ENOENT), the
// refusal, or a regular file.
FileResult<bool> look(const char *path)
{
    struct stat info = {};
    if (::lstat(path, &info) != 0) {
        // ENOTDIR: a file where one of the folders should be; nothing can
        // be below it.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return FileError::cannotOpen("cannot look at the file", errno);
    }
    if (!S_ISREG(info.st_mode))
        return refusal(info.st_mode);
    return true;
}

} // namespace

FileResult<bool> OwnFile::check(const QByteArray &path)
{
    return look(path.constData());
}

FileResult<OwnFile> OwnFile::open(const QByteArray &path, Access access, mode_t mode)
{
    const FileResult<bool> there = look(path.constData());
    if (!there)
        return there.error();
    // Only reading needs the file to exist; for append, a missing file goes on to the open, where
    // O_CREAT makes it with `mode`.
    if (!there.value() && access == Access::read)
        return FileError::cannotOpen("cannot open the file", ENOENT);

    // O_NONBLOCK keeps the open from hanging on a named pipe put there after the look, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    int flags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    switch (access) {
    case Access::read:
        flags |= O_RDONLY;
        break;
    case Access::append:
        flags |= O_WRONLY | O_APPEND | O_CREAT;
        break;
    }
    int fd = -1;
    do {
        fd = ::open(path.constData(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved before lstat(), which can overwrite errno.
        const int error = errno;
        // Something other than a file came in after the look: a link (ELOOP
        // under O_NOFOLLOW), a pipe with no reader or a socket (ENXIO), a
        // folder opened for writing (EISDIR).
        struct stat info = {};
        if (::lstat(path.constData(), &info) == 0 && !S_ISREG(info.st_mode))
            return refusal(info.st_mode);
        return FileError::cannotOpen("cannot open the file", error);
    }
    OwnFile file(fd);
    struct stat info = {};
    // Asks about the open file, not the name, so a later swap of the name cannot change the
    // answer.
    if (::fstat(fd, &info) != 0)
        return FileError::cannotOpen("cannot read the file's attributes", errno);
    if (!S_ISREG(info.st_mode))
        return refusal(info.st_mode);
    // O_NONBLOCK was wanted for the open alone. Reading the flags first keeps the others, such as
    // O_APPEND, in place.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        return FileError::cannotOpen("cannot set up the file", errno);
    return file;
}

FileResult<QByteArray> OwnFile::read(const QByteArray &path, qint64 limit)
{
    FileResult<OwnFile> file = open(path, Access::read);
    if (!file)
        return file.error();
    const int fd = file.value().descriptor();
    QByteArray bytes;
    char buffer[16384];
    // Stops at `limit` without an error, so a longer file comes back cut. With a limit of 20000,
    // the first read asks for 16384 bytes and, if it gets them all, the next for 3616.
    while (bytes.size() < limit) {
        const ssize_t n =
            ::read(fd, buffer, size_t(qMin<qint64>(qint64(sizeof buffer), limit - bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileError::cannotOpen("cannot read the file", errno);
        // End of file before the limit; an empty file gives an empty array, not an error.
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    return bytes;
}
