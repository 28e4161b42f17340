/*
 * Writes a reply's body to a file at an offset tracked here, not in the descriptor. open() or
 * adopt() supplies the descriptor, write() gathers bytes or passes them to writeOut(), and flush()
 * empties the buffer. Neither close() nor the destructor flushes, so gathered bytes reach the file
 * only if flush() runs first.
 */
#include "platform/http/httptargetfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemError(const char *what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

HttpTargetFile::~HttpTargetFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<UrlError> HttpTargetFile::open(const QString &path, qint64 offset)
{
    // No O_TRUNC: a resumed download must keep the bytes before its offset.
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                        systemError("cannot open the target file"));
    m_offset = offset;
    return std::nullopt;
}

std::optional<UrlError> HttpTargetFile::adopt(int fd, int error, qint64 offset)
{
    if (fd < 0) {
        // systemError() reads errno, so the error carried with the descriptor is put back there;
        // EBADF stands in when none was given.
        errno = error != 0 ? error : EBADF;
        return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                        systemError("cannot open the target file"));
    }
    m_fd = fd;
    m_offset = offset;
    return std::nullopt;
}

std::optional<UrlError> HttpTargetFile::restart()
{
    // Gathered bytes are left alone, so this belongs before the first write().
    m_offset = 0;
    if (::ftruncate(m_fd, 0) != 0)
        return UrlError(UrlErrorCode::cannotWriteToFile, UrlErrorReason::fileError,
                        systemError("cannot empty the target file"));
    return std::nullopt;
}

bool HttpTargetFile::writeOut(const char *data, size_t length)
{
    size_t written = 0;
    while (written < length) {
        // pwrite may take only part: with m_offset 1000 and 500 bytes, a write of 300 is followed
        // by one of 200 at 1300, and m_offset ends at 1500.
        const ssize_t n =
            ::pwrite(m_fd, data + written, length - written, off_t(m_offset + qint64(written)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_writeError = UrlError(UrlErrorCode::cannotWriteToFile, UrlErrorReason::fileError,
                                    systemError("cannot write the target file"));
            return false;
        }
        written += size_t(n);
    }
    m_offset += qint64(length);
    return true;
}

bool HttpTargetFile::flush()
{
    if (m_buffered == 0)
        return true;
    const size_t length = size_t(m_buffered);
    // Cleared before the write, so a later flush() does not retry bytes that failed.
    m_buffered = 0;
    return writeOut(m_buffer.get(), length);
}

std::optional<UrlError> HttpTargetFile::close()
{
    const int closed = ::close(m_fd);
    // Forgotten even when closing fails, so the destructor cannot close a number that may since
    // belong to another file.
    m_fd = -1;
    if (closed != 0)
        return UrlError(UrlErrorCode::cannotWriteToFile, UrlErrorReason::fileError,
                        systemError("cannot close the target file"));
    return std::nullopt;
}
