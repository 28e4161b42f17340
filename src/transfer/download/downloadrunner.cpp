#include "transfer/download/downloadrunner.h"

#include "platform/async/sleep.h"
#include "platform/files/localname.h"
#include "platform/files/safepath.h"
#include "session/client/batchbeacons.h"
#include "transfer/batch/transferbatch.h"
#include "transfer/batch/transferfailure.h"
#include "wire/phonepath.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline

namespace {

using Status = TransferItem::Status;
using ConflictChoice = ConflictQuestion::Choice;

QString incompleteText(qint64 received, qint64 expected)
{
    return QCoreApplication::translate("DownloadRunner",
                                       "The download ended early: %1 of %2 bytes arrived.")
        .arg(received)
        .arg(expected);
}

QString nameMismatchText()
{
    return QCoreApplication::translate(
        "DownloadRunner",
        "The phone named this file differently from its path, so it was not downloaded.");
}

// The phone's path ends in the name it lists: anything else would show the
// user one name and write another.
bool pathEndsInName(const TransferItem &item)
{
    return !item.fileName.isEmpty() && PhonePath::name(item.remotePath) == item.fileName;
}

// The components of a relative path that SafePath accepted, as the disk
// names them.
QList<QByteArray> nativeComponents(const QString &relativePath)
{
    QList<QByteArray> components;
    for (const QString &piece : relativePath.split(u'/', Qt::SkipEmptyParts))
        components.append(QFile::encodeName(piece));
    return components;
}

} // namespace

DownloadRunner::DownloadRunner(std::shared_ptr<BatchRun> run, QByteArray destination,
                               bool isRetry)
    : m_run(std::move(run))
    , m_batch(m_run->batch())
    , m_client(m_run->client())
    , m_token(m_run->token())
    , m_isRetry(isRetry)
    , m_phone(TransferFailure::phoneIdentity(*m_client))
    , m_placement(std::move(destination), m_run->transferLogFunction(),
                  m_run->fileOpsLogFunction())
{
    m_run->setFailures(isRetry ? BatchRun::Failures{QStringLiteral("Retry download failed"),
                                                   BatchRun::LostConnection::failPending}
                              : BatchRun::Failures{QStringLiteral("Download failed"),
                                                   BatchRun::LostConnection::failRest});
    m_placement.pruneRecordsSoon();
}

QCoro::Task<> DownloadRunner::runBatch(std::shared_ptr<BatchRun> batchRun,
                                       QByteArray destination)
{
    DownloadRunner run(std::move(batchRun), std::move(destination), false);
    BatchRun &self = *run.m_run;
    TransferBatch &batch = run.m_batch;
    qint64 totalSize = 0;
    for (const TransferItem &item : batch.items())
        totalSize = SizeSum::add(totalSize, item.size);
    self.logTransfer(LogLevel::debug, QStringLiteral("executeDownloads started"),
                     {{QStringLiteral("gen"), self.number()},
                      {QStringLiteral("count"), qint64(batch.items().size())}});
    co_await BatchBeacons::startDownloadSession(*run.m_client, batch.items().size(), totalSize,
                                                run.m_token);

    const qsizetype count = batch.items().size();
    for (qsizetype i = 0; i < count; ++i) {
        if (!self.goesOn()) {
            run.logStop(i, count);
            break;
        }
        batch.setCurrentIndex(i);
        if (i >= batch.items().size())
            break; // the list was cleared under the batch
        const Status status = batch.items()[i].status;
        if (status == Status::completed || status == Status::skipped)
            continue;
        const Step step = co_await run.downloadItem(i, count);
        if (step != Step::next)
            break;
    }
    co_await run.end();
    if (self.finish()) {
        self.logTransfer(LogLevel::info, QStringLiteral("Download batch complete"),
                         {{QStringLiteral("completed"), batch.completedCount()},
                          {QStringLiteral("failed"), batch.failedCount()},
                          {QStringLiteral("skipped"), batch.skippedCount()}});
    } else {
        self.logTransfer(LogLevel::debug, QStringLiteral("Download loop ended, gen mismatch"),
                         {{QStringLiteral("selfGen"), self.latestNumber()},
                          {QStringLiteral("myGen"), self.number()}});
    }
}

