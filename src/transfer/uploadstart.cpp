#include "transfer/uploadstart.h"

#include "platform/async/sleep.h"
#include "transfer/directtransferservice.h"
#include "transfer/uploadplanner.h"
#include "transfer/uploadrunner.h"

#include <QFuture>
#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <atomic>

void UploadStart::ofSelection(DirectTransferService &service, const QList<QByteArray> &localPaths,
                              const QString &remoteDestDir, ClientPtr client, UploadBound bound)
{
    service.logTransfer(LogLevel::info, QStringLiteral("Starting upload"),
                        {{QStringLiteral("count"), qint64(localPaths.size())},
                         {QStringLiteral("dest"), remoteDestDir}});

    // A chosen folder may hold tens of thousands of files: they are listed on
    // a worker while the window shows the preparation.
    service.setPreparingCount(localPaths.size());
    service.setPreparing(true);
    // The generation that launchBatch() is about to start.
    service.m_uploadPreparation = service.m_generation + 1;
    service.launchBatch([self = QPointer<DirectTransferService>(&service), localPaths,
                         remoteDestDir, client = std::move(client),
                         bound = std::move(bound)](qint64 generation, CancellationToken token) {
        return listAndRun(self, localPaths, remoteDestDir, client, bound, generation,
                          std::move(token));
    });
}

// The coroutine keeps every argument of a co_await in a named local: g++ 12
// may destroy a temporary of a co_await expression twice.

QCoro::Task<> UploadStart::listAndRun(QPointer<DirectTransferService> service,
                                      QList<QByteArray> localPaths, QString remoteDestDir,
                                      ClientPtr client, UploadBound bound, qint64 generation,
                                      CancellationToken token)
{
    const auto stop = std::make_shared<std::atomic_bool>(false);
    const CancellationRegistration stopOnCancel = token.onCancelled([stop] { *stop = true; });
    QFuture<UploadPlanner::Prepared> expanding = QtConcurrent::run(
        &UploadPlanner::listSelection, localPaths, remoteDestDir, stop, bound.maxFiles);
    // However quickly the listing ends, startUpload() returns first: the
    // preparation is always observed the same way.
    if (!co_await yieldToEventLoop(token))
        co_return;
    UploadPlanner::Prepared prepared = co_await expanding;
    // A cancel, or a start that replaced this one, has already put the
    // preparation flags right.
    if (!service || !service->isCurrent(generation) || token.isCancelled())
        co_return;
    DirectTransferService &self = *service;
    self.m_uploadPreparation = -1;
    if (prepared.tooManyFiles) {
        // Refused whole, before anything is sent: part of a folder would
        // look like all of it on the phone.
        self.endPreparation();
        self.logTransfer(LogLevel::warn, QStringLiteral("Upload not started: too many files"),
                         {{QStringLiteral("limit"), qint64(bound.maxFiles)}});
        if (bound.exceeded)
            bound.exceeded();
        co_return;
    }
    if (prepared.leftOut.specialFiles > 0) {
        self.logTransfer(LogLevel::info, QStringLiteral("Special files left out"),
                         {{QStringLiteral("count"), prepared.leftOut.specialFiles}});
    }
    if (prepared.leftOut.links > 0) {
        self.logTransfer(LogLevel::info, QStringLiteral("Links left out"),
                         {{QStringLiteral("count"), prepared.leftOut.links}});
    }
    if (prepared.localPaths.isEmpty()) {
        self.endPreparation();
        self.logTransfer(LogLevel::warn,
                         QStringLiteral("No files to upload (directories may be empty)"));
        co_return;
    }
    self.logTransfer(LogLevel::info, QStringLiteral("Upload expanded"),
                     {{QStringLiteral("files"), qint64(prepared.localPaths.size())}});

    // Running before no longer preparing: an observer never sees the
    // service idle in between.
    self.beginNewBatch(std::move(prepared.items), DirectTransferService::TransferDirection::toPhone,
                       prepared.leftOut);
    self.m_retry.rememberUpload(client, prepared.localPaths, remoteDestDir);

    co_await UploadRunner::runBatch(BatchRun(self, std::move(client), generation, std::move(token)),
                                    std::move(prepared.localPaths), std::move(remoteDestDir));
}

void UploadStart::ofFiles(DirectTransferService &service, const QList<QByteArray> &localPaths,
                          const QStringList &relativePaths, const QString &remoteDestDir,
                          ClientPtr client)
{
    if (localPaths.isEmpty() || localPaths.size() != relativePaths.size()) {
        service.logTransfer(LogLevel::warn,
                            QStringLiteral("No files to upload (directories may be empty)"));
        return;
    }
    service.logTransfer(LogLevel::info, QStringLiteral("Starting upload"),
                        {{QStringLiteral("count"), qint64(localPaths.size())},
                         {QStringLiteral("dest"), remoteDestDir}});

    service.beginNewBatch(UploadPlanner::makeItems(localPaths, relativePaths, remoteDestDir),
                          DirectTransferService::TransferDirection::toPhone);
    service.m_retry.rememberUpload(client, localPaths, remoteDestDir);

    service.launchBatch([&service, localPaths, remoteDestDir,
                         client = std::move(client)](qint64 generation, CancellationToken token) {
        return UploadRunner::runBatch(BatchRun(service, client, generation, std::move(token)),
                                      localPaths, remoteDestDir);
    });
}
