/*
 * Serves HTTP/1 over TLS on blocking sockets, with one accept thread and one thread per
 * connection. acceptLoop() hands each accepted socket to serve(), which does the handshake, then
 * reads requests in turn, logs each one, finds its route and runs the handler. Routes, the request
 * log, the connection list and the current TLS context are shared under m_mutex; handlers run
 * without that lock. A filter between OpenSSL and the socket joins a reply's head and body into
 * one send. stop() wakes and joins the threads before it closes their descriptors.
 */
#include "fakephone.h"

#include "fakephonestream.h"
#include "testcertificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

// One accepted client. The thread uses fd but does not close it: reapFinished() or stop() does so
// after joining. `finished` is set as the thread's last step, so a join after seeing it is short.
struct FakePhone::Connection
{
    int fd = -1;
    std::thread thread;
    std::atomic<bool> finished{false};
};

namespace {

constexpr qsizetype headLimit = 64 * 1024;

int acceptAnyClient(int, X509_STORE_CTX *)
{
    // Any self-signed certificate will do: who the computer is, is decided
    // by pairing, not by a CA.
    return 1;
}

// Below OpenSSL, above the socket: holds back the first write of a reply (its
// head) until the handler writes again (the body), reads, or returns, so that
// a head and a small body leave in one send and the client wakes once for the
// reply. Only while no fault is set: a reply that stalls or drops after its
// head must have sent that head. A handler that wrote a head and then waited
// on something of its own, with no fault set, would keep its head back
// until it wrote or returned; none does.
struct ReplyCoalescing
{
    bool armed = false; // the next write is a reply's first
    // Points into the current request's response; null between requests, because that response
    // dies with its loop pass while this state lives on.
    const FakePhoneResponse::Faults *faults = nullptr;
    // TLS records already encrypted but not yet passed to the socket.
    QByteArray held;
};

// Loops because the socket may take only part of the bytes. On failure the rest is discarded, so a
// later flush does not resend the middle of a broken stream. With nothing held it succeeds at
// once.
bool flushHeld(BIO *filter)
{
    auto *state = static_cast<ReplyCoalescing *>(BIO_get_data(filter));
    qsizetype sent = 0;
    while (sent < state->held.size()) {
        const int n = BIO_write(BIO_next(filter), state->held.constData() + sent,
                                int(state->held.size() - sent));
        if (n <= 0) {
            state->held.clear();
            return false;
        }
        sent += n;
    }
    state->held.clear();
    return true;
}

// Holds a reply's first write and sends it along with the second. If the head's record is 200
// bytes and the body's 50, the first call stores 200 and reports them written; the second finds
// `armed` cleared and bytes held, appends its 50 and sends 250 together. Later writes go straight
// through.
int coalescingWrite(BIO *filter, const char *data, int length)
{
    auto *state = static_cast<ReplyCoalescing *>(BIO_get_data(filter));
    BIO_clear_retry_flags(filter);
    const bool hold =
        state->armed && state->held.isEmpty() && state->faults && state->faults->isNone();
    state->armed = false;
    if (hold || !state->held.isEmpty()) {
        state->held.append(data, length);
        // The caller is told about its own bytes only: the held ones were reported as written when
        // they were stored.
        if (!hold && !flushHeld(filter))
            return -1;
        return length;
    }
    const int n = BIO_write(BIO_next(filter), data, length);
    BIO_copy_next_retry(filter);
    return n;
}

int coalescingRead(BIO *filter, char *data, int length)
{
    BIO_clear_retry_flags(filter);
    // Whoever reads waits for the client, who waits for what is held.
    if (!flushHeld(filter))
        return -1;
    const int n = BIO_read(BIO_next(filter), data, length);
    BIO_copy_next_retry(filter);
    return n;
}

long coalescingControl(BIO *filter, int command, long number, void *pointer)
{
    auto *state = static_cast<ReplyCoalescing *>(BIO_get_data(filter));
    // Held bytes go down first, so that the flush passed on below covers them too.
    if (command == BIO_CTRL_FLUSH && !flushHeld(filter))
        return 0;
    const long result = BIO_ctrl(BIO_next(filter), command, number, pointer);
    // OpenSSL asks here how much output is still waiting, which must include what this filter
    // keeps back.
    if (command == BIO_CTRL_WPENDING)
        return result + long(state->held.size());
    return result;
}

int coalescingCreate(BIO *filter)
{
    // BIO_write() and BIO_read() refuse a BIO that is not marked as initialized.
    BIO_set_init(filter, 1);
    return 1;
}

const BIO_METHOD *coalescingMethod()
{
    // Connection threads share this one method table. Initialization of a local static is
    // thread-safe, and the table is kept until the process ends because live filters point to it.
    static BIO_METHOD *const method = [] {
        BIO_METHOD *made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "fake phone reply coalescing");
        BIO_meth_set_write(made, coalescingWrite);
        BIO_meth_set_read(made, coalescingRead);
        BIO_meth_set_ctrl(made, coalescingControl);
        BIO_meth_set_create(made, coalescingCreate);
        return made;
    }();
    return method;
}

