/*
 * Runs the phone pane: lists a folder, follows the connection and starts file operations,
 * mirroring selection, folder and files into the window. A listing goes from loadFiles through
 * reload and runListing, is sorted on a worker, and reaches the views through applySorted and
 * setFiles. The listing coroutines outlive the calls that start them, so after each wait they
 * check that the pane exists, that their request is the newest and that the client is unchanged.
 * Changes of client or reconnecting state arrive from PhoneLink and lead to a new listing, a full
 * reset or a notice to the batch guard.
 */
#include "panes/phone/phonepanemodel.h"

#include "panes/namerules.h"
#include "panes/phone/phonefileoperations.h"
#include "panes/phone/phonelink.h"
#include "panes/views/thumbnailcache.h"
#include "platform/async/parallelranges.h"
#include "session/client/transferclient.h"
#include "window/windowstate.h"
#include "wire/phonepath.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

// Fills in what the caller left unset, so the rest of the class can use the cache and the log
// functions without checking them.
PhonePaneModel::Options withDefaults(PhonePaneModel::Options options)
{
    if (!options.thumbnails)
        options.thumbnails = &ThumbnailCache::shared();
    if (!options.uiLog)
        options.uiLog = logFunction(AppLogger::ui());
    if (!options.networkLog)
        options.networkLog = logFunction(AppLogger::network());
    if (!options.fileOpsLog)
        options.fileOpsLog = logFunction(AppLogger::fileOps());
    return options;
}

} // namespace

PhonePaneModel::PhonePaneModel(WindowState *window, PhoneLink *link,
                               DirectTransferService *transfers, QObject *parent)
    : PhonePaneModel(window, link, transfers, Options(), parent)
{
}

// The initialisers depend on the order of the members in the class: m_options comes before
// m_batch, which takes its log, and m_requests before m_operations, which takes its token.
PhonePaneModel::PhonePaneModel(WindowState *window, PhoneLink *link,
                               DirectTransferService *transfers, Options options, QObject *parent)
    : PaneSource(parent)
    , m_window(window)
    , m_link(link)
    , m_options(withDefaults(std::move(options)))
    , m_batch(transfers, m_options.fileOpsLog)
    , m_operations(new PhoneFileOperations(window, m_options.fileOpsLog, m_requests.token(), this))
{
    if (m_link) {
        // The window's fields may still describe another phone, so they are settled before any
        // signal is connected.
        adoptPhone(m_link->identity());
        connect(m_link, &PhoneLink::clientChanged, this, &PhonePaneModel::handleClientChanged);
        connect(m_link, &PhoneLink::isReconnectingChanged, this,
                &PhonePaneModel::handleReconnecting);
    }
    connect(m_window, &WindowState::phoneRefreshRequested, this, &PhonePaneModel::loadFiles);
    connect(m_window, &WindowState::phoneDeleteRequested, this, &PhonePaneModel::requestDelete);
    connect(m_window, &WindowState::phoneSelectedPathsChanged, this,
            &PaneSource::selectedIdsChanged);
    connect(this, &PhonePaneModel::currentPathChanged, this, &PaneSource::shownFolderChanged);
    connect(m_operations, &PhoneFileOperations::isDeletingChanged, this,
            &PhonePaneModel::isDeletingChanged);
    connect(m_operations, &PhoneFileOperations::changed, this, &PhonePaneModel::loadFiles);
    connect(m_operations, &PhoneFileOperations::operationFailed, this,
            &PaneSource::operationFailed);
}

PhonePaneModel::~PhonePaneModel()
{
    // A pane that goes with its phone leaves no batch waiting for it.
    if (!m_link || !m_link->liveClient())
        m_batch.phoneGone();
    // Ends the listing and the file operations that hold this source's token. A listing coroutine
    // that resumes later finds its QPointer null and returns.
    m_requests.cancel();
}

const QSet<QString> &PhonePaneModel::selectedIds() const
{
    return m_window->phoneSelectedPaths();
}

void PhonePaneModel::setSelectedIds(const QSet<QString> &ids)
{
    m_window->setPhoneSelectedPaths(ids);
}

QList<FileListItem> PhonePaneModel::itemsOf(const QList<FileEntry> &files)
{
    return listItems(files, [](const FileEntry &entry) {
        return std::tie(entry.path, entry.name, entry.isDirectory, entry.size);
    });
}

QImage PhonePaneModel::thumbnail(const FileListItem &item) const
{
    // By the name alone: the phone makes a picture of whatever it can.
    if (!mayHaveThumbnail(item.name))
        return {};
    const std::shared_ptr<TransferClient> client = m_link ? m_link->client() : nullptr;
    if (!client)
        return {};
    ThumbnailCache &cache = *m_options.thumbnails;
    // A miss returns the null image at once and asks the cache to fetch the picture; this call
    // never waits for the phone.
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

// loadFiles discards the returned task. A QCoro task starts running when called and carries on
// without its handle, so nobody waits for it or sees its result.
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
    // Taking a new number before the wait is what makes all earlier requests outdated.
    const quint64 request = ++m_listingRequest;
    setLoading(true);
    setErrorMessage(std::nullopt);
    // Without a value the phone chooses the folder, and applySorted then adopts the path it
    // reports.
    std::optional<QString> path;
    if (!m_currentPath.isEmpty())
        path = m_currentPath;
    co_await runListing(request, std::move(client), std::move(path));
}

