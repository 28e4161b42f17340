#pragma once

#include "transfer/records/recordfolder.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QString>

#include <chrono>
#include <optional>

// Which file a partial file is, as the disk tells it: the folder it lies in
// (device and inode), its name there, and the file itself (device and
// inode). A file put in its place under the same name is another file.
struct PartialDownloadPlace
{
    quint64 folderDevice = 0;
    quint64 folderInode = 0;
    QByteArray name; // one component, as the disk names it
    quint64 fileDevice = 0;
    quint64 fileInode = 0;

    bool operator==(const PartialDownloadPlace &) const = default;
};

// The mark of one partial file, kept outside it.
struct PartialDownloadRecord
{
    PartialDownloadPlace place;
    // Where the folder was when the record was written; only prune() uses it,
    // to find out whether the file is still there.
    QByteArray folderPath;
    // What the file's own mark would say: the phone (its certificate
    // fingerprint, or its address), the digest of the phone and the phone
    // path, and the size the phone listed.
    QString phone;
    QByteArray file;
    qint64 size = 0;
    // When the record was written.
    QDateTime written;
};

// The marks of the partial files whose file system keeps no extended
// attributes (FAT and exFAT media, some network shares, ramfs): without one,
// a partial file there could never be told from somebody else's, so it could
// never be continued. A record stands in for the attribute, and only there.
//
// Strategy: one small JSON file per partial file, in a private folder
// (0700) of the program's state folder, named by a digest of the file's
// place (a RecordFolder). Written whole or not at all by the download that
// holds the partial file's lock, so one writer per record. What is read
// back is untrusted: parsed strictly, it counts only when it names the very
// place asked about. A record goes when its file is completed; prune()
// drops those whose file is gone, those that cannot be checked any more
// once they are old, and beyond a count the oldest. The object holds only
// its folder: copies may be used on any thread.
class PartialDownloadRecords
{
public:
    // A record whose folder cannot be found any more (a medium not plugged
    // in, a share not mounted) is kept this long.
    static constexpr std::chrono::hours maxAge{24 * 7 * 4};
    // At most this many records stay; the oldest go first.
    static constexpr int maxRecords = 1000;
    // A record is small (a path and a name, in base64); anything larger is
    // not one of ours.
    static constexpr qint64 maxFileBytes = 16 * 1024;

    // The user's records: "partial-downloads" in the application's state folder.
    PartialDownloadRecords();
    // Records kept in `directory` (tests); the folder is made on first write.
    explicit PartialDownloadRecords(QString directory);

    static QString defaultDirectory();
    const QString &directory() const { return m_folder.directory(); }

    // Writes `record` (replacing the one of its place) stamped with `now`;
    // the reason when it could not be written.
    std::optional<QString> remember(PartialDownloadRecord record, const QDateTime &now) const;
    // The record of `place`, if one is stored, readable and names it.
    std::optional<PartialDownloadRecord> find(const PartialDownloadPlace &place) const;
    // Removes the record of `place`, if there is one.
    void forget(const PartialDownloadPlace &place) const;
    // Drops the records whose file is gone, those that cannot be checked
    // and are older than maxAge, anything that is no readable record, and
    // beyond maxRecords the oldest; also what interrupted writes left,
    // after a day. Returns how many files it removed.
    int prune(const QDateTime &now) const;
    // prune() on a thread of the records' own, unless one is waiting to run.
    QFuture<int> pruneSoon() const;

    // "<hex digest>.json" for the place.
    static QString fileNameFor(const PartialDownloadPlace &place);

    static QByteArray encode(const PartialDownloadRecord &record);
    static std::optional<PartialDownloadRecord> decode(const QByteArray &bytes);

private:
    RecordFolder m_folder;
};
