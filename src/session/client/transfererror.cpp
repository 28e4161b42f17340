/*
 * Puts a failure into words for the user; the status number appears for an httpError alone, as in
 * "HTTP error 409".
 */
#include "session/client/transfererror.h"

QString TransferError::description() const
{
    switch (m_kind) {
    case Kind::httpError:
        return QStringLiteral("HTTP error ") + QString::number(m_status);
    case Kind::invalidURL:
        return QStringLiteral("Invalid URL");
    case Kind::uploadFailed:
        return QStringLiteral("Upload failed");
    case Kind::trustRevoked:
        return QStringLiteral("Device removed this computer from paired devices");
    }
    return {};
}
