/*
 * Makes one attempt to reach a phone and turns the outcome into a single verdict. start() asks the
 * phone for its info through a client without a pin, raceInfo() puts a time limit on that request,
 * and judge() weighs the reply against the version rules and the trust store. The verdict goes out
 * through the decided signal. A generation counter ties each reply to its attempt, so the answer
 * to a superseded one is dropped.
 */
#include "session/connection/connectionattempt.h"

#include "devices/appstate.h"
#include "session/connection/timeoutrace.h"
#include "wire/versioncompatibility.h"

// The codes that failure() shows as a security warning. Cancelled is among them, so raceInfo() has
// to rewrite a request stopped by its own time limit to timedOut first; otherwise a slow phone
// would raise this warning.
QList<int> ConnectionAttempt::tlsFailureCodes()
{
    return {int(UrlErrorCode::serverCertificateUntrusted),
            int(UrlErrorCode::serverCertificateHasBadDate),
            int(UrlErrorCode::serverCertificateNotYetValid),
            int(UrlErrorCode::clientCertificateRejected),
            int(UrlErrorCode::cancelled),
            int(UrlErrorCode::secureConnectionFailed)};
}

ConnectionAttempt::ConnectionAttempt(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
}

ConnectionAttempt::~ConnectionAttempt() = default;

// Needed before a phone can be accepted: without an app state trustedRecord() finds no record, and
// judge() calls a compatible phone untrusted.
void ConnectionAttempt::setAppState(AppState *appState)
{
    m_appState = appState;
}

// The client is made without a fingerprint to pin, because the certificate is not known until the
// phone has answered. judge() compares it afterwards and makes a second, pinned client for the
// connection itself.
void ConnectionAttempt::start(const DiscoveredDevice &phone)
{
    std::shared_ptr<TransferClient> client = m_environment.makeClient(phone, std::nullopt);
    // Makes earlier attempts stale. If phone A starts as 1 and phone B then as 2, A's late reply
    // finds 1 against 2 in run() and is not reported.
    const quint64 generation = ++m_generation;
    // The lambda merely returns run()'s task. run() takes the client, phone and token by value, so
    // its frame owns them and does not depend on the captures.
    m_task = TaskHandle::start([this, client, phone, generation](CancellationToken token) {
        return run(client, phone, generation, std::move(token));
    });
}

// Runs getInfo() under the race's token, which also carries the caller's cancellation in, and
// names the cause when the limit was what stopped it.
QCoro::Task<ConnectionAttempt::InfoResult>
ConnectionAttempt::raceInfo(std::shared_ptr<TransferClient> client, std::chrono::milliseconds limit,
                            CancellationToken token)
{
    TimeoutRace race(limit, token);
    InfoResult result = co_await client->getInfo(race.token());
    // Both conditions are needed: a reply that made it is kept even if the limit has passed
    // meanwhile, and an error that came before the limit keeps its own code.
    if (!result.ok() && race.timedOut())
        co_return UrlError(UrlErrorCode::timedOut, UrlErrorReason::requestTimeout);
    co_return result;
}

QCoro::Task<> ConnectionAttempt::run(std::shared_ptr<TransferClient> client, DiscoveredDevice phone,
                                     quint64 generation, CancellationToken token)
{
    // The attempt may be deleted during the request. The client cannot be, as the shared pointer
    // in this frame holds it until run() ends.
    QPointer<ConnectionAttempt> self(this);
    const InfoResult reply = co_await raceInfo(client, m_environment.timeout, token);
    // The pointer is tested first, because reading m_generation on a deleted attempt would touch
    // freed memory.
    if (!self || generation != m_generation)
        co_return;
    Q_EMIT decided(judge(phone, reply));
}

// The checks run in a fixed order and the first that fails decides: transport, version, a trust
// record for the observed certificate, the announced fingerprint, then the phone's own word on
// trust. Moving one changes which verdict the user sees. A client is set in the connected verdict
// alone. An empty announced fingerprint skips its comparison, leaving the record to decide.
ConnectionAttempt::Verdict ConnectionAttempt::judge(const DiscoveredDevice &phone,
                                                    const InfoResult &reply) const
{
    Verdict verdict;
    verdict.phone = phone;
    if (!reply.ok()) {
        verdict.kind = Verdict::Kind::failed;
        verdict.failure = failure(phone, reply.error());
        return verdict;
    }
    const DeviceInfo &info = reply->info;
    verdict.info = info;
    // Comes before the trust checks, so a phone with an unsuitable version gets the note about it
    // even if it was never paired.
    if (const std::optional<QString> note = VersionCompatibility::compatibilityMessage(info)) {
        logIncompatible(phone, info);
        verdict.kind = Verdict::Kind::incompatible;
        verdict.note = *note;
        return verdict;
    }

    // The certificate of this request's own handshake decides, nothing the
    // phone says about itself.
    const QString observed = reply->serverFingerprint;
    const std::optional<TrustStore::TrustedDevice> record = trustedRecord(observed);
    // Also taken when the reply brought no fingerprint at all, since trustedRecord() answers an
    // empty one with nullopt.
    if (!record) {
        log(LogCategory::security, LogLevel::error,
            QStringLiteral("Server cert not in TrustStore — possible MITM"),
            {{QStringLiteral("serverFp"), stringPrefix(observed, 20)},
             {QStringLiteral("device"), phone.alias}});
        verdict.kind = Verdict::Kind::untrusted;
        return verdict;
    }
    // The user chose the phone that announced this fingerprint: another
    // paired phone answering at its address must not stand in for it.
    if (!phone.fingerprint.isEmpty() && phone.fingerprint != observed) {
        log(LogCategory::security, LogLevel::error,
            QStringLiteral("Server cert is not the announced device's — possible impersonation"),
            {{QStringLiteral("serverFp"), stringPrefix(observed, 20)},
             {QStringLiteral("announcedFp"), stringPrefix(phone.fingerprint, 20)},
             {QStringLiteral("device"), phone.alias}});
        verdict.kind = Verdict::Kind::untrusted;
        return verdict;
    }
    // Asked after the certificate has matched a record, so an unknown device cannot bring about
    // the distrusted verdict by claiming it.
    if (info.trusted == false) {
        log(LogCategory::security, LogLevel::warn,
            QStringLiteral("Phone no longer trusts this computer"),
            {{QStringLiteral("device"), phone.alias}});
        verdict.kind = Verdict::Kind::distrusted;
        // Names the certificate in question, so the receiver can tell which pairing the phone has
        // dropped.
        verdict.fingerprint = observed;
        return verdict;
    }
    verdict.kind = Verdict::Kind::connected;
    // Pinned to the certificate just judged. The client that fetched the info had no pin and is
    // not passed on.
    verdict.client = m_environment.makeClient(phone, observed);
    // Shown by the name it was paired under, not the one it announces.
    if (!record->alias.isEmpty())
        verdict.phone.alias = record->alias;
    return verdict;
}

