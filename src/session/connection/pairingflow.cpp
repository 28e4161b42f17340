/*
 * Runs the pairing of this computer with one phone, from the first request to the entry in the
 * trust store. pair() asks for the phone's information, checks compatibility and then requests a
 * code; confirm() sends the code back and, if the certificate fingerprint matches, stores the
 * phone. The current step decides which calls have an effect, and a generation number separates
 * the answers of the current attempt from those of abandoned ones. The fingerprint remembered with
 * the code links the two halves. setAppState() has to come first, since pair() and confirm() do
 * nothing without it.
 */
#include "session/connection/pairingflow.h"

#include "devices/appstate.h"
#include "devices/truststore.h"
#include "platform/publish.h"
#include "session/connection/devicechange.h"
#include "wire/versioncompatibility.h"

#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace {

using Challenge = PairingClient::Challenge;

// Takes its arguments by value because they must live in the coroutine frame while the request is
// suspended.
QCoro::Task<PairingResult<Challenge>> sendPairRequest(QPointer<PairingClient> client, QString host,
                                                      int port, CancellationToken token)
{
    // A client that is already gone becomes an ordinary error result, so the caller needs no
    // separate path for it.
    if (!client)
        co_return UrlError(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed);
    co_return co_await client->requestPairing(host, port, token);
}

QCoro::Task<PairingResult<QString>> sendConfirm(QPointer<PairingClient> client, QString host,
                                                int port, QString pin, CancellationToken token)
{
    if (!client)
        co_return UrlError(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed);
    co_return co_await client->confirmPairing(host, port, pin, token);
}

} // namespace

