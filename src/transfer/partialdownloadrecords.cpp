#include "transfer/partialdownloadrecords.h"

#include "platform/files/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int formatVersion = 1;
// A write that was cut off leaves its temporary file; one this old belongs
// to no write still under way.
constexpr qint64 leftoverAgeSeconds = 24 * 60 * 60;
// The longest digest a mark holds.
constexpr qsizetype maxDigestBytes = 64;

const QString jsonSuffix = QStringLiteral(".json");

// Every key of a record; a record has these and no others.
const QStringList recordKeys{
    QStringLiteral("version"), QStringLiteral("folderDevice"), QStringLiteral("folderInode"),
    QStringLiteral("name"),    QStringLiteral("fileDevice"),   QStringLiteral("fileInode"),
    QStringLiteral("folder"),  QStringLiteral("phone"),        QStringLiteral("file"),
    QStringLiteral("size"),    QStringLiteral("written"),
};

constexpr auto digestEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString systemError(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// Makes `path` with its missing parents, each new one private (0700, as the
// XDG rules ask), and sees that the last one is a folder of this user's that
// nobody else may enter.
std::optional<QString> makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    if (!native.startsWith('/'))
        return QStringLiteral("The folder of the partial-file records is not an absolute path.");
    for (qsizetype slash = native.indexOf('/', 1);; slash = native.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? native : native.left(slash);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return systemError("cannot make the folder of the partial-file records");
        if (slash < 0)
            break;
    }
    const Descriptor folder(
        ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info = {};
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0)
        return systemError("cannot open the folder of the partial-file records");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("The folder of the partial-file records belongs to another user.");
    if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return systemError("cannot make the folder of the partial-file records private");
    return std::nullopt;
}

// A whole record file, or nothing: never through a link, never a pipe or a
// device, never more than a record can be.
std::optional<QByteArray> readBounded(const QByteArray &path)
{
    const Descriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > PartialDownloadRecords::maxFileBytes)
        return std::nullopt;
    QByteArray bytes(qsizetype(PartialDownloadRecords::maxFileBytes + 1), Qt::Uninitialized);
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
    if (got > PartialDownloadRecords::maxFileBytes)
        return std::nullopt;
    bytes.truncate(got);
    return bytes;
}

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

// Device and inode numbers, and the size, as decimal text: JSON numbers
// would lose the low digits of large ones.
QString numberText(quint64 value)
{
    return QString::number(value);
}

std::optional<quint64> parseNumber(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const quint64 number = text.toULongLong(&ok);
    return ok ? std::optional<quint64>(number) : std::nullopt;
}

