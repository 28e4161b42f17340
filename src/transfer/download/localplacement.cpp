/*
 * Brings downloaded files to their final names inside one local folder that is held open. enter()
 * opens that folder, openPart() opens the partial file in it, and moveIntoPlace() finally renames
 * that file. These steps and uniqueName() use the folder without checking for it, so enter() must
 * have succeeded first. The folder is kept from one file to the next as long as its path still
 * leads to it.
 */
#include "transfer/download/localplacement.h"

#include "platform/files/localname.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

QString moveFailedText(int error)
{
    return QCoreApplication::translate("LocalPlacement",
                                       "The downloaded file could not be put in place: %1")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString trashFailedText(const QByteArray &name)
{
    return QCoreApplication::translate("LocalPlacement",
                                       "The folder \"%1\" could not be moved to the Trash, so "
                                       "nothing was replaced.")
        .arg(LocalName::displayName(name));
}

// lstat() looks at the link itself, so a link whose target is gone still counts as a taken name.
bool pathExists(const QByteArray &nativePath)
{
    struct stat info
    {
    };
    return ::lstat(nativePath.constData(), &info) == 0;
}

} // namespace

LocalPlacement::LocalPlacement(QByteArray destination, LogFunction transferLog,
                               LogFunction fileOpsLog)
    : m_destination(std::move(destination))
    , m_transferLog(std::move(transferLog))
    , m_fileOpsLog(std::move(fileOpsLog))
{
}

std::optional<ClientError> LocalPlacement::enter(const QList<QByteArray> &components)
{
    if (isKept(components))
        return std::nullopt;
    // Dropped before anything can fail: after an error no folder is entered, rather than the
    // previous file's, which would take files meant for another place.
    m_folder.reset();
    ClientResult<LocalFolder> destination = LocalFolder::open(m_destination);
    if (!destination.ok())
        return destination.error();
    ClientResult<LocalFolder> opened = destination.value().descend(components);
    if (!opened.ok())
        return opened.error();
    m_folder = std::move(opened).value();
    m_folderComponents = components;
    // The folder's own identity, which isKept() later compares with what the path leads to.
    m_folderEntry = m_folder->entry(".");
    return std::nullopt;
}

bool LocalPlacement::isKept(const QList<QByteArray> &components) const
{
    if (!m_folder || !m_folderEntry.exists() || m_folderComponents != components)
        return false;
    // Its path still leads to it: nothing was moved, removed or put in its
    // place since it was entered. One look instead of entering it again.
    QByteArray path = m_destination;
    // "/data" with the components "a" and "b" gives "/data/a/b"; a destination that already ends
    // in a slash gets no second one.
    for (const QByteArray &component : components) {
        if (!path.endsWith('/'))
            path += '/';
        path += component;
    }
    struct stat info = {};
    // Device and inode together identify the folder: one newly made under the same name differs
    // and is entered afresh.
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == m_folderEntry.device && info.st_ino == m_folderEntry.inode;
}

ClientResult<PartialDownload::Opened>
LocalPlacement::openPart(const QByteArray &finalName, const PartialDownload::Mark &mark) const
{
    return PartialDownload::open(*m_folder, finalName, mark, m_records);
}

void LocalPlacement::forgetPartRecord(const PartialDownloadPlace &place) const
{
    m_records.forget(place);
}

void LocalPlacement::pruneRecordsSoon() const
{
    (void)m_records.pruneSoon();
}

void LocalPlacement::dropUnmarkedPart(const QByteArray &partName,
                                      const LocalFolder::Entry &opened) const
{
    // The name is removed only while it still stands for the file that was opened; a file that has
    // since taken the name stays.
    if (m_folder->entry(partName).isSameAs(opened))
        m_folder->removeFile(partName);
}

