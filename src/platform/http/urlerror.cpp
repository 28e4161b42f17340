/*
 * Turns the ways a request can fail into one UrlError and that error into text. A CURLcode enters
 * through fromCurl(), which first looks in the detail for a refused client certificate and then
 * maps the number in a switch. Errors made there carry the reason transport; other reasons come in
 * through the constructor. The text functions go the other way: logText() joins the user-facing
 * sentence, the code's number, the reason and the detail.
 */
#include "platform/http/urlerror.h"

#include <curl/curl.h>

#include <cerrno>
#include <utility>

// The detail plays no part in operator==, so two errors with the same code and reason are equal
// even when libcurl worded them differently.
UrlError::UrlError(UrlErrorCode code, UrlErrorReason reason, QString detail)
    : m_code(code)
    , m_reason(reason)
    , m_detail(std::move(detail))
{
}

namespace {

// TLS alerts that the server (the only peer) sends about the client's
// certificate. libcurl reports them as a failed handshake or, under TLS 1.3
// where the server judges the client after the handshake, as a failed read;
// only OpenSSL's reason text tells them apart from other failures.
bool isClientCertificateAlert(const QString &detail)
{
    // Each entry keeps the word "alert", so a local certificate message that merely says
    // "unsupported certificate" does not match. A longer text such as "tlsv13 alert certificate
    // required" does, since the entry may stand anywhere in the detail.
    static const char *const alerts[] = {
        "alert certificate required", "alert bad certificate",         "alert unknown ca",
        "alert certificate unknown",  "alert unsupported certificate",
    };
    for (const char *alert : alerts) {
        if (detail.contains(QLatin1String(alert), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// The code is a plain int so that urlerror.h need not include curl's header. With the default
// osErrno of 0 a failed connection becomes cannotConnectToHost.
UrlError UrlError::fromCurl(int curlCode, long osErrno, QString detail)
{
    // Moves the detail out of the parameter, so it may run only once per call and only after the
    // last read of the detail. Each path below returns its result directly, which keeps that rule.
    const auto make = [&detail](UrlErrorCode code) {
        return UrlError(code, UrlErrorReason::transport, std::move(detail));
    };
    // These three codes also stand for ordinary failures, so they only open the way to the text
    // check. CURLE_RECV_ERROR with "alert unknown ca" in the detail gives
    // clientCertificateRejected (-1205); without such words it goes on to the switch and gives
    // networkConnectionLost (-1005).
    const bool tlsFailure = curlCode == CURLE_SSL_CONNECT_ERROR || curlCode == CURLE_RECV_ERROR ||
                            curlCode == CURLE_SEND_ERROR;
    if (tlsFailure && isClientCertificateAlert(detail))
        return make(UrlErrorCode::clientCertificateRejected);
    switch (CURLcode(curlCode)) {
    // The reason is still transport here, so isCancelled() is true for this error but
    // isOwnCancel() is false. A cancel by the owner has to be built with its own reason.
    case CURLE_ABORTED_BY_CALLBACK:
        return make(UrlErrorCode::cancelled);
    case CURLE_OPERATION_TIMEDOUT:
        return make(UrlErrorCode::timedOut);
    case CURLE_COULDNT_RESOLVE_HOST:
        return make(UrlErrorCode::cannotFindHost);
    case CURLE_COULDNT_CONNECT:
        // No route at all means no usable network, not a phone that refused.
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
            return make(UrlErrorCode::notConnectedToInternet);
        return make(UrlErrorCode::cannotConnectToHost);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // A connection that drops mid-upload leaves libcurl wanting to resend a
    // body it cannot rewind: the phone went away, nothing else.
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return make(UrlErrorCode::networkConnectionLost);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return make(UrlErrorCode::badURL);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return make(UrlErrorCode::badServerResponse);
    case CURLE_FILESIZE_EXCEEDED:
        return make(UrlErrorCode::dataLengthExceedsMaximum);
    // The date codes -1201 and -1204 are not made in this switch, so a verification that failed
    // over a date also arrives as untrusted.
    case CURLE_PEER_FAILED_VERIFICATION:
        return make(UrlErrorCode::serverCertificateUntrusted);
    case CURLE_SSL_CERTPROBLEM:
        return make(UrlErrorCode::clientCertificateRejected);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return make(UrlErrorCode::secureConnectionFailed);
    case CURLE_WRITE_ERROR:
        return make(UrlErrorCode::cannotWriteToFile);
    case CURLE_READ_ERROR:
        return make(UrlErrorCode::cannotOpenFile);
    // Takes every code not listed above, CURLE_OK included, so call this only for a result that is
    // a failure.
    default:
        return make(UrlErrorCode::unknown);
    }
}

// The switch has no default, so a compiler that checks enum switches can point out a new code
// without a text. The return after it serves values outside the enum, which a cast can produce.
QString UrlError::describe(UrlErrorCode code)
{
    switch (code) {
    case UrlErrorCode::unknown:
        return QStringLiteral("An unknown network error occurred.");
    case UrlErrorCode::cancelled:
        return QStringLiteral("The request was cancelled.");
    case UrlErrorCode::badURL:
        return QStringLiteral("The request could not be made: its address or headers are invalid.");
    case UrlErrorCode::timedOut:
        return QStringLiteral("The request timed out.");
    case UrlErrorCode::cannotFindHost:
        return QStringLiteral("The device's address could not be found.");
    case UrlErrorCode::cannotConnectToHost:
        return QStringLiteral("Could not connect to the device.");
    case UrlErrorCode::networkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case UrlErrorCode::notConnectedToInternet:
        return QStringLiteral("This computer is not connected to a network.");
    case UrlErrorCode::badServerResponse:
        return QStringLiteral("The device sent an answer that could not be read.");
    case UrlErrorCode::dataLengthExceedsMaximum:
        return QStringLiteral("The device's answer is larger than expected.");
    case UrlErrorCode::secureConnectionFailed:
        return QStringLiteral("A secure connection to the device could not be made.");
    case UrlErrorCode::serverCertificateHasBadDate:
        return QStringLiteral("The device's certificate has expired.");
    case UrlErrorCode::serverCertificateUntrusted:
        return QStringLiteral("The device's certificate is not trusted.");
    case UrlErrorCode::serverCertificateNotYetValid:
        return QStringLiteral("The device's certificate is not yet valid.");
    case UrlErrorCode::clientCertificateRejected:
        return QStringLiteral("The device did not accept this computer's certificate.");
    case UrlErrorCode::cannotOpenFile:
        return QStringLiteral("The file could not be opened.");
    case UrlErrorCode::cannotWriteToFile:
        return QStringLiteral("The file could not be written.");
    }
    return QStringLiteral("An unknown network error occurred.");
}

// Built like describe(), but a value outside the enum reads as "transport", the reason the
// constructor also assumes by default.
QString UrlError::reasonText(UrlErrorReason reason)
{
    switch (reason) {
    case UrlErrorReason::transport:
        return QStringLiteral("transport");
    case UrlErrorReason::userCancelled:
        return QStringLiteral("cancelled by the caller");
    case UrlErrorReason::sessionClosed:
        return QStringLiteral("session closed");
    case UrlErrorReason::pinMismatch:
        return QStringLiteral("certificate fingerprint mismatch");
    case UrlErrorReason::noServerCertificate:
        return QStringLiteral("no server certificate");
    case UrlErrorReason::connectTimeout:
        return QStringLiteral("connect time-out");
    case UrlErrorReason::idleTimeout:
        return QStringLiteral("idle time-out");
    case UrlErrorReason::requestTimeout:
        return QStringLiteral("request time-out");
    case UrlErrorReason::replyTimeout:
        return QStringLiteral("reply time-out");
    case UrlErrorReason::invalidRequest:
        return QStringLiteral("invalid request");
    case UrlErrorReason::bodyTooLarge:
        return QStringLiteral("body too large");
    case UrlErrorReason::fileError:
        return QStringLiteral("file error");
    }
    return QStringLiteral("transport");
}

// The bracket is closed last so that the detail falls inside it. A timedOut error with reason
// idleTimeout and detail "x" gives "The request timed out. (-1001, idle time-out: x)"; with an
// empty detail the colon goes too.
QString UrlError::logText() const
{
    QString text = description() + QStringLiteral(" (") + QString::number(codeValue()) +
                   QStringLiteral(", ") + reasonText(m_reason);
    if (!m_detail.isEmpty())
        text += QStringLiteral(": ") + m_detail;
    return text + QLatin1Char(')');
}
