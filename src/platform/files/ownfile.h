#pragma once

#include "platform/files/fileerror.h"
#include "platform/files/uniquefd.h"

#include <QByteArray>

#include <sys/types.h>

// One of the program's own files (its log, its identity, its settings),
// opened only when a regular file sits at its name.
//
// Strategy: the name is looked at with lstat() first, so that a device is
// never even opened, and then opened with O_NONBLOCK | O_NOFOLLOW: a named
// pipe swapped in meanwhile cannot hold the open (or the first read) for
// good, and a symbolic link is not followed to some other file. fstat() of
// the open descriptor decides; a regular file then gets its blocking mode
// back for ordinary reads and writes. Anything else is refused with a
// FileError of kind refused whose text says what is there ("a named pipe,
// not a regular file"); a call that fails is a cannotOpen with its errno
// (ENOENT for a missing file).
//
// Plain POSIX calls and no Qt object, so the logger's own thread can use it
// before the application object exists and during exit.
class OwnFile
{
public:
    enum class Access : quint8 {
        read,   // read only; the file must exist
        append, // write only at the end; a missing file is created
    };

    OwnFile() = default;

    // `mode` is the new file's mode when append creates it.
    static FileResult<OwnFile> open(const QByteArray &path, Access access, mode_t mode = 0600);
    // The whole file, at most `limit` bytes of it.
    static FileResult<QByteArray> read(const QByteArray &path, qint64 limit);
    // For files another library opens by name: true for a regular file,
    // false for nothing at all, the refusal for anything else. Whatever the
    // library does later with the name is its own business; this keeps it
    // from meeting a pipe or a link that is already there.
    static FileResult<bool> check(const QByteArray &path);

    bool isOpen() const { return m_fd.isOpen(); }
    int descriptor() const { return m_fd.get(); }
    // Hands the descriptor over; this object no longer closes it.
    int release() { return m_fd.release(); }

private:
    explicit OwnFile(int fd)
        : m_fd(fd)
    {
    }

    UniqueFd m_fd;
};
