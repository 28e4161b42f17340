#pragma once

#include "panes/views/filelistitem.h"
#include "panes/views/fileviewmode.h"
#include "platform/async/parallelranges.h"

#include <QImage>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

class ThumbnailCache;

// What a pane's view needs from the side it shows, the computer's folders or
// the phone's: the listing as rows, the selection, navigation with its
// history, the view mode and the pane's file operations. The two side models
// derive from it; the view knows nothing else of either side.
//
// Kept here once for both sides: the rows, the back and forward history and
// the way navigation moves through it, the view mode and the loading flag.
// A side says what folder it shows and how it goes to another one
// (shownFolder, showFolder); the history around that is the same for both.
class PaneSource : public QObject
{
    Q_OBJECT
public:
    // One crumb of the path bar: its text and the folder it opens.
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

    explicit PaneSource(QObject *parent = nullptr);

    // The listing as the views show it, in listing order.
    const QList<FileListItem> &listItems() const { return m_items; }
    // The pane id that drags from this side carry ("mac" or "phone").
    virtual QString paneId() const = 0;

    // The selection: the ids of the selected rows (kept by the window).
    virtual const QSet<QString> &selectedIds() const = 0;
    virtual void setSelectedIds(const QSet<QString> &ids) = 0;

    FileViewMode viewMode() const { return m_viewMode; }
    void setViewMode(FileViewMode mode);
    // A listing is being read; the rows shown stay until it arrives.
    bool isLoading() const { return m_isLoading; }

    // The grid's lookup: a cached image or none (a miss starts a request).
    virtual QImage thumbnail(const FileListItem &item) const = 0;
    // The cache that lookup reads.
    virtual ThumbnailCache *thumbnailCache() const = 0;

    // Navigation. Each move remembers the folder left, clears the selection
    // and goes to the new folder; nothing happens without one. A move to a
    // folder that holds the one left (up, back, a crumb) then selects the
    // folder the pane came out of, as the desktop's file managers do.
    const QStringList &pathHistory() const { return m_pathHistory; }
    const QStringList &forwardHistory() const { return m_forwardHistory; }
    void navigate(const std::optional<QString> &folder);
    void goBack();
    void goForward();
    // The folder that holds the shown one (nothing at the top).
    virtual void goUp() = 0;
    // Enters a listed folder; a file is left alone.
    void openFolder(const FileListItem &item);
    // Lists the shown folder again.
    virtual void refresh() = 0;
    // The folder shown, as the history remembers it.
    virtual QString shownFolder() const = 0;
    // The path bar's crumbs for the folder shown, and the locations menu.
    virtual QList<Crumb> crumbs() const = 0;
    virtual QList<Location> locations() const = 0;
    // Asks the user for a folder to show (the "Choose Folder…" location).
    virtual void chooseFolder() {}

    // File operations on the shown folder and the selection.
    virtual void createFolder(const QString &name) = 0;
    virtual void renameSelectedItem(const QString &newName) = 0;
    // The name a rename starts from: the selected item's; empty unless
    // exactly one item is selected.
    virtual QString renameSuggestion() const = 0;
    // The toolbar's delete: asks for a confirmation when something is selected.
    virtual void requestDelete();
    // Moves the selection to the Trash or deletes it, as the side does;
    // the view asks the user first (deleteConfirmationRequested).
    virtual void deleteSelectedItems() = 0;

Q_SIGNALS:
    void listItemsChanged();
    void selectedIdsChanged();
    void shownFolderChanged();
    void historyChanged();
    void viewModeChanged(FileViewMode mode);
    void isLoadingChanged(bool loading);
    // The window asked to delete the selection and something is selected:
    // the view asks the user before deleteSelectedItems().
    void deleteConfirmationRequested(int count);
    // The view makes this row its current one and brings it into sight
    // (the folder the pane came up from).
    void currentItemRequested(const QString &id);
    // A rename, new folder or delete failed: what the user is told
    // (FileOperationError). Both panes tell it the same way, in an alert.
    void operationFailed(const QString &title, const QString &message);

protected:
    // The rows of a listing, made on a few threads for a long one: folder
    // symbol or the file's, size text for files. `entry(i)` gives the i-th
    // row's id, name, whether it is a folder and its size.
    template<class Entries, class Fields>
    static QList<FileListItem> listItems(const Entries &entries, Fields fields);
    static void fillListItem(FileListItem &item, const QString &id, const QString &name,
                             bool isDirectory, qint64 size, const QLocale &locale);
    // Whether the name's kind is one the thumbnail cache makes pictures of.
    static bool mayHaveThumbnail(const QString &name);

    void setListItems(QList<FileListItem> items) { m_items = std::move(items); }
    // A side calls this once it has stored a listing of the folder shown
    // (after listItemsChanged).
    void listingShown();
    void setLoading(bool loading);
    void clearHistory();

    // Shows `folder` with nothing selected.
    virtual void showFolder(const QString &folder) = 0;

private:
    void moveTo(const QString &folder);

    QList<FileListItem> m_items;
    QStringList m_pathHistory;
    QStringList m_forwardHistory;
    FileViewMode m_viewMode = FileViewMode::list;
    bool m_isLoading = false;
    // The name of the folder to select once the folder moved up to is listed.
    QString m_cameUpFrom;
};

template<class Entries, class Fields>
QList<FileListItem> PaneSource::listItems(const Entries &entries, Fields fields)
{
    QList<FileListItem> items(entries.size());
    FileListItem *out = items.data();
    ParallelRanges::run(entries.size(), [&](int, qsizetype begin, qsizetype end) {
        // One locale per range: every copy of the default shares its data.
        const QLocale locale;
        for (qsizetype i = begin; i < end; ++i) {
            const auto &[id, name, isDirectory, size] = fields(entries.at(i));
            fillListItem(out[i], id, name, isDirectory, size, locale);
        }
    });
    return items;
}
