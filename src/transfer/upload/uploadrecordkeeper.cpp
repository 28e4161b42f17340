/*
 * Turns each request about a record into a task for a pool with a single thread, so tasks run in
 * the order they were queued. Paths given to forgetSoon() collect in m_unforgotten until flush()
 * queues them as one task. The other requests flush first; otherwise a gathered removal could run
 * after a newer write for the same path and delete it.
 */
#include "transfer/upload/uploadrecordkeeper.h"

#include <QDateTime>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QThreadPool *recordThread()
{
    struct SerialPool : QThreadPool
    {
        // With a second thread, a removal could run beside the write queued before it.
        SerialPool() { setMaxThreadCount(1); }
    };
    // Built on the first call and shared by every keeper; at program exit its destructor waits for
    // the tasks still queued.
    static SerialPool pool;
    return &pool;
}

} // namespace

UploadRecordKeeper::UploadRecordKeeper(const QString &recordsFolder, QString phone)
    : m_records(recordsFolder.isEmpty() ? UploadPartRecords() : UploadPartRecords(recordsFolder))
    , m_phone(std::move(phone))
{
}

UploadRecordKeeper::~UploadRecordKeeper()
{
    flush();
}

void UploadRecordKeeper::flush() const
{
    if (m_unforgotten.isEmpty())
        return;
    (void)QtConcurrent::run(recordThread(), [records = m_records, phone = m_phone,
                                             paths = std::move(m_unforgotten)] {
        for (const QString &path : paths)
            records.forget(phone, path);
    });
    // A moved-from list has no promised content, so it is emptied explicitly before the next batch
    // gathers.
    m_unforgotten.clear();
}

QFuture<int> UploadRecordKeeper::prune() const
{
    flush();
    return QtConcurrent::run(recordThread(), [records = m_records] {
        return records.prune(QDateTime::currentDateTimeUtc());
    });
}

QFuture<std::optional<QString>> UploadRecordKeeper::remember(const QString &remotePath,
                                                             const QByteArray &localPath,
                                                             qint64 size) const
{
    flush();
    return QtConcurrent::run(recordThread(),
                             [records = m_records, phone = m_phone, remotePath, localPath,
                              size]() -> std::optional<QString> {
                                 const std::optional<UploadPartRecord> record =
                                     UploadPartRecords::describe(phone, remotePath, localPath,
                                                                 size);
                                 // The caller gets nullopt here just as after a successful write:
                                 // it means no refusal to report, not that a record exists.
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
    flush();
    return QtConcurrent::run(
        recordThread(), [records = m_records, phone = m_phone, remotePath, localPath, size] {
            const std::optional<UploadPartRecord> current =
                UploadPartRecords::describe(phone, remotePath, localPath, size);
            return current && records.matches(*current);
        });
}

void UploadRecordKeeper::forgetSoon(const QString &remotePath) const
{
    m_unforgotten.append(remotePath);
    // With a batch of 128, 127 paths keep waiting and the 128th sends them all as one task.
    if (m_unforgotten.size() >= removalBatch)
        flush();
}

void UploadRecordKeeper::forget(const QString &remotePath) const
{
    flush();
    (void)QtConcurrent::run(recordThread(), [records = m_records, phone = m_phone, remotePath] {
        records.forget(phone, remotePath);
    });
}

QFuture<void> UploadRecordKeeper::settled() const
{
    flush();
    // The empty task finishes only after the tasks queued ahead of it, including those of other
    // runs.
    return QtConcurrent::run(recordThread(), [] {});
}
