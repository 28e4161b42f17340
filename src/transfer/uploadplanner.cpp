#include "transfer/uploadplanner.h"

#include "platform/localname.h"
#include "platform/safepath.h"
#include "platform/uploadname.h"
#include "wire/phonepath.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// A local path without trailing slashes ("/" stays).
QByteArray withoutTrailingSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QByteArray lastComponent(const QByteArray &nativePath)
{
    return nativePath.mid(nativePath.lastIndexOf('/') + 1);
}

QString cleanedName(const QByteArray &nativeName)
{
    return sanitizeUploadName(QFile::decodeName(nativeName));
}

// Phone paths: the part before the last "/" ("/" for a file below the
// What an upload takes of one entry that lstat() describes.
enum class SourceKind { file, folder, notFollowed, special };

SourceKind sourceKind(const QByteArray &path, const struct stat &info)
{
    if (S_ISREG(info.st_mode))
        return SourceKind::file;
    if (S_ISDIR(info.st_mode))
        return SourceKind::folder;
    if (!S_ISLNK(info.st_mode))
        return SourceKind::special; // a pipe, socket or device
    struct stat target
    {
    };
    // A dangling link is sent as a file: its item then fails with the reason.
    if (::stat(path.constData(), &target) != 0 || S_ISREG(target.st_mode))
        return SourceKind::file;
    return S_ISDIR(target.st_mode) ? SourceKind::notFollowed : SourceKind::special;
}

// The files below `folder`, depth first in the order the system lists them.
// Only regular files and folders are taken: a pipe, socket or device is left
// out and counted in `leftOut` (reading a pipe would wait for a writer that
// may never come). Hidden entries are left out and hidden folders not
// entered; a symbolic link to a folder is not followed (that could loop, or
// reach far outside what the user chose), while a link to a file is sent as
// that file.
void collectFolder(const QByteArray &folder, const QString &relativeFolder,
                   QList<QByteArray> &localPaths, QStringList &relativePaths, qint64 &leftOut,
                   const std::atomic_bool *stop)
{
    if (stop && stop->load(std::memory_order_relaxed))
        return;
    DIR *directory = ::opendir(folder.constData());
    if (!directory)
        return;
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith('.'))
            names.append(name);
    }
    ::closedir(directory);

    for (const QByteArray &name : std::as_const(names)) {
        const QByteArray path = folder + '/' + name;
        const QString relative = relativeFolder + u'/' + cleanedName(name);
        struct stat info
        {
        };
        // What cannot be looked at is sent as a file: its item fails with
        // the reason.
        const SourceKind kind =
            ::lstat(path.constData(), &info) == 0 ? sourceKind(path, info) : SourceKind::file;
        switch (kind) {
        case SourceKind::folder:
            collectFolder(path, relative, localPaths, relativePaths, leftOut, stop);
            break;
        case SourceKind::file:
            localPaths.append(path);
            relativePaths.append(relative);
            break;
        case SourceKind::special:
            ++leftOut;
            break;
        case SourceKind::notFollowed:
            break;
        }
    }
}

} // namespace

UploadPlanner::Prepared UploadPlanner::listSelection(const QList<QByteArray> &localPaths,
                                                     const QString &remoteDestDir,
                                                     const std::shared_ptr<std::atomic_bool> &stop)
{
    Sources sources = expand(localPaths, stop.get());
    if (stop->load())
        return {};
    Prepared prepared;
    prepared.items = makeItems(sources.localPaths, sources.relativePaths, remoteDestDir);
    prepared.localPaths = std::move(sources.localPaths);
    prepared.leftOut = sources.leftOut;
    return prepared;
}

UploadPlanner::Sources UploadPlanner::expand(const QList<QByteArray> &localPaths,
                                             const std::atomic_bool *stop)
{
    Sources sources;
    for (const QByteArray &given : localPaths) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        const QByteArray path = withoutTrailingSlash(given);
        struct stat info
        {
        };
        // A chosen link is followed: the user picked what it points to.
        if (path.isEmpty() || ::stat(path.constData(), &info) != 0)
            continue;
        const QString name = cleanedName(lastComponent(path));
        if (S_ISDIR(info.st_mode)) {
            collectFolder(path == "/" ? QByteArray() : path, name, sources.localPaths,
                          sources.relativePaths, sources.leftOut, stop);
        } else if (!S_ISREG(info.st_mode)) {
            ++sources.leftOut;
        } else {
            sources.localPaths.append(path);
            sources.relativePaths.append(name);
        }
    }
    return sources;
}

QList<TransferItem> UploadPlanner::makeItems(const QList<QByteArray> &localPaths,
                                             const QStringList &relativePaths,
                                             const QString &remoteDestDir)
{
    QList<TransferItem> items;
    const qsizetype count = std::min(localPaths.size(), relativePaths.size());
    items.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        items.append(buildItem(localPaths[i], relativePaths[i], remoteDestDir));
    return items;
}

TransferItem UploadPlanner::buildItem(const QByteArray &localPath, const QString &relativePath,
                                      const QString &remoteDestDir)
{
    TransferItem item;
    // Checked by the batch before anything is sent (uploadRefusal).
    item.remotePath = PhonePath::child(remoteDestDir, relativePath);
    item.fileName = LocalName::displayName(lastComponent(localPath));
    // Through a symbolic link: its target's bytes are what is sent.
    struct stat info
    {
    };
    item.size = ::stat(localPath.constData(), &info) == 0 ? qint64(info.st_size) : 0;
    item.relativePath = relativePath;
    return item;
}

std::optional<QString> UploadPlanner::refusal(const QByteArray &localPath, const TransferItem &item,
                                              const QString &remoteDestDir)
{
    const QString prefix = PhonePath::child(remoteDestDir, QString());
    const QString below =
        item.remotePath.startsWith(prefix) ? item.remotePath.mid(prefix.size()) : QString();
    const SafePath::RemotePath checked = SafePath::remoteUploadPath(remoteDestDir, below);
    if (!checked.isValid())
        return checked.errorText();
    // The local names that became the phone path must be text; the folders
    // above the chosen entry are never sent.
    const qsizetype sent = item.relativePath.count(u'/') + 1;
    qsizetype start = localPath.size();
    for (qsizetype i = 0; i < sent && start > 0; ++i)
        start = localPath.lastIndexOf('/', start - 1);
    const QByteArray sentPart = localPath.mid(start + 1);
    if (!LocalName::decodesLosslessly(sentPart))
        return LocalName::notRepresentableText(sentPart);
    return std::nullopt;
}

// root) and the part after it.
QString UploadPlanner::remoteFolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString UploadPlanner::remoteNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}
