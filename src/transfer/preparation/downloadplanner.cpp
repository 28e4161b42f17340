#include "transfer/preparation/downloadplanner.h"

#include "wire/phonepath.h"

#include <algorithm>
#include <vector>

namespace {

// Whether `folder` is `candidate` or lies below it.
bool liesIn(const QString &folder, const QString &candidate)
{
    if (candidate == u"/")
        return folder.startsWith(u'/');
    return folder == candidate || folder.startsWith(candidate + u'/');
}

} // namespace

DownloadPlanner::DownloadPlanner(QStringList paths, const QList<FileEntry> &paneEntries,
                                 std::shared_ptr<TransferClient> client, qsizetype maxFiles,
                                 LogFunction log, std::function<bool()> unwanted)
    : m_paths(std::move(paths))
    , m_client(std::move(client))
    , m_maxFiles(maxFiles)
    , m_log(std::move(log))
    , m_unwanted(std::move(unwanted))
{
    for (const FileEntry &entry : paneEntries)
        m_lookup.insert(entry.path, entry);
}

QString DownloadPlanner::parentPath(const QString &path)
{
    return PhonePath::parent(PhonePath::trim(path));
}

QString DownloadPlanner::commonParentPath(const QStringList &paths)
{
    if (paths.isEmpty())
        return {};
    QString candidate = parentPath(paths.first());
    for (qsizetype i = 1; i < paths.size(); ++i) {
        const QString folder = parentPath(paths[i]);
        while (!candidate.isEmpty() && !liesIn(folder, candidate)) {
            // The root holds every absolute path; a relative one mixed with
            // absolute ones shares no folder with them.
            candidate = candidate == u"/" ? QString() : parentPath(candidate);
        }
    }
    return candidate;
}

QList<TransferItem> DownloadPlanner::makeItems(const QList<FileEntry> &files,
                                               const QString &basePath)
{
    QList<TransferItem> items;
    items.reserve(files.size());
    for (const FileEntry &file : files) {
        TransferItem item;
        item.remotePath = file.path;
        item.fileName = file.name;
        item.size = file.size;
        item.relativePath = PhonePath::relativeBelow(file.path, basePath);
        if (item.relativePath.isEmpty())
            item.relativePath = file.name;
        items.append(std::move(item));
    }
    return items;
}

void DownloadPlanner::add(FileEntry file)
{
    if (!m_collected.contains(file.path)) {
        m_collected.insert(file.path);
        m_files.append(std::move(file));
    }
}

bool DownloadPlanner::overBound() const
{
    return m_files.size() + m_filesWaiting > m_maxFiles || m_foldersWaiting > m_maxFiles;
}

void DownloadPlanner::log(LogLevel level, const QString &message, const LogContext &context) const
{
    m_log(level, message, context.isEmpty() ? std::nullopt : std::optional(context));
}

// The coroutines below keep every argument of a co_await in a named local:
// g++ 12 may destroy a temporary of a co_await expression twice.

QCoro::Task<> DownloadPlanner::collect(CancellationToken token)
{
    m_token = std::move(token);
    for (qsizetype i = 0; i < m_paths.size(); ++i) {
        // Whoever cancelled has put the preparation right already.
        if (stopped())
            co_return;
        const QString path = m_paths[i];
        QString folder;
        if (const auto found = m_lookup.constFind(path); found != m_lookup.cend()) {
            if (!found->isDirectory) {
                add(*found);
                continue;
            }
            folder = found->path;
        } else {
            // The pane has moved on since the selection was copied: find the
            // path in its parent folder.
            const QString name = PhonePath::name(PhonePath::trim(path));
            QString parent = parentPath(path);
            const std::optional<QList<FileEntry>> siblings =
                co_await listDirectory(std::move(parent), true);
            if (stopped())
                co_return;
            std::optional<FileEntry> match;
            if (siblings) {
                const auto it =
                    std::find_if(siblings->cbegin(), siblings->cend(), [&](const FileEntry &entry) {
                        return entry.path == path || entry.name == name;
                    });
                if (it != siblings->cend())
                    match = *it;
            }
            if (match && !match->isDirectory) {
                add(*match);
                continue;
            }
            folder = match ? match->path : path;
        }
        co_await collectFiles(std::move(folder));
        if (m_tooLarge)
            break;
    }
    if (overBound())
        m_tooLarge = true;
}

QCoro::Task<> DownloadPlanner::collectFiles(QString top)
{
    // Depth first, in the listings' order, with the folders still open kept
    // on a stack of our own. Each keeps only what is still to come of its
    // listing, last entry first, so every entry leaves as it is taken.
    struct Level
    {
        QList<FileEntry> rest;
        int depth = 0;
    };
    std::vector<Level> levels;
    QString folder = std::move(top);
    int depth = 0;
    while (true) {
        if (stopped())
            co_return;
        const QString key = PhonePath::trim(folder);
        if (depth > maxFolderDepth) {
            log(LogLevel::warn, QStringLiteral("Folder too deep, left out"),
                {{QStringLiteral("dir"), folder}});
        } else if (!m_visited.contains(key)) {
            m_visited.insert(key);
            QString asked = folder;
            std::optional<QList<FileEntry>> entries =
                co_await listDirectory(std::move(asked), false);
            if (stopped())
                co_return;
            if (entries) {
                for (const FileEntry &entry : std::as_const(*entries))
                    ++(entry.isDirectory ? m_foldersWaiting : m_filesWaiting);
                // Whatever is listed waits on the stack until it is taken: a
                // selection beyond the bound is known as soon as it is seen.
                if (overBound()) {
                    m_tooLarge = true;
                    co_return;
                }
                std::reverse(entries->begin(), entries->end());
                levels.push_back(Level{std::move(*entries), depth});
            }
        }
        // The next folder: files on the way are collected.
        bool found = false;
        while (!levels.empty() && !found) {
            Level &level = levels.back();
            if (level.rest.isEmpty()) {
                levels.pop_back();
                continue;
            }
            FileEntry entry = level.rest.takeLast();
            if (level.rest.capacity() > 1024 && level.rest.size() < level.rest.capacity() / 4)
                level.rest.squeeze();
            if (entry.isDirectory) {
                --m_foldersWaiting;
                folder = std::move(entry.path);
                depth = level.depth + 1;
                found = true;
            } else {
                --m_filesWaiting;
                add(std::move(entry));
            }
        }
        if (!found)
            co_return;
    }
}

QCoro::Task<std::optional<QList<DownloadPlanner::FileEntry>>>
DownloadPlanner::listDirectory(QString folder, bool keep)
{
    if (const auto cached = m_cache.constFind(folder); cached != m_cache.cend())
        co_return *cached;
    std::shared_ptr<TransferClient> client = m_client;
    std::optional<QString> asked;
    if (!folder.isEmpty())
        asked = folder;
    CancellationToken token = m_token;
    TransferClient::Result<TransferClient::FileListResponse> reply =
        co_await client->listFiles(std::move(asked), std::move(token));
    if (stopped())
        co_return std::nullopt;
    if (!reply) {
        log(LogLevel::debug, QStringLiteral("listDirectory failed"),
            {{QStringLiteral("dir"), folder},
             {QStringLiteral("error"), reply.error().description()}});
        co_return std::nullopt;
    }
    // The client has left out every entry that is not what its name says.
    QList<FileEntry> entries = std::move(reply.value().entries);
    if (keep)
        m_cache.insert(folder, entries);
    co_return entries;
}