QCoro::Task<> DownloadRunner::runRetry(std::shared_ptr<BatchRun> batchRun,
                                       QByteArray destination)
{
    DownloadRunner run(std::move(batchRun), std::move(destination), true);
    TransferBatch &batch = run.m_batch;
    qint64 pendingCount = 0;
    qint64 pendingBytes = 0;
    for (const TransferItem &item : batch.items()) {
        if (item.status != Status::pending)
            continue;
        ++pendingCount;
        pendingBytes = SizeSum::add(pendingBytes, item.size);
    }
    co_await BatchBeacons::startDownloadSession(*run.m_client, pendingCount, pendingBytes,
                                                run.m_token);

    const qsizetype count = batch.items().size();
    for (qsizetype i = 0; i < count && i < batch.items().size(); ++i) {
        if (batch.items()[i].status != Status::pending)
            continue;
        // A retry that stopped leaves the items to whoever took over.
        if (!run.m_run->goesOn())
            break;
        batch.setCurrentIndex(i);
        const Step step = co_await run.downloadItem(i, count);
        if (step != Step::next)
            break;
    }
    co_await run.end();
    run.m_run->finish();
}

QCoro::Task<> DownloadRunner::end()
{
    // Nothing more goes to a phone that refused this computer.
    if (m_run->stoppedForTrust())
        co_return;
    const bool completed = m_run->endBeaconCompleted();
    co_await BatchBeacons::endDownloadSession(*m_client, completed);
}

