#pragma once

#include <QString>

// The phone client's own failures, as values. Callers tell them apart by
// kind() and, for an HTTP status, by statusCode() (401 for a retry, 409 for an
// upload back-off). Transport failures are not TransferErrors: they travel as
// the HTTP layer's own error codes.
class TransferError
{
public:
    enum class Kind {
        httpError,    // a status the operation does not accept; 0 when the reply was not HTTP
        invalidURL,   // the request's URL text does not form a URL
        uploadFailed, // kept for completeness; nothing reports it today
        trustRevoked, // the phone answered 403: it no longer trusts this computer
    };

    static TransferError httpError(int status) { return TransferError(Kind::httpError, status); }
    static TransferError invalidURL() { return TransferError(Kind::invalidURL, 0); }
    static TransferError uploadFailed() { return TransferError(Kind::uploadFailed, 0); }
    static TransferError trustRevoked() { return TransferError(Kind::trustRevoked, 0); }

    Kind kind() const { return m_kind; }
    // The HTTP status of an httpError, 0 for every other kind.
    int statusCode() const { return m_status; }
    bool isHttpStatus(int status) const { return m_kind == Kind::httpError && m_status == status; }

    // The user-facing text.
    QString description() const;

    friend bool operator==(const TransferError &, const TransferError &) = default;

private:
    TransferError(Kind kind, int status)
        : m_kind(kind)
        , m_status(status)
    {
    }

    Kind m_kind;
    int m_status;
};
