/*
 * Connects this computer to a phone and keeps the alert and the status messages that go with it.
 * connect() sends an information request on a client pinned to nothing, and finishConnect() judges
 * the reply: version first, then the handshake's certificate, then the phone's own trust flag. A
 * reply that passes gets a client pinned to that certificate, and a heartbeat. Pairing and
 * heartbeat are child objects that report back through signals wired in the constructor.
 * m_connectGeneration ties a reply to the latest attempt, so answers to earlier ones are dropped.
 */
#include "session/connectionstate.h"

#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "devices/truststore.h"
#include "session/timeoutrace.h"
#include "wire/versioncompatibility.h"

#include <QTimer>

namespace {

// fileProvider has no logger of its own here and shares the one for app. Without a default label,
// a compiler that checks enum switches can point out a category added later.
const AppLogger &loggerFor(LogCategory category)
{
    switch (category) {
    case LogCategory::discovery:
        return AppLogger::discovery();
    case LogCategory::connection:
        return AppLogger::connection();
    case LogCategory::transfer:
        return AppLogger::transfer();
    case LogCategory::security:
        return AppLogger::security();
    case LogCategory::fileOps:
        return AppLogger::fileOps();
    case LogCategory::ui:
        return AppLogger::ui();
    case LogCategory::network:
        return AppLogger::network();
    case LogCategory::fileProvider:
    case LogCategory::app:
        break;
    }
    return AppLogger::app();
}

// Fills in the clock and the log sink where the caller left them empty, so both can be called
// without a check and handed on to the child objects. Functions the caller did set are kept.
ConnectionState::Options completed(ConnectionState::Options options)
{
    if (!options.now)
        options.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!options.log) {
        options.log = [](LogCategory category, LogLevel level, const QString &message,
                         const std::optional<LogContext> &context) {
            loggerFor(category).log(level, message, context);
        };
    }
    return options;
}

QString baseUrl(const MulticastService::DiscoveredDevice &phone)
{
    return QStringLiteral("https://") + phone.address + QLatin1Char(':') +
           QString::number(phone.port);
}

} // namespace

QString ConnectionState::ConnectionAlert::title() const
{
    switch (kind) {
    case Kind::security:
        return QStringLiteral("Security warning");
    case Kind::timeout:
    case Kind::unreachable:
        return QStringLiteral("Couldn't reach ") + deviceAlias;
    }
    return {};
}

QString ConnectionState::ConnectionAlert::message() const
{
    switch (kind) {
    case Kind::security:
        return QStringLiteral("Someone on this Wi-Fi network may be intercepting the connection "
                              "between your computer and ") +
               deviceAlias +
               QStringLiteral(". For your safety, the connection was blocked and no data was "
                              "sent.\n\nTry connecting both devices to a different network. A "
                              "good choice is your home Wi-Fi or your phone's hotspot.");
    case Kind::timeout:
        return deviceAlias +
               QStringLiteral(" didn't respond in time. Make sure the phone is awake, unlocked, "
                              "and connected to the same Wi-Fi network as this computer.");
    case Kind::unreachable:
        return QStringLiteral("Make sure ") + deviceAlias +
               QStringLiteral(
                   " is powered on and connected to the same Wi-Fi network as this computer.");
    }
    return {};
}

// Codes that handleConnectFailure() shows as a security warning. The cancelled code is among them,
// so a cancel made by this class must not get that far: raceInfo() reports its own limit as
// timedOut, and runConnect() drops the replies of replaced attempts.
QList<int> ConnectionState::tlsFailureCodes()
{
    return {int(UrlErrorCode::serverCertificateUntrusted),
            int(UrlErrorCode::serverCertificateHasBadDate),
            int(UrlErrorCode::serverCertificateNotYetValid),
            int(UrlErrorCode::clientCertificateRejected),
            int(UrlErrorCode::cancelled),
            int(UrlErrorCode::secureConnectionFailed)};
}

ConnectionState::ConnectionState(QObject *parent)
    : ConnectionState(Options{}, parent)
{
}

