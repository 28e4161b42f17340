/*
 * Turns the copy commands of a window into calls to the transfer engine. Both commands take the
 * same path: get the client, refuse while the engine is busy, stop a leftover listing, choose the
 * paths, sort them and hand them over with the file bound. A download then continues in callbacks
 * that the engine makes later, while an upload learns at once whether it started. The window state
 * and the engine are held by guarded pointers, since either may be destroyed before this object.
 */
#include "window/windowtransfercommands.h"

#include "transfer/directtransferservice.h"
#include "window/windowstate.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <vector>

namespace {

// Keeps a lone "/": "/data/music//" becomes "/data/music", but "/" stays as it is.
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

WindowTransferCommands::WindowTransferCommands(WindowState *state, DirectTransferService *service,
                                               Options options, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_service(service)
    , m_options(std::move(options))
{
    // Filled in here so that log() can call it without a check.
    if (!m_options.log)
        m_options.log = logFunction(AppLogger::transfer());
}

WindowTransferCommands::~WindowTransferCommands()
{
    // A listing started here ends without a batch.
    if (m_service && m_service->isListingSelection())
        m_service->cancelPreparation();
}

bool WindowTransferCommands::isCollecting() const
{
    // No flag is kept here: the engine is asked each time, and the answer is false once it is
    // gone.
    return m_service && m_service->isListingSelection();
}

QString WindowTransferCommands::tooManyFilesText(qsizetype limit)
{
    // The number is grouped as the default locale does it: 200000 reads "200,000" in English.
    return QStringLiteral("The selection holds more than %1 files. Copy fewer folders at a time.")
        .arg(QLocale().toString(limit));
}

// Uses the window state unchecked, so callers must first make sure that it still exists.
bool WindowTransferCommands::destinationIsThere()
{
    const QString destination = m_state->destination();
    if (QFileInfo(destination).isDir())
        return true;
    // Every file would fail to open: the computer pane looks again and says
    // the folder is missing instead.
    log(LogLevel::warn, QStringLiteral("Download not started: destination folder is missing"),
        {{QStringLiteral("path"), destination}});
    m_state->requestComputerRefresh();
    return false;
}

void WindowTransferCommands::downloadToComputer(const std::optional<QSet<QString>> &paths)
{
    if (!m_state || !m_service)
        return;
    // Asked for once and then moved into the engine, so the download gets the same client that was
    // checked here.
    std::shared_ptr<TransferClient> client = m_options.client ? m_options.client() : nullptr;
    if (!client || m_service->isTransferring() || m_service->isPreparing())
        return;
    // A listing left running by a cancel of the batch stops here.
    m_service->cancelPreparation();
    // A set that is given but empty does not fall back to the pane's selection; it ends the
    // command.
    const QSet<QString> selection = paths ? *paths : m_state->phoneSelectedPaths();
    // The selection is tested first, so a command with nothing to copy neither logs a missing
    // folder nor makes the pane look again.
    if (selection.isEmpty() || !destinationIsThere())
        return;

    DirectTransferService::SelectionDownload download;
    download.paths = selection.values();
    // The set has no order; a sorted list makes every run of the same
    // selection list the same folders in the same order.
    std::sort(download.paths.begin(), download.paths.end());
    download.paneEntries = m_state->phoneFiles();
    download.maxFiles = m_options.maxBatchFiles;
    // The folder is read when the engine asks, not now, so a pane that has moved to another folder
    // meanwhile gives the new one. The guarded pointer turns a call after this object's end into
    // "no destination".
    download.destination = [self = QPointer<WindowTransferCommands>(this)] {
        return self && self->m_state && self->destinationIsThere()
                   ? std::optional<QString>(self->m_state->destination())
                   : std::nullopt;
    };
    m_service->startDownloadOfSelection(
        std::move(download), std::move(client),
        [self = QPointer<WindowTransferCommands>(this)](
            const DirectTransferService::SelectionEnd &end) {
            if (!self)
                return;
            if (end.tooManyFiles)
                Q_EMIT self->batchRefused(tooManyFilesText(self->m_options.maxBatchFiles));
            // Set only when the engine reports a pull of a single folder; the pair is passed on as
            // phone folder, then computer folder.
            if (end.folderPull && self->m_options.folderPullStarted)
                self->m_options.folderPullStarted(end.folderPull->first, end.folderPull->second);
            // Also sent after a refusal, and then after batchRefused, so a listener hears the
            // reason before the end.
            Q_EMIT self->collectionFinished();
        });
}

void WindowTransferCommands::uploadToPhone(const std::optional<QSet<QString>> &paths)
{
    if (!m_state || !m_service)
        return;
    std::shared_ptr<TransferClient> client = m_options.client ? m_options.client() : nullptr;
    if (!client || m_service->isTransferring() || m_service->isPreparing())
        return;
    m_service->cancelPreparation();
    const std::optional<QString> &current = m_state->phoneCurrentPath();
    // A phone folder that is not known yet, or is empty, sends the upload to the default folder.
    const QString destination = current && !current->isEmpty() ? *current : defaultUploadFolder;
    QStringList selection = (paths ? *paths : m_state->computerSelectedPaths()).values();
    if (selection.isEmpty())
        return;
    // Gives the same selection the same order on every run, as the set has none.
    std::sort(selection.begin(), selection.end());
    QList<QByteArray> localPaths;
    localPaths.reserve(selection.size());
    // The engine takes local paths as bytes in the encoding that Qt uses for file names.
    for (const QString &path : std::as_const(selection))
        localPaths.append(QFile::encodeName(path));
    DirectTransferService::UploadBound bound;
    bound.maxFiles = m_options.maxBatchFiles;
    bound.exceeded = [self = QPointer<WindowTransferCommands>(this)] {
        if (self)
            Q_EMIT self->batchRefused(tooManyFilesText(self->m_options.maxBatchFiles));
    };
    const bool started =
        m_service->startUpload(localPaths, destination, std::move(client), std::move(bound));
    // Reported only for a started upload of exactly one path that is a folder; two folders, or a
    // single file, report nothing. The slashes are cut for the report alone, as the engine already
    // has the path as selected.
    if (started && selection.size() == 1 &&
        QFileInfo(selection.first()).isDir() && m_options.folderPushStarted)
        m_options.folderPushStarted(withoutTrailingSlashes(selection.first()), destination);
}

void WindowTransferCommands::cancelPreparing()
{
    if (m_service)
        m_service->cancelPreparation();
}

void WindowTransferCommands::log(LogLevel level, const QString &message,
                                 const LogContext &context) const
{
    // An empty context is passed as none at all.
    m_options.log(level, message, context.isEmpty() ? std::nullopt : std::optional(context));
}