QCoro::Task<DownloadRunner::Step> DownloadRunner::downloadItem(qsizetype position, qsizetype count)
{
    const CancellationToken token = m_token;
    int index = int(position);
    m_batch.setItemStatus(index, Status::transferring);
    // The fields that never change; the item itself is looked up again by id
    // after every wait.
    const TransferItem item = m_batch.items()[index];

    // Where the file goes, refused before anything is asked or written.
    // The file's own name is looked up below, in its folder.
    const SafePath::LocalPath target = SafePath::downloadTarget(
        m_placement.destination(), item.relativePath, SafePath::LastComponent::leftToCaller);
    if (!target.isValid())
        co_return m_run->failItem(item.id, index, target.errorText());
    if (!pathEndsInName(item))
        co_return m_run->failItem(item.id, index, nameMismatchText());
    if (!LocalName::decodesLosslessly(target.nativePath))
        co_return m_run->failItem(item.id, index, LocalName::notRepresentableText(target.nativePath));
    if (!m_isRetry) {
        m_run->logTransfer(LogLevel::info, QStringLiteral("Downloading"),
                          {{QStringLiteral("index"), qint64(position + 1)},
                           {QStringLiteral("total"), qint64(count)},
                           {QStringLiteral("file"), item.fileName},
                           {QStringLiteral("size"), item.size}});
    }

    // The target's folder, made where missing, entered without following a
    // link (or kept from the item before while its path still leads to it);
    // everything after this happens relative to it.
    QList<QByteArray> components = nativeComponents(item.relativePath);
    QByteArray finalName = components.takeLast();
    if (std::optional<ClientError> error = m_placement.enter(components))
        co_return m_run->failItem(item.id, index, error->description());
    const LocalFolder &folder = m_placement.folder();

    // What the user chose to replace: that very file or folder, nothing that
    // takes its place later. The retry asks nothing: it replaces only when
    // the user chose to replace for the whole batch.
    std::optional<LocalFolder::Entry> replacing;
    bool replaceWhatever = false;
    const LocalFolder::Entry existing = folder.entry(finalName);
    if (existing.isLink)
        co_return m_run->failItem(item.id, index, SafePath::refusalText(SafePath::Refusal::SymbolicLink));
    if (m_isRetry) {
        replaceWhatever = m_run->rememberedChoice() == ConflictChoice::replace;
    } else if (existing.exists()) {
        m_run->logFileOps(LogLevel::info, QStringLiteral("File exists, asking user"),
                         {{QStringLiteral("file"), item.fileName}});
        const bool isFolder = existing.kind == LocalFolder::Kind::folder;
        const std::optional<ConflictChoice> choice =
            co_await m_run->askConflict(item.fileName, isFolder);
        if (!choice)
            co_return Step::end;
        index = m_batch.indexOfItem(item.id, index);
        if (index < 0)
            co_return Step::end;
        switch (*choice) {
        case ConflictChoice::skip:
            m_batch.setItemStatus(index, Status::skipped);
            co_return Step::next;
        case ConflictChoice::replace:
            // Nothing is removed before the new file is complete.
            replacing = existing;
            break;
        case ConflictChoice::keepBoth:
            finalName = m_placement.uniqueName(finalName);
            break;
        }
    }

    const PartialDownload::Mark mark{m_phone, item.remotePath, item.size};
    ClientResult<PartialDownload::Opened> partial = m_placement.openPart(finalName, mark);
    if (!partial.ok())
        co_return m_run->failItem(item.id, index, partial.error().description());
    const QByteArray partName = partial.value().name;
    const qint64 offset = partial.value().offset;
    const bool marked = partial.value().marked;
    const LocalFolder::Entry partEntry = partial.value().entry;
    const std::optional<PartialDownloadPlace> partRecord = partial.value().record;
    if (offset > 0) {
        m_batch.setItemBytes(index, offset);
        if (!m_isRetry) {
            m_run->logTransfer(
                LogLevel::info, QStringLiteral("Resuming from .part"),
                {{QStringLiteral("partSize"), offset}, {QStringLiteral("totalSize"), item.size}});
        }
    }

    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries
    // twice when the coroutine resumes.
    const TransferClient::DownloadProgress progress = m_run->progressCallback(index, item.id);
    LocalTransferFile file = std::move(partial.value().file);
    // The client closes its descriptor when the fetch ends; this one keeps
    // the partial file locked up to its rename, so no other download can
    // cut or take it in between.
    const LocalTransferFile writerLock = file.duplicate();
    const TransferClient::Result<void> result = co_await m_client->downloadInto(
        item.remotePath, std::move(file), offset, item.size, true, progress, token);
    if (!result.ok()) {
        // A partial file without a mark can never be continued: it would only
        // stay behind as clutter.
        if (!marked)
            m_placement.dropUnmarkedPart(partName, partEntry);
        showKeptAfterCancel(item.id, index, partName, partEntry);
        co_return m_run->fail(item.id, index, result.error());
    }

    // Lets the progress reports already queued run before the item ends.
    co_await yieldToEventLoop(token);
    if (!m_run->goesOn()) {
        showKeptAfterCancel(item.id, index, partName, partEntry);
        if (!m_isRetry) {
            m_run->logTransfer(LogLevel::info, QStringLiteral("Download bailed after yield"),
                               {{QStringLiteral("index"), qint64(position + 1)},
                                {QStringLiteral("gen"), m_run->latestNumber()},
                                {QStringLiteral("myGen"), m_run->number()},
                                {QStringLiteral("isCancelled"), m_run->isCancelled()},
                                {QStringLiteral("taskCancelled"), token.isCancelled()}});
        }
        co_return Step::end;
    }
    index = m_batch.indexOfItem(item.id, index);
    if (index < 0)
        co_return Step::end;

    const LocalFolder::Entry received = folder.entry(partName);
    if (!received.isSameAs(partEntry) || received.size < item.size)
        co_return m_run->failItem(item.id, index,
                       incompleteText(received.isSameAs(partEntry) ? received.size : 0, item.size));
    if (!m_isRetry) {
        m_run->logTransfer(LogLevel::debug, QStringLiteral("Renaming .part to final"),
                          {{QStringLiteral("file"), QFile::decodeName(finalName)}});
    }
    if (const std::optional<QString> error =
            m_placement.moveIntoPlace(partName, finalName, replacing, replaceWhatever))
        co_return m_run->failItem(item.id, index, *error);
    if (partRecord)
        m_placement.forgetPartRecord(*partRecord);
    m_batch.setItemStatus(index, Status::completed);
    m_batch.setItemBytes(index, item.size);
    if (!m_isRetry) {
        m_run->logTransfer(LogLevel::info, QStringLiteral("Download completed"),
                          {{QStringLiteral("file"), item.fileName}});
    }
    co_return Step::next;
}

void DownloadRunner::showKeptAfterCancel(const QUuid &itemId, qsizetype hint,
                                         const QByteArray &partName,
                                         const LocalFolder::Entry &partEntry)
{
    if (!m_run->isCancelled())
        return;
    // The client has cut the file back to its last whole piece by now; the
    // window's last report may lag behind it, or the cancel may have come
    // before any report arrived.
    const LocalFolder::Entry kept = m_placement.folder().entry(partName);
    m_run->showKeptAfterCancel(itemId, hint, kept.isSameAs(partEntry) ? kept.size : 0);
}

void DownloadRunner::logStop(qsizetype position, qsizetype count) const
{
    // The items belong to the cancel or to whatever took over: marking them
    // here would fail files that are still to come.
    m_run->logTransfer(LogLevel::info, QStringLiteral("Download loop cancelled"),
                       {{QStringLiteral("index"), qint64(position + 1)},
                        {QStringLiteral("total"), qint64(count)},
                        {QStringLiteral("gen"), m_run->latestNumber()},
                        {QStringLiteral("myGen"), m_run->number()},
                        {QStringLiteral("isCancelled"), m_run->isCancelled()},
                        {QStringLiteral("taskCancelled"), m_token.isCancelled()}});
}
