#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// The six-digit pairing code of two certificate fingerprints, in either
// order: SHA-256 of "<lower>|<higher>" (plain text order), its first four
// bytes as a big-endian number, modulo 1000000, zero-padded. Kept here on its
// own, apart from the program's, so that each checks the other.
QString fakePhonePairingCode(const QString &fingerprintA, const QString &fingerprintB);

// What the phone's user does when a correct code arrives.
enum class FakePhonePairingDecision {
    accept,
    reject,
    hold, // the confirm waits until the test calls approve() or reject()
};

struct FakePhonePairingReply
{
    int status = 200;
    QJsonObject body;
};

// The phone's side of pairing: pair-request shows a code and waits, pair-
// confirm checks the code the computer sends and, once the phone's user has
// accepted, trusts the computer; pair-cancel forgets the request.
//
// The phone computes the code from its own fingerprint and the client
// certificate of the TLS handshake, and it trusts that handshake fingerprint
// (never the one a request body claims; a confirm whose body names another
// fingerprint is answered "wrong_device"). Wrong codes use up a phone-wide
// number of attempts, then the phone locks pairing out until reset().
//
// Tests script it: canned replies queued ahead of the real behaviour, the
// user's decision, the code's life, the attempts. Thread-safe: the routes
// call it from connection threads, tests from their own.
class FakePhonePairing
{
public:
    struct Hooks
    {
        std::function<QString()> phoneFingerprint;
        std::function<bool(const QString &)> isTrusted;
        std::function<void(const QString &)> trust;
        std::function<bool()> stopping;
    };
    static constexpr int defaultExpiresIn = 60;
    static constexpr int defaultMaxAttempts = 3;

    explicit FakePhonePairing(Hooks hooks);
    FakePhonePairing(const FakePhonePairing &) = delete;
    FakePhonePairing &operator=(const FakePhonePairing &) = delete;

    // "expiresIn" of a pending reply, and the code's life.
    void setExpiresIn(int seconds);
    // Wrong codes accepted before the lock-out; also restores the count.
    void setMaxAttempts(int attempts);
    // The phone sends (and shows) this code instead of the computed one;
    // empty: the computed one. A confirm must still carry the computed code.
    void setShownCode(const QString &code);
    // Whether a pending reply carries "pin".
    void setSendsCode(bool sends);
    void setDecision(FakePhonePairingDecision decision);
    // Answered instead of the phone's own behaviour, first queued first.
    void queueRequestReply(int status, const QJsonObject &body);
    void queueConfirmReply(int status, const QJsonObject &body);
    // Called with the client fingerprint and the code at each new pending
    // request (the hand-run program prints it, as the phone's screen).
    void setCodeObserver(std::function<void(const QString &, const QString &)> observer);

    // The phone's user answers a held confirm (every one that is held).
    void approve();
    void reject();
    // The pending codes run out now.
    void expire();
    // Ends a lock-out and forgets pending requests and canned replies.
    void reset();
    // Releases every held confirm (as rejected); later ones are not held.
    void shutdown();

    bool isLockedOut() const;
    int remainingAttempts() const;
    bool isPending(const QString &clientFingerprint) const;
    int heldCount() const;
    // The client fingerprints of every pair-cancel, in order.
    QStringList cancels() const;

    FakePhonePairingReply handleRequest(const QString &clientFingerprint, const QJsonObject &body);
    FakePhonePairingReply handleConfirm(const QString &clientFingerprint, const QJsonObject &body);
    FakePhonePairingReply handleCancel(const QString &clientFingerprint);

private:
    using Clock = std::chrono::steady_clock;
    struct Pending
    {
        QString code;
        Clock::time_point deadline;
        bool held = false;
        std::optional<bool> verdict; // set by approve()/reject() while held
    };

    FakePhonePairingReply paired(std::unique_lock<std::mutex> &lock,
                                 const QString &clientFingerprint);
    FakePhonePairingReply lockedOut() const;
    void decideHeld(bool accepted);

    const Hooks m_hooks;
    mutable std::mutex m_mutex;
    std::condition_variable m_decided;
    int m_expiresIn = defaultExpiresIn;
    int m_maxAttempts = defaultMaxAttempts;
    int m_attemptsLeft = defaultMaxAttempts;
    QString m_shownCode;
    bool m_sendsCode = true;
    bool m_shutdown = false;
    FakePhonePairingDecision m_decision = FakePhonePairingDecision::accept;
    QList<FakePhonePairingReply> m_requestReplies;
    QList<FakePhonePairingReply> m_confirmReplies;
    QMap<QString, Pending> m_pending; // by client fingerprint
    QStringList m_cancels;
    std::function<void(const QString &, const QString &)> m_codeObserver;
};
