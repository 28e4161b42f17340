/*
 * Turns each report about a phone into one step of the connection: first the phase moves and its
 * changes are signalled, then alerts, hold-backs and status messages follow. connect() starts an
 * attempt whose verdict comes back to handleVerdict(), which either installs the new phone and
 * starts its watch and heartbeat, or ends the attempt and leaves a phone already connected in
 * place. Withdrawn trust, a changed certificate, a confirmed goodbye and a lost heartbeat go
 * through disconnect(). The application state supplies the trust store and the multicast service,
 * so steps that need either check for it first.
 */
#include "session/connection/connectionstate.h"

#include "devices/appstate.h"
#include "devices/pinnedcertdelegate.h"
#include "devices/truststore.h"
#include "platform/publish.h"
#include "session/connection/connectionwatch.h"

namespace {

// Fills the two callbacks a caller may leave unset, so later calls to them need no check; calling
// an empty std::function would throw.
ConnectionState::Options completed(ConnectionState::Options options)
{
    if (!options.now)
        options.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!options.log) {
        options.log = [](LogCategory category, LogLevel level, const QString &message,
                         const std::optional<LogContext> &context) {
            AppLogger::shared(category).log(level, message, context);
        };
    }
    return options;
}

} // namespace

ConnectionState::ConnectionState(QObject *parent)
    : ConnectionState(Options{}, parent)
{
}

