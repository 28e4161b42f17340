#include "transfer/preparation/uploadplanner.h"

#include "platform/files/localname.h"
#include "platform/files/safepath.h"
#include "platform/files/uploadname.h"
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

// One walk of a selection: what it found so far, and when it ends.
class Walk
{
public:
    Walk(const std::atomic_bool *stop, qsizetype maxFiles)
        : m_stop(stop)
        , m_maxFiles(maxFiles)
    {
    }

    UploadPlanner::Sources &sources() { return m_sources; }
    bool ended() const
    {
        return m_sources.tooManyFiles || (m_stop && m_stop->load(std::memory_order_relaxed));
    }

    void addFile(const QByteArray &path, const QString &relative)
    {
        if (m_sources.localPaths.size() >= m_maxFiles) {
            m_sources.tooManyFiles = true;
            return;
        }
        m_sources.localPaths.append(path);
        m_sources.relativePaths.append(relative);
    }

    // The files below `folder`, depth first in the order the system lists
    // them. Only regular files and folders are taken. A pipe, socket or
    // device is left out and counted (reading a pipe would wait for a writer
    // that may never come); so is a symbolic link, to a file or a folder
    // alike: it could loop, or reach far outside what the user chose, such
    // as a key in the home folder sent as an innocent name. Hidden entries
    // are left out and hidden folders not entered.
    void collectFolder(const QByteArray &folder, const QString &relativeFolder)
    {
        if (ended())
            return;
        DIR *directory = ::opendir(folder.constData());
        if (!directory)
            return;
        QList<QByteArray> names;
        while (const dirent *entry = ::readdir(directory)) {
            const QByteArray name(entry->d_name);
            if (name.startsWith('.'))
                continue;
            // A folder that alone holds more entries than the bound is
            // refused without listing the rest of it.
            if (names.size() >= m_maxFiles) {
                m_sources.tooManyFiles = true;
                break;
            }
            names.append(name);
        }
        ::closedir(directory);

        for (const QByteArray &name : std::as_const(names)) {
            if (ended())
                return;
            const QByteArray path = folder + '/' + name;
            const QString relative = relativeFolder + u'/' + cleanedName(name);
            struct stat info
            {
            };
            // What cannot be looked at is sent as a file: its item fails
            // with the reason.
            if (::lstat(path.constData(), &info) != 0 || S_ISREG(info.st_mode))
                addFile(path, relative);
            else if (S_ISDIR(info.st_mode))
                collectFolder(path, relative);
            else if (S_ISLNK(info.st_mode))
                ++m_sources.leftOut.links;
            else
                ++m_sources.leftOut.specialFiles;
        }
    }

private:
    const std::atomic_bool *m_stop;
    const qsizetype m_maxFiles;
    UploadPlanner::Sources m_sources;
};

} // namespace

UploadPlanner::Prepared UploadPlanner::listSelection(const QList<QByteArray> &localPaths,
                                                     const QString &remoteDestDir,
                                                     const std::shared_ptr<std::atomic_bool> &stop,
                                                     qsizetype maxFiles)
{
    Sources sources = expand(localPaths, stop.get(), maxFiles);
    if (stop->load())
        return {};
    Prepared prepared;
    prepared.leftOut = sources.leftOut;
    if (sources.tooManyFiles) {
        prepared.tooManyFiles = true;
        return prepared;
    }
    prepared.items = makeItems(sources.localPaths, sources.relativePaths, remoteDestDir);
    prepared.localPaths = std::move(sources.localPaths);
    return prepared;
}

UploadPlanner::Sources UploadPlanner::expand(const QList<QByteArray> &localPaths,
                                             const std::atomic_bool *stop, qsizetype maxFiles)
{
    Walk walk(stop, maxFiles);
    for (const QByteArray &given : localPaths) {
        if (walk.ended())
            break;
        const QByteArray path = withoutTrailingSlash(given);
        struct stat info
        {
        };
        // A chosen link is followed: the user picked what it points to.
        if (path.isEmpty() || ::stat(path.constData(), &info) != 0)
            continue;
        const QString name = cleanedName(lastComponent(path));
        if (S_ISDIR(info.st_mode))
            walk.collectFolder(path == "/" ? QByteArray() : path, name);
        else if (S_ISREG(info.st_mode))
            walk.addFile(path, name);
        else
            ++walk.sources().leftOut.specialFiles;
    }
    return std::move(walk.sources());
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

qsizetype UploadPlanner::walkedComponents(const TransferItem &item)
{
    return item.relativePath.count(u'/');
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
