/*
 * Reads request bodies from the connection and writes HTTP/1.1 replies to it, misbehaving on
 * purpose when faults are set. Small faultless replies leave as one write through writeWhole();
 * larger or faulty ones go through writeHead() and then writeBody(), which counts bytes to place
 * stalls and cuts. Three members carry the state of a reply: m_headSent allows only one head,
 * m_ended blocks further output after a stall or drop, and m_bodySent measures progress against
 * the fault limits. Headers and faults therefore have to be set before the first send.
 */
#include "fakephonemessage.h"

#include "fakephonestream.h"

#include <QFile>
#include <QJsonDocument>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Size of the transfer buffer, so a body or file of whatever length needs only 1 MiB of memory at
// a time.
constexpr qint64 pieceSize = 1024 * 1024;

// "bytes=a-b" or "bytes=a-"; false for anything else (suffix ranges and
// lists are not spoken by the client).
bool parseRange(const QByteArray &value, qint64 *first, qint64 *last)
{
    if (!value.startsWith("bytes="))
        return false;
    const QByteArray range = value.mid(6).trimmed();
    const qsizetype dash = range.indexOf('-');
    // Covers both a missing dash (-1) and a suffix range such as "-500", where the dash comes
    // first (0).
    if (dash <= 0)
        return false;
    bool ok = false;
    *first = range.left(dash).toLongLong(&ok);
    if (!ok || *first < 0)
        return false;
    const QByteArray end = range.mid(dash + 1);
    if (end.isEmpty()) {
        *last = -1;
        // A last of -1 stands for an open end; sendFile() turns it into the last byte of the file.
        return true;
    }
    *last = end.toLongLong(&ok);
    // A list such as "0-99,200-299" fails here, since "99,200-299" is no number, and so does a
    // backward range like "5-2". sendFile() then ignores the header and sends the whole file with
    // 200.
    return ok && *last >= *first;
}

} // namespace

QByteArray FakePhoneRequest::header(const QByteArray &name) const
{
    // Searched from the back, so the last of several equal headers wins. A missing header and an
    // empty one both give an empty result; hasHeader() tells them apart.
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    }
    return {};
}

bool FakePhoneRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

qint64 FakePhoneRequest::readBody(char *data, qint64 max)
{
    if (!stream || bodyLeft <= 0)
        return 0;
    // Never asks for more than the rest of this body, as bytes after it would belong to the next
    // request on the same connection.
    const qint64 n = stream->read(data, qMin(max, bodyLeft));
    if (n <= 0) {
        // A failed or closed connection ends the body for good, so later calls return 0 without
        // touching the stream.
        bodyLeft = 0;
        return 0;
    }
    bodyLeft -= n;
    return n;
}

// An empty body still creates or truncates the file and succeeds. On failure the part written so
// far stays on disk.
bool FakePhoneRequest::saveBodyTo(const QString &filePath, bool append)
{
    QFile file(filePath);
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray piece(pieceSize, Qt::Uninitialized);
    while (bodyLeft > 0) {
        const qint64 n = readBody(piece.data(), piece.size());
        // The loop runs only while bytes are owed, so a read of 0 here means the body broke off
        // early, not that it ended.
        if (n <= 0 || file.write(piece.constData(), n) != n)
            return false;
    }
    return true;
}

FakePhoneResponse::FakePhoneResponse(FakePhoneStream &stream, const FakePhoneRequest &request,
                                     const std::atomic<bool> &stopping)
    : m_stream(stream)
    , m_request(request)
    , m_stopping(stopping)
{
}

void FakePhoneResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Replaces an earlier value whatever its case, so a header set here goes out once.
    m_headers.removeIf([&name](const auto &header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
    m_headers.append({name, value});
}

bool FakePhoneResponse::keepsConnection() const
{
    return !m_closeAfter && !m_ended && m_stream.isOpen() &&
           m_request.header("Connection").compare("close", Qt::CaseInsensitive) != 0;
}

QByteArray FakePhoneResponse::headText(int status, qint64 contentLength) const
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + fakePhoneReasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : std::as_const(m_headers))
        head += name + ": " + value + "\r\n";
    // Without a length the body ends with the connection.
    if (contentLength >= 0)
        head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    // Decided while the head is built, so whatever rules out reuse of the connection must be set
    // before headText() runs.
    if (!keepsConnection())
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

