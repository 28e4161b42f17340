#pragma once

#include "platform/files/fileerror.h"
#include "platform/http/urlerror.h"
#include "platform/result.h"
#include "session/client/transfererror.h"
#include "wire/decodeerror.h"

#include <QString>

#include <utility>
#include <variant>

// Why a request of the phone client failed: the transport's URL error, the
// client's own TransferError, a reply that did not decode, or a request that
// was refused before anything was sent (a header value that could forge
// another header). Each carries the text a user may see; callers classify by
// kind and code, never by the text.
class ClientError
{
public:
    enum class Kind : quint8 { transport, transfer, decoding, refused };

    ClientError(UrlError error)
        : m_value(std::move(error))
    {
    }
    ClientError(TransferError error)
        : m_value(std::move(error))
    {
    }
    ClientError(DecodeError error)
        : m_value(std::move(error))
    {
    }
    // A local file's failure: a refused path as a refusal, a failed system
    // call as the URL error of reason fileError.
    ClientError(const FileError &error);
    // A request that was not sent; `text` is user-facing.
    static ClientError refused(QString text);

    Kind kind() const;
    // The payload of that kind, or null.
    const UrlError *urlError() const { return std::get_if<UrlError>(&m_value); }
    const TransferError *transferError() const { return std::get_if<TransferError>(&m_value); }
    const DecodeError *decodeError() const { return std::get_if<DecodeError>(&m_value); }

    // -999 of any reason: a cancel, a closed session, or a pinned certificate
    // that did not match. Whether there is something to show is isOwnCancel().
    bool isCancelled() const { return urlError() && urlError()->isCancelled(); }
    // Ended by its owner (a cancel or a rebuild): nothing to show to the user.
    // Never a refused certificate.
    bool isOwnCancel() const { return urlError() && urlError()->isOwnCancel(); }
    // A pinned client met a certificate other than the paired phone's.
    bool isPinMismatch() const { return urlError() && urlError()->isPinMismatch(); }
    bool isTimedOut() const { return urlError() && urlError()->isTimedOut(); }
    bool isHttpStatus(int status) const
    {
        return transferError() && transferError()->isHttpStatus(status);
    }
    bool isTrustRevoked() const
    {
        return transferError() && transferError()->kind() == TransferError::Kind::trustRevoked;
    }

    // The user-facing text.
    QString description() const;
    // The text with the transport's code and detail, for log lines.
    QString logText() const;

private:
    struct Refusal
    {
        QString text;
    };
    explicit ClientError(Refusal refusal)
        : m_value(std::move(refusal))
    {
    }

    std::variant<UrlError, TransferError, DecodeError, Refusal> m_value;
};

// A value or the ClientError that kept it from coming; a UrlError,
// TransferError or DecodeError is taken as the ClientError it makes.
template <typename T> using ClientResult = Result<T, ClientError>;
