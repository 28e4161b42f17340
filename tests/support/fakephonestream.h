#pragma once

#include <QByteArray>

#include <openssl/ssl.h>

#include <atomic>

// One accepted TLS connection of the fake phone, on its own thread: blocking
// reads and writes over OpenSSL with a small read-ahead buffer, and the ways a
// misbehaving phone ends a connection (a clean close, an abrupt drop).
class FakePhoneStream
{
public:
    FakePhoneStream(SSL *ssl, int fd, const std::atomic<bool> &stopping);
    ~FakePhoneStream();
    FakePhoneStream(const FakePhoneStream &) = delete;
    FakePhoneStream &operator=(const FakePhoneStream &) = delete;

    // Reads up to and including the blank line that ends a request head;
    // false when the peer closed or the head grew beyond maxSize.
    bool readHead(QByteArray *head, qsizetype maxSize);
    // Up to `max` bytes, buffered ones first; 0 when the peer closed.
    qint64 read(char *data, qint64 max);
    bool write(const char *data, qint64 length);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }

    // Waits, without answering, until the peer goes away or the phone stops.
    void waitForPeerClose();
    // Cuts the connection without a TLS close_notify, as a lost network does.
    void drop();
    bool isOpen() const { return !m_closed; }

private:
    bool fill();

    SSL *m_ssl;
    int m_fd;
    const std::atomic<bool> &m_stopping;
    QByteArray m_buffer;
    bool m_closed = false;
};
