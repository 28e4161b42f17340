#pragma once

#include "foundation/applogger.h"
#include "panes/filelistitem.h"
#include "panes/fileviewmode.h"
#include "panes/folderaccess.h"
#include "panes/standardfolders.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ThumbnailCache;
class WindowState;

// The computer pane's state and everything it does without a widget: the
// listing of the shown folder, navigation (history, path bar, locations,
// folder chooser) and the pane's own file operations. ComputerPaneView shows it.
//
// The folder shown and the selection live in the window's WindowState; this
// model reacts to their changes (a new folder or a refresh request lists
// again) and writes them when the user navigates.
//
// Listing: the folder is probed, read and sorted on a worker thread, and the
// answer applied on the main thread only while its folder is the one shown,
// so a folder of tens of thousands of entries never freezes the window and a
// slow answer for a folder left meanwhile never shows. One read of the shown
// folder runs at a time: refresh requests meanwhile are answered by one more
// read after it, at most one read each refreshSpacing while they keep coming.
class ComputerPaneModel : public QObject
{
    Q_OBJECT
public:
    // One entry of the listing.
    struct LocalFileItem
    {
        QString id; // the full path
        QString name;
        qint64 size = 0;
        bool isDirectory = false;
        std::optional<QDateTime> modificationDate;

        friend bool operator==(const LocalFileItem &, const LocalFileItem &) = default;
    };

    // One crumb of the path bar: its text and the absolute folder it opens.
    struct Crumb
    {
        QString text;
        QString path;
        bool isLast = false;

        friend bool operator==(const Crumb &, const Crumb &) = default;
    };

    // One entry of the locations menu; an empty title is a divider.
    struct Location
    {
        QString title;
        QString path;
        bool choosesFolder = false; // "Choose Folder…"

        friend bool operator==(const Location &, const Location &) = default;
    };

    struct Options
    {
        // The home folder the path bar shortens to "~"; empty: $HOME.
        QString processHome;
        // The user's named folders for the locations menu, read each time
        // the menu is built (default: StandardFolders::current).
        std::function<StandardFolders()> folders;
        // Mount points of removable or extra volumes for the locations menu
        // (default: QStorageInfo's volumes below /media, /run/media, /mnt).
        std::function<QStringList()> volumes;
        // Asks for a folder (default: a window-modal QFileDialog opened with
        // open()); calls back with the chosen path, or nothing on cancel.
        std::function<void(const QString &start, std::function<void(std::optional<QString>)>)>
            chooseFolder;
        // Tells what the folder allows before it is read (default:
        // probeFolderAccess); called on a worker.
        std::function<FolderAccessState(const QString &)> probe;
        ThumbnailCache *thumbnails = nullptr; // default: ThumbnailCache::shared()
        // Receives the pane's log lines; unset: AppLogger::fileOps().
        LogFunction log;
        // While refresh requests keep coming, the least time from the start
        // of one read of the folder to the start of the next.
        std::chrono::milliseconds refreshSpacing{1000};
    };

    ComputerPaneModel(WindowState *window, QObject *parent = nullptr);
    ComputerPaneModel(WindowState *window, Options options, QObject *parent = nullptr);
    ~ComputerPaneModel() override;

    // Published state.
    const QList<LocalFileItem> &localFiles() const { return m_localFiles; }
    const FolderAccessState &folderAccess() const { return m_folderAccess; }
    const QStringList &pathHistory() const { return m_pathHistory; }
    const QStringList &forwardHistory() const { return m_forwardHistory; }
    FileViewMode viewMode() const { return m_viewMode; }
    void setViewMode(FileViewMode mode);
    // A listing is being read (for a busy indicator; the old listing stays
    // until the new one arrives).
    bool isLoading() const { return m_isLoading; }

    // The listing as the views show it, in listing order.
    QList<FileListItem> listItems() const;
    // The cache the grid's thumbnails come from.
    ThumbnailCache &thumbnails() const { return *m_options.thumbnails; }
    // The grid's lookup: a cached image or none (a miss starts a request).
    QImage thumbnail(const FileListItem &item) const;

    // Listing and navigation. The model lists again by itself when the
    // destination changes or the window asks for a refresh; the view calls
    // loadLocalFiles() when it comes on screen.
    void loadLocalFiles();
    void openFolder(const FileListItem &item);
    void navigate(const std::optional<QString> &folder);
    void goBack();
    void goForward();
    // The folder that holds the shown one (nothing at "/").
    void goUp();
    QList<Crumb> crumbs() const;
    QList<Location> locations() const;
    void chooseFolder();

    // File operations on the shown folder and the selection. Each failure is
    // logged (category fileOps) and told (operationFailed), and the listing
    // reloaded.
    void trashSelectedItems();
    // The name the user typed; refused (nothing happens) unless it is a
    // valid single name (NameRules), and never replaces an existing item.
    void renameSelectedItem(const QString &newName);
    void createNewFolder(const QString &name);
    static QString uniqueFolderName(const QString &base, const QString &folder);
    // Opens the shown folder in the file manager.
    void openInFileManager();
    // Opens a file with its program; reveals an item in the file manager.
    void openItem(const QString &path);
    void revealItem(const QString &path);

    // The shown folder's display texts.
    QString folderDisplayName() const;

Q_SIGNALS:
    void localFilesChanged();
    void folderAccessChanged();
    void historyChanged();
    void viewModeChanged(FileViewMode mode);
    void isLoadingChanged(bool loading);
    // The window asked to delete the selection and something is selected:
    // the view asks the user before trashSelectedItems().
    void trashConfirmationRequested(int count);
    // A rename, new folder or move to the Trash failed: what the user is told
    // (FileOperationError).
    void operationFailed(const QString &title, const QString &message);

private:
    struct Listing;
    // Probes, reads and sorts a folder; runs on a worker.
    static Listing readFolder(const QString &folder, const FolderAccessState &access);
    static QList<FileListItem> itemsOf(const QList<LocalFileItem> &files);
    void startReading(quint64 request);
    // `settled`: no newer request waits.
    void applyListing(const Listing &listing, bool settled);
    void handleDeleteRequest(bool requested);
    void setLoading(bool loading);

    WindowState *m_window;
    Options m_options;
    QList<LocalFileItem> m_localFiles;
    QList<FileListItem> m_items; // listItems()
    // The thumbnail lookup's way from an item's id to its entry.
    QHash<QString, qsizetype> m_indexById;
    FolderAccessState m_folderAccess;
    QStringList m_pathHistory;
    QStringList m_forwardHistory;
    FileViewMode m_viewMode = FileViewMode::list;
    bool m_isLoading = false;
    quint64 m_listingRequest = 0;
    // The request whose read runs (0: none) and the folder it reads.
    quint64 m_readRequest = 0;
    QString m_readFolder;
    QElapsedTimer m_readStarted;
};
