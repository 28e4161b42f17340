/*
 * Drives a PairingClient through the pairing exchange against a phone simulated in the same
 * process, and checks results, remembered state, requests and log. A request yields a challenge
 * whose code the client computes from both certificate fingerprints; the client then remembers the
 * phone's fingerprint for that host and port until a confirm succeeds or the pairing is cancelled.
 * Rig owns both sides and turns the asynchronous calls into plain ones. outcome() folds every
 * result into a short text, so that tables of rows can state what is expected. Replies come from
 * the phone's own pairing logic, or from canned faults and routes set before the call.
 */
#include "devices/certificatemanager.h"
#include "devices/pairingclient.h"
#include "devices/pairingcode.h"

#include "corotest.h"
#include "fakephone.h"
#include "fakephoneapi.h"
#include "tempfolder.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace std::chrono_literals;

namespace {

// One call of the client's log option. A call without a context is stored with an empty one, so
// tests can look up keys without checking first.
struct LogLine
{
    LogLevel level;
    QString message;
    LogContext context;
};

// The computer (a pairing client with an identity in a folder of its own)
// and a phone serving the pairing API over TLS on 127.0.0.1.
struct Rig
{
    // A failed start is kept in `started` instead of being checked here, since a QVERIFY would
    // leave just the constructor and the test would go on. Each test therefore checks `started`
    // first.
    explicit Rig(std::chrono::milliseconds idleTimeout = 60s)
    {
        CertificateManager::Options certificateOptions;
        certificateOptions.directory = identityFolder.path();
        certificateOptions.now = [] { return QDateTime::currentDateTimeUtc(); };
        // Stands for a computer that has no machine UUID to offer; requestsCarryIdentity() still
        // expects a valid deviceId in the requests.
        certificateOptions.machineUuid = [] { return std::optional<QString>(); };
        certificates = std::make_unique<CertificateManager>(certificateOptions);

        PairingClient::Options options;
        // A bare pointer: Rig keeps ownership, and `certificates` is declared before `client` so
        // that it is destroyed after it.
        options.certificateManager = certificates.get();
        options.idleTimeout = idleTimeout;
        options.alias = QStringLiteral("Test Computer");
        options.deviceModel = QStringLiteral("Model1,1");
        // Captures this, so a Rig has to stay where it was built for as long as the client can
        // log.
        options.log = [this](LogLevel level, const QString &message,
                             const std::optional<LogContext> &context) {
            log.append({level, message, context.value_or(LogContext())});
        };
        client = std::make_unique<PairingClient>(options);
        started = phone.start();
    }

    QString own() const { return client->fingerprint(); }
    int port() const { return phone.port(); }

    PairingResult<PairingClient::Challenge> request(const QString &host = localhost)
    {
        // An empty result means that the task did not come to an end. It is turned into an
        // ordinary transport error with the code `unknown`, which no row expects, so the test
        // fails with a readable text instead of reading an empty value.
        auto result = TestSupport::runTask(client->requestPairing(host, phone.port()));
        if (!result)
            return UrlError(UrlErrorCode::unknown, UrlErrorReason::transport,
                            QStringLiteral("test: request did not finish"));
        return std::move(*result);
    }
    PairingResult<QString> confirm(const QString &pin)
    {
        // Goes to the same host and port as request() does by default. The client looks up the
        // remembered certificate by that pair, so another spelling of the host would count as a
        // pairing never requested.
        auto result = TestSupport::runTask(client->confirmPairing(localhost, phone.port(), pin));
        if (!result)
            return UrlError(UrlErrorCode::unknown, UrlErrorReason::transport,
                            QStringLiteral("test: confirm did not finish"));
        return std::move(*result);
    }
    // Matches by prefix, because some messages end in a text that varies, such as the cause of a
    // failure. Gives the first match or null; the pointer goes into the list and must not be kept
    // while the client may log more.
    const LogLine *findLog(const QString &message) const
    {
        for (const LogLine &line : log) {
            if (line.message.startsWith(message))
                return &line;
        }
        return nullptr;
    }