// The options are completed first because the parts built after them copy their timeouts and
// callbacks from m_options. The parts are children of this object, which owns them through the raw
// pointers.
ConnectionState::ConnectionState(Options options, QObject *parent)
    : QObject(parent)
    , m_options(completed(std::move(options)))
    , m_clients(m_options.client)
    , m_attempt(new ConnectionAttempt(
          ConnectionAttempt::Environment{
              m_options.connectionTimeout,
              [this](const DiscoveredDevice &phone, std::optional<QString> fingerprint) {
                  // The attempt chooses the fingerprint to pin; the pairing and probe factories
                  // below pass nullopt, so their clients are pinned to nothing.
                  return m_clients.make(phone, std::move(fingerprint));
              },
              m_options.log,
          },
          this))
    , m_watch(new ConnectionWatch(m_options.log, this))
    , m_pairing(new PairingFlow(
          PairingFlow::Environment{
              m_options.connectionTimeout,
              [this](const DiscoveredDevice &phone) { return m_clients.make(phone, std::nullopt); },
              m_options.now,
              [this](const QString &text) { addStatusMessage(text); },
              m_options.log,
          },
          this))
    , m_probes(new PhoneProbes(
          PhoneProbes::Environment{
              m_options.connectionCooldown,
              [this](const DiscoveredDevice &phone) { return m_clients.make(phone, std::nullopt); },
              m_options.now,
          },
          this))
    , m_heartbeat(new Heartbeat(m_options.heartbeatInterval, m_options.log, this))
{
    // Qualified because the class has its own connect(), which hides the one of QObject.
    QObject::connect(m_attempt, &ConnectionAttempt::decided, this,
                     [this](const Verdict &verdict) { handleVerdict(verdict); });
    QObject::connect(m_watch, &ConnectionWatch::trustRevoked, this,
                     [this] { handleTrustRemoved(); });
    QObject::connect(m_watch, &ConnectionWatch::certificateChanged, this,
                     [this](const QString &alias) { handleCertificateChanged(alias); });
    QObject::connect(m_watch, &ConnectionWatch::goodbyeConfirmed, this,
                     [this](const QString &alias) {
                         addStatusMessage(alias + QStringLiteral(" went offline"));
                         disconnect();
                     });
    QObject::connect(m_pairing, &PairingFlow::pairingSucceeded, this,
                     [this](const DiscoveredDevice &phone) {
                         // Pairing alone does not make the phone the connected one: this begins a
                         // normal attempt, whose verdict must still pass the trust check.
                         connect(phone);
                         addStatusMessage(QStringLiteral("Paired with ") + phone.alias);
                     });
    QObject::connect(m_pairing, &PairingFlow::alreadyPairedReported, this,
                     [this](const DiscoveredDevice &phone) { connect(phone); });
    QObject::connect(m_pairing, &PairingFlow::pairingTimedOut, this,
                     [this](const DiscoveredDevice &phone) {
                         // A timeout and a failure differ only in the alert shown; both hold the
                         // phone back.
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
    // Only a message is added: the phase kept its phone while the heartbeat was reconnecting, so
    // there is nothing to publish.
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

// The watch is not told here: didConnect() gives it the multicast service of the application state
// set at that moment, so a later change reaches it with the next connection.
void ConnectionState::setAppState(AppState *appState)
{
    m_appState = appState;
    m_clients.setAppState(appState);
    m_attempt->setAppState(appState);
    m_pairing->setAppState(appState);
}

void ConnectionState::log(LogCategory category, LogLevel level, const QString &message,
                          const LogContext &context) const
{
    // An empty context is passed on as none, so a sink sees one form for a line without details.
    m_options.log(category, level, message,
                  context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}

void ConnectionState::connect(const DiscoveredDevice &phone)
{
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Connecting"),
        {{QStringLiteral("device"), phone.alias},
         {QStringLiteral("address"), phone.address},
         {QStringLiteral("port"), phone.port}});
    // The phase moves before the attempt starts, so a verdict finds its attempt on record. With a
    // phone connected this gives replacing, and that phone's heartbeat and watch keep running.
    publish(m_phase.attemptStarted(phone.id()));
    setConnectionError(std::nullopt);
    m_attempt->start(phone);
}

void ConnectionState::handleVerdict(const Verdict &verdict)
{
    switch (verdict.kind) {
    case Verdict::Kind::connected:
        didConnect(verdict.client, verdict.phone, verdict.info);
        return;
    case Verdict::Kind::incompatible:
        // An app that is too old is no connection error: the user gets the note, without an alert
        // or a hold-back.
        publish(m_phase.attemptEnded());
        addStatusMessage(verdict.note);
        return;
    case Verdict::Kind::untrusted:
        handleUntrustedServerCertificate(verdict.phone);
        return;
    case Verdict::Kind::distrusted:
        handlePhoneDistrust(verdict.phone, verdict.fingerprint);
        return;
    case Verdict::Kind::failed:
        handleConnectFailure(verdict.phone, verdict.failure);
        return;
    }
}

// The stored trust is left alone and the phone is not held back. If another phone was connected it
// stays so, since only the attempt ends.
void ConnectionState::handleUntrustedServerCertificate(const DiscoveredDevice &phone)
{
    publish(m_phase.attemptEnded());
    setConnectionError(ConnectionAlert{ConnectionAlert::Kind::security, phone.alias});
    addStatusMessage(QStringLiteral("⚠️ Security: ") + phone.alias +
                     QStringLiteral(" certificate not recognised — possible MITM attack"));
}

// The phone has forgotten this computer, so the record here is stale too. It is revoked by the
// fingerprint seen in the handshake before pairing begins, and a pairing that succeeds comes back
// through connect().
void ConnectionState::handlePhoneDistrust(const DiscoveredDevice &phone,
                                          const QString &handshakeFingerprint)
{
    publish(m_phase.attemptEnded());
    if (m_appState)
        m_appState->trustStore().revoke(handshakeFingerprint);
    addStatusMessage(phone.alias + QStringLiteral(" requires re-pairing"));
    m_pairing->pair(phone);
}

void ConnectionState::didConnect(std::shared_ptr<TransferClient> client,
                                 const DiscoveredDevice &phone,
                                 const TransferClient::DeviceInfo &info)
{
    // A phone that reports no app version is shown with "?". The client is moved into the link
    // here, so the lines below must take it from transferClient(), not from the emptied parameter.
    publish(m_phase.attemptSucceeded(ConnectionPhase::Link{
        phone, std::move(client), info.appVersion.value_or(QStringLiteral("?"))}));
    // A connection that replaces another starts out healthy, not reconnecting.
    m_heartbeat->stop();
    m_watch->start(transferClient(), phone, m_appState ? &m_appState->multicastService() : nullptr);
    addStatusMessage(QStringLiteral("Connected to ") + info.alias);
    m_heartbeat->start(transferClient(), phone.alias);
    // Sent last, so a handler finds the phone published and its watch and heartbeat already
    // started.
    Q_EMIT connected();
}

// Ends the attempt, then holds back the phone that was tried. The alert names that phone, which
// need not be the connected one: a failed replacement leaves the earlier phone in place.
void ConnectionState::handleConnectFailure(const DiscoveredDevice &phone,
                                           const ConnectionAttempt::Failure &failure)
{
    publish(m_phase.attemptEnded());
    m_probes->holdBack(phone.id());
    log(failure.category, LogLevel::error, failure.logMessage, failure.context);
    setConnectionError(ConnectionAlert{failure.kind, phone.alias});
    addStatusMessage(failure.status);
}

void ConnectionState::disconnect()
{
    // Logged first, because the name is gone once the phone is dropped.
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Disconnecting"),
        {{QStringLiteral("device"),
          connectedDevice() ? connectedDevice()->alias : QStringLiteral("unknown")}});
    // Both observers stop before the phase lets go of the phone they were started for. An attempt
    // under way goes on: replacing becomes connecting. Without a phone, phoneDropped() reports no
    // change, so a repeated call signals nothing about the phase.
    m_heartbeat->stop();
    m_watch->stop();
    publish(m_phase.phoneDropped());
}

void ConnectionState::handleTrustRemoved()
{
    // Without a phone there is no fingerprint to revoke, and without the application state no
    // store to revoke it from.
    if (!connectedDevice() || !m_appState) {
        disconnect();
        return;
    }
    // The alias and the pinned fingerprint are copied now, because disconnect() clears the phone
    // and the client they come from.
    const QString alias = connectedDevice()->alias;
    // The fingerprint that passed the trust check, which the published
    // client is pinned to; the announced one is anybody's to forge.
    const std::optional<QString> pinned =
        transferClient() ? transferClient()->tlsDelegate()->expectedFingerprint() : std::nullopt;
    // A client with no pin, or an empty one, names no record, so nothing is revoked; the
    // disconnect and the alert follow all the same.
    if (pinned && !pinned->isEmpty())
        m_appState->trustStore().revoke(*pinned);
    log(LogCategory::security, LogLevel::info, QStringLiteral("Removed trust for unpaired device"),
        {{QStringLiteral("device"), alias},
         {QStringLiteral("fingerprint"), stringPrefix(pinned.value_or(QString()), 20)}});
    disconnect();
    // A withdrawn trust is a security event the user must see, not only a
    // line among the status messages.
    setConnectionError(ConnectionAlert{ConnectionAlert::Kind::security, alias});
    addStatusMessage(alias + QStringLiteral(" removed this computer from paired devices"));
}

void ConnectionState::handleCertificateChanged(const QString &alias)
{
    // Its trust stays: the paired phone did nothing, and a stranger must not
    // be able to make this computer forget it.
    disconnect();
    setConnectionError(ConnectionAlert{ConnectionAlert::Kind::security, alias});
    addStatusMessage(QStringLiteral("⚠️ Security: ") + alias +
                     QStringLiteral(" presented a different certificate — possible MITM attack"));
}

void ConnectionState::handleConnectionLost()
{
    // A copy, not a reference: connectedDevice() refers to the member that disconnect() clears,
    // and the address and port are needed after it.
    const std::optional<DiscoveredDevice> lost = connectedDevice();
    addStatusMessage(QStringLiteral("Lost connection to ") +
                     (lost ? lost->alias : QStringLiteral("device")));
    disconnect();
    if (lost && m_appState) {
        // The phone is listed again with its next announcement.
        MulticastService &multicast = m_appState->multicastService();
        // Edits a copy of the list and writes it back only when an entry went. Address and port
        // must both match, so another entry at the same address with a different port stays
        // listed.
        QList<DiscoveredDevice> devices = multicast.discoveredDevices();
        const qsizetype removed = devices.removeIf([&lost](const DiscoveredDevice &device) {
            return device.address == lost->address && device.port == lost->port;
        });
        if (removed > 0)
            multicast.setDiscoveredDevices(devices);
    }
}

// The getters already return the new values when the first signal goes out. A first connection
// that succeeds signals the end of connecting, then the id, the client, the phone and the version,
// so a handler of connectedDeviceChanged() can already use the new client.
void ConnectionState::publish(ConnectionPhase::Changes changes)
{
    if (changes.connecting)
        Q_EMIT isConnectingChanged();
    if (changes.attemptId)
        Q_EMIT connectingDeviceIdChanged();
    if (changes.client)
        Q_EMIT transferClientChanged();
    if (changes.device)
        Q_EMIT connectedDeviceChanged();
    if (changes.appVersion)
        Q_EMIT connectedDeviceAppVersionChanged();
}

void ConnectionState::setConnectionError(std::optional<ConnectionAlert> alert)
{
    ::publish(this, m_connectionError, std::move(alert), &ConnectionState::connectionErrorChanged);
}

// Also writes the text to the application log, where it outlives the trimmed list.
void ConnectionState::addStatusMessage(const QString &text)
{
    log(LogCategory::app, LogLevel::info, text);
    QStringList messages = m_statusMessages;
    // Makes room before appending, so the list never exceeds the limit: at 51 messages the oldest
    // goes, 50 remain and the new one makes 51 again.
    while (messages.size() >= maxStatusMessages)
        messages.removeFirst();
    messages.append(text);
    m_statusMessages = messages;
    Q_EMIT statusMessagesChanged();
}