// Sorts an error into one of the three alert kinds and fills in the log entry and the status text
// to match. An error that is neither a listed TLS code nor a timeout keeps the kind a new Failure
// starts with.
ConnectionAttempt::Failure ConnectionAttempt::failure(const DiscoveredDevice &phone,
                                                      const ClientError &error) const
{
    // Null when the error did not come from the transport, such as a TransferError for an HTTP
    // status; hence the test before each use.
    const UrlError *urlError = error.urlError();
    Failure failure;
    // Tested before the timeout, so a code on the TLS list always leads to the security warning.
    if (urlError && tlsFailureCodes().contains(urlError->codeValue()))
        failure.kind = ConnectionAlert::Kind::security;
    else if (urlError && urlError->isTimedOut())
        failure.kind = ConnectionAlert::Kind::timeout;

    switch (failure.kind) {
    case ConnectionAlert::Kind::security:
        failure.category = LogCategory::security;
        failure.logMessage = QStringLiteral("TLS handshake failed — possible MITM");
        failure.context = {{QStringLiteral("device"), phone.alias},
                           {QStringLiteral("error"), error.description()}};
        failure.status = QStringLiteral("⚠️ Security: could not verify ") + phone.alias +
                         QStringLiteral(" — possible MITM attack");
        break;
    case ConnectionAlert::Kind::timeout:
        failure.logMessage = QStringLiteral("Connection timed out");
        // Logged in seconds with fractions: a limit of 1500 ms appears as 1.5.
        failure.context = {{QStringLiteral("device"), phone.alias},
                           {QStringLiteral("timeout"),
                            std::chrono::duration<double>(m_environment.timeout).count()}};
        failure.status = QStringLiteral("Can't reach ") + phone.alias +
                         QStringLiteral(" — connection timed out");
        break;
    case ConnectionAlert::Kind::unreachable:
        failure.logMessage = QStringLiteral("Connection failed");
        failure.context = {{QStringLiteral("device"), phone.alias},
                           {QStringLiteral("error"), error.description()}};
        failure.status = QStringLiteral("Can't reach ") + phone.alias;
        break;
    }
    return failure;
}

// Returns a copy of the record, so the caller's value does not depend on the store staying
// unchanged.
std::optional<TrustStore::TrustedDevice>
ConnectionAttempt::trustedRecord(const QString &fingerprint) const
{
    // An empty fingerprint means no certificate was seen: never trusted.
    if (fingerprint.isEmpty() || !m_appState)
        return std::nullopt;
    // The store's own comparison: the exact text.
    for (const TrustStore::TrustedDevice &device : m_appState->trustStore().trustedDevices()) {
        // The first match wins. The comparison respects case and separators, so the same digits
        // written differently do not match.
        if (device.fingerprint == fingerprint)
            return device;
    }
    return std::nullopt;
}

// Puts both sides' versions and both minimums into one entry, which shows which side is too old. A
// version the phone did not send appears as "?".
void ConnectionAttempt::logIncompatible(const DiscoveredDevice &phone, const DeviceInfo &info) const
{
    const QString unknown = QStringLiteral("?");
    log(LogCategory::app, LogLevel::error, QStringLiteral("Version incompatible"),
        {{QStringLiteral("device"), phone.alias},
         {QStringLiteral("androidVersion"), info.appVersion.value_or(unknown)},
         {QStringLiteral("macVersion"), appVersion()},
         {QStringLiteral("minAndroid"), VersionCompatibility::minimumPhoneAppVersion()},
         {QStringLiteral("minClient"), info.minClientVersion.value_or(unknown)}});
}

// An empty context is passed on as nullopt, so the environment's log function sees "no context"
// rather than an empty one.
void ConnectionAttempt::log(LogCategory category, LogLevel level, const QString &message,
                            const LogContext &context) const
{
    m_environment.log(category, level, message,
                      context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}
