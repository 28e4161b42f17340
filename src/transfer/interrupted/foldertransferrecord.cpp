/*
 * Keeps a file on disk that says how far a folder copy has come, so that a copy cut short leaves
 * its list of files and their states behind. A start takes a snapshot of the engine's batch, at
 * once or when a push has finished listing, then writes and locks it. From there the engine's
 * signals drive everything: item changes update the snapshot in memory and a timer saves it, while
 * the end of a run either deletes the file or saves it and gives up the lock. Manifest, lock,
 * timer and connections belong to one record and are dropped together by stopWatching().
 */
#include "transfer/interrupted/foldertransferrecord.h"

#include "session/transfermanifeststore.h"
#include "transfer/directtransferservice.h"

#include <QDir>
#include <QSaveFile>
#include <QUuid>

namespace {

// Counted from the first unsaved change: files that finish at 0, 300 and 900 ms share the one
// write at 1000 ms.
constexpr int kWriteDelayMs = 1000;

// A file under way or cancelled counts as pending, because it still has to be copied. For a status
// outside the cases, recordBatch() falls back to pending and the other callers leave the entry as
// it was.
std::optional<TransferManifest::FileStatus> recordStatus(TransferItem::Status status)
{
    switch (status) {
    case TransferItem::Status::completed:
        return TransferManifest::FileStatus::completed;
    case TransferItem::Status::skipped:
        return TransferManifest::FileStatus::skipped;
    case TransferItem::Status::failed:
        return TransferManifest::FileStatus::failed;
    case TransferItem::Status::pending:
    case TransferItem::Status::transferring:
    case TransferItem::Status::cancelled:
        return TransferManifest::FileStatus::pending;
    }
    return std::nullopt;
}

} // namespace

