/*
 * Stores, reads and clears small files in one folder, working straight on file descriptors.
 * write() fills a temporary file and renames it over the target, while read() and prune() share
 * readPath(), which vets the opened file before taking its bytes. prune() hands those bytes to the
 * caller's judge and uses the time it returns to pick the oldest. The folder has to exist before
 * write(), which does not make it; prune() treats a missing one as empty.
 */
#include "transfer/records/recordfolder.h"

#include "platform/files/uniquefd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString jsonSuffix = QStringLiteral(".json");

// write() may take fewer bytes than asked, so this goes on from where the last call stopped and
// repeats a call interrupted by a signal. Empty input succeeds without a call.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

RecordFolder::RecordFolder(QString directory, qint64 maxFileBytes)
    : m_directory(std::move(directory))
    , m_maxFileBytes(maxFileBytes)
{
}

QString RecordFolder::fileNameFor(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex()) + jsonSuffix;
}

QString RecordFolder::filePath(const QString &fileName) const
{
    return m_directory + u'/' + fileName;
}

std::optional<QByteArray> RecordFolder::read(const QString &fileName) const
{
    return readPath(filePath(fileName));
}

std::optional<QByteArray> RecordFolder::readPath(const QString &path) const
{
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOFOLLOW fails on
    // a link in the last component. The checks below ask the open descriptor, so they hold for the
    // very file that is read.
    const UniqueFd file(::open(QFile::encodeName(path).constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > m_maxFileBytes)
        return std::nullopt;
    // One byte more than allowed, so growth shows: with a limit of 16384 the buffer takes 16385,
    // and a file that fills it is refused below.
    QByteArray bytes(qsizetype(m_maxFileBytes + 1), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    // It grew past a record's size since it was looked at.
    if (got > m_maxFileBytes)
        return std::nullopt;
    bytes.truncate(got);
    return bytes;
}

int RecordFolder::write(const QString &fileName, const QByteArray &bytes) const
{
    const QByteArray target = QFile::encodeName(filePath(fileName));
    // Beside the target, so the rename stays within one folder. The name does not end in .json,
    // which is how prune() tells it from a record.
    const QByteArray temporary =
        target + ".tmp-" + QUuid::createUuid().toByteArray(QUuid::Id128).left(12);
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const bool written = writeAll(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        // Taken before unlink() can change errno. A failure must not return 0, since that means
        // success.
        const int error = errno != 0 ? errno : EIO;
        ::unlink(temporary.constData());
        return error;
    }
    return 0;
}

void RecordFolder::remove(const QString &fileName) const
{
    // Straight to the system: most records asked about were never written,
    // and QFile would look the name up twice before removing it.
    ::unlink(QFile::encodeName(filePath(fileName)).constData());
}

int RecordFolder::prune(const QDateTime &now, int maxRecords, const Judge &judge) const
{
    const QDir dir(m_directory);
    if (!dir.exists())
        return 0;
    int removed = 0;
    const auto remove = [&removed](const QString &path) {
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            ++removed;
    };

    struct Kept
    {
        QString path;
        QDateTime written;
    };
    std::vector<Kept> kept;
    // System also lists pipes and sockets; one named like a record fails in readPath() and is
    // removed.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.filePath();
        if (!entry.fileName().endsWith(jsonSuffix)) {
            // What a cut-off write left (named after the record, with
            // ".tmp-"); a fresh one may be a write under way.
            if (entry.lastModified().secsTo(now) > leftoverAgeSeconds)
                remove(path);
            continue;
        }
        const std::optional<QByteArray> bytes = readPath(path);
        const std::optional<QDateTime> written =
            bytes ? judge(entry.fileName(), *bytes) : std::nullopt;
        if (!written) {
            remove(path);
            continue;
        }
        kept.push_back({path, *written});
    }
    // The check also keeps the subtraction below from wrapping. With 1003 kept and a limit of
    // 1000, the three oldest go.
    if (kept.size() > size_t(maxRecords)) {
        std::sort(kept.begin(), kept.end(),
                  [](const Kept &a, const Kept &b) { return a.written < b.written; });
        for (size_t i = 0; i < kept.size() - size_t(maxRecords); ++i)
            remove(kept[i].path);
    }
    return removed;
}
