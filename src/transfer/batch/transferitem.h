#pragma once

#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

// One file of a transfer batch. A plain value: the first five fields never
// change; where a batch must change an item's target it replaces the whole
// item with a new one (with a new id).
struct TransferItem
{
    // In this order; the last four count as finished. An item on its way,
    // to the phone or from it, is transferring.
    enum class Status : quint8 { pending, transferring, completed, failed, skipped, cancelled };
    static constexpr int statusCount = 6;

    QUuid id = QUuid::createUuid();
    QString remotePath;   // download: the phone file; upload: its target on the phone
    QString fileName;     // shown in lists and in the conflict question
    qint64 size = 0;      // bytes
    QString relativePath; // below the batch's base folder
    Status status = Status::pending;
    qint64 bytesTransferred = 0; // a resume offset included
    std::optional<QString> error;

    bool isFinished() const { return isFinished(status); }
    static bool isFinished(Status status)
    {
        switch (status) {
        case Status::pending:
        case Status::transferring:
            return false;
        case Status::completed:
        case Status::failed:
        case Status::skipped:
        case Status::cancelled:
            return true;
        }
        return false;
    }
    // The case name, for logs and test output.
    static QString statusText(Status status)
    {
        switch (status) {
        case Status::pending:
            return QStringLiteral("pending");
        case Status::transferring:
            return QStringLiteral("transferring");
        case Status::completed:
            return QStringLiteral("completed");
        case Status::failed:
            return QStringLiteral("failed");
        case Status::skipped:
            return QStringLiteral("skipped");
        case Status::cancelled:
            return QStringLiteral("cancelled");
        }
        return {};
    }

    bool operator==(const TransferItem &) const = default;
};

Q_DECLARE_METATYPE(TransferItem)
