#pragma once

#include "fakephonemessage.h"

#include "platform/tls/sslutil.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct FakePhoneRouteOptions
{
    // The handler reads the body itself (readBody, saveBodyTo); otherwise the
    // phone reads it whole first, up to FakePhone::wholeBodyLimit (413 beyond).
    bool streamBody = false;
};

// The fake phone: a real HTTPS server on 127.0.0.1 (a port of its own
// choosing) for tests and for trying the program by hand (the `fakephone`
// program).
//
// Strategy: plain POSIX sockets and OpenSSL, one thread per connection,
// HTTP/1.1 with keep-alive, bodies streamed in pieces (never a whole file in
// memory), so that it is never what limits a benchmark. It presents a
// self-signed certificate (which can be switched, to play another phone at
// the same address), asks every client for its certificate and accepts any,
// and records the fingerprint. TLS sessions are never resumed, so every
// connection is a full handshake, and handshakes are counted.
//
// Behaviour is a route table: a handler per method and path gets the parsed
// request and a response writer (which streams files, honours Range and can
// stall, trickle or drop on request). Later additions (the REST and pairing
// API) are routes:
//
//     phone.route("GET", "/api/v2/info", [](FakePhoneRequest &, FakePhoneResponse &out) {
//         out.sendJson(200, {{"deviceName", "Pixel"}});
//     });
//     phone.route("GET", "/api/v2/download/*", [root](FakePhoneRequest &in, FakePhoneResponse &out)
//     {
//         out.sendFile(root + in.path.mid(17));
//     });
//
// A reply's first write (its head) waits for the handler's next write, read
// or return, so that a head and a small body leave in one send; a reply with
// a fault set holds nothing back. A handler that writes a head and then
// waits on something of its own should set a fault or write its body first.
//
// Handlers run on the connection threads, several at once: what they share
// must be locked. Every request is logged (method, path, query, headers,
// body, client fingerprint) before its handler runs.
class FakePhone
{
public:
    using Handler = std::function<void(FakePhoneRequest &, FakePhoneResponse &)>;
    using RouteOptions = FakePhoneRouteOptions;
    static constexpr qint64 wholeBodyLimit = 64 * 1024 * 1024;

    FakePhone();
    explicit FakePhone(Ssl::TlsIdentity identity);
    ~FakePhone();
    FakePhone(const FakePhone &) = delete;
    FakePhone &operator=(const FakePhone &) = delete;

    // Listens on 127.0.0.1, port chosen by the system unless one was set.
    bool start(QString *error = nullptr);
    // A fixed port for start() (0, the default: the system's choice). Only
    // for the hand-run program: tests always let the system choose.
    void setListenPort(quint16 port) { m_listenPort = port; }
    // Another loopback address to listen on (host byte order), for the
    // hand-run program whose phone announces itself from 127.0.0.2.
    void setListenAddress(quint32 loopbackAddress) { m_listenAddress = loopbackAddress; }
    // Ends every connection (stalled ones too) and joins every thread. The
    // phone may start() again afterwards (set its port to come back on it).
    void stop();
    // True from the start of stop(): a handler that waits for something of
    // its own gives up when it sees this.
    bool isStopping() const { return m_stopping.load(); }

    quint16 port() const { return m_port; }
    QString baseUrl() const;
    // `pathAndQuery` as sent, e.g. "/api/v2/files?path=%2F".
    QUrl url(const QString &pathAndQuery) const;

    Ssl::TlsIdentity identity() const;
    QString fingerprint() const { return identity().fingerprint; }
    // Connections accepted from now on present this certificate.
    void setIdentity(Ssl::TlsIdentity identity);
    // Handshakes without a client certificate fail from now on.
    void setRequireClientCertificate(bool require);
    // Cuts every open connection, as a device that left the network would:
    // the next request needs a new one (and its handshake).
    void dropConnections();

    // Method "*" matches any method; a path ending in "*" matches every path
    // that starts with what precedes it. An exact path wins over a pattern,
    // a longer pattern over a shorter one; a later route replaces an earlier
    // one of the same method and path. Unrouted requests get 404.
    void route(const QByteArray &method, const QString &path, Handler handler,
               RouteOptions options = {});

    QList<FakePhoneRequest> requests() const;
    int requestCount() const;
    void clearRequests();
    // Blocks until a logged request (since the last clearRequests()) satisfies
    // `match`, or `timeoutMs` has passed; the first such request, if any.
    std::optional<FakePhoneRequest>
    waitForRequest(const std::function<bool(const FakePhoneRequest &)> &match, int timeoutMs) const;
    int handshakeCount() const { return m_handshakes.load(); }
    int failedHandshakeCount() const { return m_failedHandshakes.load(); }
    // The client certificate's fingerprint of each completed handshake.
    QStringList clientFingerprints() const;

private:
    struct Route
    {
        QByteArray method;
        QString path;
        Handler handler;
        RouteOptions options;
    };
    struct Connection;

    void acceptLoop();
    void serve(Connection *connection, std::shared_ptr<SSL_CTX> context, int id);
    std::shared_ptr<SSL_CTX> makeContext(const Ssl::TlsIdentity &identity, bool requireClient);
    std::optional<Route> findRoute(const QByteArray &method, const QString &path) const;
    void reapFinished();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestLogged;
    Ssl::TlsIdentity m_identity;
    bool m_requireClient = false;
    std::shared_ptr<SSL_CTX> m_context;
    QList<Route> m_routes;
    QList<FakePhoneRequest> m_requests;
    QStringList m_clientFingerprints;
    std::list<std::unique_ptr<Connection>> m_connections;
    int m_nextConnectionId = 1;

    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_handshakes{0};
    std::atomic<int> m_failedHandshakes{0};
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    quint16 m_port = 0;
    quint16 m_listenPort = 0;
    quint32 m_listenAddress = 0x7f000001;
    std::thread m_acceptThread;
};