// `client` and `path` are taken by value because the coroutine needs them after its caller has
// returned.
QCoro::Task<> PhonePaneModel::runListing(quint64 request, std::shared_ptr<TransferClient> client,
                                         std::optional<QString> path)
{
    const QPointer<PhonePaneModel> self(this);
    TransferClient::Result<TransferClient::FileListResponse> result =
        co_await client->listFiles(path, m_requests.token());
    // Only the newest request speaks, and only for the phone still connected.
    if (!self)
        co_return;
    // Tells whether an answer must be ignored. If request 4 answers after request 5 has started,
    // it is superseded and the loading state is left alone, since it now belongs to 5. If the
    // number still matches but the client has changed, no newer request will end the loading, so
    // it is ended here.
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
        // The entries move to the worker, so that it sorts them in place
        // rather than a copy.
        QFuture<Sorted> sorting =
            QtConcurrent::run(&PhonePaneModel::sorted, std::move(result.value().entries));
        Sorted sorted = co_await sorting;
        // Sorting is a second wait, during which the pane may have gone or the user moved on, so
        // both checks are repeated. `self` comes first because dropped() reads members.
        if (!self || dropped())
            co_return;
        applySorted(result->path, std::move(sorted));
        co_return;
    }
    const QString description = result.error().description();
    m_options.networkLog(LogLevel::error, QStringLiteral("Phone loadFiles failed"),
                         LogContext{{QStringLiteral("path"), m_currentPath},
                                    {QStringLiteral("error"), description}});
    // The files already shown stay in place; only the message and the loading state change.
    setErrorMessage(description);
    setLoading(false);
}

// Static and working only on its own argument, so it touches no pane state from the worker. The
// rows are made after the sort, so that they follow the order of the entries.
PhonePaneModel::Sorted PhonePaneModel::sorted(QList<FileEntry> entries)
{
    PhoneFolders::sortEntries(entries);
    QList<FileListItem> items = itemsOf(entries);
    return {std::move(entries), std::move(items)};
}

void PhonePaneModel::applyListing(const QString &path, QList<FileEntry> entries)
{
    // Sorts on the calling thread and skips the request checks that runListing makes.
    applySorted(path, sorted(std::move(entries)));
}

void PhonePaneModel::applySorted(const QString &path, Sorted sorted)
{
    // The selection keeps what is still listed.
    const QSet<QString> selected = m_window->phoneSelectedPaths();
    if (!selected.isEmpty()) {
        // Matched by path: with a and b selected and a listing of b and c, only b stays selected.
        QSet<QString> kept;
        for (const FileEntry &entry : std::as_const(sorted.entries)) {
            if (selected.contains(entry.path))
                kept.insert(entry.path);
        }
        m_window->setPhoneSelectedPaths(kept);
    }
    setFiles(std::move(sorted.entries), std::move(sorted.items));
    // Only a pane without a folder takes the phone's path; a folder the user opened keeps the path
    // it was opened with.
    if (m_currentPath.isEmpty())
        setCurrentPath(path);
    setLoading(false);
    listingShown();
}

// --- navigation ---

QList<PaneSource::Crumb> PhonePaneModel::crumbs() const
{
    QList<Crumb> crumbs;
    for (const PhoneFolders::Crumb &crumb : pathBar().crumbs)
        crumbs.append({crumb.text, crumb.path, crumb.isLast});
    return crumbs;
}

QList<PaneSource::Location> PhonePaneModel::locations() const
{
    QList<Location> locations;
    for (const PhoneFolders::StorageRoot &root : PhoneFolders::storageRoots())
        locations.append({root.title, root.path, false});
    return locations;
}

void PhonePaneModel::showFolder(const QString &folder)
{
    // The folder has to be set before loadFiles, which reads it to build the request.
    setCurrentPath(folder);
    m_window->setPhoneSelectedPaths({});
    loadFiles();
}

void PhonePaneModel::goUp()
{
    const PhoneFolders::PathBar bar = pathBar();
    if (bar.atRoot)
        return;
    // The last crumb is the shown folder, so the one before it is the parent: from DCIM/Camera
    // this opens DCIM. With a single crumb the parent is the root button's folder, which for a
    // memory card's top folder is the internal storage.
    if (bar.crumbs.size() >= 2)
        navigate(bar.crumbs[bar.crumbs.size() - 2].path);
    else
        navigate(bar.rootPath);
}

