/*
 * Runs an HttpSession over real TLS connections against a FakePhone and checks both ends: the
 * status, body, headers or error the caller gets, and the requests the phone recorded. Qt Test
 * calls init() before and cleanup() after every test and data row, so each case starts with a new
 * phone whose counters are at zero, while the payload file is written once for the whole run. A
 * test usually adds its routes, builds a request, passes it to send(), which waits for the
 * coroutine to end, and then compares the result with m_phone->requests() or a file in m_folder.
 * Routes have to be in place before the request that uses them is sent.
 */
#include "platform/async/cancellation.h"
#include "platform/http/httpsession.h"

#include "acceptingtlspolicy.h"
#include "corotest.h"
#include "fakephone.h"
#include "tempfolder.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The limits are generous, so that a test runs into one only when it asks for a short one. A whole
// limit of 0 sets none: rows that pass 0 still expect the idle limit to be what ends the request.
HttpSession::Config sessionConfig(std::chrono::milliseconds idle = 20s,
                                  std::chrono::milliseconds whole = 0ms)
{
    HttpSession::Config config;
    config.tls = std::make_shared<AcceptingTlsPolicy>(TestCertificates::makeIdentity("Computer"));
    config.connectTimeout = 10s;
    config.idleTimeout = idle;
    config.requestTimeout = whole;
    // Frequent enough that a local transfer of a few megabytes can report more than once, which
    // gives the checks for growing counts something to compare.
    config.progressInterval = 10ms;
    return config;
}

// Runs the coroutine to its end and hands back its result, so tests read as plain sequential code.
// An empty optional means that the wait ran out; it becomes an error with the code unknown, which
// differs from the codes the tests expect, so a hang does not pass for an expected timeout.
HttpResult send(HttpSession &session, HttpRequest request, CancellationToken token = {})
{
    // The wait is 30 s, longer than the 10 s connect and 20 s idle limits of sessionConfig(), so
    // the session's own limits strike first and their error is the one seen.
    std::optional<HttpResult> result =
        TestSupport::runTask(session.send(std::move(request), token), 30000);
    if (!result)
        return UrlError(UrlErrorCode::unknown, UrlErrorReason::transport,
                        QStringLiteral("the test gave up waiting"));
    return std::move(*result);
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // The socket is bound but never put into listening, and it is closed before the function
    // returns, so a connection to this port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the address, which leaves sin_port at 0; bind() then lets the kernel pick a
    // free port, and getsockname() reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname() reads this as the room available and writes the size used, so it must hold the
    // full size beforehand.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    // The kernel gives the port in network byte order, while the URL built from it needs the
    // host's number.
    return ntohs(address.sin_port);
}

// Tells whether the caller was resumed while cancel() was still on the stack. The two flags come
// as pointers and are read after a suspension, so they must outlive the task; request and token
// are taken by value and live in the coroutine's frame.
QCoro::Task<HttpResult> sendNotingResume(HttpSession *session, HttpRequest request,
                                         CancellationToken token, const bool *insideCancel,
                                         bool *resumedInsideCancel)
{
    // What follows the co_await runs at the moment of resumption, so the flag read next has the
    // value it had right then. Any further suspension in between would spoil the measurement.
    HttpResult result = co_await session->send(std::move(request), token);
    *resumedInsideCancel = *insideCancel;
    co_return result;
}

} // namespace

// Tests share the phone, the folder and the payload, but each makes its own session as a local.
// That session is destroyed when the test function returns, before cleanup() takes the phone away.
class TestHttpSession : public QObject
{
    Q_OBJECT

private:
    // Replaced for each case, so counts such as handshakeCount() and the indexes into requests()
    // start from zero and can be compared with exact numbers.
    std::unique_ptr<FakePhone> m_phone;
    // Lives as long as the test object, so files outlast a single case. Tests that reuse a name,
    // as the rows of a data test do, write the starting content again first.
    TempFolder m_folder;
    QByteArray m_payload; // served at /file
    QString m_payloadPath;

private Q_SLOTS:
    void initTestCase()
    {
        // This makes 3145745 bytes. The odd 17 keeps the size from being a multiple of any usual
        // buffer size, so the last, partly filled buffer is tested too.
        m_payload = TempFolder::pattern(3 * 1024 * 1024 + 17);
        m_payloadPath = m_folder.write(QStringLiteral("payload.bin"), m_payload);
    }

    void init()
    {
        // Assigning a new phone also destroys one that might be left over. If start() fails,
        // QVERIFY2 leaves init() and Qt Test does not run the test function for this case.
        m_phone = std::make_unique<FakePhone>();
        QString error;
        QVERIFY2(m_phone->start(&error), qPrintable(error));
        // A local copy lets the handler capture the path by value instead of capturing this, so it
        // does not reach into the test object while it serves a request.
        const QString payload = m_payloadPath;
        m_phone->route(
            "GET", QStringLiteral("/file"),
            [payload](FakePhoneRequest &, FakePhoneResponse &out) { out.sendFile(payload); });
        // Used wherever a test needs a plain, quick reply, also to open a connection that a later
        // request can then reuse.
        m_phone->route("GET", QStringLiteral("/hello"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) {
                           out.setHeader("X-Phone", "yes");
                           out.send(200, R"({"hello":"world"})");
                       });
    }

    void cleanup() { m_phone.reset(); }

