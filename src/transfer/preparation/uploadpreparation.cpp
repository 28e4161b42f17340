#include "transfer/preparation/uploadpreparation.h"

#include "platform/async/sleep.h"
#include "transfer/preparation/preparationhost.h"
#include "transfer/preparation/uploadplanner.h"

#include <QFuture>
#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <atomic>

namespace {

void log(const PreparationHost &host, LogLevel level, const QString &message,
         const LogContext &context = {})
{
    host.transferLog()(level, message, context.isEmpty() ? std::nullopt : std::optional(context));
}

} // namespace

UploadPreparation::UploadPreparation(PreparationHost &host)
    : m_host(host)
{
}

UploadPreparation::~UploadPreparation()
{
    // The listing sees the cancel when it comes back and ends without a word.
    m_task.cancel();
}

void UploadPreparation::start(const QList<QByteArray> &localPaths, const QString &remoteDestDir,
                              ClientPtr client, UploadBound bound)
{
    // A chosen folder may hold tens of thousands of files: they are listed on
    // a worker while the window shows the preparation.
    m_host.showPreparation(localPaths.size());
    m_listing = true;
    m_task = TaskHandle::start([this, localPaths, remoteDestDir, client = std::move(client),
                                bound = std::move(bound)](CancellationToken token) {
        return listAndStart(this, localPaths, remoteDestDir, client, bound, std::move(token));
    });
}

void UploadPreparation::stop()
{
    m_listing = false;
    m_task.cancel();
}

// The coroutine keeps every argument of a co_await in a named local: g++ 12
// may destroy a temporary of a co_await expression twice.

QCoro::Task<> UploadPreparation::listAndStart(UploadPreparation *self,
                                              QList<QByteArray> localPaths, QString remoteDestDir,
                                              ClientPtr client, UploadBound bound,
                                              CancellationToken token)
{
    const auto stop = std::make_shared<std::atomic_bool>(false);
    const CancellationRegistration stopOnCancel = token.onCancelled([stop] { *stop = true; });
    QFuture<UploadPlanner::Prepared> expanding = QtConcurrent::run(
        &UploadPlanner::listSelection, localPaths, remoteDestDir, stop, bound.maxFiles);
    // However quickly the listing ends, the start returns first: the
    // preparation is always observed the same way.
    if (!co_await yieldToEventLoop(token))
        co_return;
    UploadPlanner::Prepared prepared = co_await expanding;
    // A cancel, or the owner's end, has already put the preparation right;
    // the owner may be gone.
    if (token.isCancelled())
        co_return;
    self->m_listing = false;
    PreparationHost &host = self->m_host;
    if (prepared.tooManyFiles) {
        // Refused whole, before anything is sent: part of a folder would
        // look like all of it on the phone.
        host.endPreparation();
        log(host, LogLevel::warn, QStringLiteral("Upload not started: too many files"),
            {{QStringLiteral("limit"), qint64(bound.maxFiles)}});
        if (bound.exceeded)
            bound.exceeded();
        co_return;
    }
    if (prepared.leftOut.specialFiles > 0) {
        log(host, LogLevel::info, QStringLiteral("Special files left out"),
            {{QStringLiteral("count"), prepared.leftOut.specialFiles}});
    }
    if (prepared.leftOut.links > 0) {
        log(host, LogLevel::info, QStringLiteral("Links left out"),
            {{QStringLiteral("count"), prepared.leftOut.links}});
    }
    if (prepared.localPaths.isEmpty()) {
        host.endPreparation();
        log(host, LogLevel::warn, QStringLiteral("No files to upload (directories may be empty)"));
        co_return;
    }
    log(host, LogLevel::info, QStringLiteral("Upload expanded"),
        {{QStringLiteral("files"), qint64(prepared.localPaths.size())}});
    host.startListedUpload(std::move(prepared), std::move(remoteDestDir), std::move(client));
}
