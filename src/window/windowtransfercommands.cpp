#include "window/windowtransfercommands.h"

#include "transfer/directtransferservice.h"
#include "window/windowstate.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <vector>

// What one collection keeps: its selection, the pane's listing when the
// command ran, the client, the files found and the folders listed.
struct WindowTransferCommands::Run
{
    QPointer<WindowTransferCommands> self;
    quint64 generation = 0;
    CancellationToken token;
    QStringList paths;
    QHash<QString, FileEntry> lookup;
    std::shared_ptr<TransferClient> client;
    QList<FileEntry> files;
    QSet<QString> collected;
    // Listings of the parents of paths outside the pane's folder, which
    // several selected paths may share.
    QHash<QString, QList<FileEntry>> cache;
    QSet<QString> visited;
    // Listed but not yet taken by the walk.
    qsizetype filesWaiting = 0;
    qsizetype foldersWaiting = 0;
    bool tooLarge = false;
    qsizetype maxFiles = 0;

    // Cancelled, replaced by a newer run, or its owner is gone.
    bool stopped() const
    {
        return !self || token.isCancelled() || self->m_generation != generation;
    }
    void add(FileEntry file)
    {
        if (!collected.contains(file.path)) {
            collected.insert(file.path);
            files.append(std::move(file));
        }
    }
    bool overBound() const
    {
        return files.size() + filesWaiting > maxFiles || foldersWaiting > maxFiles;
    }
};

namespace {

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString lastComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

// Whether `folder` is `candidate` or lies below it.
bool liesIn(const QString &folder, const QString &candidate)
{
    if (candidate == u"/")
        return folder.startsWith(u'/');
    return folder == candidate || folder.startsWith(candidate + u'/');
}

} // namespace

WindowTransferCommands::WindowTransferCommands(WindowState *state, DirectTransferService *service,
                                               Options options, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_service(service)
    , m_options(std::move(options))
{
    if (!m_options.log)
        m_options.log = logFunction(AppLogger::transfer());
}

WindowTransferCommands::~WindowTransferCommands()
{
    // The run sees the cancel at its next wait and ends without a batch.
    m_collectTask.cancel();
}

QString WindowTransferCommands::parentPath(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

QString WindowTransferCommands::commonParentPath(const QStringList &paths)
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

QString WindowTransferCommands::tooManyFilesText(qsizetype limit)
{
    return QStringLiteral("The selection holds more than %1 files. Copy fewer folders at a time.")
        .arg(QLocale().toString(limit));
}

bool WindowTransferCommands::destinationIsThere()
{
    const QString destination = m_state->destination();
    if (QFileInfo(destination).isDir())
        return true;
    // Every file would fail to open: the computer pane looks again and says
    // the folder is missing instead.
    log(LogLevel::warn, QStringLiteral("Download not started: destination folder is missing"),
        {{QStringLiteral("path"), destination}});
    m_state->requestComputerRefresh();
    return false;
}

void WindowTransferCommands::downloadToComputer(const std::optional<QSet<QString>> &paths)
{
    if (!m_state || !m_service)
        return;
    std::shared_ptr<TransferClient> client = m_options.client ? m_options.client() : nullptr;
    if (!client || m_service->isTransferring() || m_service->isPreparing())
        return;
    m_collectTask.cancel();
    const QSet<QString> selection = paths ? *paths : m_state->phoneSelectedPaths();
    if (selection.isEmpty() || !destinationIsThere())
        return;

    auto run = std::make_shared<Run>();
    run->self = this;
    run->generation = ++m_generation;
    run->paths = selection.values();
    // The set has no order; a sorted list makes every run of the same
    // selection list the same folders in the same order.
    std::sort(run->paths.begin(), run->paths.end());
    for (const FileEntry &entry : m_state->phoneFiles())
        run->lookup.insert(entry.path, entry);
    run->client = std::move(client);
    run->maxFiles = m_options.maxBatchFiles;

    m_service->setPreparingCount(selection.size());
    m_service->setPreparing(true);
    m_collectTask = TaskHandle::start([this, run](CancellationToken token) {
        run->token = std::move(token);
        return collectAndDownload(run);
    });
}

// The coroutines below keep every argument of a co_await in a named local:
// g++ 12 may destroy a temporary of a co_await expression twice.

QCoro::Task<> WindowTransferCommands::collectAndDownload(std::shared_ptr<Run> run)
{
    for (qsizetype i = 0; i < run->paths.size(); ++i) {
        // Whoever cancelled has put the preparation right already.
        if (run->stopped())
            co_return;
        const QString path = run->paths[i];
        QString folder;
        if (const auto found = run->lookup.constFind(path); found != run->lookup.cend()) {
            if (!found->isDirectory) {
                run->add(*found);
                continue;
            }
            folder = found->path;
        } else {
            // The pane has moved on since the selection was copied: find the
            // path in its parent folder.
            const QString name = lastComponent(path);
            QString parent = parentPath(path);
            const std::optional<QList<FileEntry>> siblings =
                co_await listDirectory(run.get(), std::move(parent), true);
            if (run->stopped())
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
                run->add(*match);
                continue;
            }
            folder = match ? match->path : path;
        }
        co_await collectFiles(run.get(), std::move(folder));
        if (run->tooLarge)
            break;
    }
    if (run->overBound())
        run->tooLarge = true;
    if (run->stopped())
        co_return;

    WindowTransferCommands *self = run->self.data();
    if (run->tooLarge) {
        run->files.clear();
        self->log(LogLevel::warn, QStringLiteral("Download not started: too many files"),
                  {{QStringLiteral("limit"), qint64(run->maxFiles)}});
        self->endPreparation();
        Q_EMIT self->batchRefused(tooManyFilesText(run->maxFiles));
        Q_EMIT self->collectionFinished();
        co_return;
    }
    // The folder may have gone while the phone was listing.
    if (run->files.isEmpty() || !self->m_service || !self->m_state ||
        !self->destinationIsThere()) {
        self->endPreparation();
        Q_EMIT self->collectionFinished();
        co_return;
    }
    DirectTransferService *service = self->m_service;
    const qint64 before = service->generation();
    const QString destination = self->m_state->destination();
    service->startDownload(run->files, commonParentPath(run->paths), destination, run->client);
    const bool oneFolder =
        run->paths.size() == 1 &&
        std::none_of(run->files.cbegin(), run->files.cend(),
                     [&](const FileEntry &file) { return file.path == run->paths.first(); });
    if (service->generation() != before && oneFolder && self->m_options.folderPullStarted)
        self->m_options.folderPullStarted(withoutTrailingSlashes(run->paths.first()), destination);
    // The engine refused because a batch runs (a retry that started
    // meanwhile): no preparation may stay behind. A refusal while the engine
    // prepares an upload of its own leaves its state alone.
    if (service->generation() == before && service->isTransferring())
        self->endPreparation();
    Q_EMIT self->collectionFinished();
}

QCoro::Task<> WindowTransferCommands::collectFiles(Run *run, QString top)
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
        if (run->stopped())
            co_return;
        const QString key = withoutTrailingSlashes(folder);
        if (depth > maxFolderDepth) {
            run->self->log(LogLevel::warn, QStringLiteral("Folder too deep, left out"),
                           {{QStringLiteral("dir"), folder}});
        } else if (!run->visited.contains(key)) {
            run->visited.insert(key);
            QString asked = folder;
            std::optional<QList<FileEntry>> entries =
                co_await listDirectory(run, std::move(asked), false);
            if (run->stopped())
                co_return;
            if (entries) {
                for (const FileEntry &entry : std::as_const(*entries))
                    ++(entry.isDirectory ? run->foldersWaiting : run->filesWaiting);
                // Whatever is listed waits on the stack until it is taken: a
                // selection beyond the bound is known as soon as it is seen.
                if (run->overBound()) {
                    run->tooLarge = true;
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
                --run->foldersWaiting;
                folder = std::move(entry.path);
                depth = level.depth + 1;
                found = true;
            } else {
                --run->filesWaiting;
                run->add(std::move(entry));
            }
        }
        if (!found)
            co_return;
    }
}

