#include "devices/certificatecheck.h"

#include "devices/pinnedcertdelegate.h"
#include "platform/http/httpsession.h"

#include <QUrl>

#include <memory>

namespace CertificateCheck {

QCoro::Task<bool> holdsCertificate(QString address, int port, QString fingerprint, Options options,
                                   CancellationToken token)
{
    if (fingerprint.isEmpty() || port <= 0 || port > 65535)
        co_return false;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(address);
    url.setPort(port);
    url.setPath(QStringLiteral("/api/v2/info"));
    if (!url.isValid())
        co_return false;

    // A mismatch is the expected answer to a copied fingerprint: not worth a
    // security line per datagram.
    const LogFunction quiet = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    HttpSession::Config config;
    config.tls =
        std::make_shared<PinnedCertDelegate>(fingerprint, std::move(options.identity), quiet);
    config.connectTimeout = options.timeout;
    config.idleTimeout = options.timeout;
    config.requestTimeout = options.timeout;
    HttpSession session(config);

    HttpRequest request = HttpRequest::get(url);
    // Only the handshake matters; the body is not read.
    request.target = HttpResponseTarget::memory(64 * 1024);
    const HttpResult result = co_await session.send(std::move(request), token);
    co_return result.ok() && result.response().serverFingerprint == fingerprint;
}

} // namespace CertificateCheck
