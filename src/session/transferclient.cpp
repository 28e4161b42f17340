/*
 * Sends the client's GET and JSON POST requests and turns the answers into a reply or a
 * ClientError. getData and postJSON build the URL, hand the request to exchange, and on a 401
 * rebuild the sessions and send once more. exchange times, logs and checks the answer, and tells
 * observers of revoked trust or a pin mismatch through failedStatus and failedTransport. The
 * chunked download and the upload share these helpers. The client may be destroyed while a request
 * is suspended or by an observer's slot, so a QPointer is tested before members are used again.
 */
#include "session/transferclient.h"

#include "devices/certificatemanager.h"
#include "devices/pinnedcertdelegate.h"
#include "session/transferclientnotifications.h"

#include <QElapsedTimer>
#include <QPointer>

#include <cmath>

namespace {

std::optional<Ssl::TlsIdentity> sharedIdentity()
{
    CertificateManager::IdentityResult result = CertificateManager::shared().identity();
    if (!result.ok())
        return std::nullopt;
    // A member of a local is not moved implicitly on return, so without std::move the identity
    // would be copied.
    return std::move(result.identity);
}

// Fills the gaps only: an identity source or log function given by the caller is kept. The
// constructor calls m_options.identity() and log() calls networkLog without testing them, so both
// must be set here.
TransferClient::Options completed(TransferClient::Options options)
{
    if (!options.identity)
        options.identity = sharedIdentity;
    if (!options.networkLog)
        options.networkLog = logFunction(AppLogger::network());
    return options;
}

// Seconds to the millisecond, halves away from zero.
double elapsedSeconds(const QElapsedTimer &timer)
{
    // For example, 1,234,567,890 ns is 1234.56789 ms, which rounds to 1235 ms and gives 1.235.
    return std::round(double(timer.nsecsElapsed()) / 1e6) / 1000.0;
}

// The URL of a whole URL text; invalid unless it is a URL with a host.
QUrl parsedUrl(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    return url;
}

} // namespace

TransferClient::TransferClient(QString baseURL, std::optional<QString> expectedFingerprint,
                               QObject *parent)
    : TransferClient(std::move(baseURL), std::move(expectedFingerprint), Options{}, parent)
{
}

// m_sessions is built from m_options, so the class must declare m_options first: members are
// initialised in declaration order, whatever order is written here. The identity is asked for
// during construction and may be absent.
TransferClient::TransferClient(QString baseURL, std::optional<QString> expectedFingerprint,
                               Options options, QObject *parent)
    : QObject(parent)
    , m_baseURL(std::move(baseURL))
    , m_options(completed(std::move(options)))
    , m_sessions(std::make_shared<PinnedCertDelegate>(std::move(expectedFingerprint),
                                                      m_options.identity(), m_options.securityLog),
                 m_options.timeouts)
{
}

TransferClient::~TransferClient() = default;

// Touches no member, as callers use it once this object is gone. The reason sessionClosed tells it
// apart from a user's cancel, which has the same code with userCancelled.
UrlError TransferClient::clientGone()
{
    return UrlError(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed,
                    QStringLiteral("the client was destroyed"));
}

bool TransferClient::isPinned() const
{
    return tlsDelegate()->isPinned();
}

void TransferClient::rebuildSessions()
{
    log(LogLevel::info, QStringLiteral("Rebuilding URLSession — forcing a fresh mTLS handshake"));
    m_sessions.rebuild();
}

QUrl TransferClient::urlFor(const QString &pathAndQuery) const
{
    return parsedUrl(m_baseURL + pathAndQuery);
}

// No folder leaves the query out, while a folder that is present but empty still adds "?path=".
QString TransferClient::listingUrlText(const std::optional<QString> &folder) const
{
    QString text = m_baseURL + QStringLiteral("/api/v2/files");
    if (folder)
        text += QStringLiteral("?path=") + RequestEncoding::encodePhonePath(*folder);
    return text;
}