// m_options has to be declared before the three child objects: members are initialised in
// declaration order, and the children's arguments read the completed options.
ConnectionState::ConnectionState(Options options, QObject *parent)
    : QObject(parent)
    , m_options(completed(std::move(options)))
    , m_pairing(new PairingFlow(
          PairingFlow::Environment{
              m_options.connectionTimeout,
              [this](const DiscoveredDevice &phone) { return makeClient(phone, std::nullopt); },
              m_options.now,
              [this](const QString &text) { addStatusMessage(text); },
              m_options.log,
          },
          this))
    , m_probes(new PhoneProbes(
          PhoneProbes::Environment{
              m_options.connectionCooldown,
              [this](const DiscoveredDevice &phone) { return makeClient(phone, std::nullopt); },
              m_options.now,
          },
          this))
    , m_heartbeat(new Heartbeat(m_options.heartbeatInterval, m_options.log, this))
{
    // The qualified name is needed because the class's own connect(phone) hides QObject::connect.
    // The bare call in the handlers starts a connection attempt, so a phone that was just paired
    // passes the same checks in finishConnect() as any other.
    QObject::connect(m_pairing, &PairingFlow::pairingSucceeded, this,
                     [this](const DiscoveredDevice &phone) {
                         connect(phone);
                         addStatusMessage(QStringLiteral("Paired with ") + phone.alias);
                     });
    QObject::connect(m_pairing, &PairingFlow::alreadyPairedReported, this,
                     [this](const DiscoveredDevice &phone) { connect(phone); });
    // A pairing that cannot reach its phone ends like a failed connection: the same kinds of
    // alert, and the same hold-back through the probes.
    QObject::connect(m_pairing, &PairingFlow::pairingTimedOut, this,
                     [this](const DiscoveredDevice &phone) {
                         setConnectionError(
                             ConnectionAlert{ConnectionAlert::Kind::timeout, phone.alias});
                         m_probes->holdBack(phone.id());
                     });
    QObject::connect(m_pairing, &PairingFlow::pairingFailed, this,
                     [this](const DiscoveredDevice &phone) {
                         setConnectionError(
                             ConnectionAlert{ConnectionAlert::Kind::unreachable, phone.alias});
                         m_probes->holdBack(phone.id());
                     });
    QObject::connect(m_heartbeat, &Heartbeat::isReconnectingChanged, this,
                     &ConnectionState::isReconnectingChanged);
    QObject::connect(m_heartbeat, &Heartbeat::reconnected, this, [this](const QString &alias) {
        addStatusMessage(QStringLiteral("Reconnected to ") + alias);
    });
    QObject::connect(m_heartbeat, &Heartbeat::trustWithdrawn, this,
                     [this] { handleTrustRemoved(); });
    QObject::connect(m_heartbeat, &Heartbeat::connectionLost, this,
                     [this] { handleConnectionLost(); });
}

ConnectionState::~ConnectionState() = default;

AppState *ConnectionState::appState() const
{
    return m_appState;
}

// The pairing gets the same state. While none is set, trustedRecord() finds nothing, so a
// compatible phone that answers is refused as untrusted.
void ConnectionState::setAppState(AppState *appState)
{
    m_appState = appState;
    m_pairing->setAppState(appState);
}

