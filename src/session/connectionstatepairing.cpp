// The pairing flow of ConnectionState: information request, pair request
// with its code, confirm, trust and the connection that follows.

#include "session/connectionstate.h"

#include "devices/appstate.h"
#include "devices/pairingclient.h"
#include "devices/truststore.h"
#include "session/timeoutrace.h"
#include "wire/versioncompatibility.h"

#include <QUuid>

#include <algorithm>

namespace {

using Challenge = PairingClient::Challenge;

// Runs the pair request against a time limit. The race is built on the caller's token and hands
// its own token to the client, so the request can end by its answer, by the limit or by the
// caller's cancel. A client that is already gone gives a cancelled error instead of a call.
QCoro::Task<PairingResult<Challenge>> racePairRequest(QPointer<PairingClient> client, QString host,
                                                      int port, std::chrono::milliseconds limit,
                                                      CancellationToken token)
{
    if (!client)
        co_return UrlError(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed);
    TimeoutRace race(limit, token);
    PairingResult<Challenge> result = co_await client->requestPairing(host, port, race.token());
    // Only a failure is renamed to a timeout: a challenge that arrived just as the limit passed is
    // still used. Without the renaming, the caller could not tell the limit from another broken
    // request.
    if (!result.ok() && race.timedOut())
        co_return UrlError(UrlErrorCode::timedOut, UrlErrorReason::requestTimeout);
    co_return result;
}

QCoro::Task<PairingResult<QString>> sendConfirm(QPointer<PairingClient> client, QString host,
                                                int port, QString pin, CancellationToken token)
{
    if (!client)
        co_return UrlError(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed);
    co_return co_await client->confirmPairing(host, port, pin, token);
}

} // namespace

// Example: pair() makes the generation 1 and confirmPairing() makes it 2, so an answer of the pair
// request that still carries 1 is refused here.
bool ConnectionState::isCurrentPairing(quint64 generation) const
{
    return generation == m_pairingGeneration;
}

// Resets what an earlier pairing published, then starts the request and returns. Success or
// failure shows up later through the published fields.
void ConnectionState::pair(const DiscoveredDevice &phone)
{
    if (!m_appState)
        return;
    setPairingDevice(phone);
    setIsPairingInProgress(true);
    setPairingError(std::nullopt);
    setPairingPin(std::nullopt);
    // A fingerprint left from an earlier exchange must not vouch for this phone; while it is
    // empty, handlePairConfirmResult refuses every confirm.
    m_pairingFingerprint.reset();
    // Counted up before the task starts, so the coroutine carries the number that is current from
    // its first step.
    const quint64 generation = ++m_pairingGeneration;
    m_pairingTask = TaskHandle::start([this, phone, generation](CancellationToken token) {
        return runPairRequest(phone, generation, std::move(token));
    });
}

// Two requests in a row: the information request, which must pass acceptPairingInfo, then the pair
// request. Each has the whole limit to itself, so with the default of 10 s the two may take up to
// 20 s. The phone is taken by value because the coroutine outlives the call that started it.
QCoro::Task<> ConnectionState::runPairRequest(DiscoveredDevice phone, quint64 generation,
                                              CancellationToken token)
{
    QPointer<ConnectionState> self(this);
    // No fingerprint is expected yet: the phone may be one that this computer has never trusted.
    const InfoResult info =
        co_await raceInfo(makeClient(phone, std::nullopt), m_options.connectionTimeout, token);
    // The order matters. self comes first because the other checks read members, and
    // acceptPairingInfo comes after the generation check because it publishes errors, which a
    // superseded pairing must not do.
    if (!self || !isCurrentPairing(generation) || !acceptPairingInfo(phone, info) || !m_appState)
        co_return;

    const QString infoFingerprint = info->serverFingerprint;
    const PairingResult<Challenge> challenge =
        co_await racePairRequest(&m_appState->pairingClient(), phone.address, phone.port,
                                 m_options.connectionTimeout, token);
    if (!self || !isCurrentPairing(generation))
        co_return;
    handlePairRequestResult(phone, infoFingerprint, challenge);
}

// On false the reason is already published and the pairing ended, so the caller just stops. An
// incompatible version raises no alert and no hold-back, unlike a failed request, since the phone
// did answer.
bool ConnectionState::acceptPairingInfo(const DiscoveredDevice &phone, const InfoResult &info)
{
    if (!info.ok()) {
        pairingRequestFailed(info.error().isTimedOut(), info.error().description(), phone);
        return false;
    }
    if (const std::optional<QString> message =
            VersionCompatibility::compatibilityMessage(info->info)) {
        setIsPairingInProgress(false);
        setPairingError(*message);
        addStatusMessage(*message);
        return false;
    }
    return true;
}

