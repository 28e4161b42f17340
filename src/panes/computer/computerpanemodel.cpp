/*
 * Fills the computer's pane with the contents of the window's destination folder and turns user
 * actions into navigation and file operations. Destination and selection live in WindowState,
 * whose signals lead to loadLocalFiles; the folder is read on a worker, and applyListing takes
 * over the result on the model's thread. m_listingRequest numbers the requests and m_readRequest
 * names the read that counts, which together decide whether a result is dropped, shown or followed
 * by another read. Trash, rename and folder creation run directly, then ask for a new listing and
 * report failures through operationFailed.
 */
#include "panes/computer/computerpanemodel.h"

#include "panes/computer/computerfileoperations.h"
#include "panes/computer/computerfolderreader.h"
#include "panes/fileoperationerror.h"
#include "panes/namerules.h"
#include "panes/views/thumbnailcache.h"
#include "platform/async/parallelranges.h"
#include "ui/filenames.h"
#include "ui/seams.h"
#include "window/windowstate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QPointer>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

// The result of one read, filled on the worker and handed over whole. `items` and `indexById` are
// derived from `files`, so all three must be replaced together.
struct ComputerPaneModel::Listing
{
    FolderAccessState access;
    // The folder was accessible but could not be read through.
    bool failed = false;
    QList<LocalFileItem> files;
    // What the views show of `files`, and the thumbnail lookup's index,
    // made on the worker too: for a large folder they are most of the work.
    QList<FileListItem> items;
    // From an entry's full path to its position in `files`.
    QHash<QString, qsizetype> indexById;
};

namespace {

// The added slash keeps siblings out: "/mnt/usb" is below "/mnt", but "/mnt2/usb" is not, and
// neither are "/mnt" and "/mnt/".
bool isBelow(const QString &path, const QString &folder)
{
    return path.startsWith(folder + u'/') && path.size() > folder.size() + 1;
}

QStringList mountedVolumes()
{
    QStringList volumes;
    const QList<QStorageInfo> mounted = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : mounted) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = QDir::cleanPath(volume.rootPath());
        const bool removable = isBelow(root, QStringLiteral("/media")) ||
                               isBelow(root, QStringLiteral("/run/media")) ||
                               isBelow(root, QStringLiteral("/mnt"));
        // Several mounts can share one root, which is then offered once.
        if (removable && !volumes.contains(root))
            volumes.append(root);
    }
    return volumes;
}

// Returns while the dialog is still open. `done` runs later from the finished signal, with nullopt
// when the user cancels or nothing is chosen, and the dialog deletes itself on closing.
void chooseFolderWithDialog(const QString &start, std::function<void(std::optional<QString>)> done)
{
    auto *dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(start);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, done = std::move(done)](int result) {
                         const QStringList chosen = dialog->selectedFiles();
                         if (result == QDialog::Accepted && !chosen.isEmpty())
                             done(chosen.constFirst());
                         else
                             done(std::nullopt);
                     });
    dialog->open();
}

} // namespace

ComputerPaneModel::ComputerPaneModel(WindowState *window, QObject *parent)
    : ComputerPaneModel(window, Options(), parent)
{
}

// Fills in the callbacks and pointers left unset, so the other methods call them without a test.
// No read is started here: the first listing comes with a signal of the window or a call of
// loadLocalFiles.
ComputerPaneModel::ComputerPaneModel(WindowState *window, Options options, QObject *parent)
    : PaneSource(parent)
    , m_window(window)
    , m_options(std::move(options))
{
    if (m_options.processHome.isEmpty())
        m_options.processHome = QDir::homePath();
    if (!m_options.folders)
        m_options.folders = &StandardFolders::current;
    if (!m_options.probe)
        m_options.probe = probeFolderAccess;
    if (!m_options.volumes)
        m_options.volumes = mountedVolumes;
    if (!m_options.chooseFolder)
        m_options.chooseFolder = chooseFolderWithDialog;
    if (!m_options.thumbnails)
        m_options.thumbnails = &ThumbnailCache::shared();
    if (!m_options.log)
        m_options.log = logFunction(AppLogger::fileOps());

    // Slots run in the order they were connected, so the new folder's loading has begun before
    // shownFolderChanged reaches the views. Swapping the two connections would let views ask about
    // the new folder while the model still counts as idle.
    connect(m_window, &WindowState::destinationChanged, this, &ComputerPaneModel::loadLocalFiles);
    connect(m_window, &WindowState::destinationChanged, this, &PaneSource::shownFolderChanged);
    connect(m_window, &WindowState::computerRefreshRequested, this,
            &ComputerPaneModel::loadLocalFiles);
    connect(m_window, &WindowState::computerDeleteRequested, this,
            &ComputerPaneModel::requestDelete);
    connect(m_window, &WindowState::computerSelectedPathsChanged, this,
            &PaneSource::selectedIdsChanged);
}

