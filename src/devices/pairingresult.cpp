/*
 * Sorts a failed pairing request by the alternative its variant holds and words it for the user or
 * for the log.
 */
#include "devices/pairingresult.h"

PairingFailure PairingFailure::decoding(QString detail)
{
    return PairingFailure(DecodeFailure{std::move(detail)});
}

PairingFailure::Kind PairingFailure::kind() const
{
    if (pairingError())
        return Kind::pairing;
    if (urlError())
        return Kind::transport;
    // Neither getter matched, so the value is a DecodeFailure. A further alternative in the
    // variant needs its own test above, or it is reported as decoding.
    return Kind::decoding;
}

QString PairingFailure::description() const
{
    if (const PairingError *error = pairingError())
        return error->description();
    if (const UrlError *error = urlError())
        return error->description();
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
}

QString PairingFailure::logText() const
{
    if (const UrlError *error = urlError())
        return error->logText();
    // The decoder's detail appears only here; description() leaves it out.
    if (const auto *failure = std::get_if<DecodeFailure>(&m_value))
        return description() + QStringLiteral(" (") + failure->detail + QLatin1Char(')');
    return description();
}
