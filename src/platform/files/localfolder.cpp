/*
 * Works on the names in one folder through its open descriptor. open() turns a path into such a
 * descriptor once, descend() steps from it to a folder below, and the other methods pass single
 * names to *at() calls. entry() gives the identity (device and inode) that moveFolderToTrash()
 * compares before it acts, and a Trash move also needs the path, which currentPath() reads back
 * from the kernel.
 */
#include "platform/files/localfolder.h"

#include "platform/files/safepath.h"
#include "platform/files/trash.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A symbolic link comes out as `other` here, because entry() stats without following it.
LocalFolder::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return LocalFolder::Kind::file;
    if (S_ISDIR(mode))
        return LocalFolder::Kind::folder;
    return LocalFolder::Kind::other;
}

} // namespace

FileResult<LocalFolder> LocalFolder::open(const QByteArray &nativePath)
{
    // A relative path would depend on the working directory, and constData() would end at an
    // embedded NUL and open a shorter path than the one given.
    if (!nativePath.startsWith('/') || nativePath.contains('\0'))
        return FileError::refused(SafePath::refusalText(SafePath::Refusal::InvalidFolder));
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FileError::cannotOpen("cannot open the destination folder", errno);
    return LocalFolder(fd);
}

FileResult<LocalFolder> LocalFolder::descend(const QList<QByteArray> &names) const
{
    // Starts from a duplicate, so this object stays at its own folder while `current` moves down.
    // With no names the result is simply a second handle on the same folder.
    LocalFolder current(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!current.isOpen())
        return FileError::cannotOpen("cannot open a folder", errno);
    for (const QByteArray &name : names) {
        // EEXIST says only that something has the name; the openat() below decides whether it is a
        // folder. For names "a", "b" this makes and enters "a", then makes "b" inside it. Folders
        // made before a failure stay.
        if (::mkdirat(current.m_fd.get(), name.constData(), 0777) != 0 && errno != EEXIST)
            return FileError::cannotWrite("cannot create a folder", errno);
        const int next = ::openat(current.m_fd.get(), name.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Saved first, because entry() makes a system call that can overwrite errno.
            const int error = errno;
            // A link where a folder should be: ELOOP, or ENOTDIR with O_DIRECTORY.
            if (current.entry(name).kind == Kind::other && error != EACCES)
                return FileError::symbolicLink();
            return FileError::cannotOpen("cannot open a folder", error);
        }
        current = LocalFolder(next);
    }
    return current;
}

LocalFolder::Entry LocalFolder::entry(const QByteArray &name) const
{
    struct stat info = {};
    // A failed lookup of whatever cause gives the default entry, whose kind is none.
    if (!m_fd.isOpen() || ::fstatat(m_fd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return Entry{kindOf(info.st_mode), qint64(info.st_size), info.st_dev, info.st_ino,
                 S_ISLNK(info.st_mode)};
}

FileResult<LocalTransferFile> LocalFolder::openFile(const QByteArray &name, bool create,
                                                      Entry *opened) const
{
    struct stat info = {};
    FileResult<LocalTransferFile> file = LocalTransferFile::openAt(
        m_fd.get(), name, O_RDWR | (create ? O_CREAT | O_EXCL : 0), &info);
    // An open that succeeded has passed the regular-file check in openAt(), so the kind is known
    // and isLink keeps its default of false.
    if (file && opened)
        *opened = Entry{Kind::file, qint64(info.st_size), info.st_dev, info.st_ino};
    return file;
}

int LocalFolder::removeFile(const QByteArray &name) const
{
    // Without AT_REMOVEDIR, unlinkat() fails on a folder.
    return ::unlinkat(m_fd.get(), name.constData(), 0) == 0 ? 0 : errno;
}

int LocalFolder::rename(const QByteArray &from, const QByteArray &to, bool replace) const
{
    const int folder = m_fd.get();
    if (replace)
        return ::renameat(folder, from.constData(), folder, to.constData()) == 0 ? 0 : errno;
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two mean the flag is not supported; any other error, EEXIST included, is the real
    // answer to the rename.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // name just as well.
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) == 0) {
        ::unlinkat(folder, from.constData(), 0);
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Neither is available (some removable media): check, then move.
    if (entry(to).exists())
        return EEXIST;
    return ::renameat(folder, from.constData(), folder, to.constData()) == 0 ? 0 : errno;
}

std::optional<QString> LocalFolder::moveFolderToTrash(const QByteArray &name,
                                                      const Entry &expected) const
{
    // Still the folder the question was about, and moved from this very
    // folder by its descriptor.
    if (expected.kind != Kind::folder || !entry(name).isSameAs(expected))
        return QStringLiteral("the folder changed");
    const Trash::Outcome outcome = Trash::moveToTrash(m_fd.get(), currentPath(), name);
    if (!outcome.moved)
        return outcome.error;
    return std::nullopt;
}

QByteArray LocalFolder::currentPath() const
{
    if (!m_fd.isOpen())
        return {};
    char buffer[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd.get());
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    // readlink() adds no NUL and cuts silently, so a completely filled buffer counts as cut: 4095
    // bytes is the longest path accepted.
    if (n <= 0 || size_t(n) >= sizeof buffer || buffer[0] != '/')
        return {};
    // A folder removed meanwhile reads as "/path (deleted)": callers that act
    // on the path check that it still leads to what they hold.
    return QByteArray(buffer, qsizetype(n));
}
