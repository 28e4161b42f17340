/*
 * Keeps one pane's view of the phone's files: the current folder, its listing, the back and
 * forward history, and the loading, error and deleting states. Listings go through reload and
 * runListing, where a request number and the client that was asked decide whether an answer still
 * counts. Delete, rename and folder creation are coroutines that call the phone and then reload,
 * rather than editing the list themselves. Selection, path and files are also written to the
 * shared WindowState, which remembers the phone they belong to. When another phone appears,
 * adoptPhone clears that shared state and resetForDevice the model's own.
 */
#include "panes/phonepanemodel.h"

#include "panes/namerules.h"
#include "panes/phonelink.h"
#include "panes/thumbnailcache.h"
#include "session/transferclient.h"
#include "transfer/directtransferservice.h"
#include "ui/bytecount.h"
#include "ui/filenames.h"
#include "window/windowstate.h"
#include "wire/phonepath.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

PhonePaneModel::PhonePaneModel(WindowState *window, PhoneLink *link,
                               DirectTransferService *transfers, QObject *parent)
    : PhonePaneModel(window, link, transfers, Options(), parent)
{
}

PhonePaneModel::PhonePaneModel(WindowState *window, PhoneLink *link,
                               DirectTransferService *transfers, Options options, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_link(link)
    , m_transfers(transfers)
    , m_options(std::move(options))
{
    // Options left empty fall back to the shared thumbnail cache and the application's loggers, so
    // a caller sets just what it wants to replace.
    if (!m_options.thumbnails)
        m_options.thumbnails = &ThumbnailCache::shared();
    if (!m_options.uiLog)
        m_options.uiLog = logFunction(AppLogger::ui());
    if (!m_options.networkLog)
        m_options.networkLog = logFunction(AppLogger::network());
    if (!m_options.fileOpsLog)
        m_options.fileOpsLog = logFunction(AppLogger::fileOps());

    if (m_link) {
        // Clears the window's state if it belongs to another phone. resetForDevice is not needed
        // here, since the model's own path, history and files are still empty. No listing starts
        // in the constructor.
        adoptPhone(m_link->identity());
        connect(m_link, &PhoneLink::clientChanged, this, &PhonePaneModel::handleClientChanged);
        connect(m_link, &PhoneLink::isReconnectingChanged, this,
                &PhonePaneModel::handleReconnecting);
    }
    connect(m_window, &WindowState::phoneRefreshTriggerChanged, this, &PhonePaneModel::loadFiles);
    connect(m_window, &WindowState::phoneDeleteRequestedChanged, this,
            &PhonePaneModel::handleDeleteRequest);
}

PhonePaneModel::~PhonePaneModel()
{
    // A pane that goes with its phone leaves no batch waiting for it.
    if (!m_link || !m_link->liveClient())
        endBatchWaitingForGonePhone();
    // Cancels the token that was handed to the calls to the phone. A coroutine that resumes after
    // the model is gone stops at its QPointer check.
    m_requests.cancel();
}

void PhonePaneModel::setViewMode(FileViewMode mode)
{
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    Q_EMIT viewModeChanged(mode);
}

QList<FileListItem> PhonePaneModel::listItems() const
{
    return m_items;
}

// The path becomes the row's id, which is what openFolder and thumbnail later look up. A folder's
// detail stays empty; a file's is its formatted size. Static and free of members, so that it can
// run on a worker.
QList<FileListItem> PhonePaneModel::itemsOf(const QList<FileEntry> &files)
{
    QList<FileListItem> items;
    items.reserve(files.size());
    for (const FileEntry &entry : files) {
        FileListItem item;
        item.id = entry.path;
        item.name = entry.name;
        item.icon = entry.isDirectory ? QStringLiteral("folder.fill") : fileSymbolName(entry.name);
        item.iconIsFolder = entry.isDirectory;
        item.isDirectory = entry.isDirectory;
        if (!entry.isDirectory)
            item.detail = ByteCount::format(entry.size);
        items.append(std::move(item));
    }
    return items;
}

// Answers from the cache without waiting. A null image means no picture is at hand: the type is
// not a picture or video, there is no client, or the picture has only now been requested.
QImage PhonePaneModel::thumbnail(const FileListItem &item) const
{
    // By the name alone: the phone makes a picture of whatever it can.
    const QString extension = FileNames::pathExtension(item.name).toLower();
    if (!ThumbnailCache::thumbnailImageExtensions().contains(extension) &&
        !ThumbnailCache::thumbnailVideoExtensions().contains(extension))
        return {};
    const std::shared_ptr<TransferClient> client = m_link ? m_link->client() : nullptr;
    if (!client)
        return {};
    ThumbnailCache &cache = *m_options.thumbnails;
    // The key includes the client as well as the path, since two phones can have files at the same
    // path.
    QImage image = cache.image(ThumbnailCache::phoneKey(*client, item.id));
    if (image.isNull())
        cache.requestPhoneThumbnail(item.id, client);
    return image;
}

// --- listing ---

void PhonePaneModel::loadFiles()
{
    (void)reload();
}

// Does nothing without a client or during a reconnect, and then leaves the loading flag, the error
// and the request number untouched. Otherwise it takes a new number, which makes answers to older
// requests stale.
QCoro::Task<> PhonePaneModel::reload()
{
    std::shared_ptr<TransferClient> client = m_link ? m_link->client() : nullptr;
    if (!client)
        co_return;
    if (m_link->isReconnecting()) {
        m_options.uiLog(LogLevel::debug,
                        QStringLiteral("PhonePaneView.loadFiles skipped — reconnecting"),
                        std::nullopt);
        co_return;
    }
    const quint64 request = ++m_listingRequest;
    setLoading(true);
    setErrorMessage(std::nullopt);
    std::optional<QString> path;
    // An empty path is sent as no path, which leaves the choice of folder to the phone;
    // applySorted then adopts the path it answers with.
    if (!m_currentPath.isEmpty())
        path = m_currentPath;
    co_await runListing(request, std::move(client), std::move(path));
}

// Client and path are taken by value, so the coroutine's own copies survive while it is suspended.
QCoro::Task<> PhonePaneModel::runListing(quint64 request, std::shared_ptr<TransferClient> client,
                                         std::optional<QString> path)
{
    // The model can be destroyed during a co_await. This pointer then turns null and has to be
    // tested before members are used again.
    const QPointer<PhonePaneModel> self(this);
    const TransferClient::Result<TransferClient::FileListResponse> result =
        co_await client->listFiles(path, m_requests.token());
    // Only the newest request speaks, and only for the phone still connected.
    if (!self)
        co_return;
    // Tells whether the answer has lost its use, and logs why. If request 4 is answered after
    // request 5 was made, 4 is superseded, and the loading flag is left alone because it now
    // belongs to 5. If the phone changed without a newer request, nobody else would clear the
    // flag, so it is cleared here.
    const auto dropped = [&] {
        const bool superseded = request != m_listingRequest;
        if (!superseded && m_link && m_link->client() == client)
            return false;
        m_options.uiLog(
            LogLevel::debug, QStringLiteral("Phone listing answer dropped"),
            LogContext{{QStringLiteral("path"), path.value_or(QString())},
                       {QStringLiteral("reason"), superseded ? QStringLiteral("superseded")
                                                             : QStringLiteral("phone changed")}});
        if (!superseded)
            setLoading(false);
        return true;
    };
    if (dropped())
        co_return;
    if (result.ok()) {
        // A large folder's order and rows are made on a worker, so the window
        // keeps turning while tens of thousands of names are sorted.
        QFuture<Sorted> sorting = QtConcurrent::run(&PhonePaneModel::sorted, result->entries);
        Sorted sorted = co_await sorting;
        // Checked again, because the user may have moved on, or the pane closed, during the sort.
        // `self` comes first, as dropped() reads members.
        if (!self || dropped())
            co_return;
        applySorted(result->path, std::move(sorted));
        co_return;
    }
    // The files of the last good listing stay in place on failure; only the message and the
    // loading flag change.
    const QString description = result.error().description();
    m_options.networkLog(LogLevel::error, QStringLiteral("Phone loadFiles failed"),
                         LogContext{{QStringLiteral("path"), m_currentPath},
                                    {QStringLiteral("error"), description}});
    setErrorMessage(description);
    setLoading(false);
}

// Rows are made after sorting, so row i describes entry i. They are also made before the entries
// are moved into the result.
PhonePaneModel::Sorted PhonePaneModel::sorted(QList<FileEntry> entries)
{
    PhonePaths::sortEntries(entries);
    QList<FileListItem> items = itemsOf(entries);
    return {std::move(entries), std::move(items)};
}

// The direct route for a listing already at hand: it sorts on the calling thread and skips the
// request checks.
void PhonePaneModel::applyListing(const QString &path, QList<FileEntry> entries)
{
    applySorted(path, sorted(std::move(entries)));
}

// Puts a finished listing in place: it trims the selection, replaces the files, and ends the
// loading state last.
void PhonePaneModel::applySorted(const QString &path, Sorted sorted)
{
    // The selection keeps what is still listed.
    const QSet<QString> selected = m_window->phoneSelectedPaths();
    if (!selected.isEmpty()) {
        QSet<QString> kept;
        // With "a", "b" and "c" selected and only "a" and "c" still listed, "b" drops out, so a
        // later delete does not name it.
        for (const FileEntry &entry : std::as_const(sorted.entries)) {
            if (selected.contains(entry.path))
                kept.insert(entry.path);
        }
        m_window->setPhoneSelectedPaths(kept);
    }
    setFiles(std::move(sorted.entries), std::move(sorted.items));
    // The phone's path is taken over only when none had been chosen. Otherwise the path that was
    // asked for stays as it is.
    if (m_currentPath.isEmpty())
        setCurrentPath(path);
    setLoading(false);
}

// --- navigation ---

void PhonePaneModel::openFolder(const FileListItem &item)
{
    if (!item.isDirectory)
        return;
    // The row is looked up in the present files, as it may come from a listing that has since been
    // replaced. An id that is gone, or is no longer a folder, is ignored.
    const auto entry =
        std::find_if(m_files.cbegin(), m_files.cend(),
                     [&item](const FileEntry &file) { return file.path == item.id; });
    if (entry != m_files.cend() && entry->isDirectory)
        navigate(entry->path);
}

// Goes to a new folder, so the way forward no longer applies and is dropped. The selection is
// emptied because it names items of the folder being left.
void PhonePaneModel::navigate(const QString &path)
{
    m_pathHistory.append(m_currentPath);
    m_forwardHistory.clear();
    Q_EMIT historyChanged();
    setCurrentPath(path);
    m_window->setPhoneSelectedPaths({});
    loadFiles();
}

// Moves one step between the two stacks. At C with back [A, B] and forward [], it goes to B and
// leaves back [A] and forward [C]. It does not call navigate, which would add to the back history
// and clear the forward one.
void PhonePaneModel::goBack()
{
    if (m_pathHistory.isEmpty())
        return;
    const QString path = m_pathHistory.takeLast();
    m_forwardHistory.append(m_currentPath);
    Q_EMIT historyChanged();
    setCurrentPath(path);
    m_window->setPhoneSelectedPaths({});
    loadFiles();
}

void PhonePaneModel::goUp()
{
    const PhonePaths::PathBar bar = pathBar();
    if (bar.atRoot)
        return;
    // The last crumb is the current folder, so the one before it is the parent: for crumbs A, B, C
    // that is index 1, B. With a single crumb the parent is the root. Going up is a normal
    // navigation, so Back returns here.
    if (bar.crumbs.size() >= 2)
        navigate(bar.crumbs[bar.crumbs.size() - 2].path);
    else
        navigate(bar.rootPath);
}

// The mirror of goBack; the remaining forward entries stay, so several steps can be taken in a
// row.
void PhonePaneModel::goForward()
{
    if (m_forwardHistory.isEmpty())
        return;
    const QString path = m_forwardHistory.takeLast();
    m_pathHistory.append(m_currentPath);
    Q_EMIT historyChanged();
    setCurrentPath(path);
    m_window->setPhoneSelectedPaths({});
    loadFiles();
}

void PhonePaneModel::resetForDevice()
{
    // Whatever is still on its way belongs to the phone before.
    ++m_listingRequest;
    // Set directly rather than through navigate, so no folder of the previous phone enters the
    // history. The empty path lets the new phone choose where to start.
    setCurrentPath(QString());
    m_pathHistory.clear();
    m_forwardHistory.clear();
    Q_EMIT historyChanged();
    m_window->setPhoneSelectedPaths({});
    setFiles({}, {});
    m_options.thumbnails->reset();
    // A listing still under way now counts as superseded and will not clear the flag itself.
    // loadFiles sets it again if it can start a request.
    setLoading(false);
    loadFiles();
}

// Ties the window's shared state to one phone. An unknown identity or the phone already served
// changes nothing, so selection, path and files survive a reconnect to the same phone.
void PhonePaneModel::adoptPhone(const QString &identity)
{
    if (identity.isEmpty() || identity == m_window->servedPhoneIdentity())
        return;
    const bool servedAnother = !m_window->servedPhoneIdentity().isEmpty();
    m_window->setServedPhoneIdentity(identity);
    m_window->setPhoneSelectedPaths({});
    m_window->setPhoneCurrentPath(std::nullopt);
    m_window->setPhoneFiles({});
    // For the first phone there are no pictures of an earlier one to discard.
    if (servedAnother)
        m_options.thumbnails->reset();
}

// Sorts out what a new client means. With no client, the listing is left as it was. The same phone
// on a new client reloads the current folder, while a different identity starts over from an empty
// path.
void PhonePaneModel::handleClientChanged(const std::shared_ptr<TransferClient> &previous)
{
    const std::shared_ptr<TransferClient> client = m_link ? m_link->client() : nullptr;
    // A batch waiting on a conflict question is ended only if there was a client before and it is
    // no longer the current one.
    if (previous && previous != client)
        endBatchWaitingForGonePhone();
    if (!client)
        return;
    const QString identity = PhoneLink::identityOf(client);
    if (identity != m_window->servedPhoneIdentity()) {
        adoptPhone(identity);
        resetForDevice();
    } else {
        loadFiles();
    }
}

// While the link is being restored reload refuses to start, so the spinner and any old error are
// cleared here. The listing is fetched again once the link is back.
void PhonePaneModel::handleReconnecting(bool reconnecting)
{
    if (reconnecting) {
        setErrorMessage(std::nullopt);
        setLoading(false);
        failBatchWaitingForSilentPhone();
    } else {
        loadFiles();
    }
}

// Only a batch that is held up by an unanswered conflict question is cancelled; without such a
// question this does nothing.
void PhonePaneModel::endBatchWaitingForGonePhone()
{
    if (!m_transfers || !m_transfers->conflictFileName())
        return;
    m_options.fileOpsLog(LogLevel::warn,
                         QStringLiteral("Phone gone while a conflict question was pending"),
                         LogContext{{QStringLiteral("file"), *m_transfers->conflictFileName()}});
    m_transfers->cancelTransfer();
}

void PhonePaneModel::failBatchWaitingForSilentPhone()
{
    if (!m_transfers || !m_transfers->conflictFileName())
        return;
    m_options.fileOpsLog(LogLevel::warn,
                         QStringLiteral("Phone stopped answering while a conflict question was pending"),
                         LogContext{{QStringLiteral("file"), *m_transfers->conflictFileName()}});
    // An answer could not be acted on: the batch ends with its files failed,
    // for the retry once the phone answers again.
    m_transfers->abandonConflictForLostPhone();
}

// --- file operations ---

void PhonePaneModel::handleDeleteRequest(bool requested)
{
    if (!requested)
        return;
    // The flag is put back before anything else, so the next request is a change again and is
    // signalled. The test above ignores the signal that this reset can cause.
    m_window->setPhoneDeleteRequested(false);
    const qsizetype count = m_window->phoneSelectedPaths().size();
    if (count > 0 && !m_isDeleting)
        Q_EMIT deleteConfirmationRequested(int(count));
}

// Only asks for the confirmation; deleteSelectedItems does the work once the user agrees.
void PhonePaneModel::requestDelete()
{
    const qsizetype count = m_window->phoneSelectedPaths().size();
    if (count > 0 && !m_isDeleting)
        Q_EMIT deleteConfirmationRequested(int(count));
}

// The selection is copied out before the work starts, so later changes to it do not alter what is
// deleted. Sorting gives a fixed order, which a QSet does not have. setDeleting comes before the
// first call to the phone and keeps a second delete from starting meanwhile.
void PhonePaneModel::deleteSelectedItems()
{
    const std::shared_ptr<TransferClient> client = m_link ? m_link->client() : nullptr;
    if (!client || m_isDeleting || m_window->phoneSelectedPaths().isEmpty())
        return;
    QStringList paths(m_window->phoneSelectedPaths().cbegin(),
                      m_window->phoneSelectedPaths().cend());
    paths.sort();
    setDeleting(true);
    (void)runDelete(client, std::move(paths));
}

QCoro::Task<> PhonePaneModel::runDelete(std::shared_ptr<TransferClient> client, QStringList paths)
{
    const QPointer<PhonePaneModel> self(this);
    const CancellationToken token = m_requests.token();
    // Items go one after another, and a failure is logged without stopping the rest: if the second
    // of three fails, the third is still tried.
    for (const QString &path : std::as_const(paths)) {
        const TransferClient::Result<void> result = co_await client->deleteItem(path, token);
        if (!self)
            co_return;
        if (!result.ok())
            m_options.fileOpsLog(LogLevel::error,
                                 QStringLiteral("Delete failed for ") + path +
                                     QStringLiteral(": ") + result.error().logText(),
                                 std::nullopt);
    }
    // The selection is cleared whether or not items failed. The reload then shows what is really
    // left on the phone.
    m_window->setPhoneSelectedPaths({});
    setDeleting(false);
    co_await reload();
}

// The part after the last slash of the single selected path, so "/DCIM/a.jpg" suggests "a.jpg".
// With none or several selected it is empty.
QString PhonePaneModel::renameSuggestion() const
{
    const QSet<QString> &selected = m_window->phoneSelectedPaths();
    if (selected.size() != 1)
        return {};
    return PhonePaths::clean(*selected.cbegin()).section(u'/', -1);
}

void PhonePaneModel::renameSelectedItem(const QString &newName)
{
    const std::shared_ptr<TransferClient> client = m_link ? m_link->client() : nullptr;
    const QSet<QString> &selected = m_window->phoneSelectedPaths();
    // The phone takes a name within the item's folder: "../x" or "a/b"
    // would reach elsewhere.
    if (!client || selected.size() != 1 || !NameRules::isValidItemName(newName))
        return;
    // Copied, because `selected` refers to the window's own set, which can change while the rename
    // is under way.
    const QString path = *selected.cbegin();
    if (newName == renameSuggestion())
        return;
    (void)runRename(client, path, newName);
}

QCoro::Task<> PhonePaneModel::runRename(std::shared_ptr<TransferClient> client, QString path,
                                        QString name)
{
    const QPointer<PhonePaneModel> self(this);
    const TransferClient::Result<void> result =
        co_await client->renameItem(path, name, m_requests.token());
    if (!self)
        co_return;
    // A failure is only logged, and the selection stays for another try. After a success the old
    // path names nothing any more, so the selection is cleared before the reload.
    if (!result.ok()) {
        m_options.fileOpsLog(LogLevel::error,
                             QStringLiteral("Rename failed: ") + result.error().logText(),
                             std::nullopt);
        co_return;
    }
    m_window->setPhoneSelectedPaths({});
    co_await reload();
}

// Compares with the names in the listing last received, files as well as folders, without asking
// the phone.
QString PhonePaneModel::uniqueFolderName(const QString &base) const
{
    QStringList taken;
    taken.reserve(m_files.size());
    for (const FileEntry &entry : m_files)
        taken.append(entry.name);
    return PhonePaths::uniqueFolderName(base, taken);
}

void PhonePaneModel::createFolder(const QString &name)
{
    const std::shared_ptr<TransferClient> client = m_link ? m_link->client() : nullptr;
    if (!client || !NameRules::isValidItemName(name))
        return;
    // Before a first listing has set a path, the new folder goes into the default folder.
    const QString base = m_currentPath.isEmpty() ? PhonePaths::defaultFolder : m_currentPath;
    (void)runCreateFolder(client,
                          PhonePath::child(PhonePaths::clean(base), uniqueFolderName(name)));
}

QCoro::Task<> PhonePaneModel::runCreateFolder(std::shared_ptr<TransferClient> client, QString path)
{
    const QPointer<PhonePaneModel> self(this);
    const TransferClient::Result<TransferClient::MkdirResponse> result =
        co_await client->makeDirectory(path, m_requests.token());
    if (!self)
        co_return;
    // On failure the listing is left as it is; only a success reloads it, which brings the new
    // folder into view.
    if (!result.ok()) {
        m_options.fileOpsLog(LogLevel::error,
                             QStringLiteral("Create folder failed: ") + result.error().logText(),
                             std::nullopt);
        co_return;
    }
    co_await reload();
}

void PhonePaneModel::cancelTransfer()
{
    if (m_transfers)
        m_transfers->cancelTransfer();
}

// --- setters ---

void PhonePaneModel::setCurrentPath(const QString &path)
{
    // The signal goes out only on a real change, but the window is written each time, with "no
    // path" standing for an empty one. That keeps the two in step even after adoptPhone has
    // cleared the window's copy.
    if (path != m_currentPath) {
        m_currentPath = path;
        Q_EMIT currentPathChanged();
    }
    m_window->setPhoneCurrentPath(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void PhonePaneModel::setFiles(QList<FileEntry> files, QList<FileListItem> items)
{
    m_window->setPhoneFiles(files);
    // The window got its copy above even when nothing changed here. An equal list then ends the
    // call, so a reload that finds the same files does not make the views rebuild their rows.
    if (files == m_files)
        return;
    // Both lists are replaced before the signal, so listeners find rows and files that match.
    m_files = std::move(files);
    m_items = std::move(items);
    Q_EMIT filesChanged();
}

void PhonePaneModel::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged(loading);
}

// The guard makes clearing an absent error silent, and the same message twice signals once.
void PhonePaneModel::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void PhonePaneModel::setDeleting(bool deleting)
{
    if (deleting == m_isDeleting)
        return;
    m_isDeleting = deleting;
    Q_EMIT isDeletingChanged(deleting);
}
