/*
 * Runs real HTTPS requests against a fake phone to check how the delegate judges the phone's
 * certificate and presents the computer's own. A test builds a delegate with or without a pin,
 * passes it to get(), which opens a new session, and then compares the result, the delegate's
 * mismatch flag and what the phone counted. The phone is rebuilt around each test, while the
 * computer's identity is shared by them. The last test skips the network and asks the delegate
 * directly about a null certificate.
 */
#include "devices/pinnedcertdelegate.h"
#include "platform/http/httpsession.h"

#include "corotest.h"
#include "fakephone.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// What the delegate logged, from whichever network thread it ran on.
struct LogRecorder
{
    std::mutex mutex;
    QStringList lines;

    LogFunction function()
    {
        // The returned function keeps a pointer to this recorder, so the recorder must outlive the
        // delegate holding it. The pin test declares the recorder first, and it is therefore
        // destroyed last.
        return [this](LogLevel, const QString &message, const std::optional<LogContext> &context) {
            QString line = message;
            if (context) {
                // Context entries are appended in iteration order as " key=value". The pin test
                // relies on "actual" coming before "expected" here.
                for (auto it = context->cbegin(); it != context->cend(); ++it)
                    line += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value().toString();
            }
            // The text is complete before the lock is taken, so the lock covers only the append to
            // the shared list.
            std::lock_guard lock(mutex);
            lines.append(line);
        };
    }
    // Returns a copy made under the lock and leaves the recorded lines in place, so a second call
    // sees them again.
    QStringList taken()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Uses a session of its own for each call, so two calls cannot share a connection and each goes
// through its own handshake. The delegate is shared, which lets a test look at its state
// afterwards.
HttpResult get(const std::shared_ptr<PinnedCertDelegate> &delegate, const QUrl &url)
{
    HttpSession::Config config;
    config.tls = delegate;
    config.idleTimeout = 20s;
    HttpSession session(config);
    std::optional<HttpResult> result = TestSupport::runTask(session.send(HttpRequest::get(url)));
    // A task that yields no result becomes an ordinary error, so the caller's checks fail instead
    // of reading an empty optional.
    if (!result)
        return UrlError(UrlErrorCode::unknown);
    return std::move(*result);
}

// The result keeps its length but differs from the input: a final '0' becomes '1', and any other
// character becomes '0'. The string must not be empty.
QString lastCharacterChanged(QString fingerprint)
{
    fingerprint.back() =
        fingerprint.back() == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    return fingerprint;
}

} // namespace

