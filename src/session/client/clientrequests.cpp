/*
 * Sends GET and JSON POST requests over the shared request session and sorts their outcomes into
 * replies and errors. Both routines check the URL, then pass through exchange(), which times one
 * attempt, logs it and raises the alarms; the retry after a 401 is decided one level above. Since
 * the client can vanish during a co_await or inside an alarm, each coroutine keeps its own guarded
 * pointer and tests it before using a member again.
 */
#include "session/client/clientrequests.h"

#include "session/client/transfererror.h"

#include <QElapsedTimer>

#include <cmath>

namespace {

// Seconds to the millisecond, halves away from zero.
double elapsedSeconds(const QElapsedTimer &timer)
{
    // Rounds in milliseconds, then scales: 1234567890 ns is 1234.56789 ms, rounded to 1235, giving
    // 1.235.
    return std::round(double(timer.nsecsElapsed()) / 1e6) / 1000.0;
}

// The URL of a whole URL text; invalid unless it is a URL with a host.
QUrl parsedUrl(const QString &text)
{
    // Strict parsing refuses a malformed text, such as one with a stray percent sign, instead of
    // repairing it. The empty QUrl returned for a refused text is itself invalid, so callers need
    // only isValid().
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    return url;
}

} // namespace

ClientRequests::ClientRequests(QObject *client, QString baseURL, ClientSessions &sessions,
                               LogFunction log, Alarms alarms)
    : m_client(client)
    , m_baseURL(std::move(baseURL))
    , m_sessions(sessions)
    , m_log(std::move(log))
    , m_alarms(std::move(alarms))
{
}

UrlError ClientRequests::clientGone()
{
    return UrlError(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed,
                    QStringLiteral("the client was destroyed"));
}

QUrl ClientRequests::urlFor(const QString &pathAndQuery) const
{
    return parsedUrl(m_baseURL + pathAndQuery);
}

void ClientRequests::rebuildSessions()
{
    log(LogLevel::info, QStringLiteral("Rebuilding URLSession — forcing a fresh mTLS handshake"));
    m_sessions.rebuild();
}

