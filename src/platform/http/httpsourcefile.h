#pragma once

#include "platform/http/urlerror.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The file a request's body is read from: a run of bytes at an offset,
// checked against the file's size when opened. A small body is read whole
// up front, to be sent with the head; a larger one is read piece by piece as
// libcurl asks for it, and a file that ends early fails the request rather
// than let it send a short body. Network thread only.
class HttpSourceFile
{
public:
    HttpSourceFile() = default;
    ~HttpSourceFile();
    HttpSourceFile(const HttpSourceFile &) = delete;
    HttpSourceFile &operator=(const HttpSourceFile &) = delete;

    // The body is `length` bytes (-1: the rest of the file) from `offset`.
    std::optional<UrlError> open(const QString &path, qint64 offset, qint64 length);
    qint64 length() const { return m_length; }

    // Reads the whole body into wholeBody().
    std::optional<UrlError> readWhole();
    const QByteArray &wholeBody() const { return m_wholeBody; }

    // The next piece of the body into `data`: the bytes read, 0 once the
    // whole body is read, -1 when the file failed (readError() says why).
    qint64 read(char *data, qint64 capacity);
    const UrlError &readError() const { return *m_readError; }

private:
    int m_fd = -1;
    qint64 m_offset = 0;
    qint64 m_length = 0;
    qint64 m_read = 0;
    QByteArray m_wholeBody;
    std::optional<UrlError> m_readError;
};