bool FakePhoneResponse::writeHead(int status, qint64 contentLength)
{
    if (m_headSent || m_ended)
        return false;
    // Set before any delay or write, so even a head that fails to go out counts as the one reply
    // and a second attempt is refused.
    m_headSent = true;
    m_status = status;
    // Must precede headText(): with no length the client can find the end of the body only by the
    // connection closing, and the head has to announce that.
    if (contentLength < 0)
        m_closeAfter = true;
    if (faults.headDelayMs > 0 && !sleepMs(faults.headDelayMs)) {
        m_ended = true;
        return false;
    }
    // This fault takes the place of the normal head. The result is always false, so callers send
    // no body.
    if (faults.headLineDelayMs > 0)
        return trickleHead(status);
    return m_stream.write(headText(status, contentLength));
}

bool FakePhoneResponse::trickleHead(int status)
{
    // The blank line that would end the head never comes: the reply is
    // over only when the client gives up (a write then fails) or the phone
    // stops.
    m_ended = true;
    QByteArray line =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + fakePhoneReasonPhrase(status) + "\r\n";
    // The status line goes out first, then after each pause "X-Still-Working: 1",
    // "X-Still-Working: 2" and so on.
    for (int count = 1; m_stream.write(line) && sleepMs(faults.headLineDelayMs); ++count)
        line = "X-Still-Working: " + QByteArray::number(count) + "\r\n";
    return false;
}

bool FakePhoneResponse::writeWhole(int status, const char *body, qint64 length)
{
    // Faults need the step-by-step path because only writeHead() and writeBody() apply them. A
    // faultless reply of exactly 12288 bytes still goes out in one write.
    if (!faults.isNone() || length > wholeReplyLimit)
        return writeHead(status, length) && (length == 0 || writeBody(body, length));
    if (m_headSent || m_ended)
        return false;
    m_headSent = true;
    m_status = status;
    // Head and body in one TLS record: the client reads the reply in one go.
    QByteArray reply = headText(status, length);
    reply.append(body, length);
    m_bodySent = length;
    return m_stream.write(reply);
}

// Sleeps in slices of at most 10 ms so that a stopping phone is noticed quickly; false means it
// was cut short. It may overrun by about a slice, and a time of 0 returns true at once.
bool FakePhoneResponse::sleepMs(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (m_stopping.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(qMin(ms, 10)));
    }
    return true;
}

// The limits count from the start of the reply, not of this call, as m_bodySent carries over. With
// stallAfterBytes 100, trickleBytes 30 and 250 bytes to send, the pieces are 30, 30, 30 and 10,
// and the next round stalls. If both limits are reached at the same count, the drop wins.
bool FakePhoneResponse::writeBody(const char *data, qint64 length)
{
    while (length > 0) {
        if (m_ended || !m_stream.isOpen())
            return false;
        qint64 step = length;
        // Stop exactly at a fault's byte count.
        for (const qint64 limit : {faults.stallAfterBytes, faults.dropAfterBytes}) {
            if (limit >= 0 && m_bodySent < limit)
                step = qMin(step, limit - m_bodySent);
        }
        if (faults.trickleBytes > 0)
            step = qMin(step, faults.trickleBytes);
        if (faults.dropAfterBytes >= 0 && m_bodySent >= faults.dropAfterBytes) {
            drop();
            return false;
        }
        if (faults.stallAfterBytes >= 0 && m_bodySent >= faults.stallAfterBytes) {
            stall();
            return false;
        }
        if (!m_stream.write(data, step))
            return false;
        data += step;
        length -= step;
        m_bodySent += step;
        // No pause follows the last piece of a call, since nothing is left to hold back.
        if (faults.trickleBytes > 0 && length > 0 && !sleepMs(faults.trickleDelayMs))
            return false;
    }
    // A fault placed exactly at the end of what was written still happens.
    if (faults.dropAfterBytes >= 0 && m_bodySent >= faults.dropAfterBytes) {
        drop();
        return false;
    }
    if (faults.stallAfterBytes >= 0 && m_bodySent >= faults.stallAfterBytes) {
        stall();
        return false;
    }
    return true;
}