class TestPinnedCertDelegate : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakePhone> m_phone;
    Ssl::TlsIdentity m_computer = TestCertificates::makeIdentity(QStringLiteral("Computer"));

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so the phone's counters
    // start afresh every time. If a check fails here, that test or row is not run.
    void init()
    {
        m_phone = std::make_unique<FakePhone>();
        QString error;
        QVERIFY2(m_phone->start(&error), qPrintable(error));
        m_phone->route("GET", QStringLiteral("/api/v2/info"),
                       [](FakePhoneRequest &, FakePhoneResponse &out) { out.send(200, "{}"); });
    }

    void cleanup() { m_phone.reset(); }

    void observeModeAcceptsAndReportsThePhonesFingerprint()
    {
        auto delegate = std::make_shared<PinnedCertDelegate>(std::nullopt, m_computer);
        const HttpResult result = get(delegate, m_phone->url("/api/v2/info"));
        QVERIFY(result.ok());
        QCOMPARE(result.response().serverFingerprint, m_phone->fingerprint());
        // Two empty strings would satisfy the comparison above, and this length check rules that
        // out.
        QCOMPARE(result.response().serverFingerprint.size(), 95);
        QCOMPARE(m_phone->clientFingerprints(), QStringList{m_computer.fingerprint});
        QVERIFY(!delegate->didDetectFingerprintMismatch());
    }

    // Each request reports the certificate of its own connection: a phone
    // that changed its certificate shows the new one on a new session.
    void observedFingerprintBelongsToEachConnection()
    {
        // One delegate serves both requests on purpose: a fingerprint remembered from the first
        // connection would show up in the second result.
        auto delegate = std::make_shared<PinnedCertDelegate>(std::nullopt, m_computer);
        const QString first = m_phone->fingerprint();
        QCOMPARE(get(delegate, m_phone->url("/api/v2/info")).response().serverFingerprint, first);
        m_phone->setIdentity(TestCertificates::makeIdentity(QStringLiteral("Other Phone")));
        const HttpResult second = get(delegate, m_phone->url("/api/v2/info"));
        QVERIFY(second.ok());
        QCOMPARE(second.response().serverFingerprint, m_phone->fingerprint());
        // Makes sure the identity really changed, since otherwise the comparison above would prove
        // nothing.
        QVERIFY(second.response().serverFingerprint != first);
    }

    // Only the whole fingerprint, letter for letter, opens the connection;
    // any other ends the handshake before the phone sees a request.
    void pinnedModeAcceptsOnlyTheExactFingerprint_data()
    {
        // The rows hold keywords because Qt Test calls this function before init(), when there is
        // no phone to take a fingerprint from. The test body turns them into real values.
        QTest::addColumn<QString>("pin"); // "phone", "other", "lower", "last"
        QTest::addColumn<bool>("accepted");

        QTest::newRow("the phone's own") << "phone" << true;
        QTest::newRow("another phone's") << "other" << false;
        QTest::newRow("same in lower case") << "lower" << false;
        QTest::newRow("last character differs") << "last" << false;
    }
    void pinnedModeAcceptsOnlyTheExactFingerprint()
    {
        QFETCH(QString, pin);
        QFETCH(bool, accepted);

        const QString phone = m_phone->fingerprint();
        QString expected = phone;
        if (pin == QLatin1String("other"))
            expected = TestCertificates::makeIdentity().fingerprint;
        else if (pin == QLatin1String("lower"))
            expected = phone.toLower();
        else if (pin == QLatin1String("last"))
            expected = lastCharacterChanged(phone);

        LogRecorder log;
        auto delegate = std::make_shared<PinnedCertDelegate>(expected, m_computer, log.function());
        const HttpResult result = get(delegate, m_phone->url("/api/v2/info"));
        QCOMPARE(result.ok(), accepted);
        QCOMPARE(delegate->didDetectFingerprintMismatch(), !accepted);
        if (accepted) {
            QCOMPARE(result.response().serverFingerprint, phone);
            QCOMPARE(m_phone->requestCount(), 1);
            QVERIFY(log.taken().isEmpty());
            return;
        }
        // A refused pin arrives as a cancelled request, so the reason has to tell it apart from a
        // cancel made by the caller, as the two checks below confirm.
        QCOMPARE(result.error().code(), UrlErrorCode::cancelled);
        QCOMPARE(result.error().reason(), UrlErrorReason::pinMismatch);
        QVERIFY(result.error().isPinMismatch());
        QVERIFY(!result.error().isOwnCancel());
        QCOMPARE(m_phone->requestCount(), 0);
        // The phone may register the broken handshake after the client already has its error, so
        // this polls instead of comparing once.
        QTRY_COMPARE(m_phone->failedHandshakeCount(), 1);
        // Exactly one line is expected, with just the first 20 characters of each fingerprint. In
        // the "last" row both shortened values are therefore equal, although the full ones differ.
        QCOMPARE(log.taken(),
                 QStringList{QStringLiteral("Server cert fingerprint mismatch — possible MITM"
                                            " actual=%1 expected=%2")
                                 .arg(phone.left(20), expected.left(20))});
    }

    void clientIdentityIsPresentedOnlyWhenGiven()
    {
        auto anonymous = std::make_shared<PinnedCertDelegate>(std::nullopt, std::nullopt);
        QVERIFY(get(anonymous, m_phone->url("/api/v2/info")).ok());
        // A connection without a client certificate is listed as an empty string, not left out.
        QCOMPARE(m_phone->clientFingerprints(), QStringList{QString()});

        // A phone that insists on a client certificate refuses the connection.
        m_phone->setRequireClientCertificate(true);
        const HttpResult refused = get(anonymous, m_phone->url("/api/v2/info"));
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().code(), UrlErrorCode::clientCertificateRejected);
        // The count is still 1 from the first, accepted request, so the refused one never reached
        // the phone's request handling.
        QCOMPARE(m_phone->requestCount(), 1);

        auto identified = std::make_shared<PinnedCertDelegate>(std::nullopt, m_computer);
        QVERIFY(get(identified, m_phone->url("/api/v2/info")).ok());
        // The list also holds the earlier anonymous connection, so only its last entry belongs to
        // this request.
        QCOMPARE(m_phone->clientFingerprints().last(), m_computer.fingerprint);
    }

    void missingCertificateIsRefusedInBothModes()
    {
        const PinnedCertDelegate observing(std::nullopt, std::nullopt, [](auto, auto &, auto &) {});
        const PinnedCertDelegate pinned(m_phone->fingerprint(), std::nullopt,
                                        [](auto, auto &, auto &) {});
        for (const PinnedCertDelegate *delegate : {&observing, &pinned}) {
            // Having no pin does not mean accepting a missing certificate. With a pin, the reason
            // must be the missing certificate too, not a mismatch.
            const HttpServerTrust trust = delegate->evaluateServerTrust(nullptr);
            QVERIFY(!trust.accepted);
            QCOMPARE(trust.refusal, UrlErrorReason::noServerCertificate);
        }
    }
};

PD_TEST_MAIN(TestPinnedCertDelegate)
#include "tst_pinnedcertdelegate.moc"
