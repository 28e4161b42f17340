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
    return std::move(result.identity);
}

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

TransferClient::TransferClient(QString baseURL, std::optional<QString> expectedFingerprint,
                               Options options, QObject *parent)
    : QObject(parent)
    , m_baseURL(std::move(baseURL))
    , m_options(completed(std::move(options)))
    , m_tls(std::make_shared<PinnedCertDelegate>(std::move(expectedFingerprint),
                                                 m_options.identity(), m_options.securityLog))
    , m_session(makeRequestSession())
    , m_heartbeatSession(makeHeartbeatSession())
{
}

TransferClient::~TransferClient() = default;

UrlError TransferClient::clientGone()
{
    return UrlError(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed,
                    QStringLiteral("the client was destroyed"));
}

bool TransferClient::isPinned() const
{
    return m_tls->isPinned();
}

std::unique_ptr<HttpSession> TransferClient::makeRequestSession() const
{
    HttpSession::Config config;
    config.tls = m_tls;
    config.connectTimeout = m_options.timeouts.requestIdle;
    config.idleTimeout = m_options.timeouts.requestIdle;
    config.requestTimeout = m_options.timeouts.requestLimit;
    return std::make_unique<HttpSession>(config);
}

std::unique_ptr<HttpSession> TransferClient::makeHeartbeatSession() const
{
    HttpSession::Config config;
    config.tls = m_tls;
    config.connectTimeout = m_options.timeouts.heartbeatLimit;
    config.idleTimeout = m_options.timeouts.heartbeatLimit;
    config.requestTimeout = m_options.timeouts.heartbeatLimit;
    return std::make_unique<HttpSession>(config);
}

HttpSession &TransferClient::uploadSession()
{
    if (!m_uploadSession) {
        HttpSession::Config config;
        config.tls = m_tls;
        // A phone that stops reading mid-body must not hold a batch for long.
        config.connectTimeout = m_options.timeouts.requestIdle;
        config.idleTimeout = m_options.timeouts.requestIdle;
        m_uploadSession = std::make_unique<HttpSession>(config);
    }
    return *m_uploadSession;
}

void TransferClient::rebuildSessions()
{
    log(LogLevel::info, QStringLiteral("Rebuilding URLSession — forcing a fresh mTLS handshake"));
    // Closing first: the requests in flight end as cancelled before the new
    // sessions exist, so none of them can land on a new connection.
    m_session->close();
    m_heartbeatSession->close();
    m_session = makeRequestSession();
    m_heartbeatSession = makeHeartbeatSession();
}

QUrl TransferClient::urlFor(const QString &pathAndQuery) const
{
    return parsedUrl(m_baseURL + pathAndQuery);
}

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

ClientError TransferClient::statusError(int status)
{
    if (status == 403)
        return TransferError::trustRevoked();
    return TransferError::httpError(status);
}

bool TransferClient::rebuiltForRetry(const ClientError &error, bool allowRetry,
                                     const QString &message, const LogContext &context)
{
    if (!allowRetry || !error.isHttpStatus(401))
        return false;
    log(LogLevel::warn, message, context);
    rebuildSessions();
    return true;
}

void TransferClient::noticeStatusError(const ClientError &error)
{
    if (!error.isTrustRevoked())
        return;
    // An observer may let this client go from its slot.
    QPointer<TransferClient> self(this);
    Q_EMIT TransferClientNotifications::instance().trustRevoked(this);
    if (self)
        Q_EMIT trustRevoked();
}

