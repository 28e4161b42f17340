#pragma once

#include <QString>
#include <QtGlobal>

// The one error model of everything that talks to a phone over HTTPS.
//
// A failure carries a code, a reason and a detail. The code is the number that
// callers classify by (a time-out, an unreachable phone, a refused handshake)
// and that reaches log lines; the reason records why the layer gave that code,
// so failures that share a code stay apart: a pinned certificate that did not
// match and a user's cancel are both "cancelled", and an idle connection and a
// whole request that ran too long are both "timed out". The detail is for
// logs only (libcurl's or OpenSSL's own words) and never shown to a user.
enum class UrlErrorCode : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    serverCertificateHasBadDate = -1201,
    serverCertificateUntrusted = -1202,
    serverCertificateNotYetValid = -1204,
    clientCertificateRejected = -1205,
    cannotOpenFile = -3001,
    cannotWriteToFile = -3003,
};

enum class UrlErrorReason : quint8 {
    transport,           // as the transport reported it; nothing more specific is known
    userCancelled,       // the caller cancelled the request
    sessionClosed,       // the session was closed or rebuilt while the request ran
    pinMismatch,         // the server's certificate is not the pinned one
    noServerCertificate, // the server presented no certificate to check
    connectTimeout,      // no connection (TCP and TLS) within the connect limit
    idleTimeout,         // no byte moved within the idle limit
    requestTimeout,      // the whole request ran longer than its limit
    replyTimeout,        // the reply did not end within its limit once the request was sent
    invalidRequest,      // refused before anything was sent (URL, headers)
    bodyTooLarge,        // the reply body is larger than the caller allows
    fileError,           // the body's file could not be opened, read or written
};

class UrlError
{
public:
    explicit UrlError(UrlErrorCode code, UrlErrorReason reason = UrlErrorReason::transport,
                      QString detail = {});

    // A libcurl result (a CURLcode) with the socket error that came with it.
    // Only the transport's own failures are mapped here; what the layer
    // itself decided (cancel, pin, time-outs) is built with its reason.
    static UrlError fromCurl(int curlCode, long osErrno = 0, QString detail = {});

    UrlErrorCode code() const { return m_code; }
    int codeValue() const { return int(m_code); }
    UrlErrorReason reason() const { return m_reason; }
    QString detail() const { return m_detail; }

    bool isCancelled() const { return m_code == UrlErrorCode::cancelled; }
    bool isTimedOut() const { return m_code == UrlErrorCode::timedOut; }
    bool isPinMismatch() const { return m_reason == UrlErrorReason::pinMismatch; }
    // Cancelled by its owner (a cancel or a closed session): nothing to show.
    bool isOwnCancel() const
    {
        return m_reason == UrlErrorReason::userCancelled ||
               m_reason == UrlErrorReason::sessionClosed;
    }

    // The user-facing text of the code.
    QString description() const { return describe(m_code); }
    static QString describe(UrlErrorCode code);
    static QString reasonText(UrlErrorReason reason);
    // "<description> (<code>, <reason>: <detail>)" for log lines.
    QString logText() const;

    friend bool operator==(const UrlError &a, const UrlError &b)
    {
        return a.m_code == b.m_code && a.m_reason == b.m_reason;
    }

private:
    UrlErrorCode m_code;
    UrlErrorReason m_reason;
    QString m_detail;
};
