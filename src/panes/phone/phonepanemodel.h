#pragma once

#include "foundation/applogger.h"
#include "panes/panesource.h"
#include "panes/phone/phonebatchguard.h"
#include "panes/phone/phonefolders.h"
#include "panes/views/filelistitem.h"
#include "platform/async/cancellation.h"
#include "wire/phonerecords.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class DirectTransferService;
class PhoneFileOperations;
class PhoneLink;
class ThumbnailCache;
class TransferClient;
class WindowState;

// The phone pane's state and everything it does without a widget: the
// listing of one phone folder, navigation (history, path bar, storage
// roots); it starts the pane's own file operations on the phone (delete,
// rename, new folder: PhoneFileOperations) and hands a batch whose phone goes
// away to PhoneBatchGuard. A PaneView shows it.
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
class PhonePaneModel : public PaneSource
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
    DirectTransferService *transfers() const { return m_batch.transfers(); }
    ThumbnailCache *thumbnails() const { return m_options.thumbnails; }

    // Published state.
    const QList<FileEntry> &files() const { return m_files; }
    // The folder shown; empty until the first listing reports one.
    const QString &currentPath() const { return m_currentPath; }
    // The text of the last listing failure.
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // A delete run is under way (the view covers the listing).
    bool isDeleting() const;

    QString paneId() const override { return QStringLiteral("phone"); }
    const QSet<QString> &selectedIds() const override;
    void setSelectedIds(const QSet<QString> &ids) override;
    ThumbnailCache *thumbnailCache() const override { return m_options.thumbnails; }
    QImage thumbnail(const FileListItem &item) const override;
    PhoneFolders::PathBar pathBar() const { return PhoneFolders::pathBar(m_currentPath); }
    QString shownFolder() const override { return m_currentPath; }
    // The path bar's crumbs after the root button; the storage roots.
    QList<Crumb> crumbs() const override;
    QList<Location> locations() const override;

    // Listing and navigation.
    void loadFiles();
    void refresh() override { loadFiles(); }
    // Stores a listing the phone sent for `path`.
    void applyListing(const QString &path, QList<FileEntry> entries);
    // The folder before the shown one on the path bar (nothing at the
    // internal storage's root).
    void goUp() override;
    // Forgets the listing, the folder, the history, the selection and every
    // thumbnail, and lists the phone's default folder.
    void resetForDevice();

    // File operations on the phone. Each failure is logged (category fileOps).
    // The toolbar's delete: asks for a confirmation when something is selected.
    void requestDelete() override;
    void deleteSelectedItems() override;
    // Refused (nothing happens) unless exactly one item is selected and the
    // name is a valid single name (NameRules).
    void renameSelectedItem(const QString &newName) override;
    void createFolder(const QString &name) override;
    QString uniqueFolderName(const QString &base) const;
    // The name a rename starts from: the selected item's; empty unless
    // exactly one item is selected.
    QString renameSuggestion() const override;

    // The transfer control's cancel.
    void cancelTransfer();

Q_SIGNALS:
    void currentPathChanged();
    void errorMessageChanged();
    void isDeletingChanged(bool deleting);

protected:
    void showFolder(const QString &folder) override;

private:
    QCoro::Task<> runListing(quint64 request, std::shared_ptr<TransferClient> client,
                             std::optional<QString> path);
    QCoro::Task<> reload();

    void handleClientChanged(const std::shared_ptr<TransferClient> &previous);
    void handleReconnecting(bool reconnecting);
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
    void setErrorMessage(std::optional<QString> message);

    WindowState *m_window;
    QPointer<PhoneLink> m_link;
    Options m_options;
    PhoneBatchGuard m_batch;

    QList<FileEntry> m_files;
    QString m_currentPath;
    std::optional<QString> m_errorMessage;
    quint64 m_listingRequest = 0;
    // Ends every request of this pane when it goes.
    CancellationSource m_requests;
    PhoneFileOperations *m_operations;
};
