/*
 * Restarts the unfinished part of a stored folder transfer and follows that batch to its end.
 * resume() checks the engine, the phone and the record, has plan() turn the record into file
 * lists, locks the record and hands the lists to the service. From then on the service's signals
 * drive batchEnded() and batchRunning(), which share the watched id, the lock and the list of
 * connections. stopWatching() clears these three together.
 */
#include "transfer/interrupted/interruptedtransferresume.h"

#include "devices/pinnedcertdelegate.h"
#include "session/transfermanifeststore.h"
#include "transfer/directtransferservice.h"
#include "wire/phonepath.h"

#include <QFile>

namespace {

// Makes two spellings of one fingerprint comparable: "AB:CD 12" and "abcd12" both become "abcd12".
QString normalizedFingerprint(QString fingerprint)
{
    fingerprint.remove(u':');
    fingerprint.remove(u' ');
    return fingerprint.toLower();
}

bool isCleanAbsolute(const QString &path)
{
    if (!path.startsWith(u'/') || path.contains(QChar(0)))
        return false;
    // Empty parts are skipped, so "/", a doubled slash and a trailing slash all pass, while
    // "/a/../b" does not.
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return std::none_of(parts.cbegin(), parts.cend(),
                        [](const QString &part) { return part == u"." || part == u".."; });
}

} // namespace

InterruptedTransferResume::InterruptedTransferResume(DirectTransferService *service,
                                                     Options options, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_options(std::move(options))
{
    // log() calls this function without testing it, so an empty one is replaced here.
    if (!m_options.log)
        m_options.log = logFunction(AppLogger::transfer());
}

std::optional<QString> InterruptedTransferResume::relativePathProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("empty path");
    if (path.startsWith(u'/'))
        return QStringLiteral("absolute path");
    if (path.contains(QChar(0)))
        return QStringLiteral("NUL in path");
    // Empty parts are kept here, unlike in isCleanAbsolute(), so "a//b" and "a/" are refused along
    // with "a/../b".
    const QStringList parts = path.split(u'/');
    for (const QString &part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return QStringLiteral("path leaves its folder");
    }
    return std::nullopt;
}

// Works from the record alone and starts nothing. One unusable path among the unfinished files
// refuses the whole record instead of dropping that file, and `problem` is written only on a
// refusal.
std::optional<InterruptedTransferResume::Plan>
InterruptedTransferResume::plan(const TransferManifest &manifest, QString *problem)
{
    const auto refuse = [problem](const QString &why) -> std::optional<Plan> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const QString source = PhonePath::trim(manifest.sourcePath);
    const QString destination = PhonePath::trim(manifest.destPath);
    // The root is refused as a source because it has no name for the files to arrive under; as a
    // destination it is accepted.
    if (!isCleanAbsolute(source) || source == u"/")
        return refuse(QStringLiteral("source folder is not a plain absolute path"));
    if (!isCleanAbsolute(destination))
        return refuse(QStringLiteral("destination folder is not a plain absolute path"));

    // The stored paths name the folder itself first ("Trip/a.jpg"); a path
    // without it is below the folder all the same. Either way the files
    // arrive inside a folder of that name, as a copy of the folder would.
    const QString name = PhonePath::name(source);
    const QString parent = PhonePath::parent(source);

    Plan plan;
    plan.type = manifest.operationType;
    // The destination is put in both fields, and the type decides which one resume() reads:
    // remoteFolder for a push, localFolder for a pull.
    plan.remoteFolder = destination;
    plan.remoteBase = parent;
    plan.localFolder = destination;
    for (const TransferManifest::FileEntry &file : manifest.files) {
        // Files in any other state are passed over before their path is checked, so a bad path on
        // one of them does not refuse the record.
        if (file.status != TransferManifest::FileStatus::pending &&
            file.status != TransferManifest::FileStatus::failed)
            continue;
        if (const std::optional<QString> why = relativePathProblem(file.relativePath))
            return refuse(*why + QStringLiteral(": ") + file.relativePath);
        // With the source "/DCIM/Trip", the stored paths "a.jpg" and "Trip/a.jpg" both give
        // "Trip/a.jpg" here and "/DCIM/Trip/a.jpg" as the full path.
        const QString relative = file.relativePath.startsWith(name + u'/')
                                     ? file.relativePath
                                     : name + u'/' + file.relativePath;
        const QString full = PhonePath::child(parent, relative);
        switch (manifest.operationType) {
        case TransferManifest::OperationType::folderPush:
            // The two lists run in parallel: the same index in both means the same file, so they
            // must grow together.
            plan.localPaths.append(QFile::encodeName(full));
            plan.relativePaths.append(relative);
            break;
        case TransferManifest::OperationType::folderPull: {
            TransferClient::FileEntry entry;
            entry.path = full;
            entry.name = PhonePath::name(relative);
            entry.size = file.size;
            plan.phoneFiles.append(entry);
            break;
        }
        }
    }
    // The type fills only one of the two lists, so both are empty only when no file was pending or
    // failed.
    if (plan.localPaths.isEmpty() && plan.phoneFiles.isEmpty())
        return refuse(QStringLiteral("no unfinished files"));
    return plan;
}

