/*
 * Builds FileError values, each pairing a kind with user-facing text. Failed system calls go
 * through failedText() and keep their errno; the other factories store 0, and the refusals share
 * refused().
 */
#include "platform/files/fileerror.h"

#include "platform/files/safepath.h"

#include <cstring>

namespace {

QString failedText(const char *what, int error)
{
    // strerror() answers in the locale's encoding, hence fromLocal8Bit(). For example, "open" with
    // ENOENT reads "open: No such file or directory" in an English locale.
    return QString::fromUtf8(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FileError FileError::cannotOpen(const char *what, int error)
{
    return FileError(Kind::cannotOpen, error, failedText(what, error));
}

FileError FileError::cannotWrite(const char *what, int error)
{
    return FileError(Kind::cannotWrite, error, failedText(what, error));
}

FileError FileError::notRegularFile()
{
    return FileError(Kind::cannotOpen, 0, QStringLiteral("not a regular file"));
}

FileError FileError::endedEarly()
{
    return FileError(Kind::cannotOpen, 0, QStringLiteral("the file ended early"));
}

FileError FileError::symbolicLink()
{
    return refused(SafePath::refusalText(SafePath::Refusal::SymbolicLink));
}

FileError FileError::linkNotFollowed()
{
    return refused(
        QStringLiteral("The file's path now runs through a symbolic link; it was not followed."));
}

FileError FileError::refused(QString text)
{
    return FileError(Kind::refused, 0, std::move(text));
}
