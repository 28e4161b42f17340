#pragma once

#include "platform/http/httprequest.h"
#include "platform/http/urlerror.h"

#include <QByteArray>
#include <QString>

#include <variant>

// The reply to one request. Every status is a reply, 3xx included: the layer
// follows no redirect and judges no status; the caller does.
struct HttpResponse
{
    int status = 0;
    HttpHeaders headers; // of the final reply, in arrival order
    // The body when it went to memory; for a file target, the body of a
    // non-2xx reply (cut at HttpResponseTarget::errorBodyLimit).
    QByteArray body;
    // Body bytes received, wherever they went.
    qint64 bodySize = 0;
    // For a file target: whether the body went to the file, and from which
    // offset (0 after a 200 to a Range request).
    bool bodyInFile = false;
    qint64 fileOffset = 0;
    // Fingerprint of the certificate that the server presented on the
    // connection that carried this reply (a reused connection reports the one
    // of its own handshake).
    QString serverFingerprint;

    QByteArray header(const QByteArray &name) const { return httpHeaderValue(headers, name); }
    bool hasHeader(const QByteArray &name) const { return httpHasHeader(headers, name); }
};

// A reply or the transport's failure; never both.
class HttpResult
{
public:
    HttpResult(HttpResponse response)
        : m_value(std::move(response))
    {
    }
    HttpResult(UrlError error)
        : m_value(std::move(error))
    {
    }

    bool ok() const { return std::holds_alternative<HttpResponse>(m_value); }
    const HttpResponse &response() const { return std::get<HttpResponse>(m_value); }
    HttpResponse &response() { return std::get<HttpResponse>(m_value); }
    const UrlError &error() const { return std::get<UrlError>(m_value); }

private:
    std::variant<HttpResponse, UrlError> m_value;
};