std::optional<QString>
InterruptedTransferResume::resume(const TransferManifest &manifest, const QString &address,
                                  qint64 port, const std::shared_ptr<TransferClient> &client,
                                  const std::optional<QString> &namedPhone)
{
    // Every refusal is logged with the first eight characters of the record's id, and its reason
    // becomes the return value.
    const auto refuse = [&](const QString &why) -> std::optional<QString> {
        log(LogLevel::warn, QStringLiteral("Resume refused"),
            {{QStringLiteral("id"), manifest.id.left(8)}, {QStringLiteral("reason"), why}});
        return why;
    };
    if (!m_service)
        return refuse(QStringLiteral("no transfer engine"));
    if (m_service->isTransferring() || m_service->isPreparing())
        return refuse(QStringLiteral("a transfer is running"));
    if (!client)
        return refuse(QStringLiteral("no phone connected"));
    if (manifest.deviceAddress != address || manifest.devicePort != port)
        return refuse(QStringLiteral("the connected phone is not the record's phone"));
    // The record's phone, or else the one the user was asked about.
    const std::optional<QString> &phone = manifest.fingerprint ? manifest.fingerprint : namedPhone;
    if (!phone)
        return refuse(QStringLiteral("the record names no phone"));
    // A client without a pinned fingerprint offers nothing to compare with the record's phone, so
    // it is refused like a mismatch.
    const std::optional<QString> &pinned = client->tlsDelegate()->expectedFingerprint();
    if (!pinned || normalizedFingerprint(*pinned) != normalizedFingerprint(*phone))
        return refuse(QStringLiteral("the connected phone is not the record's phone"));
    QString problem;
    const std::optional<Plan> batch = plan(manifest, &problem);
    if (!batch)
        return refuse(problem);

    // An earlier resume that ended with failures is still being watched for a retry. Its
    // connections have to go before the new batch starts, or they would take that batch for a
    // replacement and emit finished(false).
    stopWatching();
    LockFile lock = store().lock(manifest.id);
    if (lock.state() == LockFile::State::busy)
        return refuse(TransferManifestStore::inUseText());
    bool started = false;
    switch (batch->type) {
    case TransferManifest::OperationType::folderPush:
        started = m_service->startUploadOfFiles(batch->localPaths, batch->relativePaths,
                                                batch->remoteFolder, client);
        break;
    case TransferManifest::OperationType::folderPull:
        started = m_service->startDownload(batch->phoneFiles, batch->remoteBase,
                                           batch->localFolder, client);
        break;
    }
    // The lock is still a local and the watched id is unset at this point, so a refused start
    // leaves no record being watched.
    if (!started)
        return refuse(QStringLiteral("the transfer engine did not start"));
    log(LogLevel::info, QStringLiteral("Resuming interrupted transfer"),
        {{QStringLiteral("id"), manifest.id.left(8)},
         {QStringLiteral("files"), qint64(batch->localPaths.size() + batch->phoneFiles.size())}});

    // The watch is set up only after the start succeeded, so a batchChanged sent during the start
    // itself is not mistaken for another batch replacing this one.
    m_watchedId = manifest.id;
    m_lock = std::move(lock);
    m_watch.append(connect(m_service, &DirectTransferService::isTransferringChanged, this,
                           [this](bool transferring) {
                               // One batch can run more than once: false ends a run, and a later
                               // true is a retry, which needs the lock again.
                               if (transferring)
                                   batchRunning();
                               else
                                   batchEnded();
                           }));
    // Another batch replaced ours, or ours was dismissed: its files are not
    // the record's.
    const auto replaced = [this] {
        // The watch is cleared before the signal goes out, so a listener finds no watched record
        // and the lock released.
        stopWatching();
        Q_EMIT finished(false);
    };
    m_watch.append(connect(m_service, &DirectTransferService::batchChanged, this, replaced));
    m_watch.append(connect(&m_service->batch(), &TransferBatch::itemsReset, this, replaced));
    return std::nullopt;
}

