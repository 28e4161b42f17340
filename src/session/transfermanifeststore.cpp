/*
 * Lists the transfer records kept as ".json" files in one directory and removes them under a lock.
 * loadIncomplete reads and decodes the files, and loadResumable drops from its result those locked
 * elsewhere. A record's id names both its ".json" and its ".lock" file, so idProblem vets an id
 * before lock, isInUse or removeFile builds a path from it. No list is cached: each load reads the
 * directory afresh.
 */
#include "session/transfermanifeststore.h"

#include "foundation/applogger.h"
#include "platform/files/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Shortens ids for log lines only; file names and locks use the whole id.
constexpr qsizetype idLogLength = 8;

QString shortId(const QString &id)
{
    return stringPrefix(id, idLogLength);
}

} // namespace

TransferManifestStore::TransferManifestStore()
    : TransferManifestStore(defaultDirectory())
{
}

TransferManifestStore::TransferManifestStore(QString directory, LogFunction log)
    : m_directory(std::move(directory))
    , m_log(log ? std::move(log) : logFunction(AppLogger::transfer()))
{
}

// The lambda runs on the first call alone, so a directory deleted later is not made again by this
// process.
QString TransferManifestStore::defaultDirectory()
{
    // Made once per process; a failure shows later as an empty listing.
    static const QString directory = [] {
        const QString path = Paths::applicationDirectory() + QStringLiteral("/transfers");
        QDir().mkpath(path);
        return path;
    }();
    return directory;
}

// A record that cannot be opened or decoded is logged and skipped, so one bad file does not hide
// the others. The result follows the unsorted directory order.
QList<TransferManifest> TransferManifestStore::loadIncomplete() const
{
    const QFileInfo folder(m_directory);
    if (!folder.isDir() || !folder.isReadable()) {
        m_log(LogLevel::debug, QStringLiteral("No manifest directory or empty"), std::nullopt);
        return {};
    }

    QList<TransferManifest> kept;
    const QDir dir(m_directory);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // Other files, such as locks, are passed over without a log line. A file named just
        // ".json" would stand for an empty id, which idProblem refuses.
        if (!name.endsWith(QLatin1String(".json")) || name == QLatin1String(".json"))
            continue;
        const auto skip = [&](const QString &reason) {
            m_log(LogLevel::warn, QStringLiteral("Manifest skipped"),
                  LogContext{{QStringLiteral("file"), name}, {QStringLiteral("error"), reason}});
        };
        // Only regular files: a pipe or device named like a record would block or never end.
        if (!entry.isFile()) {
            skip(QStringLiteral("not a regular file"));
            continue;
        }
        if (entry.size() > TransferManifest::maxFileBytes) {
            skip(QStringLiteral("file too large"));
            continue;
        }
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            skip(file.errorString());
            continue;
        }
        // The file may have grown since its size was checked, so the read has its own bound. The
        // one extra byte tells a file over the limit from one that exactly fills it.
        const QByteArray bytes = file.read(TransferManifest::maxFileBytes + 1);
        Decoded<TransferManifest> manifest = TransferManifest::decode(bytes);
        if (!manifest) {
            skip(manifest.error().description());
            continue;
        }
        if (manifest->isIncomplete())
            kept.append(std::move(manifest).value());
    }

    QStringList ids;
    for (const TransferManifest &m : std::as_const(kept))
        ids.append(shortId(m.id));
    m_log(LogLevel::info, QStringLiteral("Incomplete manifests found"),
          LogContext{{QStringLiteral("count"), kept.size()},
                     {QStringLiteral("ids"), ids.join(QStringLiteral(", "))}});
    return kept;
}

// The answer is a snapshot: another window can take a lock right after the check, so a caller
// still has to take the lock before using a record. A manifest whose id idProblem refuses counts
// as not in use and stays in the list.
QList<TransferManifest> TransferManifestStore::loadResumable() const
{
    QList<TransferManifest> resumable = loadIncomplete();
    resumable.removeIf([this](const TransferManifest &manifest) {
        if (!isInUse(manifest.id))
            return false;
        m_log(LogLevel::info, QStringLiteral("Manifest in use by another window"),
              LogContext{{QStringLiteral("id"), shortId(manifest.id)}});
        return true;
    });
    return resumable;
}

