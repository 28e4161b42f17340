#pragma once

#include "transfer/records/uploadpartrecords.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

// The upload records of one run, for one phone: written, read and removed
// on behalf of the upload loop, which must never wait for the disk.
//
// Strategy: every read, write and removal runs on one record thread shared
// by all runs, in the order the runs ask for them: a write waits for the
// disk (it syncs its file), which must never stall the main thread, and a
// removal never overtakes the write before it. The keeper holds only the
// records' folder and the phone, so the work it queues carries copies and
// outlives nothing; settled() lets a run wait until its own work is done.
// Removals that may wait (forgetSoon) are gathered and handed over a batch
// at a time, so that a run of small files does not wake the record thread
// once a file; anything else asked of the keeper, and its end, hands the
// gathered ones over first, so the order of the disk's work is as asked.
// Main thread only.
class UploadRecordKeeper final
{
public:
    // Removals gathered before they are handed over.
    static constexpr int removalBatch = 128;

    // `recordsFolder` empty: the user's records.
    UploadRecordKeeper(const QString &recordsFolder, QString phone);
    ~UploadRecordKeeper();
    UploadRecordKeeper(const UploadRecordKeeper &) = delete;
    UploadRecordKeeper &operator=(const UploadRecordKeeper &) = delete;

    // Drops the records that uploads left behind long ago; how many went.
    QFuture<int> prune() const;
    // Writes the record of an upload of `localPath` (expected to hold `size`
    // bytes) to `remotePath`, as the file is now; the reason when the disk
    // refused it. A file that changed since it was listed gets no record,
    // and the old one of the path goes.
    QFuture<std::optional<QString>> remember(const QString &remotePath, const QByteArray &localPath,
                                             qint64 size) const;
    // Whether the stored record of `remotePath` shows that this computer
    // began that upload from `localPath` as the file is now.
    QFuture<bool> startedHere(const QString &remotePath, const QByteArray &localPath,
                              qint64 size) const;
    // Removes the record of `remotePath`, if there is one.
    void forget(const QString &remotePath) const;
    // The same, for a record that is only possibly there and may stay a
    // little longer: gathered with others, handed over with the next work.
    void forgetSoon(const QString &remotePath) const;
    // Done once everything asked of the record thread before it has run.
    QFuture<void> settled() const;

    // The record of a phone path with no ".part" to continue: removed when
    // the item ends, unless released because the item writes its own over
    // it, so a common upload costs the record thread one write, not a
    // removal and a write.
    struct StaleRecord
    {
        const UploadRecordKeeper *keeper = nullptr;
        QString remotePath;

        StaleRecord() = default;
        // Not copied: a copy's end would remove the record early.
        StaleRecord(const StaleRecord &) = delete;
        StaleRecord &operator=(const StaleRecord &) = delete;
        ~StaleRecord() { removeNow(); }
        // Holds the record of `path` from now on.
        void hold(const UploadRecordKeeper *owner, QString path)
        {
            keeper = owner;
            remotePath = std::move(path);
        }
        void removeNow()
        {
            if (keeper)
                keeper->forget(remotePath);
            keeper = nullptr;
        }
    };

private:
    // Hands the gathered removals to the record thread.
    void flush() const;

    const UploadPartRecords m_records;
    const QString m_phone;
    mutable QStringList m_unforgotten;
};
