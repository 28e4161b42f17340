/*
 * Plays the phone's half of pairing as a small state machine that connection threads and test
 * threads share through m_mutex. A request stores an entry in m_pending under the client's
 * fingerprint; a confirm checks that entry and then trusts the client, rejects it, or sleeps on
 * m_decided until a verdict is set or the entry disappears. Whatever releases a sleeping confirm
 * on purpose changes state under the mutex first and notifies afterwards. The mutex is not
 * recursive, so the phoneFingerprint, isTrusted and stopping hooks, which run while it is held,
 * must not call back into the object.
 */
#include "fakephonepairing.h"

#include <QCryptographicHash>

namespace {

const QString statusKey = QStringLiteral("status");

QJsonObject status(const char *value)
{
    return {{statusKey, QLatin1String(value)}};
}

} // namespace

QString fakePhonePairingCode(const QString &fingerprintA, const QString &fingerprintB)
{
    const bool inOrder = fingerprintA < fingerprintB;
    const QString joined = (inOrder ? fingerprintA : fingerprintB) + QLatin1Char('|') +
                           (inOrder ? fingerprintB : fingerprintA);
    const QByteArray digest = QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256);
    // The cast through quint8 matters where char is signed: a byte of 0xFF would otherwise widen
    // to 0xFFFFFFFF and overwrite the higher bytes of the number.
    const auto byte = [&digest](int i) { return quint32(quint8(digest.at(i))); };
    const quint32 number = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // Digest bytes 00 0F 42 41 make 1000001, which leaves 1 and is padded to "000001".
    return QStringLiteral("%1").arg(number % 1000000u, 6, 10, QLatin1Char('0'));
}

FakePhonePairing::FakePhonePairing(Hooks hooks)
    : m_hooks(std::move(hooks))
{
}

void FakePhonePairing::setExpiresIn(int seconds)
{
    std::lock_guard lock(m_mutex);
    m_expiresIn = seconds;
}

void FakePhonePairing::setMaxAttempts(int attempts)
{
    std::lock_guard lock(m_mutex);
    m_maxAttempts = m_attemptsLeft = attempts;
}

void FakePhonePairing::setShownCode(const QString &code)
{
    std::lock_guard lock(m_mutex);
    m_shownCode = code;
}

void FakePhonePairing::setSendsCode(bool sends)
{
    std::lock_guard lock(m_mutex);
    m_sendsCode = sends;
}

void FakePhonePairing::setDecision(FakePhonePairingDecision decision)
{
    std::lock_guard lock(m_mutex);
    m_decision = decision;
}

void FakePhonePairing::queueRequestReply(int status, const QJsonObject &body)
{
    std::lock_guard lock(m_mutex);
    m_requestReplies.append({status, body});
}

void FakePhonePairing::queueConfirmReply(int status, const QJsonObject &body)
{
    std::lock_guard lock(m_mutex);
    m_confirmReplies.append({status, body});
}

void FakePhonePairing::setCodeObserver(
    std::function<void(const QString &, const QString &)> observer)
{
    std::lock_guard lock(m_mutex);
    m_codeObserver = std::move(observer);
}

// Only entries with a confirm already waiting get a verdict. Approving before the confirm has
// arrived therefore does nothing; a test should wait until heldCount() shows it.
void FakePhonePairing::decideHeld(bool accepted)
{
    {
        std::lock_guard lock(m_mutex);
        for (Pending &pending : m_pending) {
            if (pending.held)
                pending.verdict = accepted;
        }
    }
    m_decided.notify_all();
}

void FakePhonePairing::approve()
{
    decideHeld(true);
}

void FakePhonePairing::reject()
{
    decideHeld(false);
}

// Moves the deadlines into the past but keeps the entries, so isPending() stays true until a
// confirm finds the code expired and removes it. A confirm that is already held does not look at
// the deadline again.
void FakePhonePairing::expire()
{
    std::lock_guard lock(m_mutex);
    for (Pending &pending : m_pending)
        pending.deadline = Clock::now() - std::chrono::seconds(1);
}