FolderTransferRecord::FolderTransferRecord(DirectTransferService *service, Options options,
                                           QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_options(std::move(options))
{
    if (!m_options.log)
        m_options.log = logFunction(AppLogger::transfer());
    if (m_options.manifestDirectory.isEmpty())
        m_options.manifestDirectory = TransferManifestStore::defaultDirectory();
    m_pendingWrite.setSingleShot(true);
    m_pendingWrite.setInterval(kWriteDelayMs);
    connect(&m_pendingWrite, &QTimer::timeout, this, &FolderTransferRecord::write);
}

// Records at once, so the batch must already hold its items; with an empty batch no record is
// made.
void FolderTransferRecord::folderPullStarted(const QString &phoneFolder, const QString &localFolder,
                                             const QString &address, qint64 port,
                                             const std::optional<QString> &fingerprint)
{
    recordBatch({TransferManifest::OperationType::folderPull, phoneFolder, localFolder, address,
                 port, fingerprint});
}

void FolderTransferRecord::folderPushStarted(const QString &localFolder, const QString &phoneFolder,
                                             const QString &address, qint64 port,
                                             const std::optional<QString> &fingerprint)
{
    const Folder folder{TransferManifest::OperationType::folderPush,
                        localFolder,
                        phoneFolder,
                        address,
                        port,
                        fingerprint};
    // Comes before the checks, so the previous record is no longer followed even when this push
    // never gets a batch.
    stopWatching();
    if (!m_service)
        return;
    if (!m_service->isPreparing() || m_service->isTransferring()) {
        recordBatch(folder);
        return;
    }
    // The engine is still listing the folder: its items come with the batch
    // that the listing starts (a dismiss of the last one meanwhile leaves
    // nothing to record).
    const auto started = [this, folder] {
        // A copy: recording stops this watch.
        const Folder listed = folder;
        recordBatch(listed);
    };
    // Whichever of these two signals comes first makes the record; recordBatch() then disconnects
    // both, so the other cannot make a second one.
    m_watch.append(connect(m_service, &DirectTransferService::batchChanged, this, started));
    m_watch.append(connect(&m_service->batch(), &TransferBatch::itemsReset, this, started));
    // Cancelled, or nothing found: no batch, no record.
    m_watch.append(connect(m_service, &DirectTransferService::isPreparingChanged, this,
                           [this](bool preparing) {
                               if (!preparing)
                                   stopWatching();
                           }));
}

void FolderTransferRecord::recordBatch(const Folder &folder)
{
    stopWatching();
    if (!m_service || m_service->batch().items().isEmpty())
        return;
    TransferManifest manifest;
    manifest.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    manifest.operationType = folder.type;
    manifest.sourcePath = folder.source;
    manifest.destPath = folder.destination;
    manifest.deviceAddress = folder.address;
    manifest.devicePort = folder.port;
    manifest.fingerprint = folder.fingerprint;
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    // Entries are appended in batch order: position i in the manifest and in the batch must mean
    // the same file, as later updates go by index.
    for (const TransferItem &item : m_service->batch().items())
        manifest.files.append(
            {item.relativePath, item.size,
             recordStatus(item.status).value_or(TransferManifest::FileStatus::pending)});
    // An earlier record of the same folder, phone and destination is taken
    // over by this copy: its files are this batch's files.
    const TransferManifestStore store(m_options.manifestDirectory, m_options.log);
    // The fingerprint is not compared: a record that differs only there is replaced too, while one
    // for another port stays.
    for (const TransferManifest &earlier : store.loadIncomplete()) {
        if (earlier.operationType == manifest.operationType &&
            earlier.sourcePath == manifest.sourcePath && earlier.destPath == manifest.destPath &&
            earlier.deviceAddress == manifest.deviceAddress &&
            earlier.devicePort == manifest.devicePort)
            (void)store.remove(earlier.id);
    }
    m_manifest = std::move(manifest);
    // Written at once rather than by the timer, so the record exists even if the program ends
    // before any file is finished.
    write();
    // A fresh id: only a folder where no lock file can be made refuses it.
    m_lock = store.lock(m_manifest->id);

    m_watch.append(connect(&m_service->batch(), &TransferBatch::itemChanged, this,
                           &FolderTransferRecord::itemFinished));
    m_watch.append(connect(m_service, &DirectTransferService::isTransferringChanged, this,
                           [this](bool transferring) {
                               if (transferring)
                                   batchRunning();
                               else
                                   batchStopped();
                           }));
    // Another batch, or this one dismissed: its files are not this record's.
    const auto replaced = [this] {
        // The manifest still describes the old batch, so a delayed change is saved now;
        // stopWatching() would discard it together with the timer.
        if (m_pendingWrite.isActive())
            write();
        stopWatching();
    };
    m_watch.append(connect(m_service, &DirectTransferService::batchChanged, this, replaced));
    m_watch.append(connect(&m_service->batch(), &TransferBatch::itemsReset, this, replaced));
}

// Runs for every change of an item, not only its end. Going from pending to transferring maps to
// pending again, so it causes no write.
void FolderTransferRecord::itemFinished(int index)
{
    if (!m_manifest || !m_service || index < 0 || index >= m_service->batch().items().size() ||
        index >= m_manifest->files.size())
        return;
    const TransferItem &item = m_service->batch().items().at(index);
    const std::optional<TransferManifest::FileStatus> status = recordStatus(item.status);
    TransferManifest::FileEntry &entry = m_manifest->files[index];
    if (!status || *status == entry.status || entry.relativePath != item.relativePath)
        return;
    entry.status = *status;
    // A running timer is not restarted, or changes less than a second apart would put off the
    // write for as long as they kept coming.
    if (!m_pendingWrite.isActive())
        m_pendingWrite.start();
}

// Reads every item again instead of relying on the single updates, so the final state is right
// before the record is kept or removed.
void FolderTransferRecord::batchStopped()
{
    if (!m_manifest || !m_service)
        return;
    // A write left pending could bring the file back after remove(); if the record stays, the
    // write below covers it.
    m_pendingWrite.stop();
    const QList<TransferItem> &items = m_service->batch().items();
    for (qsizetype i = 0; i < items.size() && i < m_manifest->files.size(); ++i) {
        if (const auto status = recordStatus(items[i].status);
            status && items[i].relativePath == m_manifest->files[i].relativePath)
            m_manifest->files[i].status = *status;
    }
    if (m_service->isCancelled() || !m_manifest->isIncomplete()) {
        // Must precede stopWatching(), which clears the manifest and the lock that the removal
        // needs.
        remove();
        stopWatching();
        return;
    }
    // Failed files may still be retried in this run: keep watching. Until
    // then the record is interrupted like any other.
    write();
    // Released only after the write, so whoever takes the lock next finds the final states on
    // disk.
    m_lock.release();
}

// In the first run the lock is still held and nothing happens; a retry after batchStopped() has to
// take it again.
void FolderTransferRecord::batchRunning()
{
    if (!m_manifest || m_lock.isHeld())
        return;
    m_lock = TransferManifestStore(m_options.manifestDirectory, m_options.log).lock(m_manifest->id);
    // Another window resumed the record meanwhile: the record is its now.
    if (m_lock.state() == LockFile::State::busy)
        stopWatching();
}

// Needs a manifest and does not check for one; write() does so before calling.
QString FolderTransferRecord::filePath() const
{
    return QDir(m_options.manifestDirectory).filePath(m_manifest->id + QStringLiteral(".json"));
}

void FolderTransferRecord::write()
{
    if (!m_manifest)
        return;
    QDir().mkpath(m_options.manifestDirectory);
    // QSaveFile replaces the target only on commit, so a failed or short write leaves the previous
    // record whole.
    QSaveFile file(filePath());
    const QByteArray bytes = m_manifest->encode();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        // A failure is only logged and the copy goes on; the manifest in memory keeps every
        // change, so the next write catches up.
        log(LogLevel::warn, QStringLiteral("Manifest write failed"),
            {{QStringLiteral("id"), m_manifest->id.left(8)},
             {QStringLiteral("error"), file.errorString()}});
        return;
    }
    log(LogLevel::debug, QStringLiteral("Manifest written"),
        {{QStringLiteral("id"), m_manifest->id.left(8)},
         {QStringLiteral("pending"), qint64(m_manifest->pendingCount())}});
}

void FolderTransferRecord::remove()
{
    if (!m_manifest)
        return;
    (void)TransferManifestStore(m_options.manifestDirectory, m_options.log)
        .remove(m_manifest->id, m_lock);
}

// Forgets the record but leaves its file on disk, and discards a delayed write: callers that need
// it call write() first. Calling this with nothing watched does no harm.
void FolderTransferRecord::stopWatching()
{
    m_pendingWrite.stop();
    for (const QMetaObject::Connection &connection : std::as_const(m_watch))
        disconnect(connection);
    m_watch.clear();
    m_manifest.reset();
    m_lock.release();
}

void FolderTransferRecord::log(LogLevel level, const QString &message,
                               const LogContext &context) const
{
    m_options.log(level, message, context.isEmpty() ? std::nullopt : std::optional(context));
}
