/*
 * Serves thumbnails from a bounded memory cache and fills it through two coroutines, one for phone
 * files and one for computer files. A request marks its key as in flight and starts a coroutine,
 * which leaves the decoding to a worker thread and ends in store or fail. Both release the key,
 * and store also raises the version when the image was kept. Each coroutine carries the generation
 * it started in and compares it after waiting for a result, so work begun before a reset cannot
 * change the cache afterwards.
 */
#include "panes/views/thumbnailcache.h"

#include "platform/async/sleep.h"
#include "session/client/transferclient.h"
#include "transfer/batch/transferfailure.h"
#include "transfer/directtransferservice.h"
#include "ui/filenames.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

// Held as a local of each coroutine, so every way out of it lowers the count. The cache may be
// destroyed while a job waits, hence the guarded pointer.
class ThumbnailCache::Job
{
public:
    explicit Job(ThumbnailCache *cache)
        : m_cache(cache)
    {
        ++cache->m_runningJobs;
    }
    ~Job()
    {
        if (m_cache)
            --m_cache->m_runningJobs;
    }
    // A copy would lower the count twice for one raise.
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

private:
    QPointer<ThumbnailCache> m_cache;
};

namespace {

QString defaultFreedesktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/thumbnails");
}

// The thumbnail of the computer file at `path` while it is still the file
// the pane listed; runs on a worker.
QImage makeLocalThumbnail(const QString &path, qint64 size, qint64 modifiedMs,
                          const ThumbnailCache::Options &options)
{
    const QFileInfo info(path);
    // The key was built from the listed size and time, so a picture of a file changed since then
    // would be stored under the wrong key. The null image returned here ends in fail.
    if (!info.isFile() || info.size() != size ||
        info.lastModified().toMSecsSinceEpoch() != modifiedMs)
        return {};
    const QString extension = FileNames::pathExtension(info.fileName()).toLower();
    // Other extensions, videos among them, skip decoding and go straight to the freedesktop
    // lookup.
    if (ThumbnailCache::thumbnailImageExtensions().contains(extension)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QImage image = ThumbnailImages::decode(file, options.localLimits);
            if (!image.isNull())
                return image;
        }
        // A format without a decoder here (HEIC) may still have an entry.
    }
    return ThumbnailImages::fromFreedesktopCache(options.freedesktopFolder, info.absoluteFilePath(),
                                                 info.lastModified().toSecsSinceEpoch(),
                                                 options.freedesktopLimits);
}

} // namespace

ThumbnailCache::ThumbnailCache(QObject *parent)
    : ThumbnailCache(Options(), parent)
{
}

ThumbnailCache::ThumbnailCache(Options options, QObject *parent)
    : QObject(parent)
    , m_options([&options] {
        // The defaults are filled in before the value becomes the const member. That member is
        // declared ahead of m_networkLog, whose initializer reads it.
        if (options.freedesktopFolder.isEmpty())
            options.freedesktopFolder = defaultFreedesktopFolder();
        // costOf divides by this count, so zero must not get through.
        options.maxCount = std::max(1, options.maxCount);
        return options;
    }())
    , m_networkLog(m_options.networkLog ? m_options.networkLog : logFunction(AppLogger::network()))
    , m_fetches(std::make_unique<CancellationSource>())
{
    m_images.setMaxCost(qsizetype(std::max<qint64>(1, m_options.maxCostBytes)));
}

// Cancels the fetches still running (the source goes); they return without
// touching this object.
ThumbnailCache::~ThumbnailCache() = default;

ThumbnailCache &ThumbnailCache::shared()
{
    // Never destroyed: fetches may still end while the process exits.
    static ThumbnailCache *cache = new ThumbnailCache();
    return *cache;
}

const QSet<QString> &ThumbnailCache::thumbnailImageExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                          QStringLiteral("png"),  QStringLiteral("gif"),
                                          QStringLiteral("webp"), QStringLiteral("heic"),
                                          QStringLiteral("heif"), QStringLiteral("bmp"),
                                          QStringLiteral("tiff"), QStringLiteral("tif")};
    return extensions;
}

const QSet<QString> &ThumbnailCache::thumbnailVideoExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("mp4"), QStringLiteral("mov"),
                                          QStringLiteral("mkv"), QStringLiteral("avi"),
                                          QStringLiteral("m4v")};
    return extensions;
}

QString ThumbnailCache::phoneIdentity(const TransferClient &client)
{
    return TransferFailure::phoneIdentity(client);
}

QString ThumbnailCache::phoneKey(const TransferClient &client, const QString &path)
{
    return QStringLiteral("phone:") + phoneIdentity(client) + u':' + path;
}

// A file /a/b.jpg of 2048 bytes modified at 1000 ms gives "local:/a/b.jpg:2048:1000". The prefix
// keeps computer and phone keys apart in the one store.
QString ThumbnailCache::localKey(const QString &path, qint64 size, const QDateTime &modified)
{
    return QStringLiteral("local:") + path + u':' + QString::number(size) + u':' +
           QString::number(modified.toMSecsSinceEpoch());
}

QString ThumbnailCache::localKey(const QFileInfo &file)
{
    return localKey(file.absoluteFilePath(), file.size(), file.lastModified());
}

QImage ThumbnailCache::image(const QString &key) const
{
    // Reading through object() also marks the entry as recently used, so it is evicted later. The
    // caller gets a QImage sharing the pixels, which stays valid after an eviction.
    const QImage *stored = m_images.object(key);
    return stored ? *stored : QImage();
}