void ConnectionState::log(LogCategory category, LogLevel level, const QString &message,
                          const LogContext &context) const
{
    m_options.log(category, level, message,
                  context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}

QDateTime ConnectionState::now() const
{
    return m_options.now();
}

std::shared_ptr<TransferClient>
ConnectionState::makeClient(const DiscoveredDevice &phone,
                            std::optional<QString> expectedFingerprint) const
{
    TransferClient::Options options = m_options.client;
    if (!options.identity && m_appState) {
        CertificateManager::IdentityResult result = m_appState->certificateManager().identity();
        std::optional<Ssl::TlsIdentity> identity;
        if (result.ok())
            identity = std::move(result.identity);
        // The identity is looked up once per client and captured by value, so a certificate
        // changed later reaches new clients only.
        options.identity = [identity] { return identity; };
    }
    // Clients are let go from inside their own signals (a 403 ends the
    // connection while the request that saw it is still on the stack).
    return std::shared_ptr<TransferClient>(
        new TransferClient(baseUrl(phone), std::move(expectedFingerprint), std::move(options)),
        [](TransferClient *client) { client->deleteLater(); });
}

QCoro::Task<ConnectionState::InfoResult>
ConnectionState::raceInfo(std::shared_ptr<TransferClient> client, std::chrono::milliseconds limit,
                          CancellationToken token)
{
    TimeoutRace race(limit, token);
    InfoResult result = co_await client->getInfo(race.token());
    // A successful reply is kept even if the limit has run out meanwhile. A failure after the
    // limit is rewritten, because the race ends the request by cancelling it, and a cancelled code
    // would count as a security failure in tlsFailureCodes(). A cancel from the caller's token
    // passes through unchanged.
    if (!result.ok() && race.timedOut())
        co_return UrlError(UrlErrorCode::timedOut, UrlErrorReason::requestTimeout);
    co_return result;
}

void ConnectionState::connect(const DiscoveredDevice &phone)
{
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Connecting"),
        {{QStringLiteral("device"), phone.alias},
         {QStringLiteral("address"), phone.address},
         {QStringLiteral("port"), phone.port}});
    // Pinned to nothing, since the certificate is judged afterwards, from the fingerprint that the
    // reply carries.
    std::shared_ptr<TransferClient> client = makeClient(phone, std::nullopt);
    attemptStarted(phone.id());
    setConnectionError(std::nullopt);
    // Raised before the new task starts, so an older reply no longer matches. If attempt 4 is
    // still waiting when connect() runs again, the counter becomes 5, and the reply to 4 is
    // dropped in runConnect().
    const quint64 generation = ++m_connectGeneration;
    m_connectTask = TaskHandle::start([this, client, phone, generation](CancellationToken token) {
        return runConnect(client, phone, generation, std::move(token));
    });
}

// Takes its arguments by value so that they live in the coroutine's frame across the wait, which
// also keeps the shared client alive. This object may be gone by then, so self is tested before
// m_connectGeneration is read.
QCoro::Task<> ConnectionState::runConnect(std::shared_ptr<TransferClient> client,
                                          DiscoveredDevice phone, quint64 generation,
                                          CancellationToken token)
{
    QPointer<ConnectionState> self(this);
    const InfoResult reply = co_await raceInfo(client, m_options.connectionTimeout, token);
    if (!self || generation != m_connectGeneration)
        co_return;
    finishConnect(phone, reply);
}

