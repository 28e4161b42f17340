#pragma once

#include "foundation/applogger.h"
#include "platform/async/cancellation.h"
#include "session/client/transferclient.h"
#include "transfer/batch/transferitem.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// The files of a download of phone files and folders: every selected folder
// is listed on the phone, folder after folder, depth first in the listings'
// order, until only files are left.
//
// Strategy: one planner per collection, awaited by the window's command
// while the engine shows the preparation. The phone's listings are outside
// input: an entry counts only when its path is the listed folder, "/" and a
// plain name (ListingEntries, applied by the client to every listing), each
// folder is listed once per run, and the walk goes no deeper than
// maxFolderDepth, so a phone that lists a folder inside itself, or an
// endless chain, cannot keep the preparation going for ever. A listing is
// let go entry by entry as the walk takes it, and a selection of more files
// than the bound ends the walk at once (tooLarge), so no listing can fill the
// memory. The walk stops after its next wait once its token is cancelled or
// its owner says it is no longer wanted. Main thread only.
class DownloadPlanner final
{
public:
    using FileEntry = TransferClient::FileEntry;

    static constexpr int maxFolderDepth = 64;

    // `paths`: the selection, sorted; `paneEntries`: the listing the pane
    // showed, where the selected paths are looked up first; `maxFiles`: the
    // most files the walk takes; `unwanted`: whether the owner has given up
    // on the walk (checked after every wait).
    DownloadPlanner(QStringList paths, const QList<FileEntry> &paneEntries,
                    std::shared_ptr<TransferClient> client, qsizetype maxFiles, LogFunction log,
                    std::function<bool()> unwanted);

    // Walks the selection. Afterwards: files() unless stopped() or tooLarge().
    QCoro::Task<> collect(CancellationToken token);

    // Cancelled, or no longer wanted by its owner.
    bool stopped() const { return m_token.isCancelled() || m_unwanted(); }
    bool tooLarge() const { return m_tooLarge; }
    const QList<FileEntry> &files() const { return m_files; }
    const QStringList &paths() const { return m_paths; }
    qsizetype maxFiles() const { return m_maxFiles; }

    // "/a/b" → "/a", "/a" → "/", "/" → "/", "a" → ""; a trailing slash
    // aside.
    static QString parentPath(const QString &path);
    // The deepest folder that holds the parent folder of every path; "" when
    // there is none.
    static QString commonParentPath(const QStringList &paths);
    // The items of a download of `files`, each at its place below
    // `basePath` (its name alone when it lies outside).
    static QList<TransferItem> makeItems(const QList<FileEntry> &files, const QString &basePath);

private:
    QCoro::Task<> collectFiles(QString top);
    // `keep`: the listing is kept for later paths of the same folder.
    QCoro::Task<std::optional<QList<FileEntry>>> listDirectory(QString folder, bool keep);
    void add(FileEntry file);
    bool overBound() const;
    void log(LogLevel level, const QString &message, const LogContext &context = {}) const;

    const QStringList m_paths;
    QHash<QString, FileEntry> m_lookup;
    const std::shared_ptr<TransferClient> m_client;
    const qsizetype m_maxFiles;
    const LogFunction m_log;
    const std::function<bool()> m_unwanted;
    CancellationToken m_token;
    QList<FileEntry> m_files;
    QSet<QString> m_collected;
    // Listings of the parents of paths outside the pane's folder, which
    // several selected paths may share.
    QHash<QString, QList<FileEntry>> m_cache;
    QSet<QString> m_visited;
    // Listed but not yet taken by the walk.
    qsizetype m_filesWaiting = 0;
    qsizetype m_foldersWaiting = 0;
    bool m_tooLarge = false;
};
