#pragma once

#include "foundation/applogger.h"
#include "platform/cancellation.h"
#include "platform/taskhandle.h"
#include "session/transferclient.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class DownloadPlanner;

// The walk that comes before a download of phone files and folders picked in
// the phone pane: every selected folder is listed on the phone
// (DownloadPlanner), and the files found go to whoever started the walk.
//
// Strategy: one walk at a time, as a task of its own beside the engine's
// batches, so a retry that starts a batch meanwhile does not stop it. Every
// start and stop adds 1 to a count the walk shares with its owner: a walk
// that was stopped or replaced, or whose owner is gone, changes nothing after
// its next wait and reports no end. Main thread only.
class DownloadPreparation final
{
public:
    using FileEntry = TransferClient::FileEntry;
    // Called once, when a walk ends on its own; the planner then holds the
    // files, unless it found too many (tooLarge()).
    using Listed = std::function<void(const DownloadPlanner &planner)>;

    DownloadPreparation() = default;
    // Stops the walk.
    ~DownloadPreparation();
    DownloadPreparation(const DownloadPreparation &) = delete;
    DownloadPreparation &operator=(const DownloadPreparation &) = delete;

    // Stops a walk still running and walks `paths` (sorted). `paneEntries`:
    // the listing the phone pane shows, where the paths are found first;
    // `maxFiles`: the most files the walk takes. `listed` may run before
    // start() returns, when nothing needs the phone.
    void start(QStringList paths, const QList<FileEntry> &paneEntries,
               std::shared_ptr<TransferClient> client, qsizetype maxFiles, LogFunction log,
               Listed listed);
    // A walk runs, and nobody has stopped it.
    bool isRunning() const { return m_task.isRunning() && !m_task.isCancellationRequested(); }
    void stop();

private:
    struct Walk;

    static QCoro::Task<> run(std::shared_ptr<Walk> walk, CancellationToken token);

    TaskHandle m_task;
    // The latest start or stop; a walk acts only while it holds the latest.
    std::shared_ptr<quint64> m_latest = std::make_shared<quint64>(0);
};