void ThumbnailCache::requestPhoneThumbnail(const QString &path,
                                           const std::shared_ptr<TransferClient> &client)
{
    if (!client)
        return;
    QString key = phoneKey(*client, path);
    if (m_images.contains(key) || m_inFlight.contains(key))
        return;
    // Marked before the task starts, because a QCoro task runs at once up to its first suspension.
    // If it ended within the call, a later insert would leave the key in flight for good.
    m_inFlight.insert(key);
    // The task runs on its own; it holds what it needs.
    (void)fetchPhone(std::move(key), path, client, m_generation, m_fetches->token());
}

void ThumbnailCache::requestLocalThumbnail(const QString &path, qint64 size,
                                           const QDateTime &modified)
{
    QString key = localKey(path, size, modified);
    if (m_images.contains(key) || m_inFlight.contains(key))
        return;
    m_inFlight.insert(key);
    (void)makeLocal(std::move(key), path, size, modified.toMSecsSinceEpoch(), m_generation);
}

void ThumbnailCache::requestLocalThumbnail(const QFileInfo &file)
{
    requestLocalThumbnail(file.absoluteFilePath(), file.size(), file.lastModified());
}

void ThumbnailCache::reset()
{
    // Raised before cancelling, so a fetch that resumes because of the cancellation already sees
    // itself as outdated.
    ++m_generation;
    m_fetches->cancel();
    // A cancelled source stays cancelled, so later requests need tokens from a new one.
    m_fetches = std::make_unique<CancellationSource>();
    m_images.clear();
    // The same keys can be requested again at once. An outdated job returns before store or fail,
    // so it cannot release the key of its successor.
    m_inFlight.clear();
    raiseVersion();
}

// The parameters are taken by value because the coroutine outlives the call; references to the
// caller's strings could dangle after the first wait.
QCoro::Task<> ThumbnailCache::fetchPhone(QString key, QString path,
                                         std::shared_ptr<TransferClient> client, quint64 generation,
                                         CancellationToken token)
{
    const Job job(this);
    QPointer<ThumbnailCache> self(this);
    const int size = m_options.phoneRequestSize;
    TransferClient::Result<std::optional<QByteArray>> answer =
        co_await client->fetchThumbnail(path, size, token);
    // The cache may have been destroyed or reset during the wait, so this check comes before any
    // member is used. A job started in generation 3 stops here once a reset has made it 4.
    if (!self || generation != m_generation)
        co_return;
    if (!answer.ok()) {
        m_networkLog(LogLevel::debug, QStringLiteral("Thumbnail load failed"),
                     LogContext{{QStringLiteral("key"), key}});
        fail(key);
        co_return;
    }
    std::optional<QByteArray> &data = answer.value();
    // An answer without data ends like a failure, but without a log entry. Data of exactly
    // maxPhoneBytes is still decoded.
    if (!data || data->size() > m_options.maxPhoneBytes) {
        fail(key);
        co_return;
    }
    // The data goes with the job, so that the worker also frees it.
    QFuture<QImage> decoding =
        QtConcurrent::run([bytes = std::move(*data), limits = m_options.phoneLimits] {
            // Uses only the captured bytes and limits, so the worker can finish after the cache is
            // gone.
            return ThumbnailImages::decode(bytes, limits);
        });
    QImage image = co_await decoding;
    // Checked again, since a reset may also come while the worker decodes.
    if (!self || generation != m_generation)
        co_return;
    if (image.isNull())
        fail(key);
    else
        store(key, std::move(image));
}

// Takes no cancellation token: after a reset the worker runs to its end and the generation check
// drops the image.
QCoro::Task<> ThumbnailCache::makeLocal(QString key, QString path, qint64 size, qint64 modifiedMs,
                                        quint64 generation)
{
    const Job job(this);
    QPointer<ThumbnailCache> self(this);
    QFuture<QImage> making =
        QtConcurrent::run([path = std::move(path), size, modifiedMs, options = m_options] {
            return makeLocalThumbnail(path, size, modifiedMs, options);
        });
    // The worker may be done before the future is awaited, and the image is
    // never stored inside the lookup that asked for it.
    co_await yieldToEventLoop();
    QImage image = co_await making;
    if (!self || generation != m_generation)
        co_return;
    if (image.isNull())
        fail(key);
    else
        store(key, std::move(image));
}

void ThumbnailCache::store(const QString &key, QImage image)
{
    // Released first, so an image refused below does not leave its key in flight.
    m_inFlight.remove(key);
    // Measured before the image is moved into the cache, which leaves it empty.
    const qint64 cost = costOf(image);
    // QCache owns the new image from here on and deletes it even when it refuses it.
    if (!m_images.insert(key, new QImage(std::move(image)), qsizetype(cost)))
        return; // larger than the whole bound: nothing stored
    raiseVersion();
}

void ThumbnailCache::fail(const QString &key)
{
    // The version stays as it is, so a failure does not itself cause a repaint that would request
    // the same key again.
    m_inFlight.remove(key);
}

// With the defaults the least cost is 67108864 / 500 = 134217 bytes, so 500 small images fit and
// one more evicts an old one. A 240 by 240 image at 4 bytes per pixel costs its own 230400 bytes,
// so 291 of those fit.
qint64 ThumbnailCache::costOf(const QImage &image) const
{
    // Every image counts for at least its share of the count bound, so the
    // one cost limit holds both bounds.
    return std::max<qint64>(image.sizeInBytes(), m_options.maxCostBytes / m_options.maxCount);
}

void ThumbnailCache::raiseVersion()
{
    // Raised before the signal, so a slot that reads version() gets the new number.
    ++m_version;
    Q_EMIT versionChanged(m_version);
}
