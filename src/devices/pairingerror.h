#pragma once

#include <QString>
#include <QtGlobal>

// A failure of the pairing exchange that the phone or the pairing client
// itself reported, with the text the user sees. Transport failures (time-outs,
// unreachable phones, refused handshakes) are not pairing errors: they arrive
// as a PairingFailure of kind transport with their URL error.
class PairingError
{
public:
    enum class Kind : quint8 {
        // The phone says it already trusts this computer. Deliberately carries
        // no fingerprint: the phone's word alone never makes it trusted, the
        // connection's handshake check decides.
        alreadyPaired,
        invalidPin,   // remainingAttempts()
        lockedOut,    // message()
        networkError, // message()
        expired,
        rejected,
        wrongDevice,
    };

    static PairingError alreadyPaired() { return PairingError(Kind::alreadyPaired); }
    static PairingError invalidPin(int remainingAttempts);
    static PairingError lockedOut(QString message);
    static PairingError networkError(QString message);
    static PairingError expired() { return PairingError(Kind::expired); }
    static PairingError rejected() { return PairingError(Kind::rejected); }
    static PairingError wrongDevice() { return PairingError(Kind::wrongDevice); }

    Kind kind() const { return m_kind; }
    int remainingAttempts() const { return m_remainingAttempts; }
    QString message() const { return m_message; }

    // The user-facing text.
    QString description() const;

    friend bool operator==(const PairingError &, const PairingError &) = default;

private:
    explicit PairingError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    int m_remainingAttempts = 0;
    QString m_message;
};