// The order of the checks matters. Version comes before trust, so apps that do not fit together
// lead to a version note, not a security warning. The phone's trusted flag comes last, because
// acting on it revokes a trust record: it may only be believed from a phone whose certificate
// passed both checks.
void ConnectionState::finishConnect(const DiscoveredDevice &phone, const InfoResult &reply)
{
    if (!reply.ok()) {
        handleConnectFailure(phone, reply.error());
        return;
    }
    const DeviceInfo &info = reply->info;
    if (const std::optional<QString> message = VersionCompatibility::compatibilityMessage(info)) {
        logIncompatible(phone, info);
        attemptEnded();
        addStatusMessage(*message);
        return;
    }

    // The certificate of this request's own handshake decides, nothing the
    // phone says about itself.
    const QString observed = reply->serverFingerprint;
    const std::optional<TrustStore::TrustedDevice> record = trustedRecord(observed);
    if (!record) {
        log(LogCategory::security, LogLevel::error,
            QStringLiteral("Server cert not in TrustStore — possible MITM"),
            {{QStringLiteral("serverFp"), stringPrefix(observed, 20)},
             {QStringLiteral("device"), phone.alias}});
        handleUntrustedServerCertificate(phone);
        return;
    }
    // The user chose the phone that announced this fingerprint: another
    // paired phone answering at its address must not stand in for it.
    if (!phone.fingerprint.isEmpty() && phone.fingerprint != observed) {
        // Reached, for example, when phone A was chosen but the handshake shows the certificate of
        // phone B, even though B is in the trust store. A phone that announced no fingerprint
        // skips this test and depends on the store lookup alone.
        log(LogCategory::security, LogLevel::error,
            QStringLiteral("Server cert is not the announced device's — possible impersonation"),
            {{QStringLiteral("serverFp"), stringPrefix(observed, 20)},
             {QStringLiteral("announcedFp"), stringPrefix(phone.fingerprint, 20)},
             {QStringLiteral("device"), phone.alias}});
        handleUntrustedServerCertificate(phone);
        return;
    }
    if (info.trusted == false) {
        log(LogCategory::security, LogLevel::warn,
            QStringLiteral("Phone no longer trusts this Mac"),
            {{QStringLiteral("device"), phone.alias}});
        handlePhoneDistrust(phone, observed);
        return;
    }
    // Shown by the name it was paired under, not the one it announces.
    DiscoveredDevice shown = phone;
    if (!record->alias.isEmpty())
        shown.alias = record->alias;
    // The lasting connection gets a new client, pinned to the fingerprint just checked; the one
    // that made the request was pinned to nothing.
    didConnect(makeClient(phone, observed), shown, info);
}

std::optional<TrustStore::TrustedDevice>
ConnectionState::trustedRecord(const QString &fingerprint) const
{
    // An empty fingerprint means no certificate was seen: never trusted.
    if (fingerprint.isEmpty() || !m_appState)
        return std::nullopt;
    // The store's own comparison: the exact text.
    for (const TrustStore::TrustedDevice &device : m_appState->trustStore().trustedDevices()) {
        if (device.fingerprint == fingerprint)
            return device;
    }
    return std::nullopt;
}

// minAndroid is what this computer demands of the phone, minClient what the phone demands of this
// computer, so the entry shows which side is too old. A version the phone did not send appears as
// "?".
void ConnectionState::logIncompatible(const DiscoveredDevice &phone, const DeviceInfo &info)
{
    const QString unknown = QStringLiteral("?");
    log(LogCategory::app, LogLevel::error, QStringLiteral("Version incompatible"),
        {{QStringLiteral("device"), phone.alias},
         {QStringLiteral("androidVersion"), info.appVersion.value_or(unknown)},
         {QStringLiteral("macVersion"), appVersion()},
         {QStringLiteral("minAndroid"), VersionCompatibility::minimumPhoneAppVersion()},
         {QStringLiteral("minClient"), info.minClientVersion.value_or(unknown)}});
}

// Both certificate refusals of finishConnect() end here. Unlike handleConnectFailure(), this sets
// no hold-back, and stored trust is left as it is.
void ConnectionState::handleUntrustedServerCertificate(const DiscoveredDevice &phone)
{
    attemptEnded();
    setConnectionError(ConnectionAlert{ConnectionAlert::Kind::security, phone.alias});
    addStatusMessage(QStringLiteral("⚠️ Security: ") + phone.alias +
                     QStringLiteral(" certificate not recognised — possible MITM attack"));
}

// The record is revoked before pair() runs, so the new pairing does not begin with the withdrawn
// trust still stored. When it succeeds, pairingSucceeded leads back to connect().
void ConnectionState::handlePhoneDistrust(const DiscoveredDevice &phone,
                                          const QString &handshakeFingerprint)
{
    attemptEnded();
    if (m_appState)
        m_appState->trustStore().revoke(handshakeFingerprint);
    addStatusMessage(phone.alias + QStringLiteral(" requires re-pairing"));
    m_pairing->pair(phone);
}