    static inline const QString localhost = QStringLiteral("127.0.0.1");

    // The order of the members is part of the design: `api` is built from `phone` and `storage`,
    // which must exist by then, and `client` comes after everything it uses, so that it is
    // destroyed before them.
    TempFolder identityFolder;
    TempFolder storage;
    std::unique_ptr<CertificateManager> certificates;
    FakePhone phone;
    FakePhoneApi api{phone, storage.path()};
    QList<LogLine> log;
    std::unique_ptr<PairingClient> client;
    bool started = false;
};

// The outcome in one comparable text: "pending <seconds>", "paired", the
// pairing error's text, "decoding" or "url <code>".
template <typename T> QString outcome(const PairingResult<T> &result)
{
    if (result.ok()) {
        // Has to be decided at compile time, since a QString result has no expiresIn. A challenge
        // of 45 seconds becomes "pending 45"; any confirmed pairing becomes "paired", and its
        // fingerprint is checked separately.
        if constexpr (std::is_same_v<T, PairingClient::Challenge>)
            return QStringLiteral("pending ") + QString::number(result.value().expiresIn);
        else
            return QStringLiteral("paired");
    }
    const PairingFailure &failure = result.error();
    switch (failure.kind()) {
    case PairingFailure::Kind::pairing:
        return failure.description();
    case PairingFailure::Kind::transport:
        // urlError() is dereferenced for this kind alone, the one that carries a transport error.
        return QStringLiteral("url ") + QString::number(failure.urlError()->codeValue());
    case PairingFailure::Kind::decoding:
        return QStringLiteral("decoding");
    }
    return {};
}

// Gives a well-formed code that is sure to differ: "373280" becomes "000000", and "000000" itself
// becomes "000001".
QString otherCode(const QString &code)
{
    return code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Travels through the test table as an int and is cast back in exchange(), which spares the type a
// metatype declaration.
enum class Scenario {
    accepted,
    alreadyTrusted,
    rejectedOnPhone,
    wrongCode,
    lockedOutBeforeRequest,
    lockedOutByWrongCode,
    codeExpired,
};

} // namespace

// Every test that talks to the phone builds a Rig of its own, so no trust, lock-out or log line
// carries over from one row to the next.
class TestPairingClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pairingCode_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("code");
        // SHA-256("computer"), SHA-256("phone-0") and SHA-256("phone-139") in
        // fingerprint form, with the codes worked out by hand from the rule.
        const QString computer = QStringLiteral("AA:97:30:21:50:FC:E8:11:42:5C:D8:45:37:02:8A:5A:"
                                                "FB:E3:7E:3F:13:62:AD:45:A5:1D:46:7E:17:AF:DC:9C");
        QTest::newRow("plain") << computer
                               << QStringLiteral("41:A0:DE:86:FF:55:DE:05:97:6E:C9:0A:D8:CF:AE:9E:"
                                                 "3E:09:FB:C7:7E:FB:F5:34:6A:DB:81:80:C3:5B:69:A8")
                               << QStringLiteral("373280");
        // The code is text of six digits. Handled as a number, this one would shrink to 5995 and
        // no longer match what the phone shows.
        QTest::newRow("leading zeros")
            << computer
            << QStringLiteral("FD:38:F1:F7:2C:23:76:C4:9D:A6:D7:80:80:91:AF:CF:"
                              "92:9D:11:06:E8:0F:03:C6:CB:30:CD:B1:47:9D:10:F5")
            << QStringLiteral("005995");
    }
    void pairingCode()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, code);
        // Computer and phone each compute the code on their own, so the result must not depend on
        // whose fingerprint is named first.
        QCOMPARE(PairingCode::sasPin(first, second), code);
        QCOMPARE(PairingCode::sasPin(second, first), code);
        // One character apart is another pair altogether.
        QVERIFY(PairingCode::sasPin(first, second.chopped(1) + QLatin1Char('0')) != code);
    }

    // The whole exchange against the phone's own pairing logic.
    void exchange_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<QString>("requestOutcome");
        QTest::addColumn<QString>("confirmOutcome");

        // Rows whose request already fails leave the confirm text empty; exchange() returns before
        // it would be compared.
        const auto row = [](const char *name, Scenario scenario, const char *request,
                            const char *confirm) {
            QTest::newRow(name) << int(scenario) << QString::fromUtf8(request)
                                << QString::fromUtf8(confirm);
        };
        row("paired", Scenario::accepted, "pending 60", "paired");
        row("already paired", Scenario::alreadyTrusted, "Device is already paired", "");
        row("rejected on the phone", Scenario::rejectedOnPhone, "pending 60",
            "Pairing was rejected on the phone.");
        // One wrong code leaves 2 attempts under the phone's default limit. The lock-out row below
        // makes the same mistake with the limit set to 1.
        row("wrong code", Scenario::wrongCode, "pending 60", "Invalid PIN. 2 attempts remaining.");
        row("locked out", Scenario::lockedOutBeforeRequest, "Locked out: Too many attempts", "");
        row("locked out by a wrong code", Scenario::lockedOutByWrongCode, "pending 60",
            "Locked out: Too many attempts");
        row("code expired", Scenario::codeExpired, "pending 60", "PIN expired. Try again.");
    }
    void exchange()
    {
        QFETCH(int, scenario);
        QFETCH(QString, requestOutcome);
        QFETCH(QString, confirmOutcome);
        Rig rig;
        QVERIFY(rig.started);
        QVERIFY(!rig.own().isEmpty());

        // Prepares the phone before anything is sent. The three scenarios that just break out need
        // nothing yet: a wrong code or an expiry can be brought about only once a code exists.
        switch (Scenario(scenario)) {
        case Scenario::accepted:
        case Scenario::wrongCode:
        case Scenario::codeExpired:
            break;
        case Scenario::alreadyTrusted:
            rig.api.trust(rig.own());
            break;
        case Scenario::rejectedOnPhone:
            rig.api.pairing().setDecision(FakePhonePairingDecision::reject);
            break;
        case Scenario::lockedOutBeforeRequest:
            rig.api.pairing().setMaxAttempts(0);
            break;
        case Scenario::lockedOutByWrongCode:
            rig.api.pairing().setMaxAttempts(1);
            break;
        }
        // Read after the preparation, because alreadyTrusted has made it true by now. A failed
        // request must neither add trust nor take it away.
        const bool phoneTrustedBefore = rig.api.isTrusted(rig.own());

        const auto request = rig.request();
        QCOMPARE(outcome(request), requestOutcome);
        if (!request.ok()) {
            // A request that gave no code must not leave a certificate behind that a later confirm
            // could be measured against.
            QVERIFY(!rig.client->exchangeFingerprint(Rig::localhost, rig.port()));
            QCOMPARE(rig.api.isTrusted(rig.own()), phoneTrustedBefore);
            return;
        }
        // The same code the phone worked out on its own from the handshake.
        QCOMPARE(request.value().pin, rig.api.pairingCode(rig.own()));
        QCOMPARE(request.value().pin, PairingCode::sasPin(rig.phone.fingerprint(), rig.own()));
        // This remembered fingerprint ties the two steps together: the confirm is accepted from
        // this certificate and from no other.
        QCOMPARE(rig.client->exchangeFingerprint(Rig::localhost, rig.port()),
                 std::optional<QString>(rig.phone.fingerprint()));

        QString pin = request.value().pin;
        const Scenario kind = Scenario(scenario);
        if (kind == Scenario::wrongCode || kind == Scenario::lockedOutByWrongCode)
            pin = otherCode(pin);
        // Expires the code after it was issued, so the request itself still succeeds and the
        // confirm is the step that fails.
        if (kind == Scenario::codeExpired)
            rig.api.pairing().expire();

        const auto confirm = rig.confirm(pin);
        QCOMPARE(outcome(confirm), confirmOutcome);
        // Both sides must agree: the phone trusts the computer exactly when the client reports
        // success. In the scenarios that get this far the phone held no trust beforehand.
        QCOMPARE(rig.api.isTrusted(rig.own()), confirm.ok());
        if (confirm.ok()) {
            QCOMPARE(confirm.value(), rig.phone.fingerprint());
            // Success uses up the remembered certificate, so a second confirm would need a new
            // request.
            QVERIFY(!rig.client->exchangeFingerprint(Rig::localhost, rig.port()));
        }
    }

    // The reading rules of the phone's replies, with canned answers.
    void replyRules_data()
    {
        // Selects which of the two replies is canned: false for the pair request, true for the
        // confirm that follows a genuine request.
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        const auto request = [](const char *name, int status, const char *body,
                                const char *expected) {
            QTest::newRow(name) << false << status << QByteArray(body)
                                << QString::fromUtf8(expected);
        };
        const auto confirm = [](const char *name, int status, const char *body,
                                const char *expected) {
            QTest::newRow(name) << true << status << QByteArray(body)
                                << QString::fromUtf8(expected);
        };
        // The body carries a code that replyRules() proves is not taken over. Without a lifetime,
        // 20 seconds are assumed.
        request("pending without expiresIn, phone's code ignored", 200,
                R"({"status":"pending","pin":"123456"})", "pending 20");
        request("pending with expiresIn", 200, R"({"status":"pending","expiresIn":45})",
                "pending 45");
        // Zero and negative lifetimes count as missing and give 20. Values from 1 to 600 are kept
        // as they are, and anything larger becomes 600, so 601 is the first one to be cut.
        request("expiresIn zero is the default", 200, R"({"status":"pending","expiresIn":0})",
                "pending 20");
        request("negative expiresIn is the default", 200, R"({"status":"pending","expiresIn":-30})",
                "pending 20");
        request("one second stays", 200, R"({"status":"pending","expiresIn":1})", "pending 1");
        request("ten minutes stay", 200, R"({"status":"pending","expiresIn":600})", "pending 600");
        request("beyond ten minutes is cut", 200, R"({"status":"pending","expiresIn":601})",
                "pending 600");
        request("largest 32-bit number is cut", 200,
                R"({"status":"pending","expiresIn":2147483647})", "pending 600");
        // C++ leaves the conversion of a double this large to an integer undefined, so the limit
        // must not depend on such a conversion.
        request("beyond 64 bits is cut", 200, R"({"status":"pending","expiresIn":1e300})",
                "pending 600");
        // A null is treated like a missing key, while a value of the wrong type, as in the rows
        // further down, makes the whole reply unreadable.
        request("nulls are absent", 200,
                R"({"status":"pending","expiresIn":null,"pin":null,"message":null})", "pending 20");
        // The status is compared letter by letter, and an unknown one is quoted back in the error.
        request("status in other letter case", 200, R"({"status":"Pending"})",
                "Network error: Unexpected status: Pending");
        // The fingerprint named here plays no part in the result, unlike in a "paired" reply to a
        // confirm, where it has to match.
        request("already paired naming another certificate", 200,
                R"({"status":"already_paired","fingerprint":"AA:BB"})", "Device is already paired");
        request("locked out without message", 200, R"({"status":"locked_out"})",
                "Locked out: Too many attempts");
        request("locked out with message", 200,
                R"({"status":"locked_out","message":"Try again in 5 minutes"})",
                "Locked out: Try again in 5 minutes");
        // The phone turns the request away for too many attempts: its own
        // words, not a broken reply (which would read as an unreachable phone).
        request("too many requests, the phone's error", 429,
                R"({"error":"Too many pairing attempts. Try again in 60 seconds."})",
                "Locked out: Too many pairing attempts. Try again in 60 seconds.");
        // "error" is not a status the client knows, so the 429 decides and the message supplies
        // the words.
        request("too many requests, the phone's message", 429,
                R"({"status":"error","message":"Slow down"})", "Locked out: Slow down");
        // Even a body that is not JSON counts as a lock-out under 429. The same kind of body under
        // 502, a few rows below, is a decoding failure.
        request("too many requests, no words", 429, "Too Many Requests",
                "Locked out: Too many attempts");
        // A status the client knows outranks the 429, so the body is read before the HTTP status
        // is considered.
        request("too many requests, a known status decides", 429,
                R"({"status":"already_paired"})", "Device is already paired");
        // Numbers are read strictly: the text "45" is not converted, and 4.5 is neither rounded
        // nor cut.
        request("key of the wrong type", 200, R"({"status":"pending","expiresIn":"45"})",
                "decoding");
        request("fractional number", 200, R"({"status":"pending","expiresIn":4.5})", "decoding");
        request("no status", 200, R"({"expiresIn":45})", "decoding");
        request("not JSON", 502, "<html>Bad Gateway</html>", "decoding");

        // The HTTP status alone does not make a failure: a known status in the body is used even
        // under 500.
        confirm("error status with a known body", 500, R"({"status":"rejected"})",
                "Pairing was rejected on the phone.");
        // A missing count reads as 0 attempts, the cautious end, and not as a broken reply.
        confirm("invalid code without a count", 200, R"({"status":"invalid_pin"})",
                "Invalid PIN. 0 attempts remaining.");
        // Exactly one attempt takes the singular "attempt"; 0 and 2 take the plural.
        confirm("one attempt left", 200, R"({"status":"invalid_pin","remainingAttempts":1})",
                "Invalid PIN. 1 attempt remaining.");
        confirm("too many requests", 429, R"({"error":"Try again later"})",
                "Locked out: Try again later");
        // "paired" alone is not enough. Without a fingerprint there is nothing to compare with the
        // certificate met in the handshake, so the pairing is not reported as done.
        confirm("paired without fingerprint", 200, R"({"status":"paired"})",
                "Network error: Paired but no fingerprint returned");
        confirm("paired naming another certificate", 200,
                R"({"status":"paired","fingerprint":"AA:BB"})",
                "PIN was generated for a different device");
        confirm("phone says wrong device", 200, R"({"status":"wrong_device"})",
                "PIN was generated for a different device");
        confirm("expired", 200, R"({"status":"expired"})", "PIN expired. Try again.");
        confirm("locked out without message", 200, R"({"status":"locked_out"})",
                "Locked out: Too many attempts");
        confirm("unknown status", 200, R"({"status":"cancelled"})",
                "Network error: Unexpected status: cancelled");
        confirm("remaining attempts of the wrong type", 200,
                R"({"status":"invalid_pin","remainingAttempts":"2"})", "decoding");
    }
    void replyRules()
    {
        QFETCH(bool, confirm);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        Rig rig;
        QVERIFY(rig.started);
        // Replaces the phone's answer on one path; the connection and its certificate stay
        // genuine, so fingerprints can still be compared.
        FakePhoneFault canned;
        canned.status = httpStatus;
        canned.body = body;

        if (!confirm) {
            rig.api.addFault(PairingClient::requestPath, canned);
            const auto request = rig.request();
            QCOMPARE(outcome(request), expected);
            if (request.ok()) // always the computer's own code
                QCOMPARE(request.value().pin,
                         PairingCode::sasPin(rig.own(), rig.phone.fingerprint()));
            return;
        }
        // A confirm needs a genuine request first, or it would be refused for want of a remembered
        // certificate, whatever the canned reply says. The fault is added afterwards and for the
        // confirm path alone.
        const auto request = rig.request();
        QVERIFY(request.ok());
        rig.api.addFault(PairingClient::confirmPath, canned);
        QCOMPARE(outcome(rig.confirm(request.value().pin)), expected);
    }

    // Only the phone whose certificate the code was computed from can
    // complete the pairing.
    void confirmRefusedForAnotherCertificate_data()
    {
        QTest::addColumn<bool>("requestFirst");
        QTest::addColumn<QString>("confirmAnswer");
        // "phone": the phone's own logic; "first": a canned "paired" naming the
        // certificate of the request; "handshake": one naming the confirm's own.
        QTest::newRow("phone switches certificate") << true << QStringLiteral("phone");
        // The reply names the certificate the client remembers, but the connection shows another
        // one. What the body claims must not outweigh the handshake.
        QTest::newRow("impostor names the first certificate") << true << QStringLiteral("first");
        // Here the reply and the handshake agree with each other, but not with the certificate the
        // code was computed from.
        QTest::newRow("impostor names its own certificate") << true << QStringLiteral("handshake");
        // With no request before it, the client has no certificate to hold the phone to, and must
        // refuse although the reply names the right one.
        QTest::newRow("no pairing requested") << false << QStringLiteral("handshake");
    }
    void confirmRefusedForAnotherCertificate()
    {
        QFETCH(bool, requestFirst);
        QFETCH(QString, confirmAnswer);
        Rig rig;
        QVERIFY(rig.started);
        FakePhone &phone = rig.phone;
        FakePhoneApi &api = rig.api;
        // Kept as a copy, since phone.fingerprint() gives another value once the identity has been
        // switched.
        const QString first = phone.fingerprint();
        // Each pair request ends its connection, so the confirm makes a new
        // handshake and meets whatever certificate the phone has by then.
        phone.route("POST", PairingClient::requestPath,
                    [&api](FakePhoneRequest &in, FakePhoneResponse &out) {
                        // Calls the same pairing logic that exchange() relies on, so the codes and
                        // the pending state are real. What this route adds is the closing of the
                        // connection.
                        const FakePhonePairingReply reply = api.pairing().handleRequest(
                            in.clientFingerprint, QJsonDocument::fromJson(in.body).object());
                        out.setCloseAfter();
                        out.sendJson(reply.status, reply.body);
                    });
        if (confirmAnswer != QStringLiteral("phone")) {
            phone.route("POST", PairingClient::confirmPath,
                        [&phone, first, confirmAnswer](FakePhoneRequest &, FakePhoneResponse &out) {
                            // The phone's fingerprint is read when the reply is made, not when the
                            // route is set, so after the switch it names the new certificate.
                            const QString named = confirmAnswer == QStringLiteral("first")
                                                      ? first
                                                      : phone.fingerprint();
                            out.sendJson(200, {{QStringLiteral("status"), QStringLiteral("paired")},
                                               {QStringLiteral("fingerprint"), named}});
                        });
        }

        // A stand-alone code for the row without a request. It belongs to no certificate, and the
        // refusal must not depend on it.
        QString pin = QStringLiteral("123456");
        if (requestFirst) {
            const auto request = rig.request();
            QVERIFY(request.ok());
            pin = request.value().pin;
            // The switch falls between the two steps: the code was computed from the old
            // certificate, and the confirm meets the new one. The check after it makes sure that
            // the two really differ.
            phone.setIdentity(TestCertificates::makeIdentity(QStringLiteral("Impostor")));
            QVERIFY(phone.fingerprint() != first);
        }
        const auto confirm = rig.confirm(pin);
        QCOMPARE(outcome(confirm), QStringLiteral("PIN was generated for a different device"));
        if (requestFirst) {
            const QList<FakePhoneRequest> confirms = api.requests(PairingClient::confirmPath);
            // Shows that the refusal came after a real second handshake: exactly one confirm
            // arrived, and over another connection than the request. On a reused connection the
            // client would have seen the old certificate.
            QCOMPARE(confirms.size(), 1);
            QVERIFY(confirms.first().connectionId !=
                    api.requests(PairingClient::requestPath).first().connectionId);
        }
    }

    void transportFailures_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<int>("code");
        QTest::newRow("phone gone")
            << QStringLiteral("gone") << int(UrlErrorCode::cannotConnectToHost);
        QTest::newRow("phone silent") << QStringLiteral("silent") << int(UrlErrorCode::timedOut);
        QTest::newRow("host that is no address")
            << QStringLiteral("bad host") << int(UrlErrorCode::badURL);
    }
    void transportFailures()
    {
        QFETCH(QString, condition);
        QFETCH(int, code);
        // The short idle timeout serves the silent phone, which would otherwise hold the test for
        // the default 60 seconds.
        Rig rig(300ms);
        QVERIFY(rig.started);
        QString host = Rig::localhost;
        if (condition == QStringLiteral("gone"))
            rig.phone.stop();
        else if (condition == QStringLiteral("silent"))
            rig.api.setSilent(true);
        else
            host = QStringLiteral("127.0.0.1/api/v2/files?x=");

        const auto request = rig.request(host);
        QCOMPARE(outcome(request), QStringLiteral("url ") + QString::number(code));
        // True for the silent phone and false for the other two, so callers can tell a slow phone
        // from one that cannot be reached.
        QCOMPARE(request.error().isTimedOut(), code == int(UrlErrorCode::timedOut));
        QVERIFY(!request.error().description().isEmpty());
        if (condition == QStringLiteral("silent"))
            rig.api.setSilent(false);
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("phoneGone");
        QTest::addColumn<QString>("logged");
        QTest::newRow("phone answers") << false << QStringLiteral("Pairing cancel sent");
        // The text ends where the cause of the failure begins, and findLog() compares the
        // beginning.
        QTest::newRow("phone gone")
            << true << QStringLiteral("Pairing cancel failed (non-critical): ");
    }
    void cancel()
    {
        QFETCH(bool, phoneGone);
        QFETCH(QString, logged);
        Rig rig;
        QVERIFY(rig.started);
        // Without a request there would be nothing to forget, and the check after the cancel would
        // pass without proving anything.
        QVERIFY(rig.request().ok());
        QVERIFY(rig.client->exchangeFingerprint(Rig::localhost, rig.port()));
        if (phoneGone)
            rig.phone.stop();

        // Asks only that the task comes to an end. Whether the phone was reached does not show in
        // a result, just in the log line.
        QVERIFY(TestSupport::runTask(rig.client->cancelPairing(Rig::localhost, rig.port())));
        QVERIFY(rig.findLog(logged));
        // The computer forgets the exchange in both rows, so an unreachable phone cannot keep a
        // cancelled pairing alive on this side.
        QVERIFY(!rig.client->exchangeFingerprint(Rig::localhost, rig.port()));
        QCOMPARE(rig.api.pairing().cancels(), phoneGone ? QStringList() : QStringList{rig.own()});
        // A phone that was gone never heard of the cancel and still holds the request, so here
        // pending equals phoneGone.
        QCOMPARE(rig.api.pairing().isPending(rig.own()), phoneGone);
    }

    // Both requests present the computer's certificate and describe it.
    void requestsCarryIdentity()
    {
        Rig rig;
        QVERIFY(rig.started);
        const auto request = rig.request();
        QVERIFY(request.ok());
        QVERIFY(rig.confirm(request.value().pin).ok());

        const FakePhoneRequest pairRequest = rig.api.requests(PairingClient::requestPath).first();
        const FakePhoneRequest pairConfirm = rig.api.requests(PairingClient::confirmPath).first();
        // The certificate noted by the phone is compared here and the fingerprint in the JSON body
        // further down; both have to name the computer's own.
        for (const FakePhoneRequest &sent : {pairRequest, pairConfirm}) {
            QCOMPARE(sent.method, QByteArray("POST"));
            QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(sent.clientFingerprint, rig.own());
        }
        const QJsonObject body = QJsonDocument::fromJson(pairRequest.body).object();
        // Compares the full set of keys, so an added field fails the test just as a missing one
        // does.
        QCOMPARE(sortedKeys(body),
                 (QStringList{"alias", "deviceId", "deviceModel", "fingerprint", "platform"}));
        QCOMPARE(body.value("fingerprint").toString(), rig.own());
        QCOMPARE(body.value("alias").toString(), QStringLiteral("Test Computer"));
        QCOMPARE(body.value("deviceModel").toString(), QStringLiteral("Model1,1"));
        // The expected platform is a fixed text and does not follow the system the test runs on.
        QCOMPARE(body.value("platform").toString(), QStringLiteral("macos"));
        QCOMPARE(QUuid::fromString(body.value("deviceId").toString()).isNull(), false);

        // take() removes the code from this copy. What remains must equal the body of the pair
        // request, so the deviceId has to be the same in both.
        QJsonObject confirmBody = QJsonDocument::fromJson(pairConfirm.body).object();
        QCOMPARE(confirmBody.take("pin").toString(), request.value().pin);
        QCOMPARE(confirmBody, body);
    }

    // The log says whether the phone's code agreed, never what a code was.
    void logKeepsCodesOut_data()
    {
        QTest::addColumn<QString>("phoneCode"); // "": the phone shows the right one
        QTest::addColumn<bool>("sendsCode");
        QTest::addColumn<QString>("matches");
        QTest::newRow("same code") << QString() << true << QStringLiteral("yes");
        QTest::newRow("other code")
            << QStringLiteral("424242") << true << QStringLiteral("NO — possible MITM");
        // A phone that sends no code counts as a mismatch too: "yes" is logged just for a code
        // that was received and agrees.
        QTest::newRow("no code") << QString() << false << QStringLiteral("NO — possible MITM");
    }
    void logKeepsCodesOut()
    {
        QFETCH(QString, phoneCode);
        QFETCH(bool, sendsCode);
        QFETCH(QString, matches);
        Rig rig;
        QVERIFY(rig.started);
        rig.api.pairing().setShownCode(phoneCode);
        rig.api.pairing().setSendsCode(sendsCode);
        const auto request = rig.request();
        // The request succeeds in all three rows. A code from the phone that differs is noted in
        // the log and does not end the pairing.
        QVERIFY(request.ok());
        // Guards the premise of the row with the other code: if the computed code happened to be
        // 424242, the two would agree and "yes" would be the right entry.
        QVERIFY(request.value().pin != QStringLiteral("424242"));

        const LogLine *computed =
            rig.findLog(QStringLiteral("Pair-request: SAS PIN computed locally"));
        QVERIFY(computed);
        QCOMPARE(computed->context.value("localPinMatches").toString(), matches);
        // The log holds the first 20 characters of the fingerprint, which is seven bytes with the
        // six colons between them.
        QCOMPARE(computed->context.value("serverFp").toString(), rig.phone.fingerprint().left(20));
        // Goes through every line of the exchange and through the context values as well as the
        // message, since a code could slip out in either. Both the computed code and the one the
        // phone was told to show are looked for.
        for (const LogLine &line : std::as_const(rig.log)) {
            QStringList texts{line.message};
            for (const QVariant &value : line.context)
                texts.append(value.toString());
            for (const QString &text : std::as_const(texts)) {
                QVERIFY2(!text.contains(request.value().pin), qPrintable(line.message));
                QVERIFY2(!text.contains(QStringLiteral("424242")), qPrintable(line.message));
            }
        }
    }
};

PD_TEST_MAIN(TestPairingClient)
#include "tst_pairingclient.moc"
