/*
 * Sorts a client error into trust, connection or item, testing in that order, and derives the name
 * by which a batch recognises its phone.
 */
#include "transfer/batch/transferfailure.h"

#include "devices/pinnedcertdelegate.h"

#include <optional>

namespace TransferFailure {

bool isConnectionError(const ClientError &error)
{
    const UrlError *urlError = error.urlError();
    if (!urlError)
        return false;
    switch (urlError->code()) {
    case UrlErrorCode::notConnectedToInternet:
    case UrlErrorCode::networkConnectionLost:
    // A time-out gives Kind::connection too, so the kind alone does not tell a slow phone from a
    // gone one.
    case UrlErrorCode::timedOut:
    case UrlErrorCode::cannotConnectToHost:
    case UrlErrorCode::cannotFindHost:
        return true;
    default:
        return false;
    }
}

Kind kindOf(const ClientError &error)
{
    // Tested first, so a pin mismatch that also carries a connection code still counts as trust.
    if (error.isTrustRevoked() || error.isHttpStatus(403) || error.isPinMismatch())
        return Kind::trust;
    return isConnectionError(error) ? Kind::connection : Kind::item;
}

QString unansweredText()
{
    return QStringLiteral("The phone did not answer in time");
}

QString phoneIdentity(const TransferClient &client)
{
    // An empty pin counts as none; otherwise phones with empty pins would compare equal in
    // TransferRetry::choose().
    if (const std::optional<QString> pinned = client.tlsDelegate()->expectedFingerprint();
        pinned && !pinned->isEmpty())
        return *pinned;
    return client.baseURL();
}

} // namespace TransferFailure
