#pragma once

#include "transfer/batch/transferitem.h"
#include "transfer/batch/uploadleftout.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>

// What an upload sends: the files of the chosen files and folders, each
// with its place below the phone folder, and the items that show them.
//
// Strategy: pure functions, so the walk of a large selection runs on a
// worker thread (listSelection) while the engine shows the preparation, and
// a raised stop flag ends it early, as does a selection of more files than
// its bound (the walk stops counting there). The walk goes by the disk's
// bytes (a name that is not valid UTF-8 still names its file) and cleans
// every name for the phone. Inside a chosen folder only regular files and
// folders are taken: pipes, sockets and devices, and symbolic links of
// every kind, are counted as left out; hidden entries are skipped. An entry
// chosen by itself may be a link: the user picked what it points to, and it
// is sent under the link's name. Every item's phone path must lie strictly
// below the destination folder (refusal), so no answer to a conflict
// question can ever delete the destination itself or anything beside it.
class UploadPlanner final
{
public:
    static constexpr qsizetype unbounded = std::numeric_limits<qsizetype>::max();

    struct Sources
    {
        QList<QByteArray> localPaths; // files only, in upload order
        QStringList relativePaths;    // cleaned names joined by "/"
        UploadLeftOut leftOut;
        // More files than the bound: the lists stop there.
        bool tooManyFiles = false;
    };
    // The files of a chosen selection and their items.
    struct Prepared
    {
        QList<QByteArray> localPaths;
        QList<TransferItem> items;
        UploadLeftOut leftOut;
        // More than `maxFiles` files: nothing is prepared.
        bool tooManyFiles = false;
    };

    // The whole preparation, for a worker thread; `stop` is raised by the
    // owner to end a long walk early (nothing is then prepared).
    static Prepared listSelection(const QList<QByteArray> &localPaths, const QString &remoteDestDir,
                                  const std::shared_ptr<std::atomic_bool> &stop,
                                  qsizetype maxFiles = unbounded);
    // Past `maxFiles` files (or a folder holding more entries than that) the
    // walk ends with tooManyFiles.
    static Sources expand(const QList<QByteArray> &localPaths,
                          const std::atomic_bool *stop = nullptr, qsizetype maxFiles = unbounded);
    static QList<TransferItem> makeItems(const QList<QByteArray> &localPaths,
                                         const QStringList &relativePaths,
                                         const QString &remoteDestDir);
    static TransferItem buildItem(const QByteArray &localPath, const QString &relativePath,
                                  const QString &remoteDestDir);
    // How many of the last components of the item's local path a folder
    // walk met (none for an entry chosen by itself): they are opened without
    // following a link. Its relative path names the chosen folder, then them.
    static qsizetype walkedComponents(const TransferItem &item);
    // Why the item cannot be sent as it stands (a phone path outside the
    // destination, a local name that is not text), or nothing.
    static std::optional<QString> refusal(const QByteArray &localPath, const TransferItem &item,
                                          const QString &remoteDestDir);
};
