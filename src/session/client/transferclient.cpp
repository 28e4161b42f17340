/*
 * Wires one phone client together and holds the small helpers its operations share. The options
 * feed the TLS delegate and the sessions, and the request object works on those sessions. When a
 * request finds trust revoked or a certificate mismatch, its callback leads back to
 * tellObservers(), which informs the process-wide listeners first and this client's own
 * afterwards.
 */
#include "session/client/transferclient.h"

#include "devices/pinnedcertdelegate.h"
#include "session/client/transferclientnotifications.h"

#include <QPointer>

TransferClient::TransferClient(QString baseURL, std::optional<QString> expectedFingerprint,
                               QObject *parent)
    : TransferClient(std::move(baseURL), std::move(expectedFingerprint), Options{}, parent)
{
}

// Members are initialised in the order the class declares them: m_sessions reads m_options, and
// m_requests takes m_sessions, so that declaration order must stay.
TransferClient::TransferClient(QString baseURL, std::optional<QString> expectedFingerprint,
                               Options options, QObject *parent)
    : QObject(parent)
    , m_options(options.completed())
    , m_sessions(std::make_shared<PinnedCertDelegate>(std::move(expectedFingerprint),
                                                      m_options.identity(), m_options.securityLog),
                 m_options.timeouts)
    , m_requests(this, std::move(baseURL), m_sessions, m_options.networkLog,
                 {.trustRevoked =
                      [this] {
                          tellObservers(&TransferClientNotifications::trustRevoked,
                                        &TransferClient::trustRevoked);
                      },
                  .pinMismatchDetected =
                      [this] {
                          tellObservers(&TransferClientNotifications::pinMismatchDetected,
                                        &TransferClient::pinMismatchDetected);
                      }})
{
}

TransferClient::~TransferClient() = default;

bool TransferClient::isPinned() const
{
    return tlsDelegate()->isPinned();
}

QString TransferClient::listingUrlText(const std::optional<QString> &folder) const
{
    QString text = baseURL() + QStringLiteral("/api/v2/files");
    if (folder)
        text += QStringLiteral("?path=") + RequestEncoding::encodePhonePath(*folder);
    return text;
}

void TransferClient::log(LogLevel level, const QString &message, const LogContext &context) const
{
    // An empty context is passed on as no context at all. The explicit optional gives both
    // branches of the conditional a common type.
    m_options.networkLog(level, message,
                         context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}

// Taking both signals as member pointers lets one routine serve both notices with the same order
// and the same guard. The relayed signal carries this client, so a process-wide listener can tell
// which one it concerns.
void TransferClient::tellObservers(void (TransferClientNotifications::*relayed)(TransferClient *),
                                   void (TransferClient::*own)())
{
    // An observer may let this client go from its slot.
    QPointer<TransferClient> self(this);
    Q_EMIT(TransferClientNotifications::instance().*relayed)(this);
    if (self)
        Q_EMIT(this->*own)();
}
