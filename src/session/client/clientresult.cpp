/*
 * Folds the ways a request can fail into one value and reads it back as a kind, a user text and a
 * log text. The alternative held by the variant is the only record of the kind, and both texts are
 * chosen from it. Local file failures are sorted into these alternatives on construction.
 */
#include "session/client/clientresult.h"

ClientError::ClientError(const FileError &error)
    : m_value(Refusal{error.text()})
{
    // The value already is a refusal, so only the two failed system calls replace it.
    switch (error.kind()) {
    case FileError::Kind::cannotOpen:
        m_value = UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError, error.text());
        break;
    case FileError::Kind::cannotWrite:
        m_value =
            UrlError(UrlErrorCode::cannotWriteToFile, UrlErrorReason::fileError, error.text());
        break;
    case FileError::Kind::refused:
        break;
    }
}

ClientError ClientError::refused(QString text)
{
    return ClientError(Refusal{std::move(text)});
}

ClientError::Kind ClientError::kind() const
{
    // The numbers follow the order of the types in m_value's declaration; reordering them there
    // means changing these cases too.
    switch (m_value.index()) {
    case 0:
        return Kind::transport;
    case 1:
        return Kind::transfer;
    case 2:
        return Kind::decoding;
    default:
        return Kind::refused;
    }
}

QString ClientError::description() const
{
    switch (kind()) {
    case Kind::transport:
        // The layer reports a refused certificate as a cancelled request;
        // the user must learn what really happened.
        if (urlError()->isPinMismatch())
            return QStringLiteral("The phone's certificate has changed: it is not the one this "
                                  "computer paired with.");
        return urlError()->description();
    case Kind::transfer:
        return transferError()->description();
    case Kind::decoding:
        return decodeError()->description();
    case Kind::refused:
        return std::get<Refusal>(m_value).text;
    }
    return {};
}

QString ClientError::logText() const
{
    // Only a URL error brings a log text of its own; the other kinds log what the user sees.
    if (const UrlError *error = urlError())
        return error->logText();
    return description();
}