// The scripted settings, the cancel log and the shutdown flag survive. A held confirm finds its
// entry gone when it wakes and answers "rejected".
void FakePhonePairing::reset()
{
    {
        std::lock_guard lock(m_mutex);
        m_attemptsLeft = m_maxAttempts;
        m_pending.clear();
        m_requestReplies.clear();
        m_confirmReplies.clear();
    }
    m_decided.notify_all();
}

void FakePhonePairing::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
    }
    m_decided.notify_all();
}

bool FakePhonePairing::isLockedOut() const
{
    std::lock_guard lock(m_mutex);
    return m_attemptsLeft <= 0;
}

int FakePhonePairing::remainingAttempts() const
{
    std::lock_guard lock(m_mutex);
    return m_attemptsLeft;
}

bool FakePhonePairing::isPending(const QString &clientFingerprint) const
{
    std::lock_guard lock(m_mutex);
    return m_pending.contains(clientFingerprint);
}

int FakePhonePairing::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_pending.cbegin(), m_pending.cend(),
                             [](const Pending &pending) { return pending.held; }));
}

QStringList FakePhonePairing::cancels() const
{
    std::lock_guard lock(m_mutex);
    return m_cancels;
}

// Takes no lock, because its callers already hold the mutex. The refusal travels as HTTP 200 with
// the outcome in the body's status.
FakePhonePairingReply FakePhonePairing::lockedOut() const
{
    QJsonObject body = status("locked_out");
    body.insert(QStringLiteral("message"), QStringLiteral("Too many attempts"));
    return {200, body};
}

FakePhonePairingReply FakePhonePairing::handleRequest(const QString &clientFingerprint,
                                                      const QJsonObject &)
{
    std::function<void(const QString &, const QString &)> observer;
    QString code;
    FakePhonePairingReply reply;
    {
        std::lock_guard lock(m_mutex);
        // A canned reply wins even over a lock-out and stores no pending entry, so a scripted
        // "pending" does not by itself make a later confirm succeed.
        if (!m_requestReplies.isEmpty())
            return m_requestReplies.takeFirst();
        if (m_attemptsLeft <= 0)
            return lockedOut();
        const QString phoneFingerprint = m_hooks.phoneFingerprint();
        if (clientFingerprint.isEmpty()) {
            // No client certificate: nothing to compute a code from or to trust.
            QJsonObject body = status("error");
            body.insert(QStringLiteral("message"), QStringLiteral("Client certificate required"));
            return {400, body};
        }
        if (m_hooks.isTrusted(clientFingerprint)) {
            QJsonObject body = status("already_paired");
            body.insert(QStringLiteral("fingerprint"), phoneFingerprint);
            return {200, body};
        }
        Pending pending;
        pending.code = fakePhonePairingCode(phoneFingerprint, clientFingerprint);
        pending.deadline = Clock::now() + std::chrono::seconds(m_expiresIn);
        code = m_shownCode.isEmpty() ? pending.code : m_shownCode;
        // A repeated request from the same client replaces its entry, which starts a new deadline.
        m_pending.insert(clientFingerprint, pending);
        observer = m_codeObserver;

        reply.body = status("pending");
        if (m_sendsCode)
            reply.body.insert(QStringLiteral("pin"), code);
        reply.body.insert(QStringLiteral("expiresIn"), m_expiresIn);
        reply.body.insert(QStringLiteral("fingerprint"), phoneFingerprint);
    }
    // Called on a copy after the mutex is released, so the observer may use this object, for
    // example isPending(), without deadlocking.
    if (observer)
        observer(clientFingerprint, code);
    return reply;
}

