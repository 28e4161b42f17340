/*
 * Runs the disk work on upload records away from the caller's thread, one task at a time in the
 * order asked. Each method queues a task and returns at once; the outcome, where there is one,
 * comes through a future. Tasks carry their own copies of the records object and the phone, so
 * they don't depend on the keeper still existing when they run.
 */
#include "transfer/uploadrecordkeeper.h"

#include <QDateTime>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QThreadPool *recordThread()
{
    struct SerialPool : QThreadPool
    {
        // With one thread, a forget queued after a remember of the same path runs after it, so the
        // record ends up gone.
        SerialPool() { setMaxThreadCount(1); }
    };
    static SerialPool pool;
    return &pool;
}

} // namespace

UploadRecordKeeper::UploadRecordKeeper(const QString &recordsFolder, QString phone)
    : m_records(recordsFolder.isEmpty() ? UploadPartRecords() : UploadPartRecords(recordsFolder))
    , m_phone(std::move(phone))
{
}

QFuture<int> UploadRecordKeeper::prune() const
{
    return QtConcurrent::run(recordThread(), [records = m_records] {
        return records.prune(QDateTime::currentDateTimeUtc());
    });
}

QFuture<std::optional<QString>> UploadRecordKeeper::remember(const QString &remotePath,
                                                             const QByteArray &localPath,
                                                             qint64 size) const
{
    return QtConcurrent::run(recordThread(),
                             [records = m_records, phone = m_phone, remotePath, localPath,
                              size]() -> std::optional<QString> {
                                 const std::optional<UploadPartRecord> record =
                                     UploadPartRecords::describe(phone, remotePath, localPath,
                                                                 size);
                                 // A file that can't be described also loses any older record for
                                 // that path. The empty result then means no write error, not that
                                 // a record exists.
                                 if (!record) {
                                     records.forget(phone, remotePath);
                                     return std::nullopt;
                                 }
                                 return records.remember(*record, QDateTime::currentDateTimeUtc());
                             });
}

QFuture<bool> UploadRecordKeeper::startedHere(const QString &remotePath,
                                              const QByteArray &localPath, qint64 size) const
{
    return QtConcurrent::run(
        recordThread(), [records = m_records, phone = m_phone, remotePath, localPath, size] {
            const std::optional<UploadPartRecord> current =
                UploadPartRecords::describe(phone, remotePath, localPath, size);
            // The file is described afresh here; if that fails, the answer is false.
            return current && records.matches(*current);
        });
}

void UploadRecordKeeper::forget(const QString &remotePath) const
{
    (void)QtConcurrent::run(recordThread(), [records = m_records, phone = m_phone, remotePath] {
        records.forget(phone, remotePath);
    });
}

QFuture<void> UploadRecordKeeper::settled() const
{
    // The empty task finishes only after everything queued before it, including other keepers'
    // work, since the pool is shared.
    return QtConcurrent::run(recordThread(), [] {});
}