ComputerPaneModel::~ComputerPaneModel() = default;

// Runs on a worker thread, so it works on its arguments alone and must not touch the model's
// members.
ComputerPaneModel::Listing ComputerPaneModel::readFolder(const QString &folder,
                                                         const FolderAccessState &access)
{
    Listing listing;
    listing.access = access;
    // The listing stays empty here, and applying it clears the entries of the folder shown before.
    if (listing.access.kind != FolderAccessState::Kind::accessible)
        return listing;
    std::optional<QList<LocalFileItem>> read = ComputerFolderReader::read(folder);
    if (!read) {
        // Access stays "accessible" while the files are empty; this flag tells such a failure from
        // a folder with nothing in it.
        listing.failed = true;
        return listing;
    }
    listing.files = std::move(*read);
    listing.items = itemsOf(listing.files);
    listing.indexById.reserve(listing.files.size());
    for (qsizetype i = 0; i < listing.files.size(); ++i)
        listing.indexById.insert(listing.files.at(i).id, i);
    return listing;
}

QList<FileListItem> ComputerPaneModel::itemsOf(const QList<LocalFileItem> &files)
{
    return listItems(files, [](const LocalFileItem &file) {
        return std::tie(file.id, file.name, file.isDirectory, file.size);
    });
}

const QSet<QString> &ComputerPaneModel::selectedIds() const
{
    return m_window->computerSelectedPaths();
}

// The model keeps no selection of its own. The window's change signal is passed on as
// selectedIdsChanged by a connection made in the constructor.
void ComputerPaneModel::setSelectedIds(const QSet<QString> &ids)
{
    m_window->setComputerSelectedPaths(ids);
}

// A miss asks the cache for the thumbnail and still returns the null image, so the caller has to
// ask again later to get the picture.
QImage ComputerPaneModel::thumbnail(const FileListItem &item) const
{
    if (item.isDirectory || !mayHaveThumbnail(item.name))
        return {};
    const auto index = m_indexById.constFind(item.id);
    if (index == m_indexById.cend())
        return {};
    // The index fits because applyListing replaces m_localFiles and m_indexById together, before
    // it emits a signal.
    const LocalFileItem &file = m_localFiles.at(*index);
    // Without a date the cache could never tell this version of the file.
    if (file.isDirectory || !file.modificationDate)
        return {};
    ThumbnailCache &cache = *m_options.thumbnails;
    // Size and date are part of the key, so a file changed in place asks for a new picture rather
    // than showing the old one.
    QImage image =
        cache.image(ThumbnailCache::localKey(file.id, file.size, *file.modificationDate));
    if (image.isNull())
        cache.requestLocalThumbnail(file.id, file.size, *file.modificationDate);
    return image;
}

// Every call takes a new number, even one that starts no read. By that number a running read
// learns at its end that something was asked after it began. Example: while request 5 is being
// read, 6 and 7 arrive and return early; when 5 ends it is not the newest, so one more read, as 7,
// answers both.
void ComputerPaneModel::loadLocalFiles()
{
    const quint64 request = ++m_listingRequest;
    setLoading(true);
    // While the shown folder is being read, more requests for it (a batch
    // asks after every arriving file) wait for that read to end and are
    // answered together by one more read.
    if (m_readRequest != 0 && m_readFolder == m_window->destination())
        return;
    // Either no read is running or it is for another folder. In the second case the old worker
    // goes on to its end, but its result is dropped since m_readRequest no longer matches.
    startReading(request);
}

void ComputerPaneModel::startReading(quint64 request)
{
    const QString folder = m_window->destination();
    // Set before the worker starts, as loadLocalFiles and the finished handler both compare
    // against it. Zero means that no read is running or planned.
    m_readRequest = request;
    m_readFolder = folder;
    m_readStarted.start();
    auto *watcher = new QFutureWatcher<Listing>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, request, folder] {
        watcher->deleteLater();
        // Replaced by the read of another folder.
        if (request != m_readRequest)
            return;
        const bool newest = request == m_listingRequest;
        // An answer for the folder still shown applies even when newer
        // requests wait, so a folder that keeps changing keeps showing it.
        if (folder == m_window->destination())
            applyListing(watcher->result(), newest);
        // Signals sent by applyListing can lead a listener to change the destination, which starts
        // another read. That read then owns m_readRequest, and this one must neither clear it nor
        // plan a follow-up.
        if (request != m_readRequest)
            return;
        if (newest) {
            m_readRequest = 0;
            return;
        }
        // Requests keep coming (a batch arriving): the next read starts no
        // sooner than refreshSpacing after this one started, and answers
        // every request until then.
        const qint64 wait = qint64(m_options.refreshSpacing.count()) - m_readStarted.elapsed();
        // With a spacing of 500 ms, a read that ended after 120 ms waits another 380; one that
        // took 700 ms gives -200 and is followed at once.
        if (wait <= 0) {
            startReading(m_listingRequest);
            return;
        }
        // m_readRequest keeps its value during the wait, so further requests for this folder go on
        // joining instead of starting reads of their own.
        QTimer::singleShot(wait, this, [this, request] {
            // A different value means that a read of another folder has begun meanwhile. The
            // newest number is fetched here, not when the timer is set, so requests made during
            // the wait are answered too.
            if (m_readRequest == request)
                startReading(m_listingRequest);
        });
    });
    // Copies of the folder and the probe go to the worker, not `this`, so the model may be
    // destroyed while the read is still running.
    watcher->setFuture(QtConcurrent::run([folder, probe = m_options.probe] {
        return readFolder(folder, probe(folder));
    }));
}

