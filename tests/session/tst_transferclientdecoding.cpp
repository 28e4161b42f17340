// A large reply is decoded away from the main thread, and a small one at
// once, whichever operation of the client asked for it.

#include "session/client/transferclient.h"
#include "wire/phonerecords.h"
#include "wire/replydecoding.h"

#include "corotest.h"
#include "fakephone.h"
#include "testcertificates.h"
#include "testenvironment.h"
#include "wirefixtures.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace WireFixtures;

namespace {

// A one-line summary of an operation's outcome, to compare with what the
// plain decoder makes of the same body.
template <typename T> QString outcome(const ClientResult<T> &result, const Decoded<T> &expected)
{
    if (result.ok() != expected.ok()) {
        return result.ok() ? QStringLiteral("decoded, but the decoder refuses")
                           : QStringLiteral("error: ") + result.error().description();
    }
    const bool same = result.ok() ? result.value() == expected.value()
                                  : result.error().description() == expected.error().description();
    return same ? QStringLiteral("same") : QStringLiteral("different");
}

QCoro::Task<QString> perform(TransferClient *client, QString kind, QByteArray body)
{
    if (kind == QLatin1String("list")) {
        const std::optional<QString> folder;
        const auto result = co_await client->listFiles(folder);
        co_return outcome(result, PhoneApi::decodeFileListResponse(body));
    }
    if (kind == QLatin1String("check")) {
        const QString base = QStringLiteral("/storage/emulated/0");
        const QStringList names{QStringLiteral("a.jpg")};
        const auto result = co_await client->checkFiles(base, names);
        co_return outcome(result, PhoneApi::decodeCheckFilesResponse(body));
    }
    const QList<TransferClient::UploadFileDescription> files{
        {QStringLiteral("file-0"), QStringLiteral("a.jpg"), 1, QStringLiteral("image/jpeg")}};
    const auto result = co_await client->prepareUpload(files);
    co_return outcome(result, PhoneApi::decodePrepareUploadResponse(body));
}

// Keeps every thread of the shared pool busy until release(), so that a job
// handed to the pool meanwhile waits: whatever finishes before then did not
// need it.
class PoolHold
{
public:
    PoolHold()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_gate.acquire();
                m_left.release();
            });
        }
        m_started.acquire(m_threads);
    }
    ~PoolHold() { release(); }
    // Lets the held threads go and waits until each has left its task: the
    // semaphores must outlive every thread that still waits on them.
    void release()
    {
        m_gate.release(m_threads);
        m_left.acquire(m_threads);
        m_threads = 0;
    }

private:
    int m_threads;
    QSemaphore m_started;
    QSemaphore m_gate;
    QSemaphore m_left;
};

} // namespace

class TestTransferClientDecoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A large reply is decoded on a pooled thread: held up behind a busy
    // pool, its operation waits while the main thread goes on. A small one is
    // decoded at once.
    void largeRepliesDecodeAwayFromTheMainThread_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("atOnce");

        const qsizetype large = 2 * PhoneApi::maxInlineDecodeBytes;
        QTest::newRow("small listing") << QStringLiteral("list") << listingBody(0) << true;
        QTest::newRow("large listing") << QStringLiteral("list") << listingBody(large) << false;
        QTest::newRow("large listing, refused")
            << QStringLiteral("list") << QByteArray(listingBody(large).chopped(1)) << false;
        QTest::newRow("small check-files") << QStringLiteral("check") << checkFilesBody(0) << true;
        QTest::newRow("large check-files")
            << QStringLiteral("check") << checkFilesBody(large) << false;
        QTest::newRow("large prepare-upload")
            << QStringLiteral("prepare") << prepareUploadBody(large) << false;
    }

    void largeRepliesDecodeAwayFromTheMainThread()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, body);
        QFETCH(bool, atOnce);

        FakePhone phone;
        QString error;
        QVERIFY2(phone.start(&error), qPrintable(error));
        phone.route("*", QStringLiteral("/api/v2/*"),
                    [body](FakePhoneRequest &, FakePhoneResponse &out) { out.send(200, body); });

        // The routines log "GET" or "POST" when the reply is in, in the same
        // turn of the event loop in which its operation goes on to decode.
        auto replied = std::make_shared<std::atomic<bool>>(false);
        TransferClient::Options options;
        const Ssl::TlsIdentity computer =
            TestCertificates::makeIdentity(QStringLiteral("Computer"));
        options.identity = [computer] { return computer; };
        options.networkLog = [replied](LogLevel, const QString &message,
                                       const std::optional<LogContext> &) {
            if (message == QLatin1String("GET") || message == QLatin1String("POST"))
                *replied = true;
        };
        options.securityLog = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
        TransferClient client(phone.baseUrl(), std::nullopt, options);

        PoolHold hold;
        auto result = std::make_shared<std::optional<QString>>();
        QCoro::connect(perform(&client, kind, body), this,
                       [result](QString &&value) { result->emplace(std::move(value)); });
        QTRY_VERIFY(replied->load());
        QCOMPARE(result->has_value(), atOnce);

        hold.release();
        QTRY_VERIFY(result->has_value());
        QCOMPARE(**result, QStringLiteral("same"));
    }
};

PD_TEST_MAIN(TestTransferClientDecoding)
#include "tst_transferclientdecoding.moc"
