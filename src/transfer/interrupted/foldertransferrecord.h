#pragma once

#include "foundation/applogger.h"
#include "platform/files/filelock.h"
#include "wire/transfermanifest.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class DirectTransferService;

// Keeps the stored record of a folder copied from the phone, or sent from
// this computer to the phone, while its batch runs, so that a run that ends
// mid-batch (killed, the power gone) leaves a record behind and the next
// connection to that phone offers to resume it.
//
// The record is written as the batch starts, with every file pending (a
// folder sent is listed first: its record follows the listing); the files'
// states are written again shortly after files finish and when the batch
// stops. A batch that ends with every file moved or skipped, or that the
// user cancels, removes its record; one that ends with failures keeps it up
// to date for a retry or the next connection. A later batch leaves the
// record as last written, unless it moves the same folder between the same
// phone and the same place again: that copy takes the record over. Writes
// replace the file whole (write, then rename), so a kill never leaves half a
// record. While its batch runs, the record is locked (TransferManifestStore::
// lock), so no other window offers, resumes or removes it meanwhile; a window
// that takes the record over between two runs ends this one's watch. Main
// thread only.
class FolderTransferRecord final : public QObject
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

    FolderTransferRecord(DirectTransferService *service, Options options,
                         QObject *parent = nullptr);

    // The batch just started downloads the phone folder `phoneFolder` into
    // the computer folder `localFolder` from the phone at address and port.
    void folderPullStarted(const QString &phoneFolder, const QString &localFolder,
                           const QString &address, qint64 port,
                           const std::optional<QString> &fingerprint);

    // The batch just started uploads the computer folder `localFolder` into
    // the phone folder `phoneFolder` on the phone at address and port. The
    // engine lists the folder first: the record is written once its files
    // are known, and not at all when the listing is cancelled or finds none.
    void folderPushStarted(const QString &localFolder, const QString &phoneFolder,
                           const QString &address, qint64 port,
                           const std::optional<QString> &fingerprint);

    // The record being kept, if any.
    const std::optional<TransferManifest> &current() const { return m_manifest; }

private:
    struct Folder
    {
        TransferManifest::OperationType type = TransferManifest::OperationType::folderPull;
        QString source;
        QString destination;
        QString address;
        qint64 port = 0;
        std::optional<QString> fingerprint;
    };

    void recordBatch(const Folder &folder);
    void itemFinished(int index);
    void batchStopped();
    void batchRunning();
    void write();
    void remove();
    void stopWatching();
    QString filePath() const;
    void log(LogLevel level, const QString &message, const LogContext &context = {}) const;

    QPointer<DirectTransferService> m_service;
    Options m_options;
    std::optional<TransferManifest> m_manifest;
    // Held while the record's batch runs.
    LockFile m_lock;
    QList<QMetaObject::Connection> m_watch;
    // Coalesces the writes of files finishing in quick succession.
    QTimer m_pendingWrite;
};
