#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// A folder of small record files, one for each thing remembered, named
// "<hex digest>.json" after it. What a record holds, and whether one is
// still worth keeping, is for the kind of record to say.
//
// Strategy: a record is written beside its name and renamed over it, so a
// reader sees a whole record or none. What is read back is untrusted: only
// a regular file no larger than a record, never through a link, never a
// pipe or a device that could hold the reader. prune() clears what cut-off
// writes left once no write can still be under way, every file its owner
// does not take for a record, and beyond a count the oldest records. The
// object holds only its folder and limit: copies may be used on any thread.
class RecordFolder
{
public:
    // A write that was cut off leaves its temporary file; one this old
    // belongs to no write still under way.
    static constexpr qint64 leftoverAgeSeconds = 24 * 60 * 60;

    // Records of at most `maxFileBytes` in `directory`, which the owner makes.
    RecordFolder(QString directory, qint64 maxFileBytes);

    const QString &directory() const { return m_directory; }

    // "<hex digest>.json".
    static QString fileNameFor(const QByteArray &digest);

    // The whole file, when it is a regular file no larger than a record.
    std::optional<QByteArray> read(const QString &fileName) const;
    // Puts `bytes` in place as `fileName` (mode 0600), replacing the record
    // there at once. Not synced to disk: each kind of record says what a
    // record lost to a crash costs. 0, or the errno of the step that failed.
    int write(const QString &fileName, const QByteArray &bytes) const;
    void remove(const QString &fileName) const;

    // When a record was written, or nothing for a file that is to go.
    using Judge =
        std::function<std::optional<QDateTime>(const QString &fileName, const QByteArray &bytes)>;
    // Removes the leftovers of writes cut off more than leftoverAgeSeconds
    // before `now`, every file that cannot be read or that `judge` rejects,
    // and beyond `maxRecords` the oldest records. Returns how many files it
    // removed.
    int prune(const QDateTime &now, int maxRecords, const Judge &judge) const;

private:
    QString filePath(const QString &fileName) const;
    std::optional<QByteArray> readPath(const QString &path) const;

    QString m_directory;
    qint64 m_maxFileBytes;
};