QCoro::Task<std::optional<QList<WindowTransferCommands::FileEntry>>>
WindowTransferCommands::listDirectory(Run *run, QString folder, bool keep)
{
    if (const auto cached = run->cache.constFind(folder); cached != run->cache.cend())
        co_return *cached;
    std::shared_ptr<TransferClient> client = run->client;
    std::optional<QString> asked;
    if (!folder.isEmpty())
        asked = folder;
    CancellationToken token = run->token;
    TransferClient::Result<TransferClient::FileListResponse> reply =
        co_await client->listFiles(std::move(asked), std::move(token));
    if (run->stopped())
        co_return std::nullopt;
    if (!reply) {
        run->self->log(LogLevel::debug, QStringLiteral("listDirectory failed"),
                       {{QStringLiteral("dir"), folder},
                        {QStringLiteral("error"), reply.error().description()}});
        co_return std::nullopt;
    }
    // The client has left out every entry that is not what its name says.
    QList<FileEntry> entries = std::move(reply.value().entries);
    if (keep)
        run->cache.insert(folder, entries);
    co_return entries;
}

void WindowTransferCommands::uploadToPhone(const std::optional<QSet<QString>> &paths)
{
    if (!m_state || !m_service)
        return;
    std::shared_ptr<TransferClient> client = m_options.client ? m_options.client() : nullptr;
    if (!client || m_service->isTransferring() || m_service->isPreparing())
        return;
    m_collectTask = {};
    const std::optional<QString> &current = m_state->phoneCurrentPath();
    const QString destination = current && !current->isEmpty() ? *current : defaultUploadFolder;
    QStringList selection = (paths ? *paths : m_state->computerSelectedPaths()).values();
    if (selection.isEmpty())
        return;
    std::sort(selection.begin(), selection.end());
    QList<QByteArray> localPaths;
    localPaths.reserve(selection.size());
    for (const QString &path : std::as_const(selection))
        localPaths.append(QFile::encodeName(path));
    const qint64 before = m_service->generation();
    m_service->startUpload(localPaths, destination, std::move(client));
    if (m_service->generation() != before && selection.size() == 1 &&
        QFileInfo(selection.first()).isDir() && m_options.folderPushStarted)
        m_options.folderPushStarted(withoutTrailingSlashes(selection.first()), destination);
}

void WindowTransferCommands::cancelPreparing()
{
    if (!isCollecting()) {
        // The engine's own preparation (an upload's listing) is its to end.
        if (m_service && m_service->isPreparing())
            m_service->cancelTransfer();
        return;
    }
    ++m_generation;
    m_collectTask.cancel();
    endPreparation();
}

void WindowTransferCommands::endPreparation()
{
    if (!m_service)
        return;
    m_service->setPreparing(false);
    m_service->setPreparingCount(0);
}

void WindowTransferCommands::log(LogLevel level, const QString &message,
                                 const LogContext &context) const
{
    m_options.log(level, message, context.isEmpty() ? std::nullopt : std::optional(context));
}
