/*
 * Builds the pairing errors that carry data and turns each kind into the sentence the user sees. A
 * factory fills just the field its kind uses; elsewhere the attempt count stays 0 and the message
 * empty, so comparing two errors field by field also works for kinds without data.
 */
#include "devices/pairingerror.h"

PairingError PairingError::invalidPin(int remainingAttempts)
{
    PairingError error(Kind::invalidPin);
    error.m_remainingAttempts = remainingAttempts;
    return error;
}

PairingError PairingError::lockedOut(QString message)
{
    PairingError error(Kind::lockedOut);
    error.m_message = std::move(message);
    return error;
}

PairingError PairingError::networkError(QString message)
{
    PairingError error(Kind::networkError);
    error.m_message = std::move(message);
    return error;
}

QString PairingError::description() const
{
    switch (m_kind) {
    case Kind::alreadyPaired:
        return QStringLiteral("Device is already paired");
    case Kind::invalidPin:
        // Exactly 1 takes the singular; 0 takes the plural: "Invalid PIN. 0 attempts remaining."
        return QStringLiteral("Invalid PIN. ") + QString::number(m_remainingAttempts) +
               (m_remainingAttempts == 1 ? QStringLiteral(" attempt remaining.")
                                         : QStringLiteral(" attempts remaining."));
    case Kind::lockedOut:
        return QStringLiteral("Locked out: ") + m_message;
    case Kind::networkError:
        return QStringLiteral("Network error: ") + m_message;
    case Kind::expired:
        return QStringLiteral("PIN expired. Try again.");
    case Kind::rejected:
        return QStringLiteral("Pairing was rejected on the phone.");
    case Kind::wrongDevice:
        return QStringLiteral("PIN was generated for a different device");
    }
    // Reached only when m_kind holds no listed value. The switch has no default label, so a
    // compiler can warn when a new kind is not handled.
    return {};
}
