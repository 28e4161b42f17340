#pragma once

#include "platform/http/urlerror.h"

#include <QString>

#include <cstring>
#include <memory>
#include <optional>

// The file a reply's body is written to. Pieces arrive a TLS record (16 KiB)
// at a time: they are gathered and written in fewer, larger, ordered writes,
// so the file only ever grows at its end and never holds a gap. Bytes still
// gathered when the process dies are simply not in the file; a resume asks
// for them again. A write that fails keeps its error for the caller to report.
// Network thread only.
class HttpTargetFile
{
public:
    HttpTargetFile() = default;
    ~HttpTargetFile();
    HttpTargetFile(const HttpTargetFile &) = delete;
    HttpTargetFile &operator=(const HttpTargetFile &) = delete;

    // Opens (or makes) the file; the body's first byte goes at `offset`.
    std::optional<UrlError> open(const QString &path, qint64 offset);
    // Takes over the descriptor of an open file (HttpFileDescriptor::take());
    // `error` is the errno of a descriptor that could not be had (-1 given).
    std::optional<UrlError> adopt(int fd, int error, qint64 offset);
    bool isOpen() const { return m_fd >= 0; }
    // Empties the file, so the body goes at its start.
    std::optional<UrlError> restart();
    // Bytes gathered before they go to the file in one write; 0 writes every
    // piece as it arrives.
    void setBufferSize(qint64 size) { m_bufferSize = size; }
    // Where the next byte goes.
    qint64 offset() const { return m_offset; }

    // false when the file refused the bytes; writeError() says why.
    bool write(const char *data, size_t length);
    // Writes what is gathered; false as for write().
    bool flush();
    const UrlError &writeError() const { return *m_writeError; }
    // Closes the file, after a flush().
    std::optional<UrlError> close();

private:
    // One ordered write at m_offset, which it advances.
    bool writeOut(const char *data, size_t length);

    int m_fd = -1;
    qint64 m_offset = 0;
    // Bytes received but not yet written, which belong at m_offset.
    std::unique_ptr<char[]> m_buffer;
    qint64 m_bufferSize = 0;
    qint64 m_buffered = 0;
    std::optional<UrlError> m_writeError;
};

// Inline: called for every piece of a body.
inline bool HttpTargetFile::write(const char *data, size_t length)
{
    if (m_bufferSize <= 0 || (m_buffered == 0 && qint64(length) >= m_bufferSize))
        return writeOut(data, length);
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<char[]>(size_t(m_bufferSize));
    while (length > 0) {
        const size_t taken = size_t(qMin<qint64>(qint64(length), m_bufferSize - m_buffered));
        std::memcpy(m_buffer.get() + m_buffered, data, taken);
        m_buffered += qint64(taken);
        data += taken;
        length -= taken;
        if (m_buffered == m_bufferSize && !flush())
            return false;
    }
    return true;
}
