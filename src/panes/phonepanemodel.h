#pragma once

#include "foundation/applogger.h"
#include "panes/filelistitem.h"
#include "panes/fileviewmode.h"
#include "panes/phonepaths.h"
#include "platform/cancellation.h"
#include "wire/phonerecords.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class DirectTransferService;
class PhoneLink;
class ThumbnailCache;
class TransferClient;
class WindowState;

// The phone pane's state and everything it does without a widget: the
// listing of one phone folder, navigation (history, path bar, storage
// roots), the pane's own file operations on the phone (delete, rename, new
// folder) and the care of a batch whose phone goes away. PhonePaneView shows it.
//
// The selection, the folder shown and the listing are copied into the
// window's WindowState, where the window's commands read them; the folder
// and the history themselves live here, for as long as the pane does.
//
// Listing: every request carries a number, and only the newest request's
// answer is stored, and only when it came from the client that is still the
// connection's: an answer for a folder left meanwhile, or from a phone that is
// gone, never shows.
//
// Another phone: the pane is built afresh for each connection, but the
// window's phone fields outlive it. When the pane serves a phone whose
// identity (its pinned fingerprint) differs from the last one the window
// served, those fields and every thumbnail are forgotten first.
class PhonePaneModel : public QObject
{
    Q_OBJECT
public:
    using FileEntry = PhoneApi::FileEntry;

    struct Options
    {
        ThumbnailCache *thumbnails = nullptr; // default: ThumbnailCache::shared()
        // Receivers of the pane's log lines; unset: the shared loggers.
        LogFunction uiLog;
        LogFunction networkLog;
        LogFunction fileOpsLog;
    };

    // `transfers` may be null (no batch to look after).
    PhonePaneModel(WindowState *window, PhoneLink *link, DirectTransferService *transfers,
                   QObject *parent = nullptr);
    PhonePaneModel(WindowState *window, PhoneLink *link, DirectTransferService *transfers,
                   Options options, QObject *parent = nullptr);
    ~PhonePaneModel() override;

    PhoneLink *link() const { return m_link; }
    DirectTransferService *transfers() const { return m_transfers; }
    ThumbnailCache *thumbnails() const { return m_options.thumbnails; }

    // Published state.
    const QList<FileEntry> &files() const { return m_files; }
    // The folder shown; empty until the first listing reports one.
    const QString &currentPath() const { return m_currentPath; }
    const QStringList &pathHistory() const { return m_pathHistory; }
    const QStringList &forwardHistory() const { return m_forwardHistory; }
    bool isLoading() const { return m_isLoading; }
    // The text of the last listing failure.
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    FileViewMode viewMode() const { return m_viewMode; }
    void setViewMode(FileViewMode mode);
    // A delete run is under way (the view covers the listing).
    bool isDeleting() const { return m_isDeleting; }

    // The listing as the views show it, in listing order.
    QList<FileListItem> listItems() const;
    // The grid's lookup: a cached image or none (a miss starts a request).
    QImage thumbnail(const FileListItem &item) const;
    PhonePaths::PathBar pathBar() const { return PhonePaths::pathBar(m_currentPath); }

    // Listing and navigation.
    void loadFiles();
    // Stores a listing the phone sent for `path`.
    void applyListing(const QString &path, QList<FileEntry> entries);
    void openFolder(const FileListItem &item);
    void navigate(const QString &path);
    void goBack();
    void goForward();
    // The folder before the shown one on the path bar (nothing at the
    // internal storage's root).
    void goUp();
    // Forgets the listing, the folder, the history, the selection and every
    // thumbnail, and lists the phone's default folder.
    void resetForDevice();

    // File operations on the phone. Each failure is logged (category fileOps).
    // The toolbar's delete: asks for a confirmation when something is selected.
    void requestDelete();
    void deleteSelectedItems();
    // Refused (nothing happens) unless exactly one item is selected and the
    // name is a valid single name (NameRules).
    void renameSelectedItem(const QString &newName);
    void createFolder(const QString &name);
    QString uniqueFolderName(const QString &base) const;
    // The name a rename starts from: the selected item's; empty unless
    // exactly one item is selected.
    QString renameSuggestion() const;

    // The transfer control's cancel.
    void cancelTransfer();

Q_SIGNALS:
    void filesChanged();
    void currentPathChanged();
    void historyChanged();
    void isLoadingChanged(bool loading);
    void errorMessageChanged();
    void viewModeChanged(FileViewMode mode);
    void isDeletingChanged(bool deleting);
    // Something is selected and the user (or the window) asked to delete it:
    // the view asks before deleteSelectedItems().
    void deleteConfirmationRequested(int count);

private:
    QCoro::Task<> runListing(quint64 request, std::shared_ptr<TransferClient> client,
                             std::optional<QString> path);
    QCoro::Task<> runDelete(std::shared_ptr<TransferClient> client, QStringList paths);
    QCoro::Task<> runRename(std::shared_ptr<TransferClient> client, QString path, QString name);
    QCoro::Task<> runCreateFolder(std::shared_ptr<TransferClient> client, QString path);
    // A listing the file operations wait for.
    QCoro::Task<> reload();

    void handleClientChanged(const std::shared_ptr<TransferClient> &previous);
    void handleReconnecting(bool reconnecting);
    void handleDeleteRequest(bool requested);
    // The phone went away while a batch waits for a conflict answer that no
    // one can act on: the batch ends (its partial files stay for a later resume).
    void endBatchWaitingForGonePhone();
    // The phone stopped answering while a batch waits for a conflict answer:
    // the question closes and the batch ends with its files failed, for a
    // retry once the phone answers again.
    void failBatchWaitingForSilentPhone();
    // Empties the window's phone fields and the thumbnails when `identity`
    // is not the phone the window served last.
    void adoptPhone(const QString &identity);
    void setCurrentPath(const QString &path);
    // A listing in its order, with the views' rows.
    struct Sorted
    {
        QList<FileEntry> entries;
        QList<FileListItem> items;
    };
    static QList<FileListItem> itemsOf(const QList<FileEntry> &files);
    // Runs on a worker for a listing that came from the phone.
    static Sorted sorted(QList<FileEntry> entries);
    void applySorted(const QString &path, Sorted sorted);
    void setFiles(QList<FileEntry> files, QList<FileListItem> items);
    void setLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);
    void setDeleting(bool deleting);

    WindowState *m_window;
    QPointer<PhoneLink> m_link;
    QPointer<DirectTransferService> m_transfers;
    Options m_options;

    QList<FileEntry> m_files;
    QList<FileListItem> m_items; // listItems()
    QString m_currentPath;
    QStringList m_pathHistory;
    QStringList m_forwardHistory;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    FileViewMode m_viewMode = FileViewMode::list;
    bool m_isDeleting = false;
    quint64 m_listingRequest = 0;
    // Ends every request of this pane when it goes.
    CancellationSource m_requests;
};
