/*
 * Carries out trash, rename and new-folder requests on local files, on the calling thread. Trash
 * and rename split a path into its folder and last component, open the folder and make the change
 * by name relative to it; a new folder first gets a free name by probing paths. A failure is
 * logged through the passed function and returned as an error for the user, while nullopt means
 * nothing is left to tell. No state is kept between calls.
 */
#include "panes/computer/computerfileoperations.h"

#include "panes/computer/computerfolderreader.h"
#include "platform/files/localfolder.h"
#include "platform/files/trash.h"
#include "session/client/clientresult.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ComputerFileOperations {
namespace {

// strerror answers in the locale's encoding and may reuse its buffer, so the text is decoded and
// copied at once.
QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a descriptor when it goes.
class FolderFd
{
public:
    // errno is taken directly after open, before another call can overwrite it. Members are
    // initialised in declaration order, so m_fd must stay declared before m_error.
    explicit FolderFd(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        , m_error(m_fd < 0 ? errno : 0)
    {
    }
    ~FolderFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    FolderFd(const FolderFd &) = delete;
    FolderFd &operator=(const FolderFd &) = delete;

    int get() const { return m_fd; }
    int error() const { return m_error; }

private:
    int m_fd;
    int m_error;
};

} // namespace

std::pair<QString, QString> splitPath(const QString &path)
{
    // Cleaning drops a trailing slash, so "/srv/data/" gives "/srv" and "data". "/data" gives "/"
    // and "data", and "/" itself gives "/" and an empty name.
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    if (slash < 0)
        return {QString(), clean};
    return {slash == 0 ? QStringLiteral("/") : clean.left(slash), clean.mid(slash + 1)};
}

std::optional<FileOperationError> moveToTrash(const QSet<QString> &paths, const LogFunction &log)
{
    QStringList stayed;
    QStringList reasons;
    for (const QString &path : paths) {
        const auto [folder, name] = splitPath(path);
        QString error;
        // Opened for each path, as the set may span several folders, and closed at the end of each
        // round.
        const FolderFd fd(folder);
        if (fd.get() < 0) {
            error = QStringLiteral("cannot open the folder: ") + systemErrorText(fd.error());
        } else {
            const Trash::Outcome outcome =
                Trash::moveToTrash(fd.get(), QFile::encodeName(folder), QFile::encodeName(name));
            if (!outcome.moved)
                error = outcome.error;
        }
        if (error.isEmpty())
            log(LogLevel::info, QStringLiteral("Moved to trash"),
                LogContext{{QStringLiteral("file"), name}});
        else {
            log(LogLevel::error, QStringLiteral("Trash failed"),
                LogContext{{QStringLiteral("file"), name}, {QStringLiteral("error"), error}});
            // Both lists grow together, so a reason has the same index as its name.
            stayed.append(name);
            reasons.append(error);
        }
    }
    if (stayed.isEmpty())
        return std::nullopt;
    return FileOperationError::trash(stayed, reasons);
}

std::optional<FileOperationError> rename(const QString &path, const QString &newName,
                                         const LogFunction &log)
{
    const auto [folder, oldName] = splitPath(path);
    // The unchanged name is no rename (and would meet itself as "exists").
    if (newName == oldName)
        return std::nullopt;
    std::optional<FileOperationError> told;
    QString error;
    const ClientResult<LocalFolder> opened = LocalFolder::open(QFile::encodeName(folder));
    if (!opened.ok()) {
        // Two wordings of one failure: this one goes to the log, the next to the user.
        error = opened.error().logText();
        told = FileOperationError::rename(oldName, opened.error().description());
    } else if (const int code = opened->rename(QFile::encodeName(oldName),
                                               QFile::encodeName(newName), false)) {
        error = QStringLiteral("cannot rename “%1” to “%2” in %3: %4 (errno %5)")
                    .arg(oldName, newName, folder, systemErrorText(code))
                    .arg(code);
        told = FileOperationError::rename(oldName, newName, code);
    }
    if (!error.isEmpty())
        log(LogLevel::error, QStringLiteral("Rename failed: ") + error, std::nullopt);
    return told;
}

std::optional<FileOperationError> createFolder(const QString &folder, const QString &name,
                                               const LogFunction &log)
{
    // The name is free only at the moment of probing. If another process takes it before mkdirat,
    // that call fails with EEXIST and the error is reported.
    const QString unique = uniqueFolderName(name, folder);
    const QString path = ComputerFolderReader::childPath(QDir::cleanPath(folder), unique);
    // One folder, named by one component: never folders on the way to it.
    const FolderFd fd(folder);
    int error = fd.error();
    // The umask takes bits away from 0777; with 022 the folder gets 0755.
    if (fd.get() >= 0 && ::mkdirat(fd.get(), QFile::encodeName(unique).constData(), 0777) != 0)
        error = errno;
    if (fd.get() >= 0 && error == 0) {
        log(LogLevel::info, QStringLiteral("Created folder"),
            LogContext{{QStringLiteral("name"), unique}, {QStringLiteral("path"), path}});
        return std::nullopt;
    }
    log(LogLevel::error, QStringLiteral("Create folder failed"),
        LogContext{{QStringLiteral("name"), unique},
                   {QStringLiteral("error"), systemErrorText(error)}});
    return FileOperationError::newFolder(unique, error);
}

QString uniqueFolderName(const QString &base, const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    // Anything at the path takes the name, a dangling link included.
    const auto isFree = [&clean](const QString &candidate) {
        struct stat info = {};
        const QString path = ComputerFolderReader::childPath(clean, candidate);
        // Any failure of lstat counts as free, a missing permission included; mkdirat then has the
        // last word.
        return ::lstat(QFile::encodeName(path).constData(), &info) != 0;
    };
    if (isFree(base))
        return base;
    // The bare name counts as the first, so a taken "New" is followed by "New 2".
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = base + u' ' + QString::number(n);
        if (isFree(candidate))
            return candidate;
    }
    // Six hex digits of a random UUID, not probed again.
    return base + u' ' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
}

} // namespace ComputerFileOperations