    // The same request runs twice on one session. The second round must give the same answer
    // without a new handshake, which proves that the connection was kept.
    void replyCarriesBodyHeadersAndFingerprintOnReusedConnections()
    {
        HttpSession session(sessionConfig());
        for (int i = 0; i < 2; ++i) {
            const HttpResult result = send(session, HttpRequest::get(m_phone->url("/hello")));
            QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().logText()));
            QCOMPARE(result.response().status, 200);
            QCOMPARE(result.response().body, QByteArray(R"({"hello":"world"})"));
            // Asked for in lower case although the phone sent X-Phone: header names are compared
            // without regard to case.
            QCOMPARE(result.response().header("x-phone"), QByteArray("yes"));
            // Checked in both rounds, so the fingerprint must also be there when the reply came
            // over a kept connection and no handshake took place for it.
            QCOMPARE(result.response().serverFingerprint, m_phone->fingerprint());
        }
        // One handshake for two requests, and below the same connection id for both: the count
        // alone would not tell which connection each request used.
        QCOMPARE(m_phone->handshakeCount(), 1);
        const QList<FakePhoneRequest> requests = m_phone->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).connectionId, requests.at(1).connectionId);
    }

    void postSendsBodyAndOnlyTheGivenHeaders()
    {
        m_phone->route(
            "POST", QStringLiteral("/echo"),
            [](FakePhoneRequest &in, FakePhoneResponse &out) { out.send(201, in.body); });
        HttpSession session(sessionConfig());
        HttpRequest request =
            HttpRequest::post(m_phone->url("/echo?path=a%26b"), "application/json",
                              HttpRequestBody::fromBytes(R"({"a":1})"));
        // The Ä takes two bytes in UTF-8. The value has to reach the phone byte for byte, which is
        // why both sides of the later comparison are UTF-8 byte arrays.
        request.setHeader("X-Destination-Dir", QStringLiteral("Fotos/Ärger").toUtf8());
        const HttpResult result = send(session, std::move(request));
        QVERIFY(result.ok());
        QCOMPARE(result.response().status, 201);
        QCOMPARE(result.response().body, QByteArray(R"({"a":1})"));

        // value(0) gives an empty request when none was recorded, so the comparisons below fail
        // with a message, where at(0) would stop the whole run.
        const FakePhoneRequest seen = m_phone->requests().value(0);
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.path, QStringLiteral("/echo"));
        // %26 is an encoded ampersand. It has to arrive still encoded, because decoding it on the
        // way would split the one parameter path=a&b into two.
        QCOMPARE(seen.rawQuery, QByteArray("path=a%26b"));
        QCOMPARE(seen.header("Content-Type"), QByteArray("application/json"));
        // The body {"a":1} is seven bytes long.
        QCOMPARE(seen.header("Content-Length"), QByteArray("7"));
        QCOMPARE(seen.header("X-Destination-Dir"), QStringLiteral("Fotos/Ärger").toUtf8());
        // libcurl may add an Expect header to a request with a body by itself and then hold the
        // body back for an interim reply, so the test makes sure that none goes out.
        QVERIFY(!seen.hasHeader("Expect"));
        // Shows that the client presented its certificate. Only the length is compared, as the
        // identity is made inside sessionConfig() and is not kept for a comparison.
        QCOMPARE(seen.clientFingerprint.size(), 95);
    }

    void uploadStreamsAFileFromAnOffset()
    {
        const QString received = m_folder.filePath(QStringLiteral("received.bin"));
        m_phone->route(
            "POST", QStringLiteral("/upload"),
            [received](FakePhoneRequest &in, FakePhoneResponse &out) {
                // The handler reads the body itself and turns a failed save into a 500, so the 200
                // checked below also means that the phone stored what it received.
                out.send(in.saveBodyTo(received, false) ? 200 : 500);
            },
            FakePhoneRouteOptions{true});
        HttpSession session(sessionConfig());
        // No length is given with this offset, so everything from there to the end of the file is
        // sent: 3145745 - 1000001 = 2145744 bytes.
        const qint64 offset = 1000001;
        HttpRequest request = HttpRequest::post(m_phone->url("/upload"), "application/octet-stream",
                                                HttpRequestBody::fromFile(m_payloadPath, offset));
        QList<HttpProgress> reports;
        // The list is captured by reference. That holds because send() does not return before the
        // request is over, so the list outlives the reports.
        request.onProgress = [&reports](const HttpProgress &progress) { reports.append(progress); };
        const HttpResult result = send(session, std::move(request));
        QVERIFY(result.ok());
        QCOMPARE(result.response().status, 200);
        QCOMPARE(m_folder.read(QStringLiteral("received.bin")), m_payload.mid(offset));
        QCOMPARE(m_phone->requests().value(0).contentLength, m_payload.size() - offset);
        QVERIFY(!reports.isEmpty());
        // Starts at 1 to compare each report with the one before. Equal counts are accepted, since
        // a report may come without new bytes having gone out.
        for (qsizetype i = 1; i < reports.size(); ++i)
            QVERIFY(reports.at(i).bytesSent >= reports.at(i - 1).bytesSent);
        // The totals count the 2145744 bytes of the stretch sent, not the size of the file it was
        // cut from.
        QCOMPARE(reports.last().bytesSent, m_payload.size() - offset);
        QCOMPARE(reports.last().bytesToSend, m_payload.size() - offset);
    }

    // Small bodies leave with the request head and large ones stream; either
    // way every byte arrives once, in order, with the length announced, and
    // the last progress report counts them all.
    void requestBodiesArriveIntact_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("kind"); // HttpRequestBody::Kind
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");

        // The rows go to this limit and one byte past it, so both ways of sending are taken, right
        // at the point where one changes to the other. Reading the constant keeps the rows on that
        // border if it is changed.
        constexpr qint64 limit = HttpRequestBody::wholeFileLimit;
        const int none = int(HttpRequestBody::Kind::none);
        const int memory = int(HttpRequestBody::Kind::memory);
        const int file = int(HttpRequestBody::Kind::file);
        QTest::newRow("POST, no body") << QByteArray("POST") << none << 0LL << 0LL;
        QTest::newRow("POST, empty bytes") << QByteArray("POST") << memory << 0LL << 0LL;
        QTest::newRow("POST, small bytes") << QByteArray("POST") << memory << 0LL << 300LL;
        QTest::newRow("PUT, small bytes") << QByteArray("PUT") << memory << 0LL << 300LL;
        QTest::newRow("POST, bytes past one send")
            << QByteArray("POST") << memory << 0LL << limit + 1;
        // A length of 0 given outright has to send nothing. It must not be mistaken for a length
        // left out, which means the rest of the file.
        QTest::newRow("POST, empty file stretch") << QByteArray("POST") << file << 5LL << 0LL;
        // Covers bytes 7 to 4102 of the payload. With an offset other than 0, a body read from the
        // start of the file would differ from the expected one.
        QTest::newRow("POST, small file stretch") << QByteArray("POST") << file << 7LL << 4096LL;
        QTest::newRow("PUT, small file stretch") << QByteArray("PUT") << file << 7LL << 4096LL;
        QTest::newRow("POST, file stretch at the whole-read limit")
            << QByteArray("POST") << file << 3LL << limit;
        QTest::newRow("POST, file stretch just past it")
            << QByteArray("POST") << file << 3LL << limit + 1;
    }

    void requestBodiesArriveIntact()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, kind);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);

        // The star takes every method, so the POST and the PUT rows share one route. Sending the
        // body back lets a single request check both directions.
        m_phone->route(
            "*", QStringLiteral("/echo"),
            [](FakePhoneRequest &in, FakePhoneResponse &out) { out.send(200, in.body); });
        // mid() stops at the end of the payload, so a row's offset plus length must stay within
        // its 3145745 bytes. Otherwise fewer bytes than length would be expected, and the checks
        // against length would fail.
        const QByteArray expected = m_payload.mid(offset, length);
        HttpRequest request = HttpRequest::post(m_phone->url("/echo"), "application/octet-stream",
                                                HttpRequestBody::none());
        // The request is built as a POST and renamed afterwards, so that PUT goes out with the
        // same content type and the same kinds of body.
        request.method = method;
        switch (HttpRequestBody::Kind(kind)) {
        case HttpRequestBody::Kind::none:
            // The request was already built with HttpRequestBody::none(), so there is nothing to
            // replace.
            break;
        case HttpRequestBody::Kind::memory:
            request.body = HttpRequestBody::fromBytes(expected);
            break;
        case HttpRequestBody::Kind::file:
            request.body = HttpRequestBody::fromFile(m_payloadPath, offset, length);
            break;
        }
        // An optional tells a missing report from one that counts zero bytes: the rows with an
        // empty body must get a report as well.
        std::optional<HttpProgress> last;
        request.onProgress = [&last](const HttpProgress &progress) { last = progress; };

        HttpSession session(sessionConfig());
        const HttpResult result = send(session, std::move(request));
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().logText()));
        QCOMPARE(result.response().status, 200);
        // QVERIFY on purpose for bodies that can be large: QCOMPARE would try to print the binary
        // content when they differ.
        QVERIFY(result.response().body == expected);
        const FakePhoneRequest seen = m_phone->requests().value(0);
        QCOMPARE(seen.method, method);
        // Holds for the empty rows too: a POST without a body still announces a length of 0.
        QCOMPARE(seen.header("Content-Length"), QByteArray::number(length));
        QVERIFY(!seen.hasHeader("Expect"));
        QVERIFY(last.has_value());
        QCOMPARE(last->bytesSent, length);
        QCOMPARE(last->bytesToSend, length);
        // The phone echoes the body, so the count received must equal the count sent.
        QCOMPARE(last->bytesReceived, length);
    }

    // One session runs request after request on the same handles and
    // connection: each request goes out with its own method, headers and
    // body only, nothing left over from the one before it, also after a
    // request that failed.
    void requestsInTurnCarryNothingOfTheOneBefore()
    {
        m_phone->route(
            "*", QStringLiteral("/echo"),
            [](FakePhoneRequest &in, FakePhoneResponse &out) { out.send(200, in.body); });
        // Five bytes past the whole-read limit, so the first request streams its file. That leaves
        // the most state on the handle for the next request to trip over.
        constexpr qint64 large = HttpRequestBody::wholeFileLimit + 5;
        const QByteArray streamed = m_payload.mid(11, large);
        const QByteArray json = R"({"b":2})";
        HttpSession session(sessionConfig());

        HttpRequest put = HttpRequest::post(m_phone->url("/echo"), "application/octet-stream",
                                            HttpRequestBody::fromFile(m_payloadPath, 11, large));
        put.method = "PUT";
        put.setHeader("X-First", "1");
        HttpResult result = send(session, std::move(put));
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().logText()));
        QVERIFY(result.response().body == streamed);

        // A GET right after a streamed PUT: an upload mode, length or header left on the handle
        // would show in what the phone records for it.
        HttpRequest get = HttpRequest::get(m_phone->url("/echo"));
        get.setHeader("X-Second", "2");
        result = send(session, std::move(get));
        QVERIFY(result.ok());
        // The route echoes the body it received, so an empty reply shows that the GET carried
        // none.
        QCOMPARE(result.response().body, QByteArray());

        HttpRequest post = HttpRequest::post(m_phone->url("/echo"), "application/json",
                                             HttpRequestBody::fromBytes(json));
        result = send(session, std::move(post));
        QVERIFY(result.ok());
        QCOMPARE(result.response().body, json);

        // A reply over the limit fails its request; the next one is whole.
        HttpRequest tooLarge = HttpRequest::get(m_phone->url("/file"));
        // The route serves the payload of 3145745 bytes, far over these 10, so the request fails
        // while its reply is still coming in.
        tooLarge.target = HttpResponseTarget::memory(10);
        result = send(session, std::move(tooLarge));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code(), UrlErrorCode::dataLengthExceedsMaximum);

        HttpRequest remove = HttpRequest::get(m_phone->url("/echo"));
        // Starts as a GET and gets only its method changed, so it has no body and no content type.
        // The checks at index 4 rely on that.
        remove.method = "DELETE";
        result = send(session, std::move(remove));
        QVERIFY(result.ok());
        QCOMPARE(result.response().status, 200);
        HttpRequest empty = HttpRequest::post(m_phone->url("/echo"), "application/json",
                                              HttpRequestBody::none());
        result = send(session, std::move(empty));
        QVERIFY(result.ok());
        QCOMPARE(result.response().body, QByteArray());

        const QList<FakePhoneRequest> seen = m_phone->requests();
        // In order: PUT, GET, POST, the GET that failed at index 3, DELETE and the empty POST. The
        // failed one counts as well because the phone did receive it, and the indexes below depend
        // on this order.
        QCOMPARE(seen.size(), 6);
        QCOMPARE(seen.at(0).method, QByteArray("PUT"));
        QCOMPARE(seen.at(0).header("Content-Length"), QByteArray::number(large));
        QCOMPARE(seen.at(0).header("X-First"), QByteArray("1"));
        QCOMPARE(seen.at(1).method, QByteArray("GET"));
        QVERIFY(!seen.at(1).hasHeader("X-First"));
        QVERIFY(!seen.at(1).hasHeader("Content-Type"));
        QVERIFY(!seen.at(1).hasHeader("Content-Length"));
        QCOMPARE(seen.at(1).header("X-Second"), QByteArray("2"));
        QCOMPARE(seen.at(2).method, QByteArray("POST"));
        QVERIFY(!seen.at(2).hasHeader("X-Second"));
        QCOMPARE(seen.at(2).header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(seen.at(2).header("Content-Length"), QByteArray::number(json.size()));
        QCOMPARE(seen.at(2).body, json);
        QCOMPARE(seen.at(4).method, QByteArray("DELETE"));
        QVERIFY(!seen.at(4).hasHeader("Content-Type"));
        QVERIFY(seen.at(4).body.isEmpty());
        QCOMPARE(seen.at(5).method, QByteArray("POST"));
        // An empty POST has to say so with a length of 0. Neither the length of the earlier JSON
        // body nor a missing header would do.
        QCOMPARE(seen.at(5).header("Content-Length"), QByteArray("0"));
        for (const FakePhoneRequest &request : seen) {
            QVERIFY(!request.hasHeader("Expect"));
            QCOMPARE(request.clientFingerprint.size(), 95);
        }
        // The first three share the connection the first one opened.
        QCOMPARE(seen.at(1).connectionId, seen.at(0).connectionId);
        // Connection ids are compared only up to here. The next request is broken off in the
        // middle of its reply, after which its connection need not be usable any more.
        QCOMPARE(seen.at(2).connectionId, seen.at(0).connectionId);
    }

    // A reused connection that dies before the reply ends a request with a
    // body as lost; libcurl must not quietly send it again on a new one.
    void requestWithABodyIsNotSentTwice_data()
    {
        // Both rows send 100 bytes and differ only in where these come from, as the two kinds of
        // body take different paths into the session.
        QTest::addColumn<bool>("fromFile");
        QTest::newRow("bytes") << false;
        QTest::newRow("small file stretch") << true;
    }

    void requestWithABodyIsNotSentTwice()
    {
        QFETCH(bool, fromFile);
        m_phone->route("POST", QStringLiteral("/vanish"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) { out.drop(); });
        HttpSession session(sessionConfig());
        // Opens the connection that the POST then reuses. This step is needed: libcurl's own retry
        // applies to a kept connection that dies before any byte of the reply, not to a fresh one.
        QVERIFY(send(session, HttpRequest::get(m_phone->url("/hello"))).ok());

        const HttpRequestBody body = fromFile ? HttpRequestBody::fromFile(m_payloadPath, 0, 100)
                                              : HttpRequestBody::fromBytes(QByteArray(100, 'b'));
        const HttpResult result = send(
            session, HttpRequest::post(m_phone->url("/vanish"), "application/octet-stream", body));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code(), UrlErrorCode::networkConnectionLost);
        const QList<FakePhoneRequest> requests = m_phone->requests();
        // One for /hello and one for /vanish. A quiet second attempt at the POST would make it
        // three.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).path, QStringLiteral("/vanish"));
    }

    // The body goes to the file from the offset on, the bytes before it are
    // kept, and the main thread keeps running while it streams.
    void largeBodyStreamsToAFileOffTheMainThread()
    {
        const QByteArray big = TempFolder::pattern(64 * 1024 * 1024, 7);
        const QString bigPath = m_folder.write(QStringLiteral("big.bin"), big);
        m_phone->route(
            "GET", QStringLiteral("/big"),
            [bigPath](FakePhoneRequest &, FakePhoneResponse &out) { out.sendFile(bigPath); });
        const QByteArray kept(4096, 'k');
        const QString target = m_folder.write(QStringLiteral("big.part"), kept);

        QElapsedTimer sinceTick;
        // Milliseconds between two ticks of the timer. A blocked event loop delivers the next tick
        // late, so the largest gap is the longest time the main thread stood still.
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        // restart() returns the time since the last tick and begins the next measurement in one
        // step, so no time is lost between two gaps.
        QObject::connect(&ticker, &QTimer::timeout, &ticker,
                         [&] { longestGap = qMax(longestGap, sinceTick.restart()); });
        // Has to run before the first tick, because restart() gives no defined value on a timer
        // that was never started.
        sinceTick.start();
        ticker.start();

        HttpSession session(sessionConfig());
        HttpRequest request = HttpRequest::get(m_phone->url("/big"));
        // The offset equals the length of what is already there, so the first byte received goes
        // to position 4096.
        request.target = HttpResponseTarget::file(target, kept.size());
        // Below any real count, so a first report of 0 bytes still passes as not going backwards.
        qint64 lastReceived = -1;
        bool monotonic = true;
        request.onProgress = [&](const HttpProgress &progress) {
            monotonic = monotonic && progress.bytesReceived >= lastReceived;
            lastReceived = progress.bytesReceived;
        };
        const HttpResult result = send(session, std::move(request));
        ticker.stop();

        QVERIFY(result.ok());
        QCOMPARE(result.response().status, 200);
        QVERIFY(result.response().bodyInFile);
        QVERIFY(result.response().body.isEmpty());
        // Counts the 67108864 bytes of this reply alone, without the 4096 that were in the file
        // before.
        QCOMPARE(result.response().bodySize, big.size());
        QVERIFY(monotonic);
        QCOMPARE(lastReceived, big.size());
        // Wide room compared with the 10 ms interval, so a busy machine does not fail the test,
        // while a main thread held up for half a second does.
        QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
        const QByteArray written = m_folder.read(QStringLiteral("big.part"));
        QCOMPARE(written.size(), kept.size() + big.size());
        QVERIFY(written.startsWith(kept));
        QVERIFY(written.mid(kept.size()) == big);
    }

    // A target given as an open file's descriptor: the body lands in that
    // very file, even once its name has been taken by another; the caller's
    // own descriptor may be closed while the request runs; an error page
    // leaves it untouched.
    void descriptorTargetWritesTheFileItWasOpenedOn()
    {
        // Two routes for the two outcomes: a 200 whose body belongs in the file, and a 404 whose
        // body must stay out of it.
        m_phone->route("GET", QStringLiteral("/piece"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) {
                           out.send(200, "piece", "application/octet-stream");
                       });
        m_phone->route("GET", QStringLiteral("/missing"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) {
                           out.send(404, "no such file", "text/plain");
                       });
        HttpSession session(sessionConfig());
        for (const char *route : {"/piece", "/missing"}) {
            // Written anew in each round, since the previous round ended with another file under
            // this name.
            const QString path = m_folder.write(QStringLiteral("opened.part"), "old-");
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
            QVERIFY(fd >= 0);
            HttpRequest request = HttpRequest::get(m_phone->url(QLatin1String(route)));
            // The target gets a duplicate of its own, which is why the caller may close fd at
            // once. The offset 4 is the length of "old-", so the body is added right behind it.
            request.target = HttpResponseTarget::file(HttpFileDescriptor::duplicate(fd), 4);
            ::close(fd);
            // Another file takes the name before the reply comes.
            const QString other = m_folder.write(QStringLiteral("other.part"), "other");
            const QByteArray moved =
                QFile::encodeName(m_folder.filePath(QStringLiteral("moved.part")));
            // A rename changes the name but not the open file, so the target's descriptor now
            // refers to moved.part.
            QCOMPARE(::rename(QFile::encodeName(path).constData(), moved.constData()), 0);
            QCOMPARE(
                ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
                0);

            const HttpResult result = send(session, std::move(request));
            // Holds for the 404 as well: ok() says that a reply came back, not that its status was
            // a success.
            QVERIFY(result.ok());
            const bool found = QByteArray(route) == "/piece";
            QCOMPARE(result.response().bodyInFile, found);
            QCOMPARE(m_folder.read(QStringLiteral("moved.part")),
                     found ? QByteArray("old-piece") : QByteArray("old-"));
            // The file now under the old name keeps its content, which shows that the session did
            // not open the path again to write.
            QCOMPARE(m_folder.read(QStringLiteral("opened.part")), QByteArray("other"));
        }
    }

    // Only a 2xx body reaches the file; a 200 to a Range request is the whole
    // resource and replaces what the file held.
    void fileTargetKeepsErrorPagesOutAndRestartsOnAWholeReply_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("fileAfter"); // "old" + what was expected to land
        QTest::addColumn<bool>("bodyInFile");

        // Both ends of a range count, so 0-6 asks for seven bytes. They land behind "old" and give
        // "old0123456".
        QTest::newRow("206 appends") << "/file" << QByteArray("bytes=0-6") << 206
                                     << QByteArray("old") + QByteArray("0123456") << true;
        // All ten bytes are written from position 0, so "old" is gone rather than left in front of
        // them.
        QTest::newRow("200 to a range replaces")
            << "/whole" << QByteArray("bytes=0-6") << 200 << QByteArray("0123456789") << true;
        // The resource has ten bytes, so a range that starts at 99 lies past its end and is
        // answered with 416.
        QTest::newRow("416 leaves the file")
            << "/file" << QByteArray("bytes=99-") << 416 << QByteArray("old") << false;
        // The empty range means that no Range header is sent.
        QTest::newRow("403 leaves the file")
            << "/forbidden" << QByteArray() << 403 << QByteArray("old") << false;
    }
    void fileTargetKeepsErrorPagesOutAndRestartsOnAWholeReply()
    {
        QFETCH(QString, route);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, fileAfter);
        QFETCH(bool, bodyInFile);

        const QString small = m_folder.write(QStringLiteral("small.bin"), "0123456789");
        // Takes the place of the /file route from init(), so the ranges in the rows apply to these
        // ten bytes and not to the large payload.
        m_phone->route(
            "GET", QStringLiteral("/file"),
            [small](FakePhoneRequest &, FakePhoneResponse &out) { out.sendFile(small); });
        m_phone->route("GET", QStringLiteral("/whole"),
                       [small](FakePhoneRequest &, FakePhoneResponse &out) {
                           // With these options the phone answers 200 with the whole file although
                           // the request names a range, as the row for /whole expects.
                           out.sendFile(small, {false, true});
                       });
        m_phone->route("GET", QStringLiteral("/forbidden"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) {
                           out.send(403, R"({"error":"forbidden"})");
                       });
        const QString target = m_folder.write(QStringLiteral("small.part"), "old");
        HttpSession session(sessionConfig());
        HttpRequest request = HttpRequest::get(m_phone->url(route));
        if (!range.isEmpty())
            request.setHeader("Range", range);
        // 3 is the length of "old", the place where a resumed download goes on.
        request.target = HttpResponseTarget::file(target, 3);
        const HttpResult result = send(session, std::move(request));
        QVERIFY(result.ok());
        QCOMPARE(result.response().status, status);
        QCOMPARE(result.response().bodyInFile, bodyInFile);
        QCOMPARE(m_folder.read(QStringLiteral("small.part")), fileAfter);
        if (!bodyInFile)
            QVERIFY(!result.response().body.isEmpty() || status == 416);
    }

    // A phone cannot make a file target take more than was asked for: the
    // piece is bounded by maxSize, a whole-file 200 by maxWholeSize, whether
    // the reply announces its length or not.
    void fileTargetIsBounded_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<qint64>("maxWholeSize");
        QTest::addColumn<bool>("accepted");

        // A bound of -1 sets no limit; the last row passes it for both bounds and expects the
        // reply to be taken.
        QTest::newRow("piece within the bound") << "/piece" << qint64(10) << qint64(-1) << true;
        QTest::newRow("piece past the bound") << "/piece" << qint64(7) << qint64(-1) << false;
        // Without an announced length the excess cannot be known from the head, so the bound has
        // to be applied while bytes come in.
        QTest::newRow("unannounced piece past the bound")
            << "/unannounced" << qint64(7) << qint64(-1) << false;
        QTest::newRow("unannounced piece within the bound")
            << "/unannounced" << qint64(10) << qint64(-1) << true;
        // The smaller bound of 4 is for pieces and does not count here: a 200 is measured against
        // maxWholeSize, and ten bytes fit into 10. In the next row they do not fit into 9.
        QTest::newRow("whole file within its bound")
            << "/whole" << qint64(4) << qint64(10) << true;
        QTest::newRow("whole file past its bound") << "/whole" << qint64(4) << qint64(9) << false;
        QTest::newRow("no bounds") << "/piece" << qint64(-1) << qint64(-1) << true;
    }
    void fileTargetIsBounded()
    {
        QFETCH(QString, route);
        QFETCH(qint64, maxSize);
        QFETCH(qint64, maxWholeSize);
        QFETCH(bool, accepted);

        const QByteArray ten("0123456789");
        // Ten bytes whatever the range said, as a hostile phone might answer.
        m_phone->route("GET", QStringLiteral("/piece"),
                       [ten](FakePhoneRequest &, FakePhoneResponse &out) { out.send(206, ten); });
        m_phone->route("GET", QStringLiteral("/unannounced"),
                       [ten](FakePhoneRequest &, FakePhoneResponse &out) {
                           // A length of -1 sends the head without announcing how long the body
                           // is.
                           if (out.writeHead(206, -1))
                               out.writeBody(ten.constData(), ten.size());
                       });
        m_phone->route("GET", QStringLiteral("/whole"),
                       [ten](FakePhoneRequest &, FakePhoneResponse &out) { out.send(200, ten); });
        const QString target = m_folder.write(QStringLiteral("bounded.part"), "old");
        HttpSession session(sessionConfig());
        HttpRequest request = HttpRequest::get(m_phone->url(route));
        // Asks for the four bytes 3 to 6, while the routes send ten regardless. The range makes a
        // 200 count as the whole file instead of the piece wanted.
        request.setHeader("Range", "bytes=3-6");
        request.target = HttpResponseTarget::file(target, 3, maxSize, maxWholeSize);
        const HttpResult result = send(session, std::move(request));

        const QByteArray written = m_folder.read(QStringLiteral("bounded.part"));
        if (accepted) {
            QVERIFY(result.ok());
            // The whole reply replaces the content from the start, whereas a piece is added after
            // the three bytes already there.
            QCOMPARE(written, route == u"/whole" ? ten : QByteArray("old") + ten);
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().code(), UrlErrorCode::dataLengthExceedsMaximum);
            // Nothing past the bound reached the file.
            const qint64 bound = route == u"/whole" ? maxWholeSize : 3 + maxSize;
            // For a piece bounded at 7 that is 3 + 7 = 10 bytes in all, for the whole file 9. A
            // shorter file is fine, since the session may refuse before it writes anything.
            QVERIFY2(written.size() <= bound, written.constData());
        }
    }

    // The target of the redirect is a route that exists and would answer, so following it would
    // show as a status of 200 and a second request.
    void redirectIsReturnedNotFollowed()
    {
        m_phone->route("GET", QStringLiteral("/moved"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) { out.redirect("/hello"); });
        HttpSession session(sessionConfig());
        const HttpResult result = send(session, HttpRequest::get(m_phone->url("/moved")));
        QVERIFY(result.ok());
        QCOMPARE(result.response().status, 302);
        QCOMPARE(result.response().header("Location"), QByteArray("/hello"));
        QCOMPARE(m_phone->requestCount(), 1);
    }

    void transportFailuresAreTold_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("wholeMs");
        // The plain numbers are compared through codeValue(), so these rows also pin the values
        // behind the names that other tests use.
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("reason");

        const int transport = int(UrlErrorReason::transport);
        QTest::newRow("silent phone")
            << "/stall" << 300 << 0 << -1001 << int(UrlErrorReason::idleTimeout);
        QTest::newRow("silent mid-body")
            << "/stall-mid" << 300 << 0 << -1001 << int(UrlErrorReason::idleTimeout);
        // Every 20 ms another 1000 bytes arrive, so the idle limit of 5 s is not reached. The
        // payload would take about 63 s at that pace, and the whole limit ends it after 400 ms.
        QTest::newRow("trickle past the whole limit")
            << "/trickle" << 5000 << 400 << -1001 << int(UrlErrorReason::requestTimeout);
        QTest::newRow("dropped mid-body") << "/drop" << 5000 << 0 << -1005 << transport;
        // Not a path but a mark that the test body looks for, to aim at a port without a listener
        // instead of at the phone.
        QTest::newRow("nothing listening") << "closed" << 5000 << 0 << -1004 << transport;
        QTest::newRow("reply over the cap")
            << "/hello" << 5000 << 0 << -1103 << int(UrlErrorReason::bodyTooLarge);
    }
    void transportFailuresAreTold()
    {
        QFETCH(QString, path);
        QFETCH(int, idleMs);
        QFETCH(int, wholeMs);
        QFETCH(int, code);
        QFETCH(int, reason);

        const QString payload = m_payloadPath;
        m_phone->route("GET", QStringLiteral("/stall"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) { out.stall(); });
        m_phone->route("GET", QStringLiteral("/stall-mid"),
                       [payload](FakePhoneRequest &, FakePhoneResponse &out) {
                           // Set before sendFile(), as that call does the sending. The 100000
                           // bytes are well below the payload's size, so the reply stops in its
                           // middle.
                           out.faults.stallAfterBytes = 100000;
                           out.sendFile(payload);
                       });
        m_phone->route("GET", QStringLiteral("/drop"),
                       [payload](FakePhoneRequest &, FakePhoneResponse &out) {
                           out.faults.dropAfterBytes = 100000;
                           out.sendFile(payload);
                       });
        m_phone->route("GET", QStringLiteral("/trickle"),
                       [payload](FakePhoneRequest &, FakePhoneResponse &out) {
                           out.faults.trickleBytes = 1000;
                           out.faults.trickleDelayMs = 20;
                           out.sendFile(payload);
                       });

        HttpSession session(
            sessionConfig(std::chrono::milliseconds(idleMs), std::chrono::milliseconds(wholeMs)));
        QUrl url = path == QLatin1String("closed")
                       ? QUrl(QStringLiteral("https://127.0.0.1:%1/hello").arg(closedPort()))
                       : m_phone->url(path);
        HttpRequest request = HttpRequest::get(url);
        // The row for the cap allows 5 bytes against a reply of 17. The others get 64 MiB, more
        // than the whole payload, so that the cap cannot be what ends them.
        request.target = HttpResponseTarget::memory(code == -1103 ? 5 : 64 * 1024 * 1024);
        const HttpResult result = send(session, std::move(request));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().codeValue(), code);
        QCOMPARE(int(result.error().reason()), reason);
    }

    // Once the request is sent, the reply has a limit of its own. It ends a
    // server that sends a header line now and then, each of which keeps the
    // idle clock from running out; and it does not count the time the body
    // takes to go out, which on a slow link may be far longer.
    void replyLimitStartsOnceTheRequestIsSent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("bodySize");
        QTest::addColumn<bool>("answered");

        // Expected to end by the reply limit: a line every 20 ms is far from the 10 s of silence
        // that the idle limit needs.
        QTest::newRow("head sent a line at a time") << "/trickle-head" << qint64(100000) << false;
        // Larger than what the sockets on both sides can hold, so that the
        // last bytes go out only after the slow part has been read.
        QTest::newRow("body slower to go out than the limit")
            << "/slow-reader" << qint64(24 * 1024 * 1024) << true;
    }
    void replyLimitStartsOnceTheRequestIsSent()
    {
        QFETCH(QString, path);
        QFETCH(qint64, bodySize);
        QFETCH(bool, answered);

        m_phone->route("POST", QStringLiteral("/trickle-head"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) {
                           out.faults.headLineDelayMs = 20;
                           out.send(200);
                       });
        m_phone->route(
            "POST", QStringLiteral("/slow-reader"),
            [](FakePhoneRequest &in, FakePhoneResponse &out) {
                // The first 8 MiB in pieces with a pause after each, longer
                // than the reply limit in all; the rest at once.
                QByteArray piece(256 * 1024, Qt::Uninitialized);
                // 32 pieces of 256 KiB make the 8 MiB, and 32 pauses of 30 ms add up to at least
                // 960 ms, more than twice the reply limit of 400 ms.
                for (int i = 0; i < 32; ++i) {
                    qint64 filled = 0;
                    while (filled < piece.size()) {
                        // A read may return fewer bytes than asked for, so the piece is filled
                        // step by step, each read going behind what is already there. Zero or less
                        // ends the piece.
                        const qint64 n = in.readBody(piece.data() + filled, piece.size() - filled);
                        if (n <= 0)
                            break;
                        filled += n;
                    }
                    std::this_thread::sleep_for(30ms);
                }
                while (in.readBody(piece.data(), piece.size()) > 0) {
                }
                // The body counts as received only when nothing of it is left to read; a body cut
                // short gives 500 and fails the test.
                out.send(in.bodyLeft == 0 ? 200 : 500);
            },
            FakePhoneRouteOptions{true});

        // The idle limit stays far above both the pauses and the reply limit, so it cannot be what
        // ends either row.
        HttpSession::Config config = sessionConfig(10s);
        config.replyTimeout = 400ms;
        HttpSession session(config);
        const HttpResult result = send(
            session,
            HttpRequest::post(m_phone->url(path), "application/octet-stream",
                              HttpRequestBody::fromBytes(QByteArray(qsizetype(bodySize), 'b'))));
        if (answered) {
            QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().logText()));
            QCOMPARE(result.response().status, 200);
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().code(), UrlErrorCode::timedOut);
            QCOMPARE(result.error().reason(), UrlErrorReason::replyTimeout);
        }
    }

    // A reply that breaks off leaves in the file exactly the bytes that came,
    // in order and without a gap, however they were gathered before being
    // written: a resume continues from the file's length.
    void fileTargetHoldsWhatArrivedWhenAReplyBreaksOff_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<qint64>("after");

        QTest::newRow("silent within the first write") << false << qint64(100000);
        QTest::newRow("silent after several writes") << false << qint64(700001);
        // Bytes still on their way can be lost when a connection is dropped, so this row is held
        // only to an upper limit, while the silent ones must match exactly.
        QTest::newRow("dropped after several writes") << true << qint64(700001);
    }
    void fileTargetHoldsWhatArrivedWhenAReplyBreaksOff()
    {
        QFETCH(bool, drop);
        QFETCH(qint64, after);

        const QString payload = m_payloadPath;
        // The conditional in the handler chooses between two fields, not two values, so the row's
        // count is stored in the one chosen and the other keeps its default.
        m_phone->route("GET", QStringLiteral("/break"),
                       [payload, drop, after](FakePhoneRequest &, FakePhoneResponse &out) {
                           (drop ? out.faults.dropAfterBytes : out.faults.stallAfterBytes) = after;
                           out.sendFile(payload);
                       });
        const QByteArray kept("kept");
        const QString target = m_folder.write(QStringLiteral("broken.part"), kept);
        // The short idle limit is what ends the silent rows; nothing else in this configuration
        // would do so that soon.
        HttpSession session(sessionConfig(300ms));
        HttpRequest request = HttpRequest::get(m_phone->url("/break"));
        request.target = HttpResponseTarget::file(target, kept.size());
        const HttpResult result = send(session, std::move(request));

        QVERIFY(!result.ok());
        const QByteArray written = m_folder.read(QStringLiteral("broken.part"));
        QVERIFY(written.startsWith(kept));
        const QByteArray body = written.mid(kept.size());
        // Compares with as much of the payload as the file holds. A gap, a repeated block or a
        // wrong order would differ from the payload's beginning.
        QVERIFY(body == m_payload.left(body.size()));
        // A silent phone keeps its connection: every byte it sent has come.
        if (drop)
            QVERIFY(body.size() <= after);
        else
            QCOMPARE(body.size(), after);
    }

    void invalidRequestsAreRefusedBeforeSending_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");

        // Sent as it is, the line break would end the header and turn the rest of the value into a
        // second header of its own.
        QTest::newRow("CR LF in a value")
            << QUrl() << QByteArray("X-Token") << QByteArray("abc\r\nX-Evil: 1");
        // The length 3 is given because the constructor would otherwise stop at the NUL and the
        // value would be just "a".
        QTest::newRow("NUL in a value") << QUrl() << QByteArray("X-Token") << QByteArray("a\0b", 3);
        QTest::newRow("space in a name") << QUrl() << QByteArray("X Token") << QByteArray("a");
        // The session derives this header from the body, so a caller may not set it.
        QTest::newRow("layer's own header")
            << QUrl() << QByteArray("Content-Length") << QByteArray("5");
        // The header here is valid, so the scheme is the one thing left to refuse. The other rows
        // leave the URL empty and get the phone's own.
        QTest::newRow("plain http") << QUrl(QStringLiteral("http://127.0.0.1:1/hello"))
                                    << QByteArray("X-Token") << QByteArray("a");
    }
    void invalidRequestsAreRefusedBeforeSending()
    {
        QFETCH(QUrl, url);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);

        HttpSession session(sessionConfig());
        HttpRequest request = HttpRequest::get(url.isEmpty() ? m_phone->url("/hello") : url);
        // Added to the list directly and not through setHeader(), so the pair reaches send()
        // exactly as the row gives it.
        request.headers.append({name, value});
        const HttpResult result = send(session, std::move(request));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code(), UrlErrorCode::badURL);
        QCOMPARE(result.error().reason(), UrlErrorReason::invalidRequest);
        QCOMPARE(m_phone->requestCount(), 0);
        // No handshake either: the request is refused before a connection is opened, not merely
        // before it is written.
        QCOMPARE(m_phone->handshakeCount(), 0);
    }

    void proxySettingsOfTheEnvironmentAreIgnored()
    {
        // Nothing listens on that port, so a session that followed these variables could not
        // connect and the request would fail.
        const QByteArray closed = "http://127.0.0.1:" + QByteArray::number(closedPort());
        qputenv("https_proxy", closed);
        qputenv("HTTPS_PROXY", closed);
        qputenv("all_proxy", closed);
        HttpSession session(sessionConfig());
        const HttpResult result = send(session, HttpRequest::get(m_phone->url("/hello")));
        // Removed before the checks, because a failing QVERIFY returns from the function at once
        // and would leave the variables set for the tests that follow.
        qunsetenv("https_proxy");
        qunsetenv("HTTPS_PROXY");
        qunsetenv("all_proxy");
        QVERIFY(result.ok());
        QCOMPARE(result.response().status, 200);
    }

    // The cancel ends the request at once (the phone is silent, so nothing
    // else could end it), the caller resumes later, not inside cancel(), and
    // no progress is reported after it.
    void cancelMidBodyStopsAtOnce()
    {
        const QString payload = m_payloadPath;
        m_phone->route("GET", QStringLiteral("/stall-mid"),
                       [payload](FakePhoneRequest &, FakePhoneResponse &out) {
                           out.faults.stallAfterBytes = 200000;
                           out.sendFile(payload);
                       });
        const QString target = m_folder.filePath(QStringLiteral("cancelled.part"));
        // The idle limit of 60 s is longer than the 20 s that runTask() waits below, so it cannot
        // pass for the effect of the cancel.
        HttpSession session(sessionConfig(60s));
        CancellationSource source;
        bool insideCancel = false;
        // Starts as true, so the check below fails unless the coroutine was resumed and wrote
        // false itself.
        bool resumedInsideCancel = true;
        int reportsAfterCancel = 0;
        HttpRequest request = HttpRequest::get(m_phone->url("/stall-mid"));
        request.target = HttpResponseTarget::file(target, 0);
        // Cancels from within a progress report, the first that counts received bytes. The flag is
        // true exactly while cancel() runs, and reports that come later fall into the first branch
        // and are counted.
        request.onProgress = [&](const HttpProgress &progress) {
            if (source.isCancelled()) {
                ++reportsAfterCancel;
            } else if (progress.bytesReceived > 0) {
                insideCancel = true;
                source.cancel();
                insideCancel = false;
            }
        };
        const std::optional<HttpResult> result =
            TestSupport::runTask(sendNotingResume(&session, std::move(request), source.token(),
                                                  &insideCancel, &resumedInsideCancel),
                                 20000);
        QVERIFY(result.has_value());
        QVERIFY(!result->ok());
        QCOMPARE(result->error().code(), UrlErrorCode::cancelled);
        QCOMPARE(result->error().reason(), UrlErrorReason::userCancelled);
        QVERIFY(!resumedInsideCancel);
        QCOMPARE(reportsAfterCancel, 0);
        // The phone goes silent after 200000 bytes, so the file cannot hold more. It may hold
        // less, depending on how much was written before the cancel.
        QVERIFY(QFileInfo(target).size() <= 200000);
    }

    // Closing a session ends what runs on it and drops its connections: the
    // session made in its place starts with a new handshake.
    void closedSessionEndsRequestsAndItsSuccessorHandshakesAnew()
    {
        m_phone->route("GET", QStringLiteral("/stall"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) { out.stall(); });
        // Held by a pointer so that the test can replace the session while a request is still
        // running on it.
        auto session = std::make_unique<HttpSession>(sessionConfig(60s));
        QVERIFY(send(*session, HttpRequest::get(m_phone->url("/hello"))).ok());
        QVERIFY(send(*session, HttpRequest::get(m_phone->url("/hello"))).ok());
        QCOMPARE(m_phone->handshakeCount(), 1);

        std::optional<HttpResult> stalled;
        // Starts the request without waiting for it. The callback stores the result in a local,
        // which works because the test waits for it before returning.
        QCoro::connect(session->send(HttpRequest::get(m_phone->url("/stall"))), this,
                       [&stalled](HttpResult &&result) { stalled.emplace(std::move(result)); });
        // Two for /hello and the stalled one. Waiting for it makes sure that the request is under
        // way when the session closes.
        QTRY_COMPARE(m_phone->requestCount(), 3);
        // The new session is built before the assignment destroys the old one, so for a moment
        // both exist. Destroying the old one is what ends the stalled request.
        session = std::make_unique<HttpSession>(sessionConfig());
        // The result may arrive only through the event loop, which QTRY_VERIFY keeps running while
        // it waits.
        QTRY_VERIFY(stalled.has_value());
        QVERIFY(!stalled->ok());
        QCOMPARE(stalled->error().code(), UrlErrorCode::cancelled);
        QCOMPARE(stalled->error().reason(), UrlErrorReason::sessionClosed);

        QVERIFY(send(*session, HttpRequest::get(m_phone->url("/hello"))).ok());
        // The phone stayed the same, so the second handshake shows that the new session did not
        // take over the old connection.
        QCOMPARE(m_phone->handshakeCount(), 2);
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in a source file and
// not in a header; without it the signal and slot tables would be undefined at link time.
PD_TEST_MAIN(TestHttpSession)
#include "tst_httpsession.moc"
