#pragma once

#include "transfer/transferitem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

// What an upload sends: the files of the chosen files and folders, each
// with its place below the phone folder, and the items that show them.
//
// Strategy: pure functions, so the walk of a large selection runs on a
// worker thread (listSelection) while the engine shows the preparation, and
// a raised stop flag ends it early. The walk goes by the disk's bytes (a name
// that is not valid UTF-8 still names its file) and cleans every name for
// the phone. Only regular files and folders are taken: pipes, sockets and
// devices are counted as left out, hidden entries skipped, links to folders
// not followed. Every item's phone path must lie strictly below the
// destination folder (refusal), so no answer to a conflict question can
// ever delete the destination itself or anything beside it.
class UploadPlanner final
{
public:
    struct Sources
    {
        QList<QByteArray> localPaths; // files only, in upload order
        QStringList relativePaths;    // cleaned names joined by "/"
        qint64 leftOut = 0;           // pipes, sockets and devices not taken
    };
    // The files of a chosen selection and their items.
    struct Prepared
    {
        QList<QByteArray> localPaths;
        QList<TransferItem> items;
        qint64 leftOut = 0;
    };

    // The whole preparation, for a worker thread; `stop` is raised by the
    // owner to end a long walk early (nothing is then prepared).
    static Prepared listSelection(const QList<QByteArray> &localPaths, const QString &remoteDestDir,
                                  const std::shared_ptr<std::atomic_bool> &stop);
    static Sources expand(const QList<QByteArray> &localPaths,
                          const std::atomic_bool *stop = nullptr);
    static QList<TransferItem> makeItems(const QList<QByteArray> &localPaths,
                                         const QStringList &relativePaths,
                                         const QString &remoteDestDir);
    static TransferItem buildItem(const QByteArray &localPath, const QString &relativePath,
                                  const QString &remoteDestDir);
    // Why the item cannot be sent as it stands (a phone path outside the
    // destination, a local name that is not text), or nothing.
    static std::optional<QString> refusal(const QByteArray &localPath, const TransferItem &item,
                                          const QString &remoteDestDir);

    // Phone paths: the part before the last "/" ("/" for a file below the
    // root) and the part after it.
    static QString remoteFolderOf(const QString &path);
    static QString remoteNameOf(const QString &path);
};
