#pragma once

#include "transfer/batch/transferitem.h"

#include <optional>

// A batch item of a phone file at the top of the phone's storage.
inline TransferItem item(const QString &name, qint64 size, TransferItem::Status status,
                         qint64 bytes = 0, std::optional<QString> error = std::nullopt)
{
    TransferItem result;
    result.fileName = name;
    result.remotePath = QStringLiteral("/storage/emulated/0/") + name;
    result.relativePath = name;
    result.size = size;
    result.status = status;
    result.bytesTransferred = bytes;
    result.error = std::move(error);
    return result;
}
