#pragma once

#include <QtGlobal>

// What the folders chosen for an upload held that the batch does not send.
struct UploadLeftOut
{
    qint64 specialFiles = 0; // pipes, sockets and devices
    qint64 links = 0;        // symbolic links met inside the folders

    bool operator==(const UploadLeftOut &) const = default;
};
