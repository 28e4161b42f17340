#pragma once

#include "foundation/applogger.h"
#include "platform/files/filelock.h"
#include "wire/transfermanifest.h"

#include <QList>
#include <QString>

#include <optional>

// Finds the stored folder-transfer records in one folder and removes them on
// request; it never writes one. Each record is a file "<id>.json" directly in
// the folder. Unreadable or malformed files are skipped with a log line and
// left alone, complete records are not returned. Everything is synchronous:
// the folder holds few, small files.
//
// A record whose batch runs in a window is locked by that window (lock(),
// the lock file "<id>.lock" beside it): it is not offered for resumption
// (loadResumable()) and not removed by anybody else while the lock is held,
// by another window or another running copy of the program.
class TransferManifestStore
{
public:
    // The user's store: "transfers" in the application folder, created the
    // first time it is asked for in the process.
    TransferManifestStore();
    // A store over the given folder, used as it is, logging through log (tests).
    explicit TransferManifestStore(QString directory, LogFunction log = {});

    static QString defaultDirectory();

    QString directory() const { return m_directory; }

    // The incomplete records, in the order the file system lists them.
    QList<TransferManifest> loadIncomplete() const;

    // The incomplete records that no window is running now.
    QList<TransferManifest> loadResumable() const;

    // The first record of the list for the phone at address and port.
    static std::optional<TransferManifest> firstForDevice(const QList<TransferManifest> &manifests,
                                                          const QString &address, qint64 port);

    // Removes "<id>.json". The id comes from a file's content, so one that is
    // not a plain file name is refused and nothing is touched. Returns the
    // reason on failure, which is also logged; callers may ignore it.
    std::optional<QString> remove(const QString &id) const;

    // The same, for the window that holds the record's lock: the lock file
    // goes with the record, then the lock.
    std::optional<QString> remove(const QString &id, LockFile &held) const;

    // Takes the lock that marks the record as run by this window; busy when
    // another window runs it. Held for as long as the object lives.
    LockFile lock(const QString &id) const;
    // Whether another window holds the record's lock now.
    bool isInUse(const QString &id) const;
    // Why a record cannot be run or removed while another window runs it.
    static QString inUseText();

    // Why id cannot name a record file, or nothing when it can.
    static std::optional<QString> idProblem(const QString &id);

private:
    QByteArray lockPath(const QString &id) const;
    std::optional<QString> removeFile(const QString &id, LockFile *held) const;

    QString m_directory;
    LogFunction m_log;
};
