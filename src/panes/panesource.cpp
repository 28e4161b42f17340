/*
 * Moves a pane between folders and keeps its back and forward history, view mode and loading flag.
 * Each move updates the two history lists first, then goes through moveTo(), which notes the
 * folder the pane came up from and has the side show the new one. Once the side has stored the
 * listing it calls listingShown(), which uses that note once to select the folder.
 */
#include "panes/panesource.h"

#include "panes/views/thumbnailcache.h"
#include "ui/bytecount.h"
#include "ui/filenames.h"

#include <algorithm>
#include <utility>

namespace {

QString withoutTrailingSlash(QString path)
{
    // A lone "/" is kept, as the root would otherwise become an empty path.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The name of the folder in `above` that leads down to `below`; empty unless
// `above` holds `below`. Both are absolute paths (a phone's or this
// computer's).
QString folderLeadingTo(const QString &above, const QString &below)
{
    const QString top = withoutTrailingSlash(above);
    const QString from = withoutTrailingSlash(below);
    if (!top.startsWith(u'/'))
        return {};
    // The slash at the end makes whole folder names match: "/home" leads to "/home/a/b" through
    // "a", but does not hold "/homework".
    const QString prefix = top == u"/" ? top : top + u'/';
    if (from.size() <= prefix.size() || !from.startsWith(prefix))
        return {};
    return from.mid(prefix.size()).section(u'/', 0, 0);
}

} // namespace

PaneSource::PaneSource(QObject *parent)
    : QObject(parent)
{
}

void PaneSource::setViewMode(FileViewMode mode)
{
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    Q_EMIT viewModeChanged(mode);
}

void PaneSource::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged(loading);
}

void PaneSource::navigate(const std::optional<QString> &folder)
{
    if (!folder)
        return;
    // The shown folder has to be recorded before moveTo() changes it. A new move also drops the
    // forward steps.
    m_pathHistory.append(shownFolder());
    m_forwardHistory.clear();
    Q_EMIT historyChanged();
    moveTo(*folder);
}

void PaneSource::goBack()
{
    if (m_pathHistory.isEmpty())
        return;
    // With A and B in the history and C shown, this leaves A there, puts C on the forward list and
    // shows B.
    const QString folder = m_pathHistory.takeLast();
    m_forwardHistory.append(shownFolder());
    Q_EMIT historyChanged();
    moveTo(folder);
}

void PaneSource::goForward()
{
    if (m_forwardHistory.isEmpty())
        return;
    const QString folder = m_forwardHistory.takeLast();
    m_pathHistory.append(shownFolder());
    Q_EMIT historyChanged();
    moveTo(folder);
}

void PaneSource::moveTo(const QString &folder)
{
    // Worked out before showFolder(), while shownFolder() still names the folder being left. Any
    // other move than an upward one gives an empty name, which also clears one left from a move
    // whose listing never came.
    m_cameUpFrom = folderLeadingTo(folder, shownFolder());
    showFolder(folder);
}

void PaneSource::listingShown()
{
    if (m_cameUpFrom.isEmpty())
        return;
    // Only the first listing of the folder: a later one (a refresh) leaves
    // the selection to the user.
    const QString name = std::exchange(m_cameUpFrom, QString());
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(), [&name](const auto &item) {
        return item.isDirectory && item.name == name;
    });
    if (found == m_items.cend())
        return;
    // Copied so that the id does not depend on m_items, whatever the calls below set off.
    const QString id = found->id;
    setSelectedIds({id});
    Q_EMIT currentItemRequested(id);
}

void PaneSource::requestDelete()
{
    const qsizetype count = selectedIds().size();
    if (count > 0)
        Q_EMIT deleteConfirmationRequested(int(count));
}

void PaneSource::clearHistory()
{
    m_pathHistory.clear();
    m_forwardHistory.clear();
    m_cameUpFrom.clear();
    Q_EMIT historyChanged();
}

void PaneSource::openFolder(const FileListItem &item)
{
    if (!item.isDirectory)
        return;
    // The row is looked up by id in the current listing, so an item that is no longer listed opens
    // nothing. A folder's id is also the path to navigate to.
    const auto listed = std::find_if(m_items.cbegin(), m_items.cend(),
                                     [&item](const FileListItem &row) { return row.id == item.id; });
    if (listed != m_items.cend() && listed->isDirectory)
        navigate(listed->id);
}

// Uses no state of the source, as listItems() calls it from several threads, each filling rows of
// its own.
void PaneSource::fillListItem(FileListItem &item, const QString &id, const QString &name,
                              bool isDirectory, qint64 size, const QLocale &locale)
{
    item.id = id;
    item.name = name;
    item.icon = isDirectory ? QStringLiteral("folder.fill") : fileSymbolName(name);
    item.iconIsFolder = isDirectory;
    item.isDirectory = isDirectory;
    if (!isDirectory)
        item.detail = ByteCount::format(size, locale);
}

bool PaneSource::mayHaveThumbnail(const QString &name)
{
    const QString extension = FileNames::pathExtension(name).toLower();
    return ThumbnailCache::thumbnailImageExtensions().contains(extension) ||
           ThumbnailCache::thumbnailVideoExtensions().contains(extension);
}
