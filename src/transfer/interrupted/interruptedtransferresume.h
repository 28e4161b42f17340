#pragma once

#include "foundation/applogger.h"
#include "session/client/transferclient.h"
#include "session/transfermanifeststore.h"
#include "wire/transfermanifest.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DirectTransferService;

// "Resume" of the question about an interrupted folder transfer: sends the
// stored record's unfinished files (pending or failed) through the window's
// engine, as an upload for a folder pushed to the phone or as a download for
// a folder pulled from it, and removes the record once that batch has moved
// every file. A batch that ends short (failed, cancelled or replaced files)
// leaves the record for the next connection.
//
// The record is a file on disk, so nothing in it is taken on trust: the
// connected phone must be the one it names (address and port, and the
// certificate the client is pinned to), and every relative path must stay
// below its folder. Address and port alone name whatever phone answers
// there now: a record without a fingerprint resumes only with the phone
// that the question named to the user, and only while that very phone is
// connected. A record that fails a check starts nothing and is kept. So is
// a record that another window runs: its lock (TransferManifestStore::lock)
// is taken before anything starts and held while the resumed batch runs.
class InterruptedTransferResume final : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Where the records are; empty: the user's.
        QString manifestDirectory;
        // Default: the shared "transfer" logger.
        LogFunction log;
    };

    // The batch a record asks for: the files and their places.
    struct Plan
    {
        TransferManifest::OperationType type = TransferManifest::OperationType::folderPush;
        // folderPush: local files, each uploaded to its relative path below
        // the phone folder.
        QList<QByteArray> localPaths;
        QStringList relativePaths;
        QString remoteFolder;
        // folderPull: phone files, downloaded below the local folder with
        // their paths below `remoteBase`.
        QList<TransferClient::FileEntry> phoneFiles;
        QString remoteBase;
        QString localFolder;
    };

    InterruptedTransferResume(DirectTransferService *service, Options options,
                              QObject *parent = nullptr);

    // Starts the batch; the reason (for the log) when it does not.
    // `namedPhone`: the fingerprint of the phone the question named.
    std::optional<QString> resume(const TransferManifest &manifest, const QString &address,
                                  qint64 port, const std::shared_ptr<TransferClient> &client,
                                  const std::optional<QString> &namedPhone = std::nullopt);

    // The batch for a record, or why there is none.
    static std::optional<Plan> plan(const TransferManifest &manifest, QString *problem = nullptr);
    // Why a stored relative path cannot be used, or nothing when it can.
    static std::optional<QString> relativePathProblem(const QString &path);

    // The record whose batch is running, if any.
    const std::optional<QString> &watchedManifestId() const { return m_watchedId; }

Q_SIGNALS:
    // The resumed batch ended; `complete`: every file moved, record removed.
    void finished(bool complete);

private:
    void batchEnded();
    void batchRunning();
    TransferManifestStore store() const;
    void stopWatching();
    void log(LogLevel level, const QString &message, const LogContext &context = {}) const;

    QPointer<DirectTransferService> m_service;
    Options m_options;
    std::optional<QString> m_watchedId;
    // Held while the resumed batch runs.
    LockFile m_lock;
    QList<QMetaObject::Connection> m_watch;
};