// `settled` is false while newer requests wait; the listing is then shown, but loading stays on
// until the last read. Problems are logged for each applied listing, even when the access state is
// the same as before.
void ComputerPaneModel::applyListing(const Listing &listing, bool settled)
{
    const QString path = m_window->destination();
    switch (listing.access.kind) {
    case FolderAccessState::Kind::denied:
        m_options.log(LogLevel::warn, QStringLiteral("Folder access denied"),
                      LogContext{{QStringLiteral("path"), path},
                                 {QStringLiteral("reason"), QStringLiteral("explicit")}});
        break;
    case FolderAccessState::Kind::notFound:
        m_options.log(LogLevel::warn, QStringLiteral("Folder not found"),
                      LogContext{{QStringLiteral("path"), path}});
        break;
    case FolderAccessState::Kind::accessible:
        if (listing.failed)
            m_options.log(LogLevel::warn, QStringLiteral("Listing failed despite accessible state"),
                          LogContext{{QStringLiteral("path"), path}});
        break;
    }

    // Both comparisons come before their assignments, and all members are updated before the first
    // signal, so a slot called from here finds access, files and index in agreement. An unchanged
    // listing emits neither signal, which spares the views a rebuild at each refresh.
    const bool accessChanged = listing.access != m_folderAccess;
    m_folderAccess = listing.access;
    const bool filesChanged = listing.files != m_localFiles;
    if (filesChanged) {
        m_localFiles = listing.files;
        setListItems(listing.items);
        m_indexById = listing.indexById;
    }
    if (settled)
        setLoading(false);
    if (accessChanged)
        Q_EMIT folderAccessChanged();
    if (filesChanged)
        Q_EMIT listItemsChanged();
    // Called for unchanged listings as well.
    listingShown();
}

void ComputerPaneModel::goUp()
{
    const QString folder = QDir::cleanPath(m_window->destination());
    if (!folder.startsWith(u'/') || folder == u"/")
        return;
    // "/srv/data" gives "/srv". For "/srv" the last slash is at 0, which leaves an empty text that
    // stands for the root.
    const QString above = folder.left(folder.lastIndexOf(u'/'));
    navigate(above.isEmpty() ? QStringLiteral("/") : above);
}

QString ComputerPaneModel::shownFolder() const
{
    return m_window->destination();
}

void ComputerPaneModel::showFolder(const QString &folder)
{
    // Cleared first, so paths selected in the old folder are not still selected when the new one
    // becomes the destination.
    m_window->setComputerSelectedPaths({});
    m_window->setDestination(folder);
}

// With the home "/home/user", the path "/home/user/Music" gives "~" and "Music", while
// "/home/user2" gives "/", "home" and "user2". A relative path gives no crumbs.
QList<ComputerPaneModel::Crumb> ComputerPaneModel::crumbs() const
{
    const QString path = QDir::cleanPath(m_window->destination());
    if (!path.startsWith(u'/'))
        return {};
    // Only a leading home folder becomes "~", and each crumb keeps the real
    // path it opens: names such as "~old" or "drafts~" are names like any
    // other. A home of "/" would make every path "~", so it stands for
    // nothing. Any other path starts at the root, shown as "/" as the
    // desktop's file managers show it, so the path bar is never empty and
    // "/srv" never reads like a folder of the home.
    const QString home = QDir::cleanPath(m_options.processHome);
    QList<Crumb> crumbs;
    // Stays empty for a path that starts at the root, so the first component becomes "/srv" and
    // not "//srv".
    QString sofar;
    QString rest = path;
    if (home.size() > 1 && home.startsWith(u'/') &&
        (path == home || path.startsWith(home + u'/'))) {
        crumbs.append({QStringLiteral("~"), home, false});
        sofar = home;
        rest = path.mid(home.size());
    } else {
        crumbs.append({QStringLiteral("/"), QStringLiteral("/"), false});
    }
    const QStringList components = rest.split(u'/', Qt::SkipEmptyParts);
    for (const QString &component : components) {
        sofar += u'/' + component;
        crumbs.append({component, sofar, false});
    }
    // Both branches above append a crumb, so the list has a last one even for "/" or the home
    // itself.
    crumbs.last().isLast = true;
    return crumbs;
}

