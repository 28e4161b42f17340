#pragma once

#include "transfer/records/recordfolder.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

class TransferClient;

// One upload this computer started: the phone, the phone path and the local
// file as it was when the phone admitted it.
struct UploadPartRecord
{
    // The phone's pinned certificate fingerprint; the base URL of a client
    // that is not pinned.
    QString phone;
    // The file's path on the phone; its ".part" file lies beside it.
    QString remotePath;
    // The source as the disk names it.
    QByteArray localPath;
    qint64 size = 0;
    // The source's modification time, in nanoseconds since 1970.
    qint64 modifiedNs = 0;
    // When the record was written; not part of the comparison.
    QDateTime written;

    // Same phone, phone path, source, size and modification time.
    bool describesSameUpload(const UploadPartRecord &other) const;
};

// The records of the uploads this computer started and has not yet seen
// finish: a ".part" file on the phone is continued only when its record
// shows that this computer began it from the very same source. Anything
// else beside a phone path (another program's remnant, a file of that name)
// is none of ours.
//
// One small JSON file per phone path, named by a hash of the phone and the
// path (a RecordFolder), written whole or not at all, so a crash mid-write
// leaves either the old record or the new one, never half of one. A record
// is replaced by the next upload to the same path and removed once that
// file arrives; prune() drops the ones left behind by uploads that never
// finished, by age and by count. The object holds only its folder: copies
// may be used on any thread.
class UploadPartRecords
{
public:
    // Records older than this are dropped: a partial file left that long is
    // better sent again than trusted.
    static constexpr std::chrono::hours maxAge{24 * 7 * 4};
    // At most this many records stay; the oldest go first.
    static constexpr int maxRecords = 1000;
    // A record file is small; anything larger is not one of ours.
    static constexpr qint64 maxFileBytes = 64 * 1024;

    // The user's records: "upload-parts" in the application folder.
    UploadPartRecords();
    // Records kept in `directory` (tests); the folder is made on first write.
    explicit UploadPartRecords(QString directory);

    static QString defaultDirectory();
    const QString &directory() const { return m_folder.directory(); }

    // Who the phone is for the records of `client`.
    static QString phoneOf(const TransferClient &client);
    // The record of an upload of `localPath` (expected to hold `size` bytes)
    // to `remotePath`, as the file is now; nothing when the file cannot be
    // read or its size differs (it changed since it was listed).
    static std::optional<UploadPartRecord> describe(const QString &phone, const QString &remotePath,
                                                    const QByteArray &localPath, qint64 size);

    // Writes `record` (replacing the one for the same phone path) stamped
    // with `now`; the reason when it could not be written.
    std::optional<QString> remember(UploadPartRecord record, const QDateTime &now) const;
    // The record for the phone path, if one is stored and readable.
    std::optional<UploadPartRecord> find(const QString &phone, const QString &remotePath) const;
    // Whether a stored record describes the same upload as `current`.
    bool matches(const UploadPartRecord &current) const;
    // Removes the record for the phone path, if there is one.
    void forget(const QString &phone, const QString &remotePath) const;
    // Drops records older than maxAge and, beyond maxRecords, the oldest;
    // also files that are not readable records and leftovers of interrupted
    // writes older than a day. Returns how many files it removed.
    int prune(const QDateTime &now) const;

    // "<hex digest>.json" for the phone path.
    static QString fileNameFor(const QString &phone, const QString &remotePath);

    static QByteArray encode(const UploadPartRecord &record);
    static std::optional<UploadPartRecord> decode(const QByteArray &bytes);

private:
    RecordFolder m_folder;
};