// `target` is also a result: it holds the new name when the wanted one was taken. Returns nothing
// on success, otherwise the text to show the user.
std::optional<QString>
LocalPlacement::moveIntoPlace(const QByteArray &part, QByteArray &target,
                              const std::optional<LocalFolder::Entry> &replacing,
                              bool replaceWhatever) const
{
    const LocalFolder &folder = *m_folder;
    // A few free names at most: each is taken only if it appears between
    // the look-up and the move.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Without anything chosen to replace, the rename itself tells whether
        // the name is taken.
        const LocalFolder::Entry there =
            replaceWhatever || replacing ? folder.entry(target) : LocalFolder::Entry{};
        // With `replacing`, only the very entry the user was asked about counts. If another has
        // taken its place, the move below runs without overwriting and ends at a free name.
        const bool chosen =
            there.exists() && (replaceWhatever || (replacing && there.isSameAs(*replacing)));
        if (chosen && there.kind == LocalFolder::Kind::folder) {
            // A folder is never deleted for a file: the Trash keeps it for
            // the user to take back.
            if (const std::optional<QString> error = folder.moveFolderToTrash(target, there)) {
                m_fileOpsLog(LogLevel::error, QStringLiteral("Could not move folder to Trash"),
                             LogContext{{QStringLiteral("file"), QFile::decodeName(target)},
                                        {QStringLiteral("error"), *error}});
                return trashFailedText(target);
            }
            m_fileOpsLog(LogLevel::info, QStringLiteral("Moved folder to Trash for replace"),
                         LogContext{{QStringLiteral("file"), QFile::decodeName(target)}});
            // The name should be free now, so the next pass looks again and moves without
            // overwriting; this uses up one of the eight attempts.
            continue;
        }
        if (chosen) {
            // A file is replaced in the same rename that brings the new one.
            const int error = folder.rename(part, target, true);
            return error == 0 ? std::nullopt : std::optional<QString>(moveFailedText(error));
        }
        const int error = folder.rename(part, target, false);
        if (error == 0)
            return std::nullopt;
        // Only a taken name is worth another attempt; any other error would not be cured by a new
        // name.
        if (error != EEXIST)
            return moveFailedText(error);
        // Numbering starts from the current target: if "photo.jpg" is taken it becomes "photo
        // 2.jpg", and if that is taken too, "photo 2 2.jpg".
        target = uniqueName(target);
        m_transferLog(LogLevel::info,
                      QStringLiteral("Target appeared during download, keeping both"),
                      LogContext{{QStringLiteral("file"), QFile::decodeName(target)}});
    }
    return moveFailedText(EEXIST);
}

QByteArray LocalPlacement::uniqueName(const QByteArray &name) const
{
    const LocalFolder &folder = *m_folder;
    return uniqueLocalName(
        name, [&folder](const QByteArray &candidate) { return folder.entry(candidate).exists(); });
}

QByteArray LocalPlacement::uniqueLocalName(const QByteArray &existing)
{
    // Without a slash the index is -1, so the folder part is empty and the whole text is the name.
    // "/tmp/a.txt" splits into "/tmp/" and "a.txt".
    const qsizetype slash = existing.lastIndexOf('/');
    const QByteArray folder = existing.left(slash + 1);
    return folder + uniqueLocalName(existing.mid(slash + 1), [&folder](const QByteArray &name) {
               return pathExists(folder + name);
           });
}

QByteArray LocalPlacement::uniqueLocalName(const QByteArray &name,
                                           const std::function<bool(const QByteArray &)> &exists)
{
    // The extension follows the last dot, unless that dot starts the name
    // (".profile") or ends it.
    const qsizetype dot = name.lastIndexOf('.');
    // "archive.tar.gz" splits into "archive.tar" and ".gz", so its first candidate is "archive.tar
    // 2.gz"; ".profile" has no extension and becomes ".profile 2".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QByteArray base = hasExtension ? name.left(dot) : name;
    const QByteArray extension = hasExtension ? name.mid(dot) : QByteArray();

    // Counting starts at 2 because the existing file stands as the first.
    for (int n = 2; n <= 999; ++n) {
        const QByteArray candidate = base + ' ' + QByteArray::number(n) + extension;
        if (!exists(candidate))
            return candidate;
    }
    // With 2 to 999 all taken, six characters of a random UUID end the search. This name is not
    // looked up; in moveIntoPlace() the rename that does not overwrite still notices a clash.
    const QByteArray suffix =
        QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper().left(6);
    return base + ' ' + suffix + extension;
}
