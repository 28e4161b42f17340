#include "window/windowtransfercommands.h"

#include "transfer/directtransferservice.h"
#include "transfer/downloadplanner.h"
#include "window/windowstate.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <vector>

// What one collection keeps: the walk, and the client the batch goes to.
struct WindowTransferCommands::Run
{
    QPointer<WindowTransferCommands> self;
    std::shared_ptr<TransferClient> client;
    std::optional<DownloadPlanner> planner;
};

namespace {

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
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

    QStringList selected = selection.values();
    // The set has no order; a sorted list makes every run of the same
    // selection list the same folders in the same order.
    std::sort(selected.begin(), selected.end());
    auto run = std::make_shared<Run>();
    run->self = this;
    run->client = client;
    const quint64 generation = ++m_generation;
    run->planner.emplace(std::move(selected), m_state->phoneFiles(), std::move(client),
                         m_options.maxBatchFiles, m_options.log,
                         [self = QPointer<WindowTransferCommands>(this), generation] {
                             return !self || self->m_generation != generation;
                         });

    m_service->setPreparingCount(selection.size());
    m_service->setPreparing(true);
    m_collectTask = TaskHandle::start(
        [this, run](CancellationToken token) { return collectAndDownload(run, std::move(token)); });
}

// The coroutines below keep every argument of a co_await in a named local:
// g++ 12 may destroy a temporary of a co_await expression twice.

QCoro::Task<> WindowTransferCommands::collectAndDownload(std::shared_ptr<Run> run,
                                                         CancellationToken token)
{
    DownloadPlanner &planner = *run->planner;
    co_await planner.collect(std::move(token));
    // Whoever cancelled has put the preparation right already.
    if (planner.stopped())
        co_return;

    WindowTransferCommands *self = run->self.data();
    if (planner.tooLarge()) {
        self->log(LogLevel::warn, QStringLiteral("Download not started: too many files"),
                  {{QStringLiteral("limit"), qint64(planner.maxFiles())}});
        self->endPreparation();
        Q_EMIT self->batchRefused(tooManyFilesText(planner.maxFiles()));
        Q_EMIT self->collectionFinished();
        co_return;
    }
    // The folder may have gone while the phone was listing.
    if (planner.files().isEmpty() || !self->m_service || !self->m_state ||
        !self->destinationIsThere()) {
        self->endPreparation();
        Q_EMIT self->collectionFinished();
        co_return;
    }
    DirectTransferService *service = self->m_service;
    const qint64 before = service->generation();
    const QString destination = self->m_state->destination();
    service->startDownload(planner.files(), DownloadPlanner::commonParentPath(planner.paths()),
                           destination, run->client);
    const bool oneFolder =
        planner.paths().size() == 1 &&
        std::none_of(planner.files().cbegin(), planner.files().cend(),
                     [&](const FileEntry &file) { return file.path == planner.paths().first(); });
    if (service->generation() != before && oneFolder && self->m_options.folderPullStarted)
        self->m_options.folderPullStarted(withoutTrailingSlashes(planner.paths().first()),
                                          destination);
    // The engine refused because a batch runs (a retry that started
    // meanwhile): no preparation may stay behind. A refusal while the engine
    // prepares an upload of its own leaves its state alone.
    if (service->generation() == before && service->isTransferring())
        self->endPreparation();
    Q_EMIT self->collectionFinished();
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