// The socket BIO under the coalescing filter, handed to `ssl` (which frees both).
bool attachSocket(SSL *ssl, int fd, ReplyCoalescing *state)
{
    // BIO_NOCLOSE leaves the descriptor to its Connection; freeing the SSL must not close it, or
    // the number could be reused before stop() shuts it down.
    BIO *socket = BIO_new_socket(fd, BIO_NOCLOSE);
    BIO *filter = coalescingMethod() ? BIO_new(coalescingMethod()) : nullptr;
    if (!socket || !filter) {
        BIO_free(socket);
        BIO_free(filter);
        return false;
    }
    BIO_set_data(filter, state);
    BIO_push(filter, socket);
    // With the same BIO for both directions, SSL_set_bio() takes over a single reference, so none
    // is added here.
    SSL_set_bio(ssl, filter, filter);
    // A record's header and its body in one read, and records that came
    // together in one read too. (Reads block, so nothing waits on a poll of
    // the socket while bytes sit in OpenSSL's buffer.)
    SSL_set_read_ahead(ssl, 1);
    return true;
}

// Ends a reply: whatever is still held leaves now through coalescingControl(). Disarming matters
// when the handler wrote nothing, as the next write, perhaps an interim 100 reply, would otherwise
// be held.
void flushReply(SSL *ssl, ReplyCoalescing *state)
{
    state->armed = false;
    BIO_flush(SSL_get_wbio(ssl));
}

// Splits a request head into its parts, and gives false for a malformed one. For "GET /a%20b?x=1
// HTTP/1.1", target keeps "/a%20b?x=1", path becomes "/a b" and rawQuery "x=1". The target is cut
// at the question mark before decoding, so an encoded %3F stays part of the path.
bool parseHead(const QByteArray &head, FakePhoneRequest *request)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1."))
        return false;
    request->method = requestLine.at(0);
    request->target = requestLine.at(1);
    const qsizetype question = request->target.indexOf('?');
    const QByteArray rawPath = question < 0 ? request->target : request->target.left(question);
    request->rawQuery = question < 0 ? QByteArray() : request->target.mid(question + 1);
    request->path = QUrl::fromPercentEncoding(rawPath);
    request->query = QUrlQuery(QString::fromLatin1(request->rawQuery));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon as well as one whose name is empty.
        if (colon <= 0)
            return false;
        request->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

} // namespace

FakePhone::FakePhone()
    : FakePhone(TestCertificates::makeIdentity())
{
}

FakePhone::FakePhone(Ssl::TlsIdentity identity)
    : m_identity(std::move(identity))
{
    m_context = makeContext(m_identity, m_requireClient);
}

FakePhone::~FakePhone()
{
    stop();
}

// Builds a server context, or gives null when the identity cannot be used. Changed settings lead
// to a new context instead of altering the old one, so connections that share the old one are not
// disturbed.
std::shared_ptr<SSL_CTX> FakePhone::makeContext(const Ssl::TlsIdentity &identity,
                                                bool requireClient)
{
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context || !identity.isValid())
        return nullptr;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(context.get(), identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), identity.key.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // The client is asked for a certificate either way. With requireClient, one that has none
    // fails the handshake; without it, the connection goes on and its fingerprint is recorded as
    // an empty string.
    SSL_CTX_set_verify(context.get(),
                       SSL_VERIFY_PEER | (requireClient ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                       acceptAnyClient);
    // Every connection a full handshake: no session cache, no tickets.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_TICKET);
    // SSL_OP_NO_TICKET alone still lets TLS 1.3 send stateful tickets; a count of zero stops those
    // too.
    SSL_CTX_set_num_tickets(context.get(), 0);
    return context;
}

bool FakePhone::start(QString *error)
{
    // OpenSSL writes to the socket with write(): a client that went away
    // must end a connection thread, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto fail = [error](const QString &what) {
        if (error)
            *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    if (!m_context)
        return fail(QStringLiteral("no usable certificate"));
    // A phone stopped before may start again, as one that comes back.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // Must be cleared before the accept thread starts, since acceptLoop() ends as soon as it sees
    // the flag set.
    m_stopping.store(false);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return fail(QStringLiteral("socket"));
    // Back on the port it had, while its old connections still linger.
    const int reuse = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(m_listenAddress);
    address.sin_port = htons(m_listenPort);
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 64) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fail(QStringLiteral("listen"));
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0)
        return fail(QStringLiteral("pipe"));
    // bind() with port 0 makes the kernel choose one, so the real number is taken from what
    // getsockname() filled in.
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