void ClientRequests::log(LogLevel level, const QString &message, const LogContext &context) const
{
    m_log(level, message, context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}

ClientError ClientRequests::statusError(int status)
{
    // A 401 stays an ordinary HTTP error, which is what lets rebuiltForRetry() recognise it.
    if (status == 403)
        return TransferError::trustRevoked();
    return TransferError::httpError(status);
}

bool ClientRequests::rebuiltForRetry(const ClientError &error, bool allowRetry,
                                     const QString &message, const LogContext &context)
{
    // A refusal returns before any side effect: the sessions are rebuilt only when the caller is
    // about to send again.
    if (!allowRetry || !error.isHttpStatus(401))
        return false;
    log(LogLevel::warn, message, context);
    rebuildSessions();
    return true;
}

ClientError ClientRequests::failedStatus(int status)
{
    // The error is a local value made before the alarm, so it can still be returned if an observer
    // destroys the client and this object with it.
    const ClientError error = statusError(status);
    noticeStatusError(error);
    return error;
}

void ClientRequests::noticeStatusError(const ClientError &error)
{
    if (error.isTrustRevoked())
        m_alarms.trustRevoked();
}

void ClientRequests::noticeTransportError(const UrlError &error)
{
    if (error.isPinMismatch())
        m_alarms.pinMismatchDetected();
}

UrlError ClientRequests::failedTransport(const UrlError &error)
{
    noticeTransportError(error);
    return error;
}

QCoro::Task<ClientResult<ClientRequests::Reply>>
ClientRequests::get(QString path, bool absolute, bool allowRetry, CancellationToken token,
                    qint64 maxBytes)
{
    const QUrl url = parsedUrl(absolute ? path : m_baseURL + path);
    if (!url.isValid())
        co_return TransferError::invalidURL();

    // A local copy, because m_client belongs to this object and may be gone after the co_await.
    const QPointer<QObject> client = m_client;
    HttpRequest request = HttpRequest::get(url);
    request.target = HttpResponseTarget::memory(maxBytes);
    ClientResult<Reply> reply =
        co_await exchange(std::move(request), ExchangeKind::get, path, token);
    // The pointer comes first: rebuiltForRetry() uses members, so with the client gone the reply
    // is handed on as it is.
    if (!client || reply.ok() ||
        !rebuiltForRetry(reply.error(), allowRetry,
                         QStringLiteral("GET 401 — rebuilding session and retrying once"),
                         {{QStringLiteral("path"), path}}))
        co_return reply;
    // Passing false for allowRetry ends the recursion: a second 401 is returned as the error,
    // after two attempts at most.
    co_return co_await get(std::move(path), absolute, false, std::move(token), maxBytes);
}

QCoro::Task<ClientResult<ClientRequests::Reply>>
ClientRequests::postJSON(QString path, QByteArray body, CancellationToken token)
{
    const QUrl url = urlFor(path);
    if (!url.isValid())
        co_return TransferError::invalidURL();

    const QPointer<QObject> client = m_client;
    // Body and path are copied here, since the second attempt may still need them.
    ClientResult<Reply> first = co_await postJSONOnce(url, body, path, token);
    // An alarm raised inside the attempt may also have destroyed the client; the outcome is then
    // reported as cancelled, whatever the attempt returned.
    if (!client)
        co_return clientGone();
    if (first.ok() ||
        !rebuiltForRetry(first.error(), true,
                         QStringLiteral("POST 401 — rebuilding session and retrying once"),
                         {{QStringLiteral("path"), path}}))
        co_return first;
    // Calls the single attempt directly, so another 401 is not retried.
    co_return co_await postJSONOnce(url, std::move(body), std::move(path), std::move(token));
}

QCoro::Task<ClientResult<ClientRequests::Reply>>
ClientRequests::postJSONOnce(QUrl url, QByteArray body, QString path, CancellationToken token)
{
    HttpRequest request = HttpRequest::post(std::move(url), QByteArrayLiteral("application/json"),
                                            HttpRequestBody::fromBytes(std::move(body)));
    request.target = HttpResponseTarget::memory(PhoneApi::maxLargeReplyBytes);
    return exchange(std::move(request), ExchangeKind::post, std::move(path), std::move(token));
}

QCoro::Task<ClientResult<ClientRequests::Reply>>
ClientRequests::exchange(HttpRequest request, ExchangeKind kind, QString path,
                         CancellationToken token)
{
    const bool isGet = kind == ExchangeKind::get;
    const QString method = isGet ? QStringLiteral("GET") : QStringLiteral("POST");
    const QPointer<QObject> client = m_client;
    QElapsedTimer timer;
    timer.start();
    // The session is fetched anew for each attempt, so a retry runs on the rebuilt one.
    HttpResult result = co_await m_sessions.request().send(std::move(request), token);
    // Must precede the logging, which goes through the member m_log.
    if (!client)
        co_return clientGone();
    const double elapsed = elapsedSeconds(timer);

    if (!result.ok()) {
        log(LogLevel::error, method + QStringLiteral(" exception"),
            {{QStringLiteral("path"), path},
             {QStringLiteral("error"), ClientError(result.error()).description()},
             {QStringLiteral("elapsed"), elapsed}});
        // Raised after the log line, because an observer may destroy this object; nothing but the
        // returned error is used afterwards.
        co_return failedTransport(result.error());
    }
    HttpResponse &response = result.response();
    // A GET takes 200 only, a POST any 2xx.
    const bool accepted = isGet ? response.status == 200
                                : response.status >= 200 && response.status <= 299;
    // A 204, for example, succeeds for a POST but is an error for a GET.
    if (accepted) {
        LogContext context{{QStringLiteral("path"), path},
                           {QStringLiteral("status"), response.status},
                           {QStringLiteral("elapsed"), elapsed}};
        if (isGet)
            context.insert(QStringLiteral("bytes"), qint64(response.body.size()));
        log(LogLevel::debug, method, context);
        co_return Reply{std::move(response.body), response.status,
                        std::move(response.serverFingerprint)};
    }
    log(LogLevel::error, method + QStringLiteral(" failed"),
        {{QStringLiteral("path"), path},
         {QStringLiteral("status"), response.status},
         {QStringLiteral("elapsed"), elapsed}});
    co_return failedStatus(response.status);
}