// The checks run in a fixed order: canned reply, lock-out, expiry, claimed device, code. Only a
// wrong code costs an attempt; an expired request or a wrong device leaves the count alone.
FakePhonePairingReply FakePhonePairing::handleConfirm(const QString &clientFingerprint,
                                                      const QJsonObject &body)
{
    std::unique_lock lock(m_mutex);
    if (!m_confirmReplies.isEmpty())
        return m_confirmReplies.takeFirst();
    if (m_attemptsLeft <= 0)
        return lockedOut();
    const auto found = m_pending.find(clientFingerprint);
    // With an expiry of 0 seconds the deadline equals the time of the request, and "<=" makes the
    // code expired at once.
    if (found == m_pending.end() || found->deadline <= Clock::now()) {
        m_pending.remove(clientFingerprint);
        QJsonObject reply = status("expired");
        reply.insert(QStringLiteral("message"), QStringLiteral("No pairing request pending"));
        return {200, reply};
    }
    // The claim is optional: a body without a fingerprint passes this check.
    const QString claimed = body.value(QStringLiteral("fingerprint")).toString();
    if (!claimed.isEmpty() && claimed != clientFingerprint)
        return {200, status("wrong_device")};
    if (body.value(QStringLiteral("pin")).toString() != found->code) {
        // With three attempts, the first two wrong codes answer 2 and 1 remaining and the third
        // locks out. The lock-out is phone-wide, so the requests of other clients are forgotten
        // too.
        if (--m_attemptsLeft <= 0) {
            m_pending.clear();
            return lockedOut();
        }
        QJsonObject reply = status("invalid_pin");
        reply.insert(QStringLiteral("remainingAttempts"), m_attemptsLeft);
        return {200, reply};
    }
    // A correct code restores the full count even if the user then rejects the pairing.
    m_attemptsLeft = m_maxAttempts;
    switch (m_decision) {
    case FakePhonePairingDecision::accept:
        return paired(lock, clientFingerprint);
    case FakePhonePairingDecision::reject:
        m_pending.remove(clientFingerprint);
        return {200, status("rejected")};
    case FakePhonePairingDecision::hold:
        break;
    }

    found->held = true;
    std::optional<bool> verdict;
    for (;;) {
        // Looked up anew on each turn: waiting releases the mutex, and a cancel or reset may have
        // removed the entry meanwhile, leaving the earlier iterator invalid.
        const auto it = m_pending.find(clientFingerprint);
        if (it == m_pending.end() || m_shutdown)
            break; // cancelled, reset or the phone goes away: the user never said yes
        if (it->verdict) {
            verdict = it->verdict;
            break;
        }
        // The phone's stop is a flag without a signal of its own: look at it
        // now and then while waiting for the user.
        if (m_hooks.stopping && m_hooks.stopping())
            break;
        m_decided.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (verdict.value_or(false))
        return paired(lock, clientFingerprint);
    m_pending.remove(clientFingerprint);
    return {200, status("rejected")};
}

// Must be entered with the lock held and returns with it released, so a caller may not touch
// shared members afterwards. The entry goes first, which makes a second confirm with the same code
// answer "expired"; the trust hook then runs outside the mutex.
FakePhonePairingReply FakePhonePairing::paired(std::unique_lock<std::mutex> &lock,
                                               const QString &clientFingerprint)
{
    m_pending.remove(clientFingerprint);
    const QString phoneFingerprint = m_hooks.phoneFingerprint();
    lock.unlock();
    m_hooks.trust(clientFingerprint);
    QJsonObject body = status("paired");
    body.insert(QStringLiteral("fingerprint"), phoneFingerprint);
    return {200, body};
}

// A cancel is logged even when nothing was pending. Removing the entry is what ends a held
// confirm, and the notification spares it the rest of its 50 ms wait.
FakePhonePairingReply FakePhonePairing::handleCancel(const QString &clientFingerprint)
{
    {
        std::lock_guard lock(m_mutex);
        m_cancels.append(clientFingerprint);
        m_pending.remove(clientFingerprint);
    }
    m_decided.notify_all();
    return {200, status("cancelled")};
}
