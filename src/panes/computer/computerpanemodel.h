#pragma once

#include "foundation/applogger.h"
#include "panes/computer/computerfolderreader.h"
#include "panes/computer/folderaccess.h"
#include "panes/computer/standardfolders.h"
#include "panes/panesource.h"
#include "panes/views/filelistitem.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class WindowState;

// The computer pane's state and everything it does without a widget: the
// listing of the shown folder, navigation (history, path bar, locations,
// folder chooser) and the pane's own file operations. A PaneView shows it.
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
class ComputerPaneModel : public PaneSource
{
    Q_OBJECT
public:
    using LocalFileItem = ComputerFolderReader::LocalFileItem;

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

    QString paneId() const override { return QStringLiteral("mac"); }
    const QSet<QString> &selectedIds() const override;
    void setSelectedIds(const QSet<QString> &ids) override;
    // The cache the grid's thumbnails come from.
    ThumbnailCache &thumbnails() const { return *m_options.thumbnails; }
    ThumbnailCache *thumbnailCache() const override { return m_options.thumbnails; }
    QImage thumbnail(const FileListItem &item) const override;

    // Listing and navigation. The model lists again by itself when the
    // destination changes or the window asks for a refresh; the view calls
    // loadLocalFiles() when it comes on screen.
    void loadLocalFiles();
    void refresh() override { loadLocalFiles(); }
    // The folder that holds the shown one (nothing at "/").
    void goUp() override;
    QString shownFolder() const override;
    // The crumbs of the absolute folder shown: from "~" for the home folder
    // and what lies below it, from the root "/" for every other folder.
    QList<Crumb> crumbs() const override;
    QList<Location> locations() const override;
    void chooseFolder() override;

    // File operations on the shown folder and the selection. Each failure is
    // logged (category fileOps) and told (operationFailed), and the listing
    // reloaded.
    // Moves the selection to the Trash.
    void deleteSelectedItems() override;
    // The name the user typed; refused (nothing happens) unless it is a
    // valid single name (NameRules), and never replaces an existing item.
    void renameSelectedItem(const QString &newName) override;
    void createFolder(const QString &name) override;
    QString renameSuggestion() const override;
    static QString uniqueFolderName(const QString &base, const QString &folder);
    // Opens the shown folder in the file manager.
    void openInFileManager();
    // Opens a file with its program; reveals an item in the file manager.
    void openItem(const QString &path);
    void revealItem(const QString &path);

    // The shown folder's display texts.
    QString folderDisplayName() const;

Q_SIGNALS:
    void folderAccessChanged();

protected:
    void showFolder(const QString &folder) override;

private:
    struct Listing;
    // Probes, reads and sorts a folder; runs on a worker.
    static Listing readFolder(const QString &folder, const FolderAccessState &access);
    static QList<FileListItem> itemsOf(const QList<LocalFileItem> &files);
    void startReading(quint64 request);
    // `settled`: no newer request waits.
    void applyListing(const Listing &listing, bool settled);

    WindowState *m_window;
    Options m_options;
    QList<LocalFileItem> m_localFiles;
    // The thumbnail lookup's way from an item's id to its entry.
    QHash<QString, qsizetype> m_indexById;
    FolderAccessState m_folderAccess;
    quint64 m_listingRequest = 0;
    // The request whose read runs (0: none) and the folder it reads.
    quint64 m_readRequest = 0;
    QString m_readFolder;
    QElapsedTimer m_readStarted;
};
