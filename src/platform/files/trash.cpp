/*
 * Moves one item into a trash folder on its own file system by renaming it, with a record of where
 * it came from. The item's device number decides between the home trash and a trash at the top of
 * its mount; either way the result is a TrashFolder holding open descriptors, and the record and
 * the rename work relative to those. The record is written before the rename and taken away again
 * when the rename fails. Failures come back as text in the Outcome.
 */
#include "platform/files/trash.h"

#include "platform/files/uniquefd.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash {

namespace {

// Reads errno, so it has to run before another call can change it, or after errno has been put
// back.
QString systemError(const char *what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// Opens (and with `create`, makes with mode 0700) one folder below `parent`,
// never through a link.
UniqueFd openFolder(int parent, const QByteArray &name, bool create)
{
    // EEXIST is accepted whatever kind of entry is there: the open below fails for a plain file or
    // a link, because of O_DIRECTORY and O_NOFOLLOW.
    if (create && ::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
        return UniqueFd();
    return UniqueFd(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A trash folder: its "files" and "info" folders, open, and what the
// ".trashinfo" record's Path is relative to (empty: absolute paths).
struct TrashFolder
{
    UniqueFd files;
    UniqueFd info;
    // Used only to tell the caller where the item went; the file operations go through the
    // descriptors.
    QByteArray path;
    QByteArray pathBase;
};

std::optional<TrashFolder> openTrash(const QByteArray &trashPath, dev_t device,
                                     const QByteArray &pathBase)
{
    UniqueFd trash(::open(trashPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (trash.get() < 0)
        return std::nullopt;
    struct stat info = {};
    // Asks the open descriptor, so the folder checked is the one used below. On another device the
    // rename would fail with EXDEV; a folder owned by another user is not accepted.
    if (::fstat(trash.get(), &info) != 0 || info.st_dev != device || info.st_uid != ::getuid())
        return std::nullopt;
    UniqueFd files = openFolder(trash.get(), "files", true);
    UniqueFd infos = openFolder(trash.get(), "info", true);
    if (files.get() < 0 || infos.get() < 0)
        return std::nullopt;
    // The outer descriptor closes on return; the two inner ones stay valid without it.
    return TrashFolder{std::move(files), std::move(infos), trashPath, pathBase};
}

// Makes every missing folder of an absolute path, with mode 0700.
bool makeFolders(const QByteArray &path)
{
    QByteArray sofar;
    // "/home/u/x" splits into an empty part, "home", "u" and "x"; the empty one is skipped and
    // "/home", "/home/u" and "/home/u/x" are made in turn.
    for (const QByteArray &component : path.split('/')) {
        if (component.isEmpty())
            continue;
        sofar += '/' + component;
        if (::mkdir(sofar.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info = {};
    // EEXIST may have come from a plain file at the last name, so the end result is checked.
    // stat() follows links, so a link to a folder will do.
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QByteArray homeTrashPath()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty result means there is no home trash, and moveToTrash() then turns to the item's
    // mount.
    if (!dataHome.startsWith(u'/'))
        return {};
    return QFile::encodeName(dataHome) + "/Trash";
}

// The file system of the home trash: of its nearest part that exists.
std::optional<dev_t> homeTrashDevice(QByteArray path)
{
    // Gives the device before the trash has been made: if "/home/u/.local/share/Trash" is missing,
    // "/home/u/.local/share" answers for it, and so on upwards.
    while (!path.isEmpty()) {
        struct stat info = {};
        if (::stat(path.constData(), &info) == 0)
            return info.st_dev;
        path.truncate(qMax<qsizetype>(path.lastIndexOf('/'), 0));
    }
    return std::nullopt;
}

// The trash folders at the top of the item's own mount.
std::optional<TrashFolder> mountTrash(const QByteArray &folderPath, dev_t device)
{
    const QStorageInfo storage(QFile::decodeName(folderPath));
    if (!storage.isValid())
        return std::nullopt;
    QByteArray top = QFile::encodeName(storage.rootPath());
    while (top.size() > 1 && top.endsWith('/'))
        top.chop(1);
    // Ends in one slash: "/" stays as it is, "/media/usb" becomes "/media/usb/". It starts the
    // trash folder names and is later cut off the recorded path.
    const QByteArray base = top == "/" ? QByteArray("/") : top + '/';
    const QByteArray uid = QByteArray::number(::getuid());

    // A shared ".Trash" must be a real folder with the sticky bit.
    struct stat shared = {};
    const QByteArray sharedPath = base + ".Trash";
    // lstat() does not follow links, so a link named ".Trash" does not pass for a folder. The
    // sticky bit keeps users from renaming or removing each other's entries.
    if (::lstat(sharedPath.constData(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        const QByteArray own = sharedPath + '/' + uid;
        if (::mkdir(own.constData(), 0700) == 0 || errno == EEXIST) {
            // When the shared trash turns out to be unusable, control falls through to
            // ".Trash-<uid>".
            if (std::optional<TrashFolder> trash = openTrash(own, device, base))
                return trash;
        }
    }
    const QByteArray ownPath = base + ".Trash-" + uid;
    if (::mkdir(ownPath.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    return openTrash(ownPath, device, base);
}

// With the base "/media/usb/", the item "/media/usb/a b" is recorded as "Path=a%20b"; with an
// empty base the whole path stays. The encoding leaves slashes alone, but keeps a newline in a
// name from starting a new line in the record.
QByteArray infoText(const QByteArray &originalPath, const QByteArray &pathBase)
{
    QByteArray recorded = originalPath;
    if (!pathBase.isEmpty() && recorded.startsWith(pathBase))
        recorded = recorded.mid(pathBase.size());
    return "[Trash Info]\nPath=" + recorded.toPercentEncoding("/") +
           "\nDeletionDate=" +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
           '\n';
}

} // namespace

Outcome moveToTrash(int folderFd, const QByteArray &folderPath, const QByteArray &name)
{
    Outcome outcome;
    struct stat item = {};
    // A slash would let the name reach beyond the open folder. Links are not followed, so a link
    // is itself the item and its target stays put.
    if (name.isEmpty() || name.contains('/') ||
        ::fstatat(folderFd, name.constData(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
        outcome.error = systemError("cannot find the item");
        return outcome;
    }
    if (!folderPath.startsWith('/')) {
        outcome.error = QStringLiteral("the item's folder has no path to record");
        return outcome;
    }

    // Items of the home file system go to the home trash or nowhere; the
    // others to the trash at the top of their own mount.
    std::optional<TrashFolder> trash;
    const QByteArray homePath = homeTrashPath();
    // An empty optional equals no device, so an unknown home device also leads to the mount's
    // trash.
    if (!homePath.isEmpty() && homeTrashDevice(homePath) == item.st_dev) {
        if (makeFolders(homePath))
            trash = openTrash(homePath, item.st_dev, {});
    } else {
        trash = mountTrash(folderPath, item.st_dev);
    }
    if (!trash) {
        outcome.error = QStringLiteral("no trash folder on the item's file system");
        return outcome;
    }

    const QByteArray original = (folderPath == "/" ? folderPath : folderPath + '/') + name;
    // The record is made first and exclusively: its name reserves the name in "files".
    for (int n = 1; n <= 1000; ++n) {
        // The names tried are "a.txt", "a.txt.2", "a.txt.3" and so on up to "a.txt.1000".
        const QByteArray candidate = n == 1 ? name : name + '.' + QByteArray::number(n);
        const QByteArray infoName = candidate + ".trashinfo";
        struct stat taken = {};
        // Finds an item lying in "files" without a record, which the exclusive create below would
        // not notice.
        if (::fstatat(trash->files.get(), candidate.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        UniqueFd record(::openat(trash->info.get(), infoName.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (record.get() < 0) {
            // The record name is taken, perhaps by another program just now, so the next number is
            // tried.
            if (errno == EEXIST)
                continue;
            outcome.error = systemError("cannot write the trash record");
            return outcome;
        }
        const QByteArray text = infoText(original, trash->pathBase);
        // A partial write counts as a failure too, and the record is removed so that none is left
        // without its item.
        if (::write(record.get(), text.constData(), size_t(text.size())) != text.size()) {
            outcome.error = systemError("cannot write the trash record");
            ::unlinkat(trash->info.get(), infoName.constData(), 0);
            return outcome;
        }
        // RENAME_NOREPLACE makes the move fail with EEXIST, instead of overwriting an entry that
        // appeared after the look above.
        int moved = ::renameat2(folderFd, name.constData(), trash->files.get(),
                                candidate.constData(), RENAME_NOREPLACE);
        // A kernel or file system without that flag answers ENOSYS or EINVAL. Plain renameat()
        // then relies on the earlier look and on the name reserved by the record.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
            moved = ::renameat(folderFd, name.constData(), trash->files.get(),
                               candidate.constData());
        if (moved != 0) {
            // Kept because unlinkat() may change errno, while the test and the message below need
            // the value from the rename.
            const int error = errno;
            ::unlinkat(trash->info.get(), infoName.constData(), 0);
            if (error == EEXIST)
                continue;
            errno = error;
            outcome.error = systemError("cannot move the item to the trash");
            return outcome;
        }
        outcome.moved = true;
        outcome.trashPath = trash->path + "/files/" + candidate;
        return outcome;
    }
    outcome.error = QStringLiteral("no free name in the trash");
    return outcome;
}

} // namespace Trash
