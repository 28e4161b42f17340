#pragma once

#include "foundation/applogger.h"
#include "platform/async/cancellation.h"
#include "platform/http/httpsession.h"
#include "session/client/clientresult.h"
#include "session/client/clientsessions.h"
#include "wire/phonerecords.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>

// How the requests of one phone client are sent and how their failures are
// judged.
//
// Strategy: two routines carry most requests, both on the request session
// and read into memory: get() takes status 200 only, postJSON() any 2xx.
// Each logs its outcome under the method's name, and meets a first 401 by
// rebuilding the sessions and sending the request once more. Every request
// of the client, routine or not, turns a status it does not accept into an
// error here (statusError: 403 is trustRevoked), and a 403 or a refused
// pinned certificate is told to the client's observers through the Alarms
// it gave.
//
// The client owns this object. It may go away while a request is in flight:
// the routine then ends with clientGone() and touches nothing of either.
class ClientRequests
{
public:
    // A reply the routines accepted, with the fingerprint of the certificate
    // that the phone presented on the connection that carried it.
    struct Reply
    {
        QByteArray body;
        int status = 0;
        QString serverFingerprint;
    };

    // How the client tells its observers; an observer may let the client go
    // meanwhile.
    struct Alarms
    {
        std::function<void()> trustRevoked;
        std::function<void()> pinMismatchDetected;
    };

    // `client` owns this object and `sessions`; `baseURL`: "https://", the
    // phone's address, ":" and the port, no "/" at the end.
    ClientRequests(QObject *client, QString baseURL, ClientSessions &sessions, LogFunction log,
                   Alarms alarms);

    const QString &baseURL() const { return m_baseURL; }
    // The URL of `pathAndQuery` below baseURL; invalid when it does not form
    // an https URL with a host.
    QUrl urlFor(const QString &pathAndQuery) const;

    // Closes the request and heartbeat sessions and makes them anew, so the
    // next request starts with a fresh handshake.
    void rebuildSessions();

    // GET routine: `path` is below baseURL, or the whole URL when `absolute`.
    // Status 200 only. `maxBytes` bounds the reply body.
    QCoro::Task<ClientResult<Reply>> get(QString path, bool absolute, bool allowRetry,
                                         CancellationToken token, qint64 maxBytes);
    // JSON POST routine: `body` is the JSON text (see RequestEncoding) sent to
    // baseURL + `path`. Status 200 to 299.
    QCoro::Task<ClientResult<Reply>> postJSON(QString path, QByteArray body,
                                              CancellationToken token);

    // Whether a request that failed with `error` goes once more: a 401, when
    // the request kind still allows its one retry, is logged with `message`
    // and `context` and rebuilds the sessions, so the next attempt starts
    // with a fresh handshake.
    bool rebuiltForRetry(const ClientError &error, bool allowRetry, const QString &message,
                         const LogContext &context);

    // The error of a status the request does not accept: trustRevoked for
    // 403, httpError(status) for any other.
    static ClientError statusError(int status);
    // statusError(status), a 403 told to the observers as noticeStatusError
    // tells it. The caller returns the error at once, touching no member.
    ClientError failedStatus(int status);
    // Tells the observers when `error` is a revoked trust. An observer may let
    // the client go: the caller returns at once, touching no member.
    void noticeStatusError(const ClientError &error);
    // Tells the observers when a transport failure is a refused pinned certificate.
    void noticeTransportError(const UrlError &error);
    // `error`, told as noticeTransportError tells it; the caller returns it at once.
    UrlError failedTransport(const UrlError &error);
    // What a request ends with when its client went away while it ran.
    static UrlError clientGone();

private:
    // One attempt of the POST routine.
    QCoro::Task<ClientResult<Reply>> postJSONOnce(QUrl url, QByteArray body, QString path,
                                                  CancellationToken token);
    enum class ExchangeKind { get, post };
    // One attempt of either routine on the request session, its reply read
    // into memory: a GET succeeds on 200 only, a POST on any 2xx. Logs the
    // outcome under the method's name with `path`; any other status becomes
    // failedStatus(status).
    QCoro::Task<ClientResult<Reply>> exchange(HttpRequest request, ExchangeKind kind,
                                              QString path, CancellationToken token);
    void log(LogLevel level, const QString &message, const LogContext &context = {}) const;

    const QPointer<QObject> m_client;
    const QString m_baseURL;
    ClientSessions &m_sessions;
    const LogFunction m_log;
    const Alarms m_alarms;
};
