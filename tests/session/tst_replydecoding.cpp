// Replies that grow with a folder or a batch: decoded in little more memory
// than the records they make, and, when large, away from the main thread.

#include "session/transferclient.h"
#include "wire/phonerecords.h"
#include "wire/replydecoding.h"
#include "wire/transfermanifest.h"

#include "corotest.h"
#include "fakephone.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PD_HEAP_COUNTING 0
#else
#define PD_HEAP_COUNTING 1
#endif

#if PD_HEAP_COUNTING
#include <cerrno>
#include <malloc.h>

// Every allocation of this process, counted on its way to the C library's
// allocator: the bytes in use now and the most in use at once.
namespace {
std::atomic<qint64> heapInUse{0};
std::atomic<qint64> heapPeak{0};

void counted(void *block)
{
    if (!block)
        return;
    const auto size = qint64(malloc_usable_size(block));
    const qint64 now = heapInUse.fetch_add(size, std::memory_order_relaxed) + size;
    qint64 peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void uncounted(void *block)
{
    if (block)
        heapInUse.fetch_sub(qint64(malloc_usable_size(block)), std::memory_order_relaxed);
}
} // namespace

extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t size)
{
    void *block = __libc_malloc(size);
    counted(block);
    return block;
}
void free(void *block)
{
    uncounted(block);
    __libc_free(block);
}
void *calloc(size_t count, size_t size)
{
    void *block = __libc_calloc(count, size);
    counted(block);
    return block;
}
void *realloc(void *old, size_t size)
{
    uncounted(old);
    void *block = __libc_realloc(old, size);
    counted(block ? block : size ? old : nullptr);
    return block;
}
void *memalign(size_t alignment, size_t size)
{
    void *block = __libc_memalign(alignment, size);
    counted(block);
    return block;
}
void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void **result, size_t alignment, size_t size)
{
    void *block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *result = block;
    return 0;
}
void *valloc(size_t size)
{
    return memalign(4096, size);
}
void *pvalloc(size_t size)
{
    return memalign(4096, (size + 4095) & ~size_t(4095));
}
}
#endif

namespace {

// The heap's growth over a stretch of work: at its highest, and at the end.
class HeapWatch
{
public:
    HeapWatch()
    {
#if PD_HEAP_COUNTING
        m_start = heapInUse.load();
        heapPeak.store(m_start);
#endif
    }
    qint64 peakGrowth() const
    {
#if PD_HEAP_COUNTING
        return heapPeak.load() - m_start;
#else
        return 0;
#endif
    }
    qint64 growth() const
    {
#if PD_HEAP_COUNTING
        return heapInUse.load() - m_start;
#else
        return 0;
#endif
    }

private:
    qint64 m_start = 0;
};

// Bodies of at least `minBytes`, shaped like a phone's: a folder of camera
// pictures, the check of a batch of them, the admission of a batch, and the
// record of a folder transfer.
QByteArray pictureName(int i)
{
    return "IMG_2024" + QByteArray::number(100000 + i) + "_" +
           QByteArray::number(100000 + (i * 7919) % 900000) + ".jpg";
}

QByteArray listingBody(qsizetype minBytes)
{
    QByteArray body = R"({"path":"/storage/emulated/0/DCIM/Camera","entries":[)";
    for (int i = 0; i == 0 || body.size() < minBytes; ++i) {
        if (i > 0)
            body += ',';
        const QByteArray name = pictureName(i);
        body += R"({"name":")" + name + R"(","path":"/storage/emulated/0/DCIM/Camera/)" + name +
                R"(","size":)" + QByteArray::number(1000000 + i * 7919) +
                R"(,"mimeType":"image/jpeg","lastModified":)" +
                QByteArray::number(Q_INT64_C(1714000000000) + i) + R"(,"isDirectory":false})";
    }
    return body + "]}";
}

QByteArray checkFilesBody(qsizetype minBytes)
{
    QByteArray body = R"({"files":{)";
    for (int i = 0; i == 0 || body.size() < minBytes; ++i) {
        if (i > 0)
            body += ',';
        body += R"("Camera/)" + pictureName(i) + R"(":{"exists":)" +
                (i % 2 ? QByteArray("false") : QByteArray("true")) + R"(,"size":)" +
                QByteArray::number(1000000 + i) + R"(,"lastModified":)" +
                QByteArray::number(Q_INT64_C(1714000000000) + i) + "}";
    }
    return body + "}}";
}

