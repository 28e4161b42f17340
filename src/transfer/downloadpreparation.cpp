#include "transfer/downloadpreparation.h"

#include "transfer/downloadplanner.h"

#include <optional>

// What one walk keeps: the planner, and who takes its files.
struct DownloadPreparation::Walk
{
    std::optional<DownloadPlanner> planner;
    Listed listed;
};

DownloadPreparation::~DownloadPreparation()
{
    // The walk sees the cancel at its next wait and ends without a report.
    m_task.cancel();
}

void DownloadPreparation::start(QStringList paths, const QList<FileEntry> &paneEntries,
                                std::shared_ptr<TransferClient> client, qsizetype maxFiles,
                                LogFunction log, Listed listed)
{
    const quint64 latest = ++*m_latest;
    auto walk = std::make_shared<Walk>();
    walk->listed = std::move(listed);
    walk->planner.emplace(std::move(paths), paneEntries, std::move(client), maxFiles,
                          std::move(log),
                          [owner = std::weak_ptr<quint64>(m_latest), latest] {
                              const std::shared_ptr<quint64> current = owner.lock();
                              return !current || *current != latest;
                          });
    m_task = TaskHandle::start(
        [walk](CancellationToken token) { return run(walk, std::move(token)); });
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
    walk->listed(planner);
}
