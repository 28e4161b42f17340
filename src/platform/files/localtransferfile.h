#pragma once

#include "platform/files/fileerror.h"
#include "platform/files/filelock.h"
#include "platform/http/httpfiledescriptor.h"
#include "platform/files/uniquefd.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

struct stat;

// A local file held open by descriptor for the length of one transfer.
//
// Strategy: the file is opened once, here, and the HTTP layer is handed
// descriptorPath(), the descriptor's own entry under /proc/self/fd, or a
// duplicate of the descriptor itself (targetDescriptor()). Either reaches
// the very file opened here, whatever happens to its name meanwhile, so the
// layer's network thread reads or writes the file that was checked, with no
// window for a symbolic link swapped in between, and a name that is not
// valid UTF-8 never has to pass through text.
//
// Writing: the path must lie strictly below a folder the user chose; the
// folders in between are made (or entered) one at a time with *at() calls
// that refuse a symbolic link at every step, the file itself included.
// Reading: a file that a folder walk met is reached the same way below the
// folder the user chose (see Source).
//
// Main thread only; not copyable.
class LocalTransferFile
{
public:
    LocalTransferFile() = default;

    // Opens `nativePath` for writing, creating it and its missing folders
    // below `nativeFolder`; nothing is truncated. A path that leaves the
    // folder or runs through a symbolic link is refused with nothing made.
    static FileResult<LocalTransferFile> openForWriting(const QByteArray &nativeFolder,
                                                          const QByteArray &nativePath);
    // A file to read: its path, and how many of the path's last components
    // a folder walk met (the file, and the folders between it and the folder
    // the user chose). Those are opened without following a symbolic link, so
    // one swapped in after the walk is refused; the components before them
    // may be links: the user chose them. A path given alone has none.
    struct Source
    {
        Source(QByteArray nativePath, qsizetype walkedComponents = 0)
            : nativePath(std::move(nativePath))
            , walkedComponents(walkedComponents)
        {
        }
        QByteArray nativePath;
        qsizetype walkedComponents = 0;
    };
    // Opens a regular file for reading; never waits on a pipe or device.
    static FileResult<LocalTransferFile> openForReading(const Source &source);
    // Takes over an open descriptor of a regular file.
    static LocalTransferFile adopt(int fd) { return LocalTransferFile(fd); }
    // Opens `name` in the folder open as `folder` with `flags`, never
    // through a link (a file it creates gets mode 0666 less the umask), and
    // keeps it only if it is a regular file. `info`, when given, receives
    // what fstat() told of it.
    static FileResult<LocalTransferFile> openAt(int folder, const QByteArray &name, int flags,
                                                struct stat *info = nullptr);

    bool isOpen() const { return m_fd.isOpen(); }
    // The file's length now; -1 when it cannot be read.
    qint64 size() const;
    // Cuts the file to `length` (never longer than it is).
    std::optional<FileError> truncate(qint64 length);
    // Cuts the file back to `length` when it has grown past it; never extends
    // it, which would fill the gap with zeros that look like data. Failures
    // are left to the next attempt, which starts from the file's real length.
    void cutBackTo(qint64 length);
    // Exactly `length` bytes from `offset`.
    FileResult<QByteArray> readExactly(qint64 offset, qint64 length) const;
    // A path the HTTP layer may open to reach this file while it stays open.
    QString descriptorPath() const;
    // A descriptor of this open file for the HTTP layer to write a reply's
    // body through, valid for as long as the request holds it.
    std::shared_ptr<HttpFileDescriptor> targetDescriptor() const;
    // An extended attribute of the file ("user." names); nothing when it has
    // none of that name or the file system keeps none.
    std::optional<QByteArray> attribute(const char *name) const;
    // 0, or the errno of a failed write (ENOTSUP where the file system keeps none).
    int setAttribute(const char *name, const QByteArray &value);
    // Tests only: while set, every file answers attribute reads and writes
    // as one on a file system that keeps no extended attributes (ENOTSUP).
    static void setAttributesUnsupported(bool unsupported);
    // Takes the exclusive lock that marks the file as being written (see
    // FileLock): it lasts while this open of the file lasts, in this object
    // or in a duplicate() of it.
    FileLock::Result lockForWriting();
    // A second descriptor of the same open file: it keeps the lock of
    // lockForWriting() after this object has closed.
    LocalTransferFile duplicate() const;
    // Closes the file; the error of a close that failed.
    std::optional<FileError> close();

private:
    explicit LocalTransferFile(int fd)
        : m_fd(fd)
    {
    }

    UniqueFd m_fd;
};
