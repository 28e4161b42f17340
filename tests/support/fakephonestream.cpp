/*
 * Carries one TLS connection over blocking OpenSSL calls. Bytes that arrive behind a request head
 * stay in m_buffer, and read() hands them out before it turns to the socket again. m_closed is the
 * common end state: a failed SSL call or drop() sets it and nothing clears it.
 */
#include "fakephonestream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>

FakePhoneStream::FakePhoneStream(SSL *ssl, int fd, const std::atomic<bool> &stopping)
    : m_ssl(ssl)
    , m_fd(fd)
    , m_stopping(stopping)
{
}

// Neither the SSL object nor the descriptor is released here; both stay with the caller.
FakePhoneStream::~FakePhoneStream() = default;

bool FakePhoneStream::fill()
{
    if (m_closed)
        return false;
    char chunk[16 * 1024];
    const int n = SSL_read(m_ssl, chunk, sizeof chunk);
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    m_buffer.append(chunk, n);
    return true;
}

bool FakePhoneStream::readHead(QByteArray *head, qsizetype maxSize)
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            *head = m_buffer.left(end + 4);
            m_buffer.remove(0, end + 4);
            return true;
        }
        // The limit is tested only while the blank line is missing, so a head completed by the
        // last chunk is accepted even if it exceeds maxSize.
        if (m_buffer.size() > maxSize || !fill())
            return false;
    }
}

qint64 FakePhoneStream::read(char *data, qint64 max)
{
    if (max <= 0)
        return 0;
    if (!m_buffer.isEmpty()) {
        // May return less than asked for: buffered bytes are handed out without waiting for more,
        // so callers must loop.
        const qint64 n = qMin<qint64>(max, m_buffer.size());
        std::memcpy(data, m_buffer.constData(), size_t(n));
        m_buffer.remove(0, n);
        return n;
    }
    if (m_closed)
        return 0;
    const int n = SSL_read(m_ssl, data, int(qMin<qint64>(max, 1 << 30)));
    if (n <= 0) {
        m_closed = true;
        return 0;
    }
    return n;
}

bool FakePhoneStream::write(const char *data, qint64 length)
{
    while (length > 0 && !m_closed) {
        const int n = SSL_write(m_ssl, data, int(qMin<qint64>(length, 1 << 30)));
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        data += n;
        length -= n;
    }
    return !m_closed;
}

void FakePhoneStream::waitForPeerClose()
{
    while (!m_closed && !m_stopping.load()) {
        pollfd entry{m_fd, POLLIN, 0};
        // The 20 ms timeout lets the loop notice the stop flag while the peer is silent.
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        char scratch[4096];
        if (::recv(m_fd, scratch, sizeof scratch, MSG_PEEK | MSG_DONTWAIT) <= 0) {
            m_closed = true;
            return;
        }
        // Whatever the peer sends meanwhile (a close_notify, another request)
        // is read and dropped: a stalled phone answers nothing.
        if (SSL_read(m_ssl, scratch, sizeof scratch) <= 0)
            m_closed = true;
    }
}

void FakePhoneStream::drop()
{
    if (m_closed)
        return;
    m_closed = true;
    // A reset rather than an orderly close: the client sees the connection lost.
    linger abort{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::shutdown(m_fd, SHUT_RDWR);
}