// The order matters: set the flag, wake and join the accept thread so that no connection is added
// any more, then end the connections. A handler must not call this, because its own thread is
// among those joined. A second call returns at once.
void FakePhone::stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_wakePipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(m_wakePipe[1], &byte, 1);
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::list<std::unique_ptr<Connection>> connections;
    {
        // The list is taken out under the lock but joined without it: connection threads lock
        // m_mutex themselves and could not finish otherwise.
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    // shutdown() unblocks a thread waiting in a read or write while the descriptor number stays
    // reserved; it is closed only after the join.
    for (const auto &connection : connections)
        ::shutdown(connection->fd, SHUT_RDWR);
    for (const auto &connection : connections) {
        if (connection->thread.joinable())
            connection->thread.join();
        ::close(connection->fd);
    }
    for (int fd : {m_listenFd, m_wakePipe[0], m_wakePipe[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    m_listenFd = m_wakePipe[0] = m_wakePipe[1] = -1;
}

QString FakePhone::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

QUrl FakePhone::url(const QString &pathAndQuery) const
{
    // StrictMode makes a malformed address an invalid QUrl instead of quietly repairing it.
    return QUrl(baseUrl() + pathAndQuery, QUrl::StrictMode);
}

Ssl::TlsIdentity FakePhone::identity() const
{
    std::lock_guard lock(m_mutex);
    return m_identity;
}

// Applies to connections accepted afterwards; open ones keep the context they began with. An
// unusable identity leaves a null context, and later connections then count as failed handshakes.
void FakePhone::setIdentity(Ssl::TlsIdentity identity)
{
    std::lock_guard lock(m_mutex);
    m_identity = std::move(identity);
    m_context = makeContext(m_identity, m_requireClient);
}

void FakePhone::dropConnections()
{
    // A connection's descriptor is closed only once it has left the list.
    std::lock_guard lock(m_mutex);
    for (const auto &connection : m_connections)
        ::shutdown(connection->fd, SHUT_RDWR);
}

void FakePhone::setRequireClientCertificate(bool require)
{
    std::lock_guard lock(m_mutex);
    m_requireClient = require;
    m_context = makeContext(m_identity, m_requireClient);
}

// A route with the same method and path is replaced. A request whose route was already looked up
// runs its own copy of the old handler.
void FakePhone::route(const QByteArray &method, const QString &path, Handler handler,
                      RouteOptions options)
{
    std::lock_guard lock(m_mutex);
    m_routes.removeIf(
        [&](const Route &route) { return route.method == method && route.path == path; });
    m_routes.append({method, path, std::move(handler), options});
}

std::optional<FakePhone::Route> FakePhone::findRoute(const QByteArray &method,
                                                     const QString &path) const
{
    std::lock_guard lock(m_mutex);
    const Route *best = nullptr;
    qsizetype bestLength = -1;
    for (const Route &route : m_routes) {
        if (route.method != "*" && route.method != method)
            continue;
        qsizetype length = -1;
        if (route.path == path)
            length = path.size() + 1; // exact beats any pattern
        else if (route.path.endsWith(QLatin1Char('*')) && path.startsWith(route.path.chopped(1)))
            length = route.path.size() - 1;
        if (length > bestLength) {
            best = &route;
            bestLength = length;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

QList<FakePhoneRequest> FakePhone::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int FakePhone::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

void FakePhone::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Requests logged before the call count too, and the oldest match wins; std::nullopt means the
// time ran out. `match` runs with m_mutex held, so a slow one holds up the connection threads.
std::optional<FakePhoneRequest>
FakePhone::waitForRequest(const std::function<bool(const FakePhoneRequest &)> &match,
                          int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    std::optional<FakePhoneRequest> found;
    m_requestLogged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const FakePhoneRequest &request : std::as_const(m_requests)) {
            if (match(request)) {
                found = request;
                return true;
            }
        }
        return false;
    });
    return found;
}

QStringList FakePhone::clientFingerprints() const
{
    std::lock_guard lock(m_mutex);
    return m_clientFingerprints;
}

// Collects ended connections under the lock, then joins and closes them outside it. acceptLoop()
// calls this on each new client, so ended threads do not pile up during a long test.
void FakePhone::reapFinished()
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->finished.load()) {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &connection : finished) {
        connection->thread.join();
        ::close(connection->fd);
    }
}

void FakePhone::acceptLoop()
{
    while (!m_stopping.load()) {
        // The pipe is the second entry so that stop() can end a wait that has no timeout.
        pollfd entries[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        // After EINTR both revents are still 0, so the loop simply polls again.
        if (::poll(entries, 2, -1) < 0 && errno != EINTR)
            break;
        if (m_stopping.load() || entries[1].revents)
            break;
        if (!(entries[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Without this, Nagle's algorithm could delay a small write until the client acknowledges
        // the previous one.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Comes before the lock below, because reapFinished() takes m_mutex itself.
        reapFinished();

        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection *raw = connection.get();
        std::lock_guard lock(m_mutex);
        const int id = m_nextConnectionId++;
        // The new thread gets its own reference, so setIdentity() can replace m_context during the
        // handshake.
        std::shared_ptr<SSL_CTX> context = m_context;
        raw->thread = std::thread([this, raw, context, id] {
            serve(raw, context, id);
            raw->finished.store(true);
        });
        m_connections.push_back(std::move(connection));
    }
}

// Runs one connection on its own thread, from handshake to close. Each pass of the loop handles
// one request; leaving the loop ends the connection, which happens when reading fails, the request
// is refused, the response asks to close or the phone stops.
void FakePhone::serve(Connection *connection, std::shared_ptr<SSL_CTX> context, int id)
{
    ReplyCoalescing coalescing; // outlives the SSL that points to it
    Ssl::SslPtr ssl(SSL_new(context.get()));
    if (!ssl || !attachSocket(ssl.get(), connection->fd, &coalescing) ||
        SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        ++m_failedHandshakes;
        return;
    }
    QString clientFingerprint;
    if (X509 *peer = SSL_get0_peer_certificate(ssl.get()))
        clientFingerprint = Ssl::certificateFingerprint(peer);
    {
        std::lock_guard lock(m_mutex);
        m_clientFingerprints.append(clientFingerprint);
    }
    ++m_handshakes;

    FakePhoneStream stream(ssl.get(), connection->fd, m_stopping);
    while (!m_stopping.load()) {
        QByteArray head;
        if (!stream.readHead(&head, headLimit))
            break;
        FakePhoneRequest request;
        request.clientFingerprint = clientFingerprint;
        request.connectionId = id;
        // Made before the head is parsed, so that a malformed one can still be answered with 400.
        FakePhoneResponse response(stream, request, m_stopping);
        if (!parseHead(head, &request)) {
            response.setCloseAfter();
            response.send(400);
            break;
        }
        bool lengthOk = true;
        request.contentLength = request.hasHeader("Content-Length")
                                    ? request.header("Content-Length").toLongLong(&lengthOk)
                                    : 0;
        // A body's end is found by Content-Length alone, so a chunked body is refused, as is a
        // length that is negative or not a number. Having no such header means an empty body.
        if (request.hasHeader("Transfer-Encoding") || !lengthOk || request.contentLength < 0) {
            response.setCloseAfter();
            response.send(501);
            break;
        }
        // The client may wait for this before sending its body. Coalescing is not armed yet, so
        // the line leaves at once.
        if (request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
            stream.write(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));

        const std::optional<Route> route = findRoute(request.method, request.path);
        request.stream = &stream;
        request.bodyLeft = request.contentLength;
        // A request without a route is read whole as well, so it is logged with its body before
        // the 404. A streaming route leaves the reading to its handler.
        if (!route || !route->options.streamBody) {
            // Checked before the resize, so a huge announced length does not allocate memory.
            if (request.contentLength > wholeBodyLimit) {
                response.setCloseAfter();
                response.send(413);
                break;
            }
            request.body.resize(request.contentLength);
            qint64 got = 0;
            while (got < request.contentLength) {
                const qint64 n =
                    request.readBody(request.body.data() + got, request.contentLength - got);
                if (n <= 0)
                    break;
                got += n;
            }
            // The client left in the middle of the body: the request is neither logged nor
            // handled.
            if (got < request.contentLength)
                break;
        }
        {
            // The copy outlives this thread's stream, so it must not keep the pointer. Logging
            // comes before the handler, so waitForRequest() can return while the reply is still
            // being made.
            FakePhoneRequest logged = request;
            logged.stream = nullptr;
            std::lock_guard lock(m_mutex);
            m_requests.append(std::move(logged));
        }
        m_requestLogged.notify_all();
        // The filter looks at the faults when the head is written, so a handler that sets one
        // before sending turns holding off.
        coalescing.faults = &response.faults;
        coalescing.armed = true;
        if (route)
            route->handler(request, response);
        else
            response.send(404, R"({"error":"not found"})");
        // A handler that neither answered nor asked to close would leave the client waiting; one
        // that asked to close gets its silent end.
        if (!response.headSent() && response.keepsConnection())
            response.send(500, R"({"error":"no answer"})");
        flushReply(ssl.get(), &coalescing);
        coalescing.faults = nullptr;
        if (!response.keepsConnection())
            break;
        // What the handler left of the body must not be read as the next request.
        char scratch[64 * 1024];
        while (request.bodyLeft > 0 && request.readBody(scratch, sizeof scratch) > 0) {
        }
        request.stream = nullptr;
    }
    if (stream.isOpen())
        SSL_shutdown(ssl.get());
    ERR_clear_error();
}
