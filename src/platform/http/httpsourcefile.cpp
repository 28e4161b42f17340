/*
 * Reads a request body from a file through positioned reads, so progress lives in the members and
 * not in the descriptor. open() must succeed first, as it fixes the range that both ways of
 * reading rely on. The body then comes either whole from readWhole() or in pieces from read(),
 * which alone advances m_read.
 */
#include "platform/http/httpsourcefile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(const char *what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// Expects the result of a failed pread: negative means errno holds the cause, 0 means end of file
// came before the body's end.
UrlError readFailure(ssize_t n)
{
    return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                    n < 0 ? systemError("cannot read the body file")
                          : QStringLiteral("the body file ended early"));
}

} // namespace

HttpSourceFile::~HttpSourceFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<UrlError> HttpSourceFile::open(const QString &path, qint64 offset, qint64 length)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info = {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                        systemError("cannot open the body file"));
    const qint64 available = qint64(info.st_size) - offset;
    m_offset = offset;
    m_length = length < 0 ? available : length;
    // For a 1000-byte file and offset 400, length -1 gives 600 bytes and length 700 is refused.
    // Offset 1200 makes available -200, which needs its own test because length -1 would copy that
    // value and pass the second one.
    if (available < 0 || m_length > available)
        return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                        QStringLiteral("the body file is shorter than the body"));
    return std::nullopt;
}

std::optional<UrlError> HttpSourceFile::readWhole()
{
    m_wholeBody.resize(qsizetype(m_length));
    qint64 got = 0;
    while (got < m_length) {
        const ssize_t n =
            ::pread(m_fd, m_wholeBody.data() + got, size_t(m_length - got), off_t(m_offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return readFailure(n);
        got += n;
    }
    return std::nullopt;
}

qint64 HttpSourceFile::read(char *data, qint64 capacity)
{
    // Capped at the body's end, so bytes that follow it in the file are not sent.
    const qint64 wanted = qMin(capacity, m_length - m_read);
    if (wanted <= 0)
        return 0;
    ssize_t n = -1;
    do {
        n = ::pread(m_fd, data, size_t(wanted), off_t(m_offset + m_read));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A file that shrank under us would otherwise send a short body.
        m_readError = readFailure(n);
        return -1;
    }
    m_read += n;
    return n;
}
