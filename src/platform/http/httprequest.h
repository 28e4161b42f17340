#pragma once

#include "platform/http/httpfiledescriptor.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

struct HttpHeader
{
    QByteArray name;
    QByteArray value;

    friend bool operator==(const HttpHeader &, const HttpHeader &) = default;
};
using HttpHeaders = QList<HttpHeader>;

// The value of the last header of that name (names compare without regard
// to case); empty when there is none.
QByteArray httpHeaderValue(const HttpHeaders &headers, const QByteArray &name);
bool httpHasHeader(const HttpHeaders &headers, const QByteArray &name);

// How far a request has come. Counts are body bytes; a total is -1 while
// unknown. Reported on the main thread, never going backwards.
struct HttpProgress
{
    qint64 bytesSent = 0;
    qint64 bytesToSend = -1;
    qint64 bytesReceived = 0;
    qint64 bytesToReceive = -1;

    friend bool operator==(const HttpProgress &, const HttpProgress &) = default;
};

// What a request sends: nothing, bytes held in memory, or a stretch of a file
// that the network thread reads as the socket takes it (never loaded whole).
// A stretch of at most wholeFileLimit bytes is the exception: the network
// thread reads it whole when the request starts, so that it leaves with the
// request head.
struct HttpRequestBody
{
    enum class Kind : quint8 { none, memory, file };
    static constexpr qint64 wholeFileLimit = 64 * 1024;

    Kind kind = Kind::none;
    QByteArray bytes;
    // The file: a path to open, or an open file's descriptor.
    QString path;
    std::shared_ptr<HttpFileDescriptor> descriptor;
    qint64 offset = 0;
    qint64 length = -1; // -1: up to the end of the file, as long as it is when sent

    static HttpRequestBody none() { return {}; }
    static HttpRequestBody fromBytes(QByteArray bytes)
    {
        HttpRequestBody body;
        body.kind = Kind::memory;
        body.bytes = std::move(bytes);
        return body;
    }
    static HttpRequestBody fromFile(QString path, qint64 offset = 0, qint64 length = -1)
    {
        HttpRequestBody body;
        body.kind = Kind::file;
        body.path = std::move(path);
        body.offset = offset;
        body.length = length;
        return body;
    }
};

// Where a reply body goes.
//
// memory: into HttpResponse::body, failing with "data length exceeds
// maximum" beyond maxSize bytes.
//
// file: written on the network thread into the file at `path` from `offset`
// on (the file is created when missing; bytes already there are kept). Only a
// 2xx reply writes to the file: any other status keeps its body in memory
// (up to errorBodyLimit, the rest dropped), so an error page never lands in a
// partial download. A 200 reply to a request that carried a Range header is
// the whole resource, not the asked-for piece: the file is then cut to zero
// and the body written from its start (HttpResponse::fileOffset says where
// the body went).
//
// A file target is bounded too: a 2xx body longer than maxSize (the piece
// asked for), or for that whole-resource 200 longer than maxWholeSize, fails
// with "data length exceeds maximum" and nothing past the bound is written.
// -1 leaves the bound open.
struct HttpResponseTarget
{
    enum class Kind : quint8 { memory, file };
    static constexpr qint64 defaultMaxSize = 16 * 1024 * 1024;
    static constexpr qint64 errorBodyLimit = 64 * 1024;

    Kind kind = Kind::memory;
    qint64 maxSize = defaultMaxSize;
    qint64 maxWholeSize = -1; // file targets only
    // The file: a path to open, or an open file's descriptor.
    QString path;
    std::shared_ptr<HttpFileDescriptor> descriptor;
    qint64 offset = 0;

    static HttpResponseTarget memory(qint64 maxSize = defaultMaxSize)
    {
        HttpResponseTarget target;
        target.maxSize = maxSize;
        return target;
    }
    static HttpResponseTarget file(QString path, qint64 offset, qint64 maxSize = -1,
                                   qint64 maxWholeSize = -1)
    {
        HttpResponseTarget target;
        target.kind = Kind::file;
        target.path = std::move(path);
        target.offset = offset;
        target.maxSize = maxSize;
        target.maxWholeSize = maxWholeSize;
        return target;
    }
    // The same for a file open in `descriptor`.
    static HttpResponseTarget file(std::shared_ptr<HttpFileDescriptor> descriptor, qint64 offset,
                                   qint64 maxSize = -1, qint64 maxWholeSize = -1)
    {
        HttpResponseTarget target = file(QString(), offset, maxSize, maxWholeSize);
        target.descriptor = std::move(descriptor);
        return target;
    }
};

// One HTTPS request as the caller describes it. The layer adds Host,
// Content-Length (from the body) and nothing else that carries meaning: no
// cookies, no compression, no redirects, no proxy. Header names and values
// are bytes on the wire as given; names the layer manages itself are refused.
struct HttpRequest
{
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    HttpHeaders headers;
    HttpRequestBody body;
    HttpResponseTarget target;
    // Called on the main thread while the request runs, at most about once
    // per the session's progress interval, and once more with the final
    // counts before the request's result arrives. Never after a cancel.
    std::function<void(const HttpProgress &)> onProgress;

    static HttpRequest get(QUrl url);
    static HttpRequest post(QUrl url, QByteArray contentType, HttpRequestBody body);

    // Replaces every header of that name.
    void setHeader(const QByteArray &name, const QByteArray &value);

    // Why the request cannot be sent; empty when it can. Refuses a URL that is
    // not https with a host, a method that is not a token, a header name that
    // is not a token or is one the layer sets itself, and a header value with
    // a control character (CR and LF would let a value forge further headers
    // or a second request).
    QString validationError() const;
};