void ConnectionState::handlePairRequestResult(const DiscoveredDevice &phone,
                                              const QString &infoFingerprint,
                                              const PairingResult<Challenge> &result)
{
    if (result.ok()) {
        // The code was computed from the certificate of the pair request's
        // handshake: only that fingerprint may become trusted.
        m_pairingFingerprint =
            m_appState ? m_appState->pairingClient().exchangeFingerprint(phone.address, phone.port)
                       : std::nullopt;
        // The code and its lifetime are set before the entry is shown, so whoever reacts to
        // showPinEntryChanged finds both in place. The pairing stays in progress until it is
        // confirmed, fails or is cancelled.
        setPairingPin(result.value().pin);
        setPairingExpiresIn(result.value().expiresIn);
        setShowPinEntry(true);
        addStatusMessage(QStringLiteral("Verify PIN matches ") + phone.alias);
        return;
    }
    if (const PairingError *error = result.error().pairingError()) {
        handlePairingError(*error, phone, infoFingerprint);
        return;
    }
    pairingRequestFailed(result.error().isTimedOut(), result.error().description(), phone);
}

// Handles a refusal of the pair request. Whatever the kind, the pairing is over afterwards, and
// this method itself does not hold the phone back.
void ConnectionState::handlePairingError(const PairingError &error, const DiscoveredDevice &phone,
                                         const QString &infoFingerprint)
{
    switch (error.kind()) {
    case PairingError::Kind::alreadyPaired: {
        // The phone's word stores nothing; the connection's own trust check
        // decides. When this computer does not know the phone, that check
        // will refuse it, and only a new pairing started on both sides helps.
        log(LogCategory::security, LogLevel::info,
            QStringLiteral("Already paired — connecting directly"),
            {{QStringLiteral("device"), phone.alias}});
        // An empty fingerprint counts as unknown. The answer only decides whether the explanation
        // is shown; the connection is tried either way.
        const bool known = m_appState && !infoFingerprint.isEmpty() &&
                           m_appState->trustStore().isTrusted(infoFingerprint);
        if (!known) {
            setPairingError(phone.alias +
                            QStringLiteral(" says it is already paired, but this computer does "
                                           "not trust it. Remove this computer from the paired "
                                           "devices on the phone, then pair again."));
        }
        connect(phone);
        break;
    }
    case PairingError::Kind::invalidPin:
    case PairingError::Kind::lockedOut:
    case PairingError::Kind::networkError:
    case PairingError::Kind::expired:
    case PairingError::Kind::rejected:
    case PairingError::Kind::wrongDevice:
        setPairingError(error.description());
        break;
    }
    setIsPairingInProgress(false);
}

// Common end of a failed information or pair request. The two cases differ in log entry and alert
// kind only. The limit is logged in seconds: 10000 ms appears as 10.
void ConnectionState::pairingRequestFailed(bool timedOut, const QString &text,
                                           const DiscoveredDevice &phone)
{
    if (timedOut) {
        log(LogCategory::security, LogLevel::error, QStringLiteral("Pairing timed out"),
            {{QStringLiteral("device"), phone.alias},
             {QStringLiteral("timeout"),
              std::chrono::duration<double>(m_options.connectionTimeout).count()}});
        setConnectionError(ConnectionAlert{ConnectionAlert::Kind::timeout, phone.alias});
    } else {
        log(LogCategory::security, LogLevel::error, QStringLiteral("Pairing request failed"),
            {{QStringLiteral("device"), phone.alias}, {QStringLiteral("error"), text}});
        setConnectionError(ConnectionAlert{ConnectionAlert::Kind::unreachable, phone.alias});
    }
    setPairingError(text);
    setIsPairingInProgress(false);
    holdBack(phone.id());
}

void ConnectionState::confirmPairing(const QString &pin)
{
    if (!m_pairingDevice || !m_appState)
        return;
    setWaitingForApproval(true);
    // A copy, because cancelPairing clears m_pairingDevice while the confirm may still be waiting.
    const DiscoveredDevice phone = *m_pairingDevice;
    const QPointer<PairingClient> client(&m_appState->pairingClient());
    const quint64 generation = ++m_pairingGeneration;
    m_pairingTask =
        TaskHandle::start([this, phone, client, pin, generation](CancellationToken token) {
            return runPairConfirm(phone, client, pin, generation, std::move(token));
        });
}

QCoro::Task<> ConnectionState::runPairConfirm(DiscoveredDevice phone,
                                              QPointer<PairingClient> client, QString pin,
                                              quint64 generation, CancellationToken token)
{
    QPointer<ConnectionState> self(this);
    // No time limit: the phone answers once its user has decided.
    const PairingResult<QString> result =
        co_await sendConfirm(client, phone.address, phone.port, pin, token);
    // After a cancel the generation has moved on, so even a confirm that the phone accepted stores
    // no trust here.
    if (!self || !isCurrentPairing(generation))
        co_return;
    handlePairConfirmResult(phone, result);
}

