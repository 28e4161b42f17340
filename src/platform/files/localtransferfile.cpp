#include "platform/files/localtransferfile.h"

#include "platform/files/safepath.h"

#include <QList>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace {

std::atomic<bool> attributesUnsupported{false};

QByteArray normalizedFolder(QByteArray folder)
{
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return folder;
}

// Why an open that follows no link failed (ELOOP, or ENOTDIR under
// O_DIRECTORY): a link stands at the name.
bool isLinkAt(int folder, const char *name)
{
    struct stat info = {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Keeps `file` only if it is open to a regular file; `info`, when given,
// receives what fstat() told of it.
FileResult<LocalTransferFile> adoptRegularFile(UniqueFd file, struct stat *info)
{
    struct stat seen = {};
    if (::fstat(file.get(), &seen) != 0)
        return FileError::cannotOpen("cannot read the file's attributes", errno);
    if (!S_ISREG(seen.st_mode))
        return FileError::notRegularFile();
    if (info)
        *info = seen;
    return LocalTransferFile::adopt(file.release());
}

} // namespace

FileResult<LocalTransferFile> LocalTransferFile::openForWriting(const QByteArray &nativeFolder,
                                                                  const QByteArray &nativePath)
{
    // The textual check first: no "..", ".", empty or NUL component, and the
    // path below the folder; the walk below then makes the link check binding.
    const SafePath::LocalPath checked = SafePath::checkInside(nativeFolder, nativePath);
    if (!checked.isValid())
        return FileError::refused(checked.errorText());
    const QByteArray folder = normalizedFolder(nativeFolder);
    const QByteArray rest = nativePath.mid(folder == "/" ? 1 : folder.size() + 1);
    const QList<QByteArray> components = rest.split('/');

    // The chosen folder itself may be a link (the user picked it so).
    UniqueFd current(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0)
        return FileError::cannotOpen("cannot open the destination folder", errno);
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        const char *name = components.at(i).constData();
        if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST)
            return FileError::cannotWrite("cannot create a folder", errno);
        const int next =
            ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            if (isLinkAt(current.get(), name))
                return FileError::symbolicLink();
            return FileError::cannotOpen("cannot open a folder", error);
        }
        current.reset(next);
    }
    return openAt(current.get(), components.constLast(), O_RDWR | O_CREAT);
}

FileResult<LocalTransferFile> LocalTransferFile::openAt(int folder, const QByteArray &name,
                                                        int flags, struct stat *info)
{
    UniqueFd file(::openat(folder, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.isOpen()) {
        if (errno == ELOOP)
            return FileError::symbolicLink();
        return FileError::cannotOpen("cannot open the file", errno);
    }
    return adoptRegularFile(std::move(file), info);
}

FileResult<LocalTransferFile> LocalTransferFile::openForReading(const Source &source)
{
    // Without waiting: opening a named pipe for reading would wait for a
    // writer that may never come. Anything but a regular file is refused
    // below, before a byte is read.
    const QByteArray &path = source.nativePath;
    UniqueFd file;
    if (source.walkedComponents <= 0) {
        // A link given by itself is followed: it stands for the file the
        // user chose through it.
        file.reset(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0)
            return FileError::cannotOpen("cannot open the file", errno);
    } else {
        // The chosen folder is entered as named; below it, every folder and
        // the file must be what the walk saw, never a link.
        qsizetype start = path.size();
        for (qsizetype i = 0; i < source.walkedComponents && start > 0; ++i)
            start = path.lastIndexOf('/', start - 1);
        const QByteArray chosen = start > 0 ? path.left(start) : QByteArray(start == 0 ? "/" : ".");
        const QList<QByteArray> components = path.mid(start + 1).split('/');
        UniqueFd folder(::open(chosen.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0)
            return FileError::cannotOpen("cannot open the file's folder", errno);
        for (qsizetype i = 0; i < components.size(); ++i) {
            const bool last = i + 1 == components.size();
            const char *name = components.at(i).constData();
            const int flags = last ? O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC
                                   : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            const int next = ::openat(folder.get(), name, flags);
            if (next < 0) {
                const int error = errno;
                if (isLinkAt(folder.get(), name))
                    return FileError::linkNotFollowed();
                return FileError::cannotOpen(
                    last ? "cannot open the file" : "cannot open the file's folder", error);
            }
            if (last)
                file.reset(next);
            else
                folder.reset(next);
        }
    }
    return adoptRegularFile(std::move(file), nullptr);
}

qint64 LocalTransferFile::size() const
{
    struct stat info = {};
    if (!m_fd.isOpen() || ::fstat(m_fd.get(), &info) != 0)
        return -1;
    return qint64(info.st_size);
}

std::optional<FileError> LocalTransferFile::truncate(qint64 length)
{
    if (::ftruncate(m_fd.get(), off_t(length)) != 0)
        return FileError::cannotWrite("cannot cut the file", errno);
    return std::nullopt;
}

void LocalTransferFile::cutBackTo(qint64 length)
{
    if (size() > length)
        (void)truncate(length);
}

FileResult<QByteArray> LocalTransferFile::readExactly(qint64 offset, qint64 length) const
{
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        const ssize_t n =
            ::pread(m_fd.get(), bytes.data() + got, size_t(length - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileError::cannotOpen("cannot read the file", errno);
        if (n == 0)
            return FileError::endedEarly();
        got += n;
    }
    return bytes;
}

QString LocalTransferFile::descriptorPath() const
{
    return QStringLiteral("/proc/self/fd/") + QString::number(m_fd.get());
}

std::shared_ptr<HttpFileDescriptor> LocalTransferFile::targetDescriptor() const
{
    return HttpFileDescriptor::duplicate(m_fd.get());
}

std::optional<QByteArray> LocalTransferFile::attribute(const char *name) const
{
    if (!m_fd.isOpen() || attributesUnsupported.load(std::memory_order_relaxed))
        return std::nullopt;
    // Our own attributes are short; anything longer is not ours.
    char buffer[4096];
    const ssize_t n = ::fgetxattr(m_fd.get(), name, buffer, sizeof buffer);
    if (n < 0)
        return std::nullopt;
    return QByteArray(buffer, qsizetype(n));
}

int LocalTransferFile::setAttribute(const char *name, const QByteArray &value)
{
    if (!m_fd.isOpen())
        return EBADF;
    if (attributesUnsupported.load(std::memory_order_relaxed))
        return ENOTSUP;
    if (::fsetxattr(m_fd.get(), name, value.constData(), size_t(value.size()), 0) != 0)
        return errno;
    return 0;
}

void LocalTransferFile::setAttributesUnsupported(bool unsupported)
{
    attributesUnsupported.store(unsupported, std::memory_order_relaxed);
}

FileLock::Result LocalTransferFile::lockForWriting()
{
    if (!m_fd.isOpen())
        return FileLock::Result::failed;
    return FileLock::tryExclusive(m_fd.get());
}

LocalTransferFile LocalTransferFile::duplicate() const
{
    return LocalTransferFile(m_fd.isOpen() ? ::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

std::optional<FileError> LocalTransferFile::close()
{
    if (!m_fd.isOpen())
        return std::nullopt;
    if (::close(m_fd.release()) != 0)
        return FileError::cannotWrite("cannot close the file", errno);
    return std::nullopt;
}
