#pragma once

#include "platform/async/cancellation.h"
#include "platform/async/taskhandle.h"
#include "session/client/transferclient.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class DownloadPlanner;
class PreparationHost;

// The start of a download of phone files and folders picked in the phone
// pane: every selected folder is listed on the phone (DownloadPlanner) while
// the service shows the preparation; then the files start as a download
// below the deepest folder that holds the whole selection, through the
// service (PreparationHost).
//
// Strategy: one walk at a time, as a task of its own beside the service's
// batches, so a retry that starts a batch meanwhile does not stop it (the
// service then refuses the download, and the preparation ends). Every start
// and stop adds 1 to a count the walk shares with its owner: a walk that was
// stopped or replaced, or whose service is gone, changes nothing after its
// next wait and reports no end. Main thread only.
class DownloadPreparation final
{
public:
    using FileEntry = TransferClient::FileEntry;
    using ClientPtr = std::shared_ptr<TransferClient>;

    struct Selection
    {
        // The picked phone paths, sorted.
        QStringList paths;
        // The listing the phone pane shows, where the paths are found first.
        QList<FileEntry> paneEntries;
        // The most files one download takes.
        qsizetype maxFiles = 0;
        // The computer folder the files go to, asked once the phone folders
        // are listed; nothing when it is no longer there.
        std::function<std::optional<QString>()> destination;
    };
    // How a preparation ended.
    struct End
    {
        // More files than maxFiles: no batch.
        bool tooManyFiles = false;
        // A batch of exactly one phone folder started: that folder, and the
        // computer folder it goes to.
        std::optional<std::pair<QString, QString>> folderPull;
    };
    using Ended = std::function<void(const End &)>;

    explicit DownloadPreparation(PreparationHost &host);
    // Stops the walk.
    ~DownloadPreparation();
    DownloadPreparation(const DownloadPreparation &) = delete;
    DownloadPreparation &operator=(const DownloadPreparation &) = delete;

    // Raises the preparation (preparingCount: the number of paths), stops a
    // walk still running and walks the selection. `ended` is called once
    // the preparation is over, unless it was stopped; it may run before
    // start() returns, when nothing needs the phone.
    void start(Selection selection, ClientPtr client, Ended ended);
    // A walk runs, and nobody has stopped it.
    bool isRunning() const { return m_task.isRunning() && !m_task.isCancellationRequested(); }
    // Stops the walk; the preparation stays as it is.
    void stop();

private:
    struct Walk;

    static QCoro::Task<> run(std::shared_ptr<Walk> walk, CancellationToken token);
    void listed(const DownloadPlanner &planner, const Walk &walk);

    PreparationHost &m_host;
    TaskHandle m_task;
    // The latest start or stop; a walk acts only while it holds the latest.
    std::shared_ptr<quint64> m_latest = std::make_shared<quint64>(0);
};