void FakePhoneResponse::send(int status, const QByteArray &body, const QByteArray &contentType)
{
    // A reply without a body, such as a redirect, gets no Content-Type from here.
    if (!body.isEmpty() && !contentType.isEmpty())
        setHeader("Content-Type", contentType);
    writeWhole(status, body.constData(), body.size());
}

void FakePhoneResponse::sendJson(int status, const QJsonObject &object)
{
    send(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void FakePhoneResponse::redirect(const QByteArray &location, int status)
{
    setHeader("Location", location);
    send(status);
}

void FakePhoneResponse::sendFile(const QString &filePath, FileOptions options)
{
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info = {};
    // The size is taken from the open descriptor, so it belongs to the very file being read even
    // if the path is renamed meanwhile.
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        send(404, R"({"error":"not found"})");
        return;
    }
    const qint64 total = info.st_size;
    qint64 first = 0;
    // Both ends are inclusive. An empty file gives -1 and so a length of 0, which is sent as a
    // plain 200.
    qint64 last = total - 1;
    int status = 200;
    qint64 rangeFirst = 0;
    qint64 rangeLast = 0;
    if (options.honourRange && parseRange(m_request.header("Range"), &rangeFirst, &rangeLast)) {
        if (rangeFirst >= total) {
            ::close(fd);
            setHeader("Content-Range", "bytes */" + QByteArray::number(total));
            send(416);
            return;
        }
        first = rangeFirst;
        // An end past the file is cut back: "bytes=900-2000" of 1000 bytes becomes 900-999, a
        // length of 100.
        last = rangeLast < 0 ? total - 1 : qMin(rangeLast, total - 1);
        status = 206;
        setHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                       QByteArray::number(last) + '/' +
                                       (options.includeTotal ? QByteArray::number(total) : "*"));
    }
    setHeader("Content-Type", "application/octet-stream");
    const qint64 length = last - first + 1;
    // A small part is read completely before the head goes out, so a read error can still be
    // answered with 500.
    if (length <= wholeReplyLimit) {
        QByteArray whole(length, Qt::Uninitialized);
        qint64 got = 0;
        while (got < length) {
            const ssize_t n = ::pread(fd, whole.data() + got, size_t(length - got), off_t(first + got));
            if (n <= 0)
                break;
            got += n;
        }
        ::close(fd);
        if (got < length) {
            send(500, R"({"error":"cannot read the file"})");
            return;
        }
        writeWhole(status, whole.constData(), length);
        return;
    }
    if (writeHead(status, length)) {
        QByteArray piece(pieceSize, Qt::Uninitialized);
        qint64 offset = first;
        while (offset <= last) {
            const ssize_t n = ::pread(fd, piece.data(), size_t(qMin(pieceSize, last - offset + 1)),
                                      off_t(offset));
            if (n <= 0) {
                // The head has already promised the length, so if the file shrinks or fails now,
                // cutting the connection is the only way left to show the client that the body is
                // incomplete.
                drop();
                break;
            }
            if (!writeBody(piece.constData(), n))
                break;
            offset += n;
        }
    }
    ::close(fd);
}

void FakePhoneResponse::stall()
{
    // Set before the wait, so the connection is not kept and nothing more is written once it
    // returns.
    m_ended = true;
    m_stream.waitForPeerClose();
}

void FakePhoneResponse::drop()
{
    m_ended = true;
    m_stream.drop();
}

QByteArray fakePhoneReasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    // A status not listed still gets a word, so the status line keeps its usual three parts.
    default:
        return "Status";
    }
}