void TransferClient::noticeTransportError(const UrlError &error)
{
    if (!error.isPinMismatch())
        return;
    // As with a 403: an observer may let this client go from its slot.
    QPointer<TransferClient> self(this);
    Q_EMIT TransferClientNotifications::instance().pinMismatchDetected(this);
    if (self)
        Q_EMIT pinMismatchDetected();
}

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
    QElapsedTimer timer;
    timer.start();
    HttpResult result = co_await m_session->send(std::move(request), token);
    if (!self)
        co_return clientGone();
    const double elapsed = elapsedSeconds(timer);

    if (!result.ok()) {
        log(LogLevel::error, QStringLiteral("GET exception"),
            {{QStringLiteral("path"), path},
             {QStringLiteral("error"), ClientError(result.error()).description()},
             {QStringLiteral("elapsed"), elapsed}});
        noticeTransportError(result.error());
        co_return result.error();
    }
    HttpResponse &response = result.response();
    if (response.status == 200) {
        log(LogLevel::debug, QStringLiteral("GET"),
            {{QStringLiteral("path"), path},
             {QStringLiteral("status"), response.status},
             {QStringLiteral("bytes"), qint64(response.body.size())},
             {QStringLiteral("elapsed"), elapsed}});
        co_return Reply{std::move(response.body), response.status,
                        std::move(response.serverFingerprint)};
    }

    log(LogLevel::error, QStringLiteral("GET failed"),
        {{QStringLiteral("path"), path},
         {QStringLiteral("status"), response.status},
         {QStringLiteral("elapsed"), elapsed}});
    const ClientError error = statusError(response.status);
    if (rebuiltForRetry(error, allowRetry,
                        QStringLiteral("GET 401 — rebuilding session and retrying once"),
                        {{QStringLiteral("path"), path}}))
        co_return co_await getData(std::move(path), absolute, false, std::move(token), maxBytes);
    noticeStatusError(error);
    co_return error;
}

QCoro::Task<TransferClient::Result<TransferClient::Reply>>
TransferClient::postJSON(QString path, QByteArray body, CancellationToken token)
{
    const QUrl url = urlFor(path);
    if (!url.isValid())
        co_return TransferError::invalidURL();

    QPointer<TransferClient> self(this);
    Result<Reply> first = co_await postJSONOnce(url, body, path, token);
    if (!self)
        co_return clientGone();
    if (first.ok() ||
        !rebuiltForRetry(first.error(), true,
                         QStringLiteral("POST 401 — rebuilding session and retrying once"),
                         {{QStringLiteral("path"), path}}))
        co_return first;
    co_return co_await postJSONOnce(url, std::move(body), std::move(path), std::move(token));
}

QCoro::Task<TransferClient::Result<TransferClient::Reply>>
TransferClient::postJSONOnce(QUrl url, QByteArray body, QString path, CancellationToken token)
{
    QPointer<TransferClient> self(this);
    HttpRequest request = HttpRequest::post(std::move(url), QByteArrayLiteral("application/json"),
                                            HttpRequestBody::fromBytes(std::move(body)));
    request.target = HttpResponseTarget::memory(PhoneApi::maxLargeReplyBytes);
    QElapsedTimer timer;
    timer.start();
    HttpResult result = co_await m_session->send(std::move(request), token);
    if (!self)
        co_return clientGone();
    const double elapsed = elapsedSeconds(timer);

    if (!result.ok()) {
        log(LogLevel::error, QStringLiteral("POST exception"),
            {{QStringLiteral("path"), path},
             {QStringLiteral("error"), ClientError(result.error()).description()},
             {QStringLiteral("elapsed"), elapsed}});
        noticeTransportError(result.error());
        co_return result.error();
    }
    HttpResponse &response = result.response();
    if (response.status >= 200 && response.status <= 299) {
        log(LogLevel::debug, QStringLiteral("POST"),
            {{QStringLiteral("path"), path},
             {QStringLiteral("status"), response.status},
             {QStringLiteral("elapsed"), elapsed}});
        co_return Reply{std::move(response.body), response.status,
                        std::move(response.serverFingerprint)};
    }
    log(LogLevel::error, QStringLiteral("POST failed"),
        {{QStringLiteral("path"), path},
         {QStringLiteral("status"), response.status},
         {QStringLiteral("elapsed"), elapsed}});
    const ClientError error = statusError(response.status);
    noticeStatusError(error);
    co_return error;
}