PairingFlow::PairingFlow(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_requestTimer(new QTimer(this))
{
    // Single shot, because the timer is started by hand for each of the two requests that lead to
    // the code.
    m_requestTimer->setSingleShot(true);
    m_requestTimer->setInterval(m_environment.requestTimeout);
    QObject::connect(m_requestTimer, &QTimer::timeout, this, [this] { requestTimedOut(); });
}

PairingFlow::~PairingFlow() = default;

void PairingFlow::setAppState(AppState *appState)
{
    m_appState = appState;
}

bool PairingFlow::isInProgress() const
{
    // There is no default label, so a compiler can warn when a new step is not sorted into one of
    // the groups.
    switch (m_step) {
    case PairingStep::requesting:
    case PairingStep::showingCode:
    case PairingStep::awaitingApproval:
        return true;
    case PairingStep::idle:
    case PairingStep::rejected:
        return false;
    }
    return false;
}

bool PairingFlow::isShowingCode() const
{
    switch (m_step) {
    // The code stays visible while the phone's user decides, since that is when the two codes are
    // compared.
    case PairingStep::showingCode:
    case PairingStep::awaitingApproval:
        return true;
    case PairingStep::idle:
    case PairingStep::requesting:
    case PairingStep::rejected:
        return false;
    }
    return false;
}

// Does not look at the current step: a call during a pairing starts over, and the new generation
// makes the earlier answers stale.
void PairingFlow::pair(const DiscoveredDevice &phone)
{
    if (!m_appState)
        return;
    setDevice(phone);
    setError(std::nullopt);
    setPin(std::nullopt);
    // A fingerprint left from an earlier attempt must not be able to satisfy the check in
    // handleConfirmResult().
    m_fingerprint.reset();
    setStep(PairingStep::requesting);
    Q_EMIT pairingStarted(phone);
    // If attempt 4 is waiting, this makes 5 current, and an answer that still carries 4 is dropped
    // after its co_await.
    const quint64 generation = ++m_generation;
    m_requestTimer->start();
    m_task = TaskHandle::start([this, phone, generation](CancellationToken token) {
        return runPairRequest(phone, generation, std::move(token));
    });
}

QCoro::Task<> PairingFlow::runPairRequest(DiscoveredDevice phone, quint64 generation,
                                          CancellationToken token)
{
    QPointer<PairingFlow> self(this);
    // What makeClient() returns is a temporary that lives until the co_await expression ends, so
    // an owning pointer keeps the client alive for the whole request.
    const InfoResult info = co_await m_environment.makeClient(phone)->getInfo(token);
    if (!self || !isCurrent(generation))
        co_return;
    // Stopped as soon as the answer is in, so the limit cannot strike while it is being handled.
    m_requestTimer->stop();
    // acceptInfo() has already set step and error when it refuses, so nothing is left to do here.
    // The app state is tested again because it may have been cleared during the wait.
    if (!acceptInfo(phone, info) || !m_appState)
        co_return;

    const QString infoFingerprint = info->serverFingerprint;
    // The pair request gets a full period of its own: with a limit of 10 seconds, an information
    // answer after 9 still leaves 10 for this one.
    m_requestTimer->start();
    const PairingResult<Challenge> challenge = co_await sendPairRequest(
        &m_appState->pairingClient(), phone.address, phone.port, token);
    if (!self || !isCurrent(generation))
        co_return;
    m_requestTimer->stop();
    handleRequestResult(phone, infoFingerprint, challenge);
}

void PairingFlow::requestTimedOut()
{
    // Only a pending request can time out. Once a code is shown, the wait is for a person and this
    // limit no longer applies.
    switch (m_step) {
    case PairingStep::requesting:
        break;
    case PairingStep::idle:
    case PairingStep::showingCode:
    case PairingStep::awaitingApproval:
    case PairingStep::rejected:
        return;
    }
    // The request's late answer speaks of an abandoned attempt.
    ++m_generation;
    // The generation rises before the cancel, so the coroutine finds itself outdated even if
    // cancelling resumes it at once.
    m_task.cancel();
    if (m_device) {
        // A copy, since requestFailed() passes the phone on to slots by reference, and a slot may
        // call cancel(), which empties m_device.
        const DiscoveredDevice phone = *m_device;
        requestFailed(true, UrlError(UrlErrorCode::timedOut).description(), phone);
    }
}

// Returns true only if the pair request may follow. On false the flow is already idle with its
// error set.
bool PairingFlow::acceptInfo(const DiscoveredDevice &phone, const InfoResult &info)
{
    if (!info.ok()) {
        requestFailed(info.error().isTimedOut(), info.error().description(), phone);
        return false;
    }
    if (const std::optional<QString> message =
            VersionCompatibility::compatibilityMessage(info->info)) {
        // An incompatible version ends the attempt without pairingFailed(); the message goes to
        // the error property and to the environment's report.
        setStep(PairingStep::idle);
        setError(*message);
        m_environment.report(*message);
        return false;
    }
    return true;
}

void PairingFlow::handleRequestResult(const DiscoveredDevice &phone,
                                      const QString &infoFingerprint,
                                      const PairingResult<Challenge> &result)
{
    if (result.ok()) {
        // The code was computed from the certificate of the pair request's
        // handshake: only that fingerprint may become trusted.
        m_fingerprint =
            m_appState ? m_appState->pairingClient().exchangeFingerprint(phone.address, phone.port)
                       : std::nullopt;
        // Code and lifetime are set before the step, so whoever reacts to the new step finds them
        // in place.
        setPin(result.value().pin);
        setExpiresIn(result.value().expiresIn);
        setStep(PairingStep::showingCode);
        Q_EMIT codeReceived(phone);
        m_environment.report(QStringLiteral("Verify PIN matches ") + phone.alias);
        return;
    }
    // A pairing error is sorted by its kind; other errors go to requestFailed(), which tells
    // timeouts from the rest.
    if (const PairingError *error = result.error().pairingError()) {
        handleRequestError(*error, phone, infoFingerprint);
        return;
    }
    requestFailed(result.error().isTimedOut(), result.error().description(), phone);
}

void PairingFlow::handleRequestError(const PairingError &error, const DiscoveredDevice &phone,
                                     const QString &infoFingerprint)
{
    switch (error.kind()) {
    case PairingError::Kind::alreadyPaired: {
        // The phone's word stores nothing. A phone this computer trusts
        // already is connected to, and the connection's own trust check
        // decides. One it does not trust is left alone: a connection to it
        // could only fail its trust check and raise the interception alert,
        // and only a pairing started afresh on both sides helps.
        const bool known = m_appState && !infoFingerprint.isEmpty() &&
                           m_appState->trustStore().isTrusted(infoFingerprint);
        // The lookup uses the fingerprint from the information answer, not the one in the
        // discovery record. An empty one counts as unknown.
        if (!known) {
            log(LogCategory::security, LogLevel::warn,
                QStringLiteral("Already paired on the phone, not trusted here — not connecting"),
                {{QStringLiteral("device"), phone.alias}});
            setError(phone.alias +
                     QStringLiteral(" still has this computer among its paired devices, but "
                                    "this computer does not trust it. On the phone, remove "
                                    "this computer from the paired devices, then pair again."));
            break;
        }
        log(LogCategory::security, LogLevel::info,
            QStringLiteral("Already paired — connecting directly"),
            {{QStringLiteral("device"), phone.alias}});
        // Idle before the signal, so a slot that starts connecting finds the pairing finished.
        setStep(PairingStep::idle);
        Q_EMIT alreadyPairedReported(phone);
        return;
    }
    // These kinds differ only in their text here: it is shown and the flow goes idle, without a
    // failure signal.
    case PairingError::Kind::invalidPin:
    case PairingError::Kind::lockedOut:
    case PairingError::Kind::networkError:
    case PairingError::Kind::expired:
    case PairingError::Kind::rejected:
    case PairingError::Kind::wrongDevice:
        setError(error.description());
        break;
    }
    setStep(PairingStep::idle);
}

void PairingFlow::requestFailed(bool timedOut, const QString &text, const DiscoveredDevice &phone)
{
    if (timedOut) {
        log(LogCategory::security, LogLevel::error, QStringLiteral("Pairing timed out"),
            {{QStringLiteral("device"), phone.alias},
             {QStringLiteral("timeout"),
              std::chrono::duration<double>(m_environment.requestTimeout).count()}});
    } else {
        log(LogCategory::security, LogLevel::error, QStringLiteral("Pairing request failed"),
            {{QStringLiteral("device"), phone.alias}, {QStringLiteral("error"), text}});
    }
    setError(text);
    // Settled before the signals below, so a slot may call pair() at once without its new step
    // being overwritten.
    setStep(PairingStep::idle);
    // The timeout signal carries no text; listeners find it in the error property, which is set in
    // both cases.
    if (timedOut)
        Q_EMIT pairingTimedOut(phone);
    else
        Q_EMIT pairingFailed(phone, text);
}

void PairingFlow::confirm(const QString &pin)
{
    switch (m_step) {
    case PairingStep::showingCode:
        break;
    case PairingStep::idle:
    case PairingStep::requesting:
    case PairingStep::awaitingApproval:
    case PairingStep::rejected:
        // No code is shown, or the phone is being asked already.
        return;
    }
    if (!m_device || !m_appState)
        return;
    // Set before the request starts, so a second confirm() meanwhile returns at the switch above.
    setStep(PairingStep::awaitingApproval);
    const DiscoveredDevice phone = *m_device;
    const QPointer<PairingClient> client(&m_appState->pairingClient());
    // A new number for the confirmation too: cancel() or a fresh pair() raises it again and so
    // disowns this answer.
    const quint64 generation = ++m_generation;
    m_task = TaskHandle::start([this, phone, client, pin, generation](CancellationToken token) {
        return runPairConfirm(phone, client, pin, generation, std::move(token));
    });
}

QCoro::Task<> PairingFlow::runPairConfirm(DiscoveredDevice phone, QPointer<PairingClient> client,
                                          QString pin, quint64 generation,
                                          CancellationToken token)
{
    QPointer<PairingFlow> self(this);
    // No time limit: the phone answers once its user has decided.
    const PairingResult<QString> result =
        co_await sendConfirm(client, phone.address, phone.port, pin, token);
    // Reached with an old number after cancel() or a new pair(): nothing is stored then, even if
    // the phone approved.
    if (!self || !isCurrent(generation))
        co_return;
    handleConfirmResult(phone, result);
}

void PairingFlow::handleConfirmResult(const DiscoveredDevice &phone,
                                      const PairingResult<QString> &result)
{
    if (!result.ok()) {
        // An error without a pairing kind, such as a broken connection, goes to
        // handleConfirmFailure() and ends the attempt.
        if (const PairingError *error = result.error().pairingError())
            handleConfirmError(*error, phone);
        else
            handleConfirmFailure(result.error().description(), phone);
        return;
    }
    const QString fingerprint = result.value();
    log(LogCategory::security, LogLevel::info, QStringLiteral("Pairing confirmed"),
        {{QStringLiteral("device"), phone.alias},
         {QStringLiteral("discoveryFingerprint"), stringPrefix(phone.fingerprint, 20)},
         {QStringLiteral("serverFingerprint"), stringPrefix(fingerprint, 20)}});
    // The phone is trusted only if the confirmation names the fingerprint remembered with the
    // code; having remembered none counts as a mismatch. If the request gave A and the
    // confirmation gives B, nothing is stored and the code is shown again with an error.
    if (!m_fingerprint || *m_fingerprint != fingerprint || !m_appState) {
        handleConfirmError(PairingError::wrongDevice(), phone);
        return;
    }
    TrustStore::TrustedDevice device;
    // The id is made up here for each successful pairing and does not come from the phone, so
    // pairing the same phone again yields a different one.
    device.deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    device.alias = phone.alias;
    // The confirmed fingerprint is stored, not the one from discovery, which was only logged.
    device.fingerprint = fingerprint;
    device.platform = phone.platform;
    device.pairedAt = m_environment.now();
    device.lastSeen = device.pairedAt;
    // Stored before pairingSucceeded(), so a slot that connects straight away finds the phone in
    // the trust store.
    m_appState->trustStore().add(device);

    setStep(PairingStep::idle);
    // With no device left, a later cancel() sends the phone no cancellation for a pairing that
    // succeeded. The signal below can still use `phone`, which is the coroutine's own copy.
    setDevice(std::nullopt);
    m_fingerprint.reset();
    Q_EMIT pairingSucceeded(phone);
}

void PairingFlow::handleConfirmError(const PairingError &error, const DiscoveredDevice &phone)
{
    log(LogCategory::security, LogLevel::warn, QStringLiteral("Pair-confirm error"),
        {{QStringLiteral("device"), phone.alias}, {QStringLiteral("error"), error.description()}});
    switch (error.kind()) {
    case PairingError::Kind::rejected:
        // The rejected step stays until acknowledgeRejection(), cancel() or a new pair() moves on
        // from it.
        setStep(PairingStep::rejected);
        Q_EMIT pairingRejected(phone);
        break;
    case PairingError::Kind::expired:
        // An expired code cannot be confirmed again: confirm() ignores the idle step, so a new
        // pair() is needed.
        setStep(PairingStep::idle);
        setError(error.description());
        break;
    case PairingError::Kind::alreadyPaired:
    case PairingError::Kind::invalidPin:
    case PairingError::Kind::lockedOut:
    case PairingError::Kind::networkError:
    case PairingError::Kind::wrongDevice:
        // The sheet stays: the user may confirm again or cancel.
        setStep(PairingStep::showingCode);
        setError(error.description());
        break;
    }
}

void PairingFlow::handleConfirmFailure(const QString &text, const DiscoveredDevice &phone)
{
    log(LogCategory::security, LogLevel::error, QStringLiteral("Pair-confirm failed"),
        {{QStringLiteral("device"), phone.alias}, {QStringLiteral("error"), text}});
    // Treated like a refusal by the phone; the error text goes to the log only and the error
    // property is left alone.
    setStep(PairingStep::rejected);
    Q_EMIT pairingRejected(phone);
}

void PairingFlow::cancel()
{
    // Whatever the pairing still waits for is no longer wanted.
    ++m_generation;
    m_task.cancel();
    m_requestTimer->stop();
    m_fingerprint.reset();
    // Depends on the device, not the step: after a rejected or failed attempt the device is still
    // set, so the phone is told then as well.
    if (m_device && m_appState) {
        // Finished requests are dropped here, or the list would grow with each cancel().
        std::erase_if(m_cancelRequests, [](const TaskHandle &task) { return !task.isRunning(); });
        const QPointer<PairingClient> client(&m_appState->pairingClient());
        const QString host = m_device->address;
        const int port = m_device->port;
        // Kept apart from m_task, which the next pair() overwrites. The lambda captures no `this`,
        // only what the request needs.
        m_cancelRequests.push_back(TaskHandle::start([client, host, port](CancellationToken token) {
            return sendCancel(client, host, port, std::move(token));
        }));
    }
    // Read before the step changes, as it would be false afterwards. Dismissing a rejection is
    // therefore not signalled as a cancellation.
    const bool wasUnderWay = isInProgress();
    setStep(PairingStep::idle);
    setDevice(std::nullopt);
    setError(std::nullopt);
    setPin(std::nullopt);
    if (wasUnderWay)
        Q_EMIT pairingCancelled();
}

QCoro::Task<> PairingFlow::sendCancel(QPointer<PairingClient> client, QString host, int port,
                                      CancellationToken token)
{
    // The outcome is ignored: the pairing is over on this side whether or not the phone hears of
    // it.
    if (client)
        co_await client->cancelPairing(host, port, token);
}

void PairingFlow::acknowledgeRejection()
{
    switch (m_step) {
    case PairingStep::rejected:
        setStep(PairingStep::idle);
        break;
    case PairingStep::idle:
    case PairingStep::requesting:
    case PairingStep::showingCode:
    case PairingStep::awaitingApproval:
        // A newer pairing has begun since.
        break;
    }
}

void PairingFlow::setStep(PairingStep step)
{
    publish(this, m_step, step, &PairingFlow::stepChanged);
}

void PairingFlow::setDevice(std::optional<DiscoveredDevice> device)
{
    // The comparison includes lastSeen, so the same phone with a newer sighting replaces the old
    // record and is signalled.
    if (sameDevice(m_device, device))
        return;
    m_device = std::move(device);
    Q_EMIT deviceChanged();
}

void PairingFlow::setError(std::optional<QString> error)
{
    publish(this, m_error, std::move(error), &PairingFlow::errorChanged);
}

void PairingFlow::setPin(std::optional<QString> pin)
{
    publish(this, m_pin, std::move(pin), &PairingFlow::pinChanged);
}

void PairingFlow::setExpiresIn(int seconds)
{
    publish(this, m_expiresIn, seconds, &PairingFlow::expiresInChanged);
}

void PairingFlow::log(LogCategory category, LogLevel level, const QString &message,
                      const LogContext &context) const
{
    m_environment.log(category, level, message,
                      context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}
