#pragma once

#include "platform/async/cancellation.h"
#include "session/client/transferclient.h"
#include "transfer/uploadplanner.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class DirectTransferService;

// The most files one upload of a selection takes, and who hears of a
// selection that holds more: no batch starts then, and nothing moves.
struct UploadBound
{
    qsizetype maxFiles = UploadPlanner::unbounded;
    std::function<void()> exceeded;
};

// The start-up of an upload batch. A selection of files and folders is
// listed on a worker (UploadPlanner) while the service shows the
// preparation; a list of files already known (a stored folder transfer
// resumed) starts at once. The run itself is UploadRunner's.
//
// Strategy: steps over the service that starts them, like the runners'. The
// listing is the first part of the batch's task: the preparation belongs to
// the generation of its start, and a cancel or a newer start ends it (they
// put the flags right themselves). A listing that comes back for a
// generation no longer current changes nothing. Main thread only, except the
// listing.
class UploadStart final
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;

    // Raises the preparation (preparingCount: the number of paths given)
    // and starts the batch's task, which lists the selection first.
    static void ofSelection(DirectTransferService &service, const QList<QByteArray> &localPaths,
                            const QString &remoteDestDir, ClientPtr client, UploadBound bound = {});
    // Starts the batch over exactly these files, each to its relative path
    // below `remoteDestDir`.
    static void ofFiles(DirectTransferService &service, const QList<QByteArray> &localPaths,
                        const QStringList &relativePaths, const QString &remoteDestDir,
                        ClientPtr client);

private:
    static QCoro::Task<> listAndRun(QPointer<DirectTransferService> service,
                                    QList<QByteArray> localPaths, QString remoteDestDir,
                                    ClientPtr client, UploadBound bound, qint64 generation,
                                    CancellationToken token);
};
