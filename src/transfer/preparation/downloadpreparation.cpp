#include "transfer/preparation/downloadpreparation.h"

#include "transfer/preparation/downloadplanner.h"
#include "transfer/preparation/preparationhost.h"
#include "wire/phonepath.h"

#include <algorithm>

// What one walk keeps: the planner, and what comes after it.
struct DownloadPreparation::Walk
{
    DownloadPreparation *owner = nullptr;
    std::optional<DownloadPlanner> planner;
    Selection selection;
    ClientPtr client;
    Ended ended;
};

DownloadPreparation::DownloadPreparation(PreparationHost &host)
    : m_host(host)
{
}

DownloadPreparation::~DownloadPreparation()
{
    // The walk sees the cancel at its next wait and ends without a report.
    m_task.cancel();
}

void DownloadPreparation::start(Selection selection, ClientPtr client, Ended ended)
{
    const quint64 latest = ++*m_latest;
    auto walk = std::make_shared<Walk>();
    walk->owner = this;
    walk->planner.emplace(selection.paths, selection.paneEntries, client, selection.maxFiles,
                          m_host.transferLog(),
                          [owner = std::weak_ptr<quint64>(m_latest), latest] {
                              const std::shared_ptr<quint64> current = owner.lock();
                              return !current || *current != latest;
                          });
    // Raised first: a selection of files the pane shows needs no listing,
    // and its download starts before the walk returns.
    m_host.showPreparation(selection.paths.size());
    walk->selection = std::move(selection);
    walk->client = std::move(client);
    walk->ended = std::move(ended);
    m_task =
        TaskHandle::start([walk](CancellationToken token) { return run(walk, std::move(token)); });
}

void DownloadPreparation::stop()
{
    ++*m_latest;
    m_task.cancel();
}

// The coroutine keeps every argument of a co_await in a named local: g++ 12
// may destroy a temporary of a co_await expression twice.

QCoro::Task<> DownloadPreparation::run(std::shared_ptr<Walk> walk, CancellationToken token)
{
    DownloadPlanner &planner = *walk->planner;
    co_await planner.collect(std::move(token));
    // Whoever stopped the walk has put the preparation right already.
    if (planner.stopped())
        co_return;
    walk->owner->listed(planner, *walk);
}

void DownloadPreparation::listed(const DownloadPlanner &planner, const Walk &walk)
{
    End end;
    if (planner.tooLarge()) {
        m_host.transferLog()(LogLevel::warn, QStringLiteral("Download not started: too many files"),
                             LogContext{{QStringLiteral("limit"), qint64(planner.maxFiles())}});
        m_host.endPreparation();
        end.tooManyFiles = true;
        walk.ended(end);
        return;
    }
    // The folder may have gone while the phone was listing.
    const std::optional<QString> destination =
        planner.files().isEmpty() ? std::nullopt : walk.selection.destination();
    if (!destination) {
        m_host.endPreparation();
        walk.ended(end);
        return;
    }
    const bool started = m_host.startListedDownload(
        planner.files(), DownloadPlanner::commonParentPath(planner.paths()), *destination,
        walk.client);
    const bool oneFolder =
        planner.paths().size() == 1 &&
        std::none_of(planner.files().cbegin(), planner.files().cend(),
                     [&](const FileEntry &file) { return file.path == planner.paths().first(); });
    if (started && oneFolder)
        end.folderPull.emplace(PhonePath::trim(planner.paths().first()), *destination);
    // Refused because a batch runs (a retry that started meanwhile): no
    // preparation may stay behind. A refusal while the service lists an
    // upload of its own leaves that preparation alone.
    if (!started && m_host.isBatchRunning())
        m_host.endPreparation();
    walk.ended(end);
}
