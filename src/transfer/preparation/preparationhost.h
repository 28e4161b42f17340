#pragma once

#include "foundation/applogger.h"
#include "session/client/transferclient.h"
#include "transfer/preparation/uploadplanner.h"

#include <QList>
#include <QString>

#include <memory>

// What the preparation of a batch (DownloadPreparation, UploadPreparation)
// may ask of the service that owns it: to show the preparation and end it,
// and to start the batch over what was listed. The service keeps its
// published flags and its current batch to itself; a preparation reaches
// them only through these calls.
class PreparationHost
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;

    // `count` chosen paths are being listed: the window shows it.
    virtual void showPreparation(qint64 count) = 0;
    // The preparation is over.
    virtual void endPreparation() = 0;
    // A batch runs (one that started while the phone listed a download).
    virtual bool isBatchRunning() const = 0;
    // The listed phone files start as a download below `basePath`; false
    // when the service refused it.
    virtual bool startListedDownload(const QList<TransferClient::FileEntry> &files,
                                     const QString &basePath, const QString &destination,
                                     ClientPtr client) = 0;
    // The listed local files start as an upload to `remoteDestDir`.
    virtual void startListedUpload(UploadPlanner::Prepared prepared, QString remoteDestDir,
                                   ClientPtr client) = 0;
    // Where the preparation's "transfer" log lines go.
    virtual const LogFunction &transferLog() const = 0;

protected:
    ~PreparationHost() = default;
};