void TransferClient::log(LogLevel level, const QString &message, const LogContext &context) const
{
    m_options.networkLog(level, message,
                         context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}

// Does not test for success: downloadInto passes accepted statuses through here too, so a 206
// becomes httpError(206), which rebuiltForRetry ignores because it is not a 401.
ClientError TransferClient::statusError(int status)
{
    if (status == 403)
        return TransferError::trustRevoked();
    return TransferError::httpError(status);
}

// True means the sessions are already replaced and the caller is to send again with retries off.
// Without that limit, a phone that keeps answering 401 would be asked without end.
bool TransferClient::rebuiltForRetry(const ClientError &error, bool allowRetry,
                                     const QString &message, const LogContext &context)
{
    if (!allowRetry || !error.isHttpStatus(401))
        return false;
    log(LogLevel::warn, message, context);
    rebuildSessions();
    return true;
}

// A slot run from here may delete this client, so callers return the error without using a member
// afterwards. downloadInto calls statusError and noticeStatusError separately, because it cuts the
// partial file back between the two.
ClientError TransferClient::failedStatus(int status)
{
    const ClientError error = statusError(status);
    noticeStatusError(error);
    return error;
}

void TransferClient::noticeStatusError(const ClientError &error)
{
    if (error.isTrustRevoked())
        tellObservers(&TransferClientNotifications::trustRevoked, &TransferClient::trustRevoked);
}

// Of the transport errors, only a pin mismatch is signalled. Others, such as a timeout, reach the
// caller through the returned error alone.
void TransferClient::noticeTransportError(const UrlError &error)
{
    if (error.isPinMismatch())
        tellObservers(&TransferClientNotifications::pinMismatchDetected,
                      &TransferClient::pinMismatchDetected);
}

UrlError TransferClient::failedTransport(const UrlError &error)
{
    noticeTransportError(error);
    return error;
}

// The signal of the shared notifications object goes first, then the client's own if it still
// exists. Directly connected slots run inside this call.
void TransferClient::tellObservers(void (TransferClientNotifications::*relayed)(TransferClient *),
                                   void (TransferClient::*own)())
{
    // An observer may let this client go from its slot.
    QPointer<TransferClient> self(this);
    Q_EMIT(TransferClientNotifications::instance().*relayed)(this);
    if (self)
        Q_EMIT(this->*own)();
}

// With absolute set, path is a whole URL text; otherwise it is appended to the base URL. The retry
// is a recursive call with allowRetry false, so at most two requests are sent. path and token are
// copied into the first exchange because the retry still needs them.
QCoro::Task<TransferClient::Result<TransferClient::Reply>>
TransferClient::getData(QString path, bool absolute, bool allowRetry, CancellationToken token,
                        qint64 maxBytes)
{
    const QUrl url = parsedUrl(absolute ? path : m_baseURL + path);
    if (!url.isValid())
        co_return TransferError::invalidURL();

    QPointer<TransferClient> self(this);
    HttpRequest request = HttpRequest::get(url);
    request.target = HttpResponseTarget::memory(maxBytes);
    Result<Reply> reply = co_await exchange(std::move(request), ExchangeKind::get, path, token);
    // The order of the tests matters: rebuiltForRetry uses members, so self is checked first, and
    // error() is read only after ok() has failed. If the client is gone, the reply is returned as
    // it came.
    if (!self || reply.ok() ||
        !rebuiltForRetry(reply.error(), allowRetry,
                         QStringLiteral("GET 401 — rebuilding session and retrying once"),
                         {{QStringLiteral("path"), path}}))
        co_return reply;
    co_return co_await getData(std::move(path), absolute, false, std::move(token), maxBytes);
}

QCoro::Task<TransferClient::Result<TransferClient::Reply>>
TransferClient::postJSON(QString path, QByteArray body, CancellationToken token)
{
    const QUrl url = urlFor(path);
    if (!url.isValid())
        co_return TransferError::invalidURL();

    QPointer<TransferClient> self(this);
    Result<Reply> first = co_await postJSONOnce(url, body, path, token);
    // Unlike in getData, even a successful reply is replaced by an error when the client is gone.
    if (!self)
        co_return clientGone();
    if (first.ok() ||
        !rebuiltForRetry(first.error(), true,
                         QStringLiteral("POST 401 — rebuilding session and retrying once"),
                         {{QStringLiteral("path"), path}}))
        co_return first;
    // Calling postJSONOnce directly, not postJSON, returns a second 401 to the caller without
    // another rebuild.
    co_return co_await postJSONOnce(url, std::move(body), std::move(path), std::move(token));
}

// A plain function, not a coroutine: it returns the task of exchange, whose frame owns the moved
// arguments, so nothing local has to outlive the return.
QCoro::Task<TransferClient::Result<TransferClient::Reply>>
TransferClient::postJSONOnce(QUrl url, QByteArray body, QString path, CancellationToken token)
{
    HttpRequest request = HttpRequest::post(std::move(url), QByteArrayLiteral("application/json"),
                                            HttpRequestBody::fromBytes(std::move(body)));
    request.target = HttpResponseTarget::memory(PhoneApi::maxLargeReplyBytes);
    return exchange(std::move(request), ExchangeKind::post, std::move(path), std::move(token));
}

QCoro::Task<TransferClient::Result<TransferClient::Reply>>
TransferClient::exchange(HttpRequest request, ExchangeKind kind, QString path,
                         CancellationToken token)
{
    const bool isGet = kind == ExchangeKind::get;
    const QString method = isGet ? QStringLiteral("GET") : QStringLiteral("POST");
    QPointer<TransferClient> self(this);
    QElapsedTimer timer;
    timer.start();
    HttpResult result = co_await session().send(std::move(request), token);
    if (!self)
        co_return clientGone();
    const double elapsed = elapsedSeconds(timer);

    if (!result.ok()) {
        // Logged ahead of failedTransport, whose signal may destroy the client that log needs.
        log(LogLevel::error, method + QStringLiteral(" exception"),
            {{QStringLiteral("path"), path},
             {QStringLiteral("error"), ClientError(result.error()).description()},
             {QStringLiteral("elapsed"), elapsed}});
        co_return failedTransport(result.error());
    }
    HttpResponse &response = result.response();
    // A GET takes 200 only, a POST any 2xx.
    const bool accepted = isGet ? response.status == 200
                                : response.status >= 200 && response.status <= 299;
    if (accepted) {
        LogContext context{{QStringLiteral("path"), path},
                           {QStringLiteral("status"), response.status},
                           {QStringLiteral("elapsed"), elapsed}};
        // The size has to be read before the body is moved into the Reply below.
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
    // A GET answered with 204 ends here as httpError(204), though a POST accepts that status. A
    // 401 raises no signal, so getData and postJSON can still rebuild and try again.
    co_return failedStatus(response.status);
}