void PhonePaneModel::resetForDevice()
{
    // Whatever is still on its way belongs to the phone before.
    ++m_listingRequest;
    setCurrentPath(QString());
    clearHistory();
    m_window->setPhoneSelectedPaths({});
    setFiles({}, {});
    m_options.thumbnails->reset();
    // The outdated request will not end the loading state itself, because it counts as superseded.
    setLoading(false);
    loadFiles();
}

void PhonePaneModel::adoptPhone(const QString &identity)
{
    if (identity.isEmpty() || identity == m_window->servedPhoneIdentity())
        return;
    // Read before the identity is overwritten. The first phone a window serves leaves the
    // thumbnails alone; only a change from one known phone to another drops them.
    const bool servedAnother = !m_window->servedPhoneIdentity().isEmpty();
    m_window->setServedPhoneIdentity(identity);
    m_window->setPhoneSelectedPaths({});
    m_window->setPhoneCurrentPath(std::nullopt);
    m_window->setPhoneFiles({});
    if (servedAnother)
        m_options.thumbnails->reset();
}

void PhonePaneModel::handleClientChanged(const std::shared_ptr<TransferClient> &previous)
{
    const std::shared_ptr<TransferClient> client = m_link ? m_link->client() : nullptr;
    if (previous && previous != client)
        m_batch.phoneGone();
    // Without a client the last listing stays visible, and the served identity is kept so that a
    // returning phone can be recognised.
    if (!client)
        return;
    const QString identity = PhoneLink::identityOf(client);
    if (identity != m_window->servedPhoneIdentity()) {
        // adoptPhone clears the window's fields and records the identity; resetForDevice then
        // clears the pane's own folder, history and files. The same phone with a new client takes
        // the other branch and keeps its folder.
        adoptPhone(identity);
        resetForDevice();
    } else {
        loadFiles();
    }
}

void PhonePaneModel::handleReconnecting(bool reconnecting)
{
    if (reconnecting) {
        setErrorMessage(std::nullopt);
        setLoading(false);
        m_batch.phoneSilent();
    } else {
        // reload refuses to list while reconnecting, so this catches up on whatever was skipped.
        // The link has already stored the new state when it signals, so the request goes through.
        loadFiles();
    }
}

// --- file operations ---

bool PhonePaneModel::isDeleting() const
{
    return m_operations->isDeleting();
}

void PhonePaneModel::requestDelete()
{
    // Only asks the question; nothing is deleted until deleteSelectedItems is called.
    const qsizetype count = m_window->phoneSelectedPaths().size();
    if (count > 0 && !isDeleting())
        Q_EMIT deleteConfirmationRequested(int(count));
}

void PhonePaneModel::deleteSelectedItems()
{
    // A missing link is passed on as a null client, which PhoneFileOperations refuses.
    m_operations->deleteSelected(m_link ? m_link->client() : nullptr);
}

QString PhonePaneModel::renameSuggestion() const
{
    return m_operations->renameSuggestion();
}

void PhonePaneModel::renameSelectedItem(const QString &newName)
{
    m_operations->renameSelected(m_link ? m_link->client() : nullptr, newName);
}

QString PhonePaneModel::uniqueFolderName(const QString &base) const
{
    // The taken names come from the last listing stored, not from a fresh question to the phone.
    QStringList taken;
    taken.reserve(m_files.size());
    for (const FileEntry &entry : m_files)
        taken.append(entry.name);
    return PhoneFolders::uniqueFolderName(base, taken);
}

void PhonePaneModel::createFolder(const QString &name)
{
    const std::shared_ptr<TransferClient> client = m_link ? m_link->client() : nullptr;
    if (!client || !NameRules::isValidItemName(name))
        return;
    // Before the first listing there is no current folder, so the default one is used. Creating
    // "Trip" in "/sdcard" where "Trip" is listed asks for "/sdcard/Trip 2".
    const QString base = m_currentPath.isEmpty() ? PhoneFolders::defaultFolder : m_currentPath;
    m_operations->createFolder(client,
                               PhonePath::child(PhonePath::clean(base), uniqueFolderName(name)));
}

void PhonePaneModel::cancelTransfer()
{
    m_batch.cancel();
}

// --- setters ---

void PhonePaneModel::setCurrentPath(const QString &path)
{
    if (path != m_currentPath) {
        m_currentPath = path;
        Q_EMIT currentPathChanged();
    }
    // Written even when the path is unchanged, because the window outlives the pane and may hold a
    // folder from an earlier one. Handlers of currentPathChanged run before this copy is updated.
    m_window->setPhoneCurrentPath(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void PhonePaneModel::setFiles(QList<FileEntry> files, QList<FileListItem> items)
{
    // The window's copy is also refreshed unconditionally: a new pane starts with no files while
    // the window may still hold some.
    m_window->setPhoneFiles(files);
    // An identical listing ends here, so a refresh that finds nothing new does not disturb the
    // views.
    if (files == m_files)
        return;
    m_files = std::move(files);
    setListItems(std::move(items));
    Q_EMIT listItemsChanged();
}

void PhonePaneModel::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}
