#pragma once

#include "devices/pairingerror.h"
#include "devices/pairingresult.h"
#include "foundation/applogger.h"
#include "platform/async/cancellation.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class CertificateManager;
class HttpSession;
class PinnedCertDelegate;

// This computer's client of the phone's pairing API: the pair request (the
// phone shows a code and waits), the pair confirm (the phone checks the code,
// asks its user and answers with its fingerprint) and the pair cancel.
//
// Strategy: one HTTPS session for the life of the client, in observe mode: it
// presents this computer's identity and accepts any phone certificate,
// reporting its fingerprint with every reply. The pairing code is computed
// here from the two handshake fingerprints; the code the phone sends along is
// never shown, never decides anything and never reaches the log.
//
// Each pending exchange remembers, per host and port, the phone fingerprint
// its code was computed from. A confirm is accepted only when its own
// handshake presented that same certificate and the reply names it: a device
// that answers only the confirm connection gets wrongDevice, not trust. The
// client stores no trust itself; the fingerprint a successful confirm returns
// is the one to store, and nothing else is.
//
// Main thread only. The requests are coroutines; the session does the socket
// work on its network thread. Destroying the client ends its requests, which
// then finish with a "cancelled" URL error.
class PairingClient final : public QObject
{
    Q_OBJECT
public:
    using PairingError = ::PairingError;

    // What a pending pair request yields: the code to show and its life.
    struct Challenge
    {
        QString pin;
        int expiresIn = 0; // seconds

        friend bool operator==(const Challenge &, const Challenge &) = default;
    };

    static constexpr int defaultExpiresIn = 20;
    // The longest life of a code that the phone may ask for.
    static constexpr int maxExpiresIn = 600;
    // The code's life in seconds from the phone's "expiresIn": missing, zero
    // or negative is the default, and anything above maxExpiresIn is cut to
    // it, so the countdown can neither end at once nor run for days.
    static int codeLifetime(std::optional<qint64> expiresIn);
    static inline const QString requestPath = QStringLiteral("/api/v2/pair-request");
    static inline const QString confirmPath = QStringLiteral("/api/v2/pair-confirm");
    static inline const QString cancelPath = QStringLiteral("/api/v2/pair-cancel");

    struct Options
    {
        CertificateManager *certificateManager = nullptr; // null: the shared one
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(35)};
        // The phone answers a confirm only once its user has decided, so the
        // silence allowed is generous.
        std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
        std::optional<QString> alias;       // default: the computer's name
        std::optional<QString> deviceModel; // default: the hardware model
        LogFunction log;                    // default: the security logger
    };

    // Loads or makes this computer's identity (through the certificate
    // manager) on the spot. Main thread.
    explicit PairingClient(QObject *parent = nullptr);
    explicit PairingClient(Options options, QObject *parent = nullptr);
    ~PairingClient() override;

    // Asks the phone to start pairing. On "pending": the code computed from
    // the two handshake fingerprints and the code's life from the phone's
    // "expiresIn" (codeLifetime). Fails with alreadyPaired, lockedOut or
    // networkError, a URL error or a decoding failure. A refusal for too many
    // attempts (HTTP 429 without a status this client reads) is lockedOut
    // with the phone's own message; so in confirmPairing().
    QCoro::Task<PairingResult<Challenge>> requestPairing(QString host, int port,
                                                         CancellationToken token = {});
    // Sends the code the user confirmed and waits for the phone's user. On
    // "paired": the phone's fingerprint, always the one the code of this
    // host's pending exchange was computed from. Fails with a PairingError, a
    // URL error or a decoding failure.
    QCoro::Task<PairingResult<QString>> confirmPairing(QString host, int port, QString pin,
                                                       CancellationToken token = {});
    // Tells the phone to forget the request and forgets the exchange here.
    // Never fails: problems are only logged.
    QCoro::Task<> cancelPairing(QString host, int port, CancellationToken token = {});

    // This computer's fingerprint; "" without an identity.
    QString fingerprint() const { return m_fingerprint; }
    QString alias() const { return m_alias; }
    QString deviceModel() const { return m_deviceModel; }
    QString deviceId() const { return m_deviceId; }

    // The phone fingerprint the pending exchange with host:port computed its
    // code from; nothing when there is none.
    std::optional<QString> exchangeFingerprint(const QString &host, int port) const;

    // "https://<host>:<port><path>"; invalid when host is not a host name or
    // address (the request then fails as a bad URL without being sent).
    static QUrl endpoint(const QString &host, int port, const QString &path);

private:
    QByteArray identityBody(const std::optional<QString> &pin) const;
    void log(LogLevel level, const QString &message, const LogContext &context = {}) const;
    static QString exchangeKey(const QString &host, int port);

    LogFunction m_log;
    std::shared_ptr<PinnedCertDelegate> m_tlsDelegate;
    std::unique_ptr<HttpSession> m_session;
    QString m_fingerprint;
    QString m_alias;
    QString m_deviceModel;
    QString m_deviceId;
    // Phone fingerprint of each pending exchange, by "host:port".
    QHash<QString, QString> m_exchanges;
};