QList<ComputerPaneModel::Location> ComputerPaneModel::locations() const
{
    // Where the desktop keeps them, in the user's language ("~/Bilder"); a
    // place the desktop switched off is left out.
    const StandardFolders folders = m_options.folders();
    QList<Location> locations;
    const std::pair<QString, QString> places[] = {
        {QStringLiteral("Downloads"), folders.downloads},
        {QStringLiteral("Desktop"), folders.desktop},
        {QStringLiteral("Documents"), folders.documents},
        {QStringLiteral("Pictures"), folders.pictures},
    };
    for (const auto &[title, path] : places) {
        if (!path.isEmpty())
            locations.append({title, path, false});
    }
    locations.append({QStringLiteral("Home"), folders.home, false});
    // A default-made entry closes a group. The one after the volumes is added only when there are
    // volumes, so two of them do not meet.
    locations.append(Location());
    const QStringList volumes = m_options.volumes();
    for (const QString &volume : volumes) {
        // "/media/usb" is titled "usb"; the full path stands in when there is no last component.
        const QString title = ComputerFileOperations::splitPath(volume).second;
        locations.append({title.isEmpty() ? volume : title, volume, false});
    }
    if (!volumes.isEmpty())
        locations.append(Location());
    locations.append({QStringLiteral("Choose Folder…"), QString(), true});
    return locations;
}

void ComputerPaneModel::chooseFolder()
{
    // The answer may come long after this call, when the model is already gone; the guarded
    // pointer is then null and the choice is dropped.
    QPointer<ComputerPaneModel> self(this);
    m_options.chooseFolder(m_window->destination(), [self](std::optional<QString> chosen) {
        if (self && chosen && !chosen->isEmpty())
            self->navigate(chosen);
    });
}

void ComputerPaneModel::deleteSelectedItems()
{
    const QSet<QString> selected = m_window->computerSelectedPaths();
    if (selected.isEmpty())
        return;
    const std::optional<FileOperationError> told =
        ComputerFileOperations::moveToTrash(selected, m_options.log);
    // Done after a failure too: some items may have moved while others stayed, so the selected
    // paths can no longer be relied on and the folder is read again.
    m_window->setComputerSelectedPaths({});
    loadLocalFiles();
    if (told)
        Q_EMIT operationFailed(told->title, told->message);
}

void ComputerPaneModel::renameSelectedItem(const QString &newName)
{
    // A reference to the window's own set, so the path must be used before the selection is
    // cleared below.
    const QSet<QString> &selected = m_window->computerSelectedPaths();
    // A rename needs exactly one item; with none or several, or with an invalid name, the call
    // does nothing and reports nothing.
    if (selected.size() != 1 || !NameRules::isValidItemName(newName))
        return;
    const std::optional<FileOperationError> told =
        ComputerFileOperations::rename(*selected.cbegin(), newName, m_options.log);
    m_window->setComputerSelectedPaths({});
    loadLocalFiles();
    if (told)
        Q_EMIT operationFailed(told->title, told->message);
}

QString ComputerPaneModel::renameSuggestion() const
{
    const QSet<QString> &selected = m_window->computerSelectedPaths();
    return selected.size() == 1 ? selected.cbegin()->section(u'/', -1) : QString();
}

void ComputerPaneModel::createFolder(const QString &name)
{
    if (!NameRules::isValidItemName(name))
        return;
    // A taken name is no error here, as the operation moves on to the next free one. The new entry
    // shows up with the read requested below.
    const std::optional<FileOperationError> told =
        ComputerFileOperations::createFolder(m_window->destination(), name, m_options.log);
    loadLocalFiles();
    if (told)
        Q_EMIT operationFailed(told->title, told->message);
}

QString ComputerPaneModel::uniqueFolderName(const QString &base, const QString &folder)
{
    return ComputerFileOperations::uniqueFolderName(base, folder);
}

void ComputerPaneModel::openInFileManager()
{
    Workspace::shared().openUrl(QUrl::fromLocalFile(m_window->destination()));
}

void ComputerPaneModel::openItem(const QString &path)
{
    Workspace::shared().openFile(path);
}

void ComputerPaneModel::revealItem(const QString &path)
{
    Workspace::shared().reveal(path);
}

QString ComputerPaneModel::folderDisplayName() const
{
    const QString name = ComputerFileOperations::splitPath(m_window->destination()).second;
    // The root has no last component, so it is shown as “/”; "/home/user/Music" is shown as
    // “Music”.
    return u'“' + (name.isEmpty() ? QStringLiteral("/") : name) + u'”';
}