QByteArray prepareUploadBody(qsizetype minBytes)
{
    QByteArray body = R"({"sessionId":"session-1","files":{)";
    for (int i = 0; i == 0 || body.size() < minBytes; ++i) {
        if (i > 0)
            body += ',';
        body += R"("file-)" + QByteArray::number(i) + R"(":{"status":"accepted","token":"token-)" +
                QByteArray::number(i * 7919) + R"("})";
    }
    return body + "}}";
}

QByteArray manifestBody(qsizetype minBytes)
{
    QByteArray body =
        R"({"id":"2F1C6D1E-5B9A-4E55-9E52-0D7A4C1E8B11","operationType":"folderPush",)"
        R"("sourcePath":"/home/u/Pictures/Trip","destPath":"/storage/emulated/0/Trip",)"
        R"("deviceAddress":"192.168.1.20","devicePort":53317,"createdAt":757382400,)"
        R"("files":[)";
    for (int i = 0; i == 0 || body.size() < minBytes; ++i) {
        if (i > 0)
            body += ',';
        body += R"({"relativePath":"Trip/)" + pictureName(i) + R"(","size":)" +
                QByteArray::number(1000000 + i) + R"(,"status":"pending"})";
    }
    return body + "]}";
}

using BodyMaker = QByteArray (*)(qsizetype);

// The decoder of a kind of reply, whose record stays alive until the holder goes.
std::shared_ptr<void> decodeKept(const QString &kind, const QByteArray &body, bool &ok)
{
    const auto keep = [&ok](auto decoded) -> std::shared_ptr<void> {
        ok = decoded.ok();
        return std::make_shared<decltype(decoded)>(std::move(decoded));
    };
    if (kind == QLatin1String("list"))
        return keep(PhoneApi::decodeFileListResponse(body));
    if (kind == QLatin1String("check"))
        return keep(PhoneApi::decodeCheckFilesResponse(body));
    if (kind == QLatin1String("prepare"))
        return keep(PhoneApi::decodePrepareUploadResponse(body));
    return keep(TransferManifest::decode(body));
}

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

class TestReplyDecoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Decoding keeps nothing beyond the records it makes: a document tree
    // of the text would take several times the text. A listing, whose records
    // take less than twice its text, stays under three times.
    void decodingTakesLittleMoreThanItsRecords_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("peakBound"); // times the body; 0: only the records count

        const qsizetype size = 4 * 1024 * 1024;
        QTest::newRow("listing") << QStringLiteral("list") << listingBody(size) << 3;
        QTest::newRow("check-files") << QStringLiteral("check") << checkFilesBody(size) << 0;
        QTest::newRow("prepare-upload")
            << QStringLiteral("prepare") << prepareUploadBody(size) << 0;
        QTest::newRow("transfer record") << QStringLiteral("manifest") << manifestBody(size) << 0;
    }

    void decodingTakesLittleMoreThanItsRecords()
    {
        if (!PD_HEAP_COUNTING)
            QSKIP("the sanitizer's allocator is not counted");
        QFETCH(QString, kind);
        QFETCH(QByteArray, body);
        QFETCH(int, peakBound);

        bool ok = false;
        const HeapWatch watch;
        const std::shared_ptr<void> record = decodeKept(kind, body, ok);
        const qint64 peak = watch.peakGrowth();
        const qint64 kept = watch.growth();
        QVERIFY(ok);
        const QString figures = QStringLiteral("body %1 bytes, records %2, peak %3")
                                    .arg(body.size())
                                    .arg(kept)
                                    .arg(peak);
        // What is gone again by the end: a small fraction of the body.
        QVERIFY2(peak - kept < body.size() / 8, qPrintable(figures));
        if (peakBound > 0)
            QVERIFY2(peak < peakBound * body.size(), qPrintable(figures));
    }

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

PD_TEST_MAIN(TestReplyDecoding)
#include "tst_replydecoding.moc"