// Addresses are compared as text, so two spellings of one host do not match. Among several matches
// the earliest in the list wins, which after loadIncomplete means directory order, not age.
std::optional<TransferManifest>
TransferManifestStore::firstForDevice(const QList<TransferManifest> &manifests,
                                      const QString &address, qint64 port)
{
    for (const TransferManifest &m : manifests) {
        if (m.deviceAddress == address && m.devicePort == port)
            return m;
    }
    return std::nullopt;
}

// Returns nullopt for a usable id. A "/" could lead the path out of the directory, and a NUL would
// end the name early in system calls.
std::optional<QString> TransferManifestStore::idProblem(const QString &id)
{
    if (id.isEmpty())
        return QStringLiteral("The transfer record has an empty id.");
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        return QStringLiteral("The transfer record's id is not a file name.");
    if (id.contains(QLatin1Char('/')))
        return QStringLiteral("The transfer record's id contains “/”.");
    if (id.contains(QChar(u'\0')))
        return QStringLiteral("The transfer record's id contains a NUL character.");
    return std::nullopt;
}

QString TransferManifestStore::inUseText()
{
    return QStringLiteral("Being copied by another window");
}

// Does not check the id itself; lock and isInUse call idProblem first.
QByteArray TransferManifestStore::lockPath(const QString &id) const
{
    return QFile::encodeName(QDir(m_directory).filePath(id + QStringLiteral(".lock")));
}

// A refused id gives a default LockFile, and no path is built from it.
LockFile TransferManifestStore::lock(const QString &id) const
{
    if (idProblem(id))
        return {};
    return LockFile::take(lockPath(id), false);
}

bool TransferManifestStore::isInUse(const QString &id) const
{
    return !idProblem(id) && LockFile::isHeldElsewhere(lockPath(id));
}

std::optional<QString> TransferManifestStore::remove(const QString &id) const
{
    return removeFile(id, nullptr);
}

// On success the caller's lock file is removed and the lock released. On failure a lock the caller
// holds is left as it was. If held holds nothing, removeFile takes a lock of its own.
std::optional<QString> TransferManifestStore::remove(const QString &id, LockFile &held) const
{
    return removeFile(id, &held);
}

// Returns nullopt on success, otherwise the text of the problem.
std::optional<QString> TransferManifestStore::removeFile(const QString &id, LockFile *held) const
{
    std::optional<QString> problem = idProblem(id);
    if (!problem) {
        // Declared outside the inner block so that a lock taken here lasts until the record has
        // been dealt with.
        LockFile taken;
        if (!held || !held->isHeld()) {
            // A folder where no lock file can be made locks nothing: the
            // record is removed all the same.
            taken = lock(id);
            held = &taken;
        }
        // Only busy stops the removal; a lock that could not be made for another reason does not.
        if (held->state() == LockFile::State::busy) {
            problem = inUseText();
        } else {
            QFile file(QDir(m_directory).filePath(id + QStringLiteral(".json")));
            // The record goes before the lock is released, so no other window can lock it and
            // start on it in between. A record already missing counts as a failure, so removing
            // the same id twice gives an error the second time.
            if (file.remove()) {
                held->removeAndRelease();
                m_log(LogLevel::info, QStringLiteral("Manifest removed"),
                      LogContext{{QStringLiteral("id"), shortId(id)}});
                return std::nullopt;
            }
            problem = file.errorString();
            // Clears up a lock taken here and leaves the caller's alone.
            if (held == &taken)
                taken.removeAndRelease();
        }
    }
    // Success has returned above, so problem holds a text on every path that gets here.
    m_log(LogLevel::warn, QStringLiteral("Manifest remove failed"),
          LogContext{{QStringLiteral("id"), shortId(id)}, {QStringLiteral("error"), *problem}});
    return problem;
}
