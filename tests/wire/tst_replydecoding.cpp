// Replies that grow with a folder or a batch are decoded in little more
// memory than the records they make.

#include "wire/phonerecords.h"
#include "wire/transfermanifest.h"

#include "testenvironment.h"
#include "wirefixtures.h"

#include <QTest>

#include <atomic>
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

using namespace WireFixtures;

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
};

PD_TEST_MAIN(TestReplyDecoding)
#include "tst_replydecoding.moc"
