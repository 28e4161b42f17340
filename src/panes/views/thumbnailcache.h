#pragma once

#include "foundation/applogger.h"
#include "panes/views/thumbnailimages.h"
#include "platform/async/cancellation.h"

#include <QCache>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class QFileInfo;
class TransferClient;

// The one store of thumbnail images for the grids of both panes.
//
// Strategy: a pane's lookup builds the key of an entry (phoneKey, localKey),
// reads image() and on a miss asks for the thumbnail, which arrives later;
// every stored image raises `version` by one, and the grids repaint their
// visible tiles when it moves. A key whose fetch runs is "in flight" and is
// not fetched a second time until that fetch ends, whatever its outcome.
//
// Phone thumbnails come from TransferClient::fetchThumbnail; computer ones
// are decoded from image files, or taken from the freedesktop thumbnail
// cache for other kinds (videos) when the file manager left an entry there.
// Decoding runs on a pooled worker; the keys, the images and the version
// are touched on the main thread only.
//
// Keys name what the picture shows: a phone key holds the phone's identity
// (its pinned fingerprint) beside the path, so two phones with equal paths
// keep apart; a computer key holds the file's size and modification time,
// so a file changed in place gets a new picture.
//
// Phone data is hostile until decoded: data and stated image size are
// bounded before decoding, and the images are bounded by their bytes in
// memory (and by a count), not by count alone.
//
// reset() forgets everything, for another phone: the fetches running at
// that moment are cancelled, and whatever they still deliver is dropped.
class ThumbnailCache : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quint64 version READ version NOTIFY versionChanged)

public:
    struct Options
    {
        // Bounds of the images held: their bytes and their number.
        qint64 maxCostBytes = 64 * 1024 * 1024;
        int maxCount = 500;
        // The size asked of the phone.
        int phoneRequestSize = 128;
        // Phone answers longer than this are refused unread.
        qint64 maxPhoneBytes = 4 * 1024 * 1024;
        ThumbnailImages::Limits phoneLimits{QSize(4096, 4096), 64, 256};
        // Computer files: the grid's 120-pixel tiles at scale 2. The
        // allocation limit holds a decoder that cannot shrink while it
        // decodes (BMP); JPEG and PNG decode straight to the reduced size.
        ThumbnailImages::Limits localLimits{QSize(32768, 32768), 256, 240};
        // Entries of the freedesktop thumbnail cache are at most 1024 pixels.
        ThumbnailImages::Limits freedesktopLimits{QSize(1024, 1024), 16, 240};
        // Where the freedesktop thumbnail cache lives; empty: the user's
        // cache folder + "/thumbnails".
        QString freedesktopFolder;
        // Receives "Thumbnail load failed"; unset: AppLogger::network().
        LogFunction networkLog;
    };

    explicit ThumbnailCache(QObject *parent = nullptr);
    explicit ThumbnailCache(Options options, QObject *parent = nullptr);
    ~ThumbnailCache() override;

    // The process's cache, shared by both panes of every window.
    static ThumbnailCache &shared();

    // The lower-cased extensions whose entries get thumbnails.
    static const QSet<QString> &thumbnailImageExtensions();
    static const QSet<QString> &thumbnailVideoExtensions();

    static QString phoneIdentity(const TransferClient &client);
    static QString phoneKey(const TransferClient &client, const QString &path);
    // `modified`: the modification time as the pane's listing read it.
    static QString localKey(const QString &path, qint64 size, const QDateTime &modified);
    static QString localKey(const QFileInfo &file);

    // The image stored under `key`; a null image on a miss.
    QImage image(const QString &key) const;
    bool isInFlight(const QString &key) const { return m_inFlight.contains(key); }
    quint64 version() const { return m_version; }
    // The images held, and the cost they count for.
    int count() const { return int(m_images.count()); }
    qint64 totalCost() const { return m_images.totalCost(); }
    // Fetches and decodes not yet ended, those a reset dropped included.
    int runningJobs() const { return m_runningJobs; }

    // Starts fetching the thumbnail of a phone file from `client`, unless
    // the key is stored or in flight. Returns at once; main thread.
    void requestPhoneThumbnail(const QString &path, const std::shared_ptr<TransferClient> &client);
    // Starts making the thumbnail of a computer file as the pane listed it
    // (its size and modification time), unless the key is stored or in
    // flight. A file that no longer matches the listing gets none. Returns
    // at once; main thread.
    void requestLocalThumbnail(const QString &path, qint64 size, const QDateTime &modified);
    void requestLocalThumbnail(const QFileInfo &file);

    // Forgets every image and every key in flight and raises the version:
    // the phone pane calls it when another phone is connected.
    void reset();

Q_SIGNALS:
    void versionChanged(quint64 version);

private:
    // Counts one running job for as long as it lives.
    class Job;

    QCoro::Task<> fetchPhone(QString key, QString path, std::shared_ptr<TransferClient> client,
                             quint64 generation, CancellationToken token);
    QCoro::Task<> makeLocal(QString key, QString path, qint64 size, qint64 modifiedMs,
                            quint64 generation);
    void store(const QString &key, QImage image);
    // Ends `key`'s fetch without an image; a later lookup tries again.
    void fail(const QString &key);
    qint64 costOf(const QImage &image) const;
    void raiseVersion();

    const Options m_options;
    const LogFunction m_networkLog;
    QCache<QString, QImage> m_images;
    QSet<QString> m_inFlight;
    quint64 m_version = 0;
    // Moves on at every reset; a job of an earlier generation stores nothing.
    quint64 m_generation = 0;
    // Cancels the phone fetches of the current generation.
    std::unique_ptr<CancellationSource> m_fetches;
    int m_runningJobs = 0;
};