// Writes trust only when the fingerprint kept from the pair request equals the one the confirm
// returned.
void ConnectionState::handlePairConfirmResult(const DiscoveredDevice &phone,
                                              const PairingResult<QString> &result)
{
    if (!result.ok()) {
        if (const PairingError *error = result.error().pairingError())
            handlePairConfirmError(*error, phone);
        else
            handlePairConfirmFailure(result.error().description(), phone);
        return;
    }
    const QString fingerprint = result.value();
    log(LogCategory::security, LogLevel::info, QStringLiteral("Pairing confirmed"),
        {{QStringLiteral("device"), phone.alias},
         {QStringLiteral("discoveryFingerprint"), stringPrefix(phone.fingerprint, 20)},
         {QStringLiteral("serverFingerprint"), stringPrefix(fingerprint, 20)}});
    // A missing fingerprint is treated like a different one: if the request saw "ab12" and the
    // confirm gives "cd34", or nothing was kept, the result is wrongDevice and nothing is stored.
    if (!m_pairingFingerprint || *m_pairingFingerprint != fingerprint || !m_appState) {
        handlePairConfirmError(PairingError::wrongDevice(), phone);
        return;
    }
    TrustStore::TrustedDevice device;
    device.deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    device.alias = phone.alias;
    device.fingerprint = fingerprint;
    device.platform = phone.platform;
    // The clock is read once, so both times of a new record are equal.
    device.pairedAt = now();
    device.lastSeen = device.pairedAt;
    // Must come before completePairing, whose connect only proceeds with a phone that is already
    // trusted.
    m_appState->trustStore().add(device);
    completePairing(phone);
}

// phone must not refer to m_pairingDevice, which is emptied here before phone is used again;
// runPairConfirm passes its own copy.
void ConnectionState::completePairing(const DiscoveredDevice &phone)
{
    setWaitingForApproval(false);
    setShowPinEntry(false);
    setIsPairingInProgress(false);
    setPairingDevice(std::nullopt);
    m_pairingFingerprint.reset();
    // This only starts the attempt, so the message below reports the pairing, not a connection.
    connect(phone);
    addStatusMessage(QStringLiteral("Paired with ") + phone.alias);
}

// Rejected and expired end the pairing. The other kinds keep the phone and its fingerprint, so
// confirmPairing can run again on the same exchange.
void ConnectionState::handlePairConfirmError(const PairingError &error,
                                             const DiscoveredDevice &phone)
{
    setWaitingForApproval(false);
    log(LogCategory::security, LogLevel::warn, QStringLiteral("Pair-confirm error"),
        {{QStringLiteral("device"), phone.alias}, {QStringLiteral("error"), error.description()}});
    switch (error.kind()) {
    case PairingError::Kind::rejected:
        setShowPinEntry(false);
        setIsPairingInProgress(false);
        setShowPairingRejected(true);
        break;
    case PairingError::Kind::expired:
        setShowPinEntry(false);
        setIsPairingInProgress(false);
        setPairingError(error.description());
        break;
    case PairingError::Kind::alreadyPaired:
    case PairingError::Kind::invalidPin:
    case PairingError::Kind::lockedOut:
    case PairingError::Kind::networkError:
    case PairingError::Kind::wrongDevice:
        // The sheet stays: the user may confirm again or cancel.
        setPairingError(error.description());
        break;
    }
}

// For failures that carry no PairingError. The text goes to the log only.
void ConnectionState::handlePairConfirmFailure(const QString &text, const DiscoveredDevice &phone)
{
    setWaitingForApproval(false);
    log(LogCategory::security, LogLevel::error, QStringLiteral("Pair-confirm failed"),
        {{QStringLiteral("device"), phone.alias}, {QStringLiteral("error"), text}});
    setShowPinEntry(false);
    setIsPairingInProgress(false);
    setShowPairingRejected(true);
}

void ConnectionState::cancelPairing()
{
    // Whatever the pairing still waits for is no longer wanted.
    ++m_pairingGeneration;
    // Cancelled after the generation was raised, so a coroutine that resumes because of the cancel
    // already finds itself outdated.
    m_pairingTask.cancel();
    m_pairingFingerprint.reset();
    if (m_pairingDevice && m_appState) {
        // Finished handles are dropped here, so the list does not grow with each cancel. Running
        // ones stay apart from m_pairingTask, so a new pairing does not cut off a cancel still on
        // its way.
        std::erase_if(m_cancelRequests, [](const TaskHandle &task) { return !task.isRunning(); });
        const QPointer<PairingClient> client(&m_appState->pairingClient());
        const QString host = m_pairingDevice->address;
        const int port = m_pairingDevice->port;
        // Captures copies and no this: the pairing device is cleared below, and the request needs
        // nothing more from the state.
        m_cancelRequests.push_back(TaskHandle::start([client, host, port](CancellationToken token) {
            return sendCancel(client, host, port, std::move(token));
        }));
    }
    // These resets also run when no phone was being paired, and they do not wait for the phone to
    // answer the cancel.
    setShowPinEntry(false);
    setWaitingForApproval(false);
    setIsPairingInProgress(false);
    setPairingDevice(std::nullopt);
    setPairingError(std::nullopt);
    setPairingPin(std::nullopt);
}

// The outcome is dropped, as the pairing has already ended on this side.
QCoro::Task<> ConnectionState::sendCancel(QPointer<PairingClient> client, QString host, int port,
                                          CancellationToken token)
{
    if (client)
        co_await client->cancelPairing(host, port, token);
}
