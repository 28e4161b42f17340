#pragma once

#include "platform/async/cancellation.h"
#include "platform/async/taskhandle.h"
#include "session/client/transferclient.h"
#include "transfer/preparation/uploadplanner.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class PreparationHost;

// The most files one upload of a selection takes, and who hears of a
// selection that holds more: no batch starts then, and nothing moves.
struct UploadBound
{
    qsizetype maxFiles = UploadPlanner::unbounded;
    std::function<void()> exceeded;
};

// The start of an upload of files and folders chosen on this computer: the
// selection is listed on a worker (UploadPlanner) while the service shows
// the preparation; then the files start as an upload batch, through the
// service (PreparationHost). The batch itself is UploadRunner's.
//
// Strategy: one listing at a time, as a task of its own. It is stopped by a
// cancel or by the owner's end, and a listing that was stopped changes
// nothing when it comes back: whoever stopped it has put the preparation
// right. Main thread only, except the listing.
class UploadPreparation final
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;

    explicit UploadPreparation(PreparationHost &host);
    // Stops the listing.
    ~UploadPreparation();
    UploadPreparation(const UploadPreparation &) = delete;
    UploadPreparation &operator=(const UploadPreparation &) = delete;

    // Shows the preparation (preparingCount: the number of paths given)
    // and lists the selection; the batch starts once it is listed.
    void start(const QList<QByteArray> &localPaths, const QString &remoteDestDir,
               ClientPtr client, UploadBound bound);
    // A listing runs, and nobody has stopped it.
    bool isRunning() const { return m_listing; }
    // Stops the listing; the preparation stays as it is.
    void stop();

private:
    static QCoro::Task<> listAndStart(UploadPreparation *self, QList<QByteArray> localPaths,
                                      QString remoteDestDir, ClientPtr client, UploadBound bound,
                                      CancellationToken token);

    PreparationHost &m_host;
    TaskHandle m_task;
    bool m_listing = false;
};