std::optional<QByteArray>
parseBase64(const QJsonValue &value, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    if (!value.isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        value.toString().toLatin1(), options | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

// One component of a folder: no separator, no NUL, not "." or "..".
bool isFileName(const QByteArray &name)
{
    return !name.isEmpty() && name.size() <= NAME_MAX && !name.contains('/') &&
           !name.contains('\0') && name != "." && name != "..";
}

enum class Presence { there, gone, unknown };

// Whether the file a record names is still in its folder. Unknown when the
// folder cannot be found where it was (moved, or its medium is not mounted,
// or mounted anew with other numbers).
Presence presenceOf(const PartialDownloadRecord &record)
{
    const Descriptor folder(
        ::open(record.folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0 ||
        quint64(info.st_dev) != record.place.folderDevice ||
        quint64(info.st_ino) != record.place.folderInode)
        return Presence::unknown;
    if (::fstatat(folder.get(), record.place.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Presence::gone : Presence::unknown;
    const bool same = S_ISREG(info.st_mode) && quint64(info.st_dev) == record.place.fileDevice &&
                      quint64(info.st_ino) == record.place.fileInode;
    return same ? Presence::there : Presence::gone;
}

QThreadPool *recordsThread()
{
    struct SerialPool : QThreadPool
    {
        SerialPool() { setMaxThreadCount(1); }
    };
    static SerialPool pool;
    return &pool;
}

std::atomic<bool> pruneWaiting{false};

} // namespace

PartialDownloadRecords::PartialDownloadRecords()
    : PartialDownloadRecords(defaultDirectory())
{
}

PartialDownloadRecords::PartialDownloadRecords(QString directory)
    : m_directory(std::move(directory))
{
}

QString PartialDownloadRecords::defaultDirectory()
{
    // Made on the first write, not here.
    return Paths::applicationStateDirectory() + QStringLiteral("/partial-downloads");
}

QString PartialDownloadRecords::fileNameFor(const PartialDownloadPlace &place)
{
    // The numbers first, each ended by a colon; the name last, whole.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const quint64 number :
         {place.folderDevice, place.folderInode, place.fileDevice, place.fileInode}) {
        hash.addData(QByteArray::number(number));
        hash.addData(QByteArrayView(":", 1));
    }
    hash.addData(place.name);
    return QString::fromLatin1(hash.result().toHex()) + jsonSuffix;
}

QString PartialDownloadRecords::filePathFor(const PartialDownloadPlace &place) const
{
    return m_directory + u'/' + fileNameFor(place);
}

QByteArray PartialDownloadRecords::encode(const PartialDownloadRecord &record)
{
    const PartialDownloadPlace &place = record.place;
    const QJsonObject object{
        {QStringLiteral("version"), formatVersion},
        {QStringLiteral("folderDevice"), numberText(place.folderDevice)},
        {QStringLiteral("folderInode"), numberText(place.folderInode)},
        // Local names need not be text.
        {QStringLiteral("name"), QString::fromLatin1(place.name.toBase64())},
        {QStringLiteral("fileDevice"), numberText(place.fileDevice)},
        {QStringLiteral("fileInode"), numberText(place.fileInode)},
        {QStringLiteral("folder"), QString::fromLatin1(record.folderPath.toBase64())},
        {QStringLiteral("phone"), record.phone},
        {QStringLiteral("file"), QString::fromLatin1(record.file.toBase64(digestEncoding))},
        {QStringLiteral("size"), numberText(quint64(std::max<qint64>(record.size, 0)))},
        {QStringLiteral("written"), record.written.toMSecsSinceEpoch()},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PartialDownloadRecord> PartialDownloadRecords::decode(const QByteArray &bytes)
{
    if (bytes.size() > maxFileBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    QStringList keys = object.keys();
    keys.sort();
    QStringList expected = recordKeys;
    expected.sort();
    if (keys != expected)
        return std::nullopt;

    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue written = object.value(QLatin1String("written"));
    const QJsonValue phone = object.value(QLatin1String("phone"));
    if (!version.isDouble() || version.toDouble() != formatVersion || !written.isDouble() ||
        !phone.isString() || phone.toString().isEmpty())
        return std::nullopt;
    const qint64 writtenMs = written.toInteger(-1);
    // A fraction or a value out of range is no time of ours.
    if (writtenMs < 0 || written.toDouble() != double(writtenMs))
        return std::nullopt;

    const std::optional<quint64> folderDevice =
        parseNumber(object.value(QLatin1String("folderDevice")));
    const std::optional<quint64> folderInode =
        parseNumber(object.value(QLatin1String("folderInode")));
    const std::optional<quint64> fileDevice =
        parseNumber(object.value(QLatin1String("fileDevice")));
    const std::optional<quint64> fileInode = parseNumber(object.value(QLatin1String("fileInode")));
    const std::optional<quint64> size = parseNumber(object.value(QLatin1String("size")));
    const std::optional<QByteArray> name = parseBase64(object.value(QLatin1String("name")));
    const std::optional<QByteArray> folder = parseBase64(object.value(QLatin1String("folder")));
    const std::optional<QByteArray> file =
        parseBase64(object.value(QLatin1String("file")), digestEncoding);
    if (!folderDevice || !folderInode || !fileDevice || !fileInode || !size ||
        *size > quint64(std::numeric_limits<qint64>::max()) || !name || !isFileName(*name) ||
        !folder || !folder->startsWith('/') || folder->contains('\0') ||
        folder->size() > PATH_MAX || !file || file->size() > maxDigestBytes)
        return std::nullopt;

    PartialDownloadRecord record;
    record.place = {*folderDevice, *folderInode, *name, *fileDevice, *fileInode};
    record.folderPath = *folder;
    record.phone = phone.toString();
    record.file = *file;
    record.size = qint64(*size);
    record.written = QDateTime::fromMSecsSinceEpoch(writtenMs, Qt::UTC);
    return record;
}

std::optional<QString> PartialDownloadRecords::remember(PartialDownloadRecord record,
                                                        const QDateTime &now) const
{
    if (std::optional<QString> problem = makePrivateFolder(m_directory))
        return problem;
    record.written = now;
    const QByteArray bytes = encode(record);
    if (bytes.size() > maxFileBytes)
        return QStringLiteral("The partial file's record would be too long.");
    // Written beside and renamed over the old one, so a reader sees a whole
    // record or none. Not synced to disk: a record a crash loses or leaves
    // empty reads as none, which only means the file is fetched again.
    const QByteArray target = QFile::encodeName(filePathFor(record.place));
    const QByteArray temporary =
        target + ".tmp-" + QUuid::createUuid().toByteArray(QUuid::Id128).left(12);
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError("cannot write the partial file's record");
    const bool written = writeAll(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        const QString problem = systemError("cannot write the partial file's record");
        ::unlink(temporary.constData());
        return problem;
    }
    return std::nullopt;
}

std::optional<PartialDownloadRecord>
PartialDownloadRecords::find(const PartialDownloadPlace &place) const
{
    const std::optional<QByteArray> bytes = readBounded(QFile::encodeName(filePathFor(place)));
    if (!bytes)
        return std::nullopt;
    std::optional<PartialDownloadRecord> record = decode(*bytes);
    // The file's name is only a digest: the record must name the place itself.
    if (!record || record->place != place)
        return std::nullopt;
    return record;
}

void PartialDownloadRecords::forget(const PartialDownloadPlace &place) const
{
    ::unlink(QFile::encodeName(filePathFor(place)).constData());
}

int PartialDownloadRecords::prune(const QDateTime &now) const
{
    const QDir dir(m_directory);
    if (!dir.exists())
        return 0;
    const QDateTime oldest = now.addSecs(-std::chrono::seconds(maxAge).count());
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
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.filePath();
        if (!entry.fileName().endsWith(jsonSuffix)) {
            // What a cut-off write left; a fresh one may be a write under way.
            if (entry.lastModified().secsTo(now) > leftoverAgeSeconds)
                remove(path);
            continue;
        }
        const std::optional<QByteArray> bytes = readBounded(QFile::encodeName(path));
        const std::optional<PartialDownloadRecord> record = bytes ? decode(*bytes) : std::nullopt;
        if (!record || entry.fileName() != fileNameFor(record->place)) {
            remove(path);
            continue;
        }
        const Presence presence = presenceOf(*record);
        if (presence == Presence::gone ||
            (presence == Presence::unknown && record->written < oldest)) {
            remove(path);
            continue;
        }
        kept.push_back({path, record->written});
    }
    if (kept.size() > size_t(maxRecords)) {
        std::sort(kept.begin(), kept.end(),
                  [](const Kept &a, const Kept &b) { return a.written < b.written; });
        for (size_t i = 0; i < kept.size() - size_t(maxRecords); ++i)
            remove(kept[i].path);
    }
    return removed;
}

QFuture<int> PartialDownloadRecords::pruneSoon() const
{
    // Runs start one after the other; one look at the records is enough for
    // all that start before it begins.
    if (pruneWaiting.exchange(true))
        return QtFuture::makeReadyFuture(0);
    return QtConcurrent::run(recordsThread(), [records = *this] {
        pruneWaiting = false;
        return records.prune(QDateTime::currentDateTimeUtc());
    });
}