void InterruptedTransferResume::batchEnded()
{
    if (!m_watchedId || !m_service)
        return;
    // Finished items alone are not enough: with nine files moved and one failed, failedCount() is
    // 1 and the record stays.
    const bool complete = m_service->batch().allItemsFinished() &&
                          m_service->batch().failedCount() == 0 &&
                          m_service->batch().cancelledCount() == 0 && !m_service->isCancelled();
    // The removal is given the lock while it is still held, and both it and the log line need the
    // watched id, so this comes before stopWatching().
    if (complete) {
        (void)store().remove(*m_watchedId, m_lock);
        log(LogLevel::info, QStringLiteral("Resumed transfer complete"),
            {{QStringLiteral("id"), m_watchedId->left(8)}});
    }
    // A failed file may still be retried; a cancel ends the resume. Until a
    // retry the record is interrupted like any other.
    if (complete || m_service->isCancelled())
        stopWatching();
    // After a run with failures the id and the connections stay and only the lock goes, which lets
    // a retry come back through batchRunning().
    m_lock.release();
    Q_EMIT finished(complete);
}

void InterruptedTransferResume::batchRunning()
{
    // During the first run resume() has already stored the lock, so only a retry after
    // batchEnded() gets past this test.
    if (!m_watchedId || m_lock.isHeld())
        return;
    m_lock = store().lock(*m_watchedId);
    // Another window resumed the record meanwhile: the record is its now.
    if (m_lock.state() == LockFile::State::busy) {
        stopWatching();
        Q_EMIT finished(false);
    }
}

// Builds a store for each call from the same options, so locking and removing work on the same
// directory.
TransferManifestStore InterruptedTransferResume::store() const
{
    return m_options.manifestDirectory.isEmpty()
               ? TransferManifestStore()
               : TransferManifestStore(m_options.manifestDirectory, m_options.log);
}

void InterruptedTransferResume::stopWatching()
{
    // The const view keeps the loop from detaching the list, which would copy it if it were
    // shared.
    for (const QMetaObject::Connection &connection : std::as_const(m_watch))
        disconnect(connection);
    m_watch.clear();
    m_watchedId.reset();
    m_lock.release();
}

void InterruptedTransferResume::log(LogLevel level, const QString &message,
                                    const LogContext &context) const
{
    // An empty context is passed on as none at all, so the logger does not receive an empty set of
    // fields.
    m_options.log(level, message, context.isEmpty() ? std::nullopt : std::optional(context));
}
