#pragma once

#include "wire/decodeerror.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The stored record of a folder transfer with one phone: which folder, where
// to, which phone (address and port) and the state of each file. This program
// keeps one while it copies a folder to or from the phone (FolderTransferRecord)
// and otherwise only reads them; the file format is a JSON object
// whose keys are the field names, createdAt as seconds since 1 January 2001
// UTC. Paths inside come from a file on disk and are kept as data: whoever
// acts on them must check them first.
struct TransferManifest
{
    enum class OperationType { folderPush, folderPull };
    enum class FileStatus { pending, completed, failed, skipped };

    struct FileEntry
    {
        QString relativePath;
        qint64 size = 0;
        FileStatus status = FileStatus::pending;

        friend bool operator==(const FileEntry &, const FileEntry &) = default;
    };

    // Manifest files larger than this are not read.
    static constexpr qsizetype maxFileBytes = 16 * 1024 * 1024;

    QString id;
    OperationType operationType = OperationType::folderPush;
    QString sourcePath;
    QString destPath;
    QString deviceAddress;
    qint64 devicePort = 0;
    std::optional<QString> fingerprint;
    QDateTime createdAt; // UTC, millisecond precision
    QList<FileEntry> files;

    // Files that are completed.
    qsizetype completedCount() const;
    // Files that are pending or failed: what a resume would still move.
    qsizetype pendingCount() const;
    bool isIncomplete() const { return pendingCount() > 0; }
    // "Send 'Trip' (4 of 10 files completed, 1 skipped)" or "Send 'Trip' (10 files)";
    // a folder copied from the phone: "Copy 'Films' from the phone (10 files)".
    QString summary() const;

    static Decoded<TransferManifest> decode(const QByteArray &json);
    // The written form: fingerprint left out when absent.
    QByteArray encode() const;

    static QString operationTypeText(OperationType type);
    static std::optional<OperationType> operationTypeFromText(QStringView text);
    static QString fileStatusText(FileStatus status);
    static std::optional<FileStatus> fileStatusFromText(QStringView text);

    // 1 January 2001 00:00:00 UTC, the origin of createdAt in the file.
    static QDateTime referenceDate();

    friend bool operator==(const TransferManifest &, const TransferManifest &) = default;
};