void ConnectionState::didConnect(std::shared_ptr<TransferClient> client,
                                 const DiscoveredDevice &phone, const DeviceInfo &info)
{
    // The client is moved into the Link here, so the rest of the method has to use
    // m_transferClient, not the parameter.
    attemptSucceeded(
        Link{phone, std::move(client), info.appVersion.value_or(QStringLiteral("?"))});
    // A connection that replaces another starts out healthy, not reconnecting.
    m_heartbeat->stop();
    m_goodbyeCheck.cancel();
    // Removed before they are added again, so observers do not pile up when one connection
    // replaces another without a disconnect().
    removeObservers();
    addObservers();
    addStatusMessage(QStringLiteral("Connected to ") + info.alias);
    m_heartbeat->start(m_transferClient, phone.alias);
    // Emitted last, so a listener finds the observers and the heartbeat already set up.
    Q_EMIT connected();
}

void ConnectionState::handleConnectFailure(const DiscoveredDevice &phone, const ClientError &error)
{
    attemptEnded();
    m_probes->holdBack(phone.id());

    const UrlError *urlError = error.urlError();
    // An error that is not a URL error, or whose code fits neither test below, stays unreachable.
    // The security codes are tested before the time-out, so a code in both groups would give the
    // security warning.
    ConnectionAlert::Kind kind = ConnectionAlert::Kind::unreachable;
    if (urlError && tlsFailureCodes().contains(urlError->codeValue()))
        kind = ConnectionAlert::Kind::security;
    else if (urlError && urlError->isTimedOut())
        kind = ConnectionAlert::Kind::timeout;

    switch (kind) {
    case ConnectionAlert::Kind::security:
        log(LogCategory::security, LogLevel::error,
            QStringLiteral("TLS handshake failed — possible MITM"),
            {{QStringLiteral("device"), phone.alias},
             {QStringLiteral("error"), error.description()}});
        setConnectionError(ConnectionAlert{kind, phone.alias});
        addStatusMessage(QStringLiteral("⚠️ Security: could not verify ") + phone.alias +
                         QStringLiteral(" — possible MITM attack"));
        break;
    case ConnectionAlert::Kind::timeout:
        // The limit is logged in seconds with its fraction: 2500 ms appears as 2.5.
        log(LogCategory::connection, LogLevel::error, QStringLiteral("Connection timed out"),
            {{QStringLiteral("device"), phone.alias},
             {QStringLiteral("timeout"),
              std::chrono::duration<double>(m_options.connectionTimeout).count()}});
        setConnectionError(ConnectionAlert{kind, phone.alias});
        addStatusMessage(QStringLiteral("Can't reach ") + phone.alias +
                         QStringLiteral(" — connection timed out"));
        break;
    case ConnectionAlert::Kind::unreachable:
        log(LogCategory::connection, LogLevel::error, QStringLiteral("Connection failed"),
            {{QStringLiteral("device"), phone.alias},
             {QStringLiteral("error"), error.description()}});
        setConnectionError(ConnectionAlert{kind, phone.alias});
        addStatusMessage(QStringLiteral("Can't reach ") + phone.alias);
        break;
    }
}

void ConnectionState::disconnect()
{
    // The alias is read before the teardown below; "unknown" covers a call while no phone is
    // connected.
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Disconnecting"),
        {{QStringLiteral("device"),
          m_connectedDevice ? m_connectedDevice->alias : QStringLiteral("unknown")}});
    m_heartbeat->stop();
    m_goodbyeCheck.cancel();
    removeObservers();
    phoneDropped();
}

// Drops the oldest messages first, making room before the new one is added, so the list never
// exceeds maxStatusMessages. With a limit of 3, adding d to a, b, c leaves b, c, d. The limit must
// be at least 1, since at 0 the loop would go on removing from an empty list. A repeated text is
// added and signalled again.
void ConnectionState::addStatusMessage(const QString &text)
{
    log(LogCategory::app, LogLevel::info, text);
    QStringList messages = m_statusMessages;
    while (messages.size() >= maxStatusMessages)
        messages.removeFirst();
    messages.append(text);
    m_statusMessages = messages;
    Q_EMIT statusMessagesChanged();
}
