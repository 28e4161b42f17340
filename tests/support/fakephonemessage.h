#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <utility>

class FakePhoneStream;

using FakePhoneHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as the fake phone received it. The copy kept in the phone's
// log holds everything but the connection.
struct FakePhoneRequest
{
    QByteArray method;
    QByteArray target;   // as on the request line
    QString path;        // percent-decoded, without the query
    QUrlQuery query;     // decoded values: queryItemValue(key, QUrl::FullyDecoded)
    QByteArray rawQuery; // as sent, for checking the client's encoding
    FakePhoneHeaders headers;
    // The body when the route takes it whole (see FakePhone::RouteOptions);
    // empty for a streamed route, whose handler reads it with readBody().
    QByteArray body;
    qint64 contentLength = 0;
    QString clientFingerprint; // empty when the client presented no certificate
    int connectionId = 0;

    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QString queryValue(const QString &key) const
    {
        return query.queryItemValue(key, QUrl::FullyDecoded);
    }

    // Streamed routes only: the next piece of the body (0 at its end).
    qint64 readBody(char *data, qint64 max);
    // Streamed routes only: the rest of the body into a file (appended when
    // `append`), in pieces; false when the body or the file failed.
    bool saveBodyTo(const QString &filePath, bool append);

    // Set by the phone while the handler runs.
    FakePhoneStream *stream = nullptr;
    qint64 bodyLeft = 0;
};

// What the handler answers with. Either one of the send...() calls, or
// writeHead() followed by writeBody() pieces; the phone sends a 500 when a
// handler answers nothing. Faults, set before sending, make this reply
// misbehave as a broken phone or network would.
class FakePhoneResponse
{
public:
    struct Faults
    {
        qint64 stallAfterBytes = -1; // body bytes sent, then silence until the client leaves
        qint64 dropAfterBytes = -1;  // body bytes sent, then the connection is cut
        qint64 trickleBytes = 0;     // > 0: the body goes out in pieces this small...
        int trickleDelayMs = 0;      // ...with this pause between them
        int headDelayMs = 0;         // the head waits this long before it goes out
        // > 0: the head goes out a line at a time with this pause between
        // lines and never ends; the reply stops when the client leaves.
        int headLineDelayMs = 0;

        bool isNone() const
        {
            return stallAfterBytes < 0 && dropAfterBytes < 0 && trickleBytes <= 0 &&
                   headDelayMs <= 0 && headLineDelayMs <= 0;
        }
    };

    FakePhoneResponse(FakePhoneStream &stream, const FakePhoneRequest &request,
                      const std::atomic<bool> &stopping);

    Faults faults;

    void setHeader(const QByteArray &name, const QByteArray &value);
    // Ends the connection after this reply.
    void setCloseAfter() { m_closeAfter = true; }

    void send(int status, const QByteArray &body = {},
              const QByteArray &contentType = QByteArrayLiteral("application/json"));
    void sendJson(int status, const QJsonObject &object);
    // Sends `location` with the status (302 unless given).
    void redirect(const QByteArray &location, int status = 302);

    struct FileOptions
    {
        bool honourRange = true;  // false: always 200 with the whole file
        bool includeTotal = true; // false: Content-Range ends in "/*"
    };
    // The file, streamed from disk: 206 with Content-Range for a satisfiable
    // "bytes=a-b" or "bytes=a-" Range, 416 for a range past the end, 200 for
    // no Range; 404 when the file cannot be opened.
    void sendFile(const QString &filePath, FileOptions options);
    void sendFile(const QString &filePath) { sendFile(filePath, FileOptions{}); }

    // A negative length sends none: the body then ends when the connection does.
    bool writeHead(int status, qint64 contentLength);
    // Applies the faults; false once the connection is gone.
    bool writeBody(const char *data, qint64 length);

    // Answers nothing: waits until the client gives up or the phone stops.
    void stall();
    // Cuts the connection at once.
    void drop();

    bool headSent() const { return m_headSent; }
    bool keepsConnection() const;
    int status() const { return m_status; }

private:
    // A faultless reply up to this size goes out as one write (one TLS record).
    static constexpr qint64 wholeReplyLimit = 12 * 1024;

    QByteArray headText(int status, qint64 contentLength) const;
    bool trickleHead(int status);
    bool writeWhole(int status, const char *body, qint64 length);
    bool sleepMs(int ms);

    FakePhoneStream &m_stream;
    const FakePhoneRequest &m_request;
    const std::atomic<bool> &m_stopping;
    FakePhoneHeaders m_headers;
    int m_status = 0;
    bool m_headSent = false;
    bool m_closeAfter = false;
    bool m_ended = false; // stalled or dropped
    qint64 m_bodySent = 0;
};

QByteArray fakePhoneReasonPhrase(int status);
