/*
 * Keeps small JSON records of partial downloads, one file for each place: the device and inode
 * numbers of the folder and of the file, with the file's name. remember() writes a record and
 * find() reads it back; both reach the same file because its name is a digest of the place. What
 * is read passes through decode(), which is strict: a record with anything amiss counts as none.
 * prune() also looks at the disk, to see whether the partial file still exists. pruneSoon() runs
 * it on a single background thread and merges requests that are still waiting.
 */
#include "transfer/records/partialdownloadrecords.h"

#include "platform/files/paths.h"
#include "platform/files/uniquefd.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QThreadPool>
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

namespace {

// decode() takes exactly this number, so raising it makes every record written before read as
// none.
constexpr int formatVersion = 1;
// The longest digest a mark holds.
constexpr qsizetype maxDigestBytes = 64;

// Every key of a record; a record has these and no others.
const QStringList recordKeys{
    QStringLiteral("version"), QStringLiteral("folderDevice"), QStringLiteral("folderInode"),
    QStringLiteral("name"),    QStringLiteral("fileDevice"),   QStringLiteral("fileInode"),
    QStringLiteral("folder"),  QStringLiteral("phone"),        QStringLiteral("file"),
    QStringLiteral("size"),    QStringLiteral("written"),
};

// encode() and decode() must share these options: the URL alphabet has "-" and "_" where the
// standard one has "+" and "/". A digest of 32 bytes takes 43 characters here, not 44.
constexpr auto digestEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// The default argument is evaluated at the call, before the strings here are built, so their
// allocations cannot change the errno that is reported.
QString systemError(const char *what, int error = errno)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error));
}

// Makes `path` with its missing parents, each new one private (0700, as the
// XDG rules ask), and sees that the last one is a folder of this user's that
// nobody else may enter.
std::optional<QString> makePrivateFolder(const QString &path)
{
    // Cleaning drops doubled and trailing slashes, so each prefix in the loop below names one more
    // folder.
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    if (!native.startsWith('/'))
        return QStringLiteral("The folder of the partial-file records is not an absolute path.");
    // Starts after the root slash. "/a/b" gives "/a" (slash at 2), then no further slash, so the
    // whole path is made and the loop ends.
    for (qsizetype slash = native.indexOf('/', 1);; slash = native.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? native : native.left(slash);
        // EEXIST also comes back when something other than a folder has the name; the next mkdir
        // or the open below then fails.
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return systemError("cannot make the folder of the partial-file records");
        if (slash < 0)
            break;
    }
    // A symbolic link as the last component is refused; links among the parents are followed.
    // Owner and mode are checked and changed through this descriptor, so they concern one and the
    // same folder even if the path is renamed meanwhile.
    const UniqueFd folder(
        ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info = {};
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0)
        return systemError("cannot open the folder of the partial-file records");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("The folder of the partial-file records belongs to another user.");
    // The mask holds the rights of group and others: 0755 leaves 055 and is narrowed to 0700,
    // while 0700 leaves 0 and is not touched.
    if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return systemError("cannot make the folder of the partial-file records private");
    return std::nullopt;
}

// Device and inode numbers, and the size, as decimal text: JSON numbers
// would lose the low digits of large ones.
QString numberText(quint64 value)
{
    return QString::number(value);
}

// The largest quint64, 18446744073709551615, has 20 digits. A larger number of 20 digits passes
// the length check and fails in toULongLong(). The digits are checked one by one because
// toULongLong() by itself would accept spaces around the number.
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

// A character outside the alphabet is an error instead of being skipped. An empty value counts as
// missing too, so a decoded name, folder or digest has at least one byte.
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
    // NAME_MAX counts bytes, as size() does here. presenceOf() looks the name up relative to the
    // opened folder, so a separator or ".." would lead out of it.
    return !name.isEmpty() && name.size() <= NAME_MAX && !name.contains('/') &&
           !name.contains('\0') && name != "." && name != "..";
}

// For prune(), gone drops the record at once, unknown drops it only past maxAge, and there never
// drops it for its age.
enum class Presence { there, gone, unknown };

// Whether the file a record names is still in its folder. Unknown when the
// folder cannot be found where it was (moved, or its medium is not mounted,
// or mounted anew with other numbers).
Presence presenceOf(const PartialDownloadRecord &record)
{
    const UniqueFd folder(
        ::open(record.folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    // Folders are compared by their numbers, not by path: a new folder made at the old path says
    // nothing about the file, so the answer is unknown, not gone.
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0 ||
        quint64(info.st_dev) != record.place.folderDevice ||
        quint64(info.st_ino) != record.place.folderInode)
        return Presence::unknown;
    // Only an error that proves the name is absent means gone; a refused access, for one, stays
    // unknown.
    if (::fstatat(folder.get(), record.place.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Presence::gone : Presence::unknown;
    // Another file under the same name has another inode, so the recorded one is gone. A link at
    // that name is not followed and fails the S_ISREG test.
    const bool same = S_ISREG(info.st_mode) && quint64(info.st_dev) == record.place.fileDevice &&
                      quint64(info.st_ino) == record.place.fileInode;
    return same ? Presence::there : Presence::gone;
}

// A single thread keeps two runs from working on the records at once. The pool is made on first
// use, and its destructor waits for a run still going.
QThreadPool *recordsThread()
{
    struct SerialPool : QThreadPool
    {
        SerialPool() { setMaxThreadCount(1); }
    };
    static SerialPool pool;
    return &pool;
}

// True from the moment pruneSoon() queues a run until that run begins. Shared by the whole
// process, as the pool is.
std::atomic<bool> pruneWaiting{false};

} // namespace

PartialDownloadRecords::PartialDownloadRecords()
    : PartialDownloadRecords(defaultDirectory())
{
}

PartialDownloadRecords::PartialDownloadRecords(QString directory)
    : m_folder(std::move(directory), maxFileBytes)
{
}

QString PartialDownloadRecords::defaultDirectory()
{
    // Made on the first write, not here.
    return Paths::applicationStateDirectory() + QStringLiteral("/partial-downloads");
}

// The colons keep neighbouring numbers apart: 1 and 23 hash as "1:23:", 12 and 3 as "12:3:", where
// both would otherwise be "123". The name needs no end mark, since nothing follows it. After a
// change to this order find() would miss the records already written, and prune() would drop them.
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
    return RecordFolder::fileNameFor(hash.result());
}

QByteArray PartialDownloadRecords::encode(const PartialDownloadRecord &record)
{
    // The keys must match recordKeys exactly, or decode() refuses the record; a new field goes
    // into both and into decode(). A negative size is written as 0, because parseNumber() takes no
    // sign.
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
    // Both lists are sorted, so the order in recordKeys does not matter. Once they match, every
    // value() below finds its key.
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
    // Anything but a whole number becomes -1 and is refused together with times before 1970.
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
    // The size must fit a qint64, whose sign bit a quint64 could fill. The folder is later opened
    // as a C string, which a NUL would cut short.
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
    if (std::optional<QString> problem = makePrivateFolder(m_folder.directory()))
        return problem;
    // Replaces whatever time the caller set; prune() measures the record's age from it.
    record.written = now;
    const QByteArray bytes = encode(record);
    // decode() refuses anything longer, so such a record could be written but never found again.
    if (bytes.size() > maxFileBytes)
        return QStringLiteral("The partial file's record would be too long.");
    // A record a crash loses or leaves empty reads as none, which only means
    // the file is fetched again.
    if (const int error = m_folder.write(fileNameFor(record.place), bytes))
        return systemError("cannot write the partial file's record", error);
    return std::nullopt;
}

// Does not check that the file exists. A file replaced under the same name has another inode, so
// its place leads to a different record.
std::optional<PartialDownloadRecord>
PartialDownloadRecords::find(const PartialDownloadPlace &place) const
{
    const std::optional<QByteArray> bytes = m_folder.read(fileNameFor(place));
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
    m_folder.remove(fileNameFor(place));
}

int PartialDownloadRecords::prune(const QDateTime &now) const
{
    const QDateTime oldest = now.addSecs(-std::chrono::seconds(maxAge).count());
    return m_folder.prune(
        now, maxRecords,
        [&oldest](const QString &fileName, const QByteArray &bytes) -> std::optional<QDateTime> {
            const std::optional<PartialDownloadRecord> record = decode(bytes);
            // A record under a name that is not its own digest can never be reached by find(), so
            // it is not kept.
            if (!record || fileName != fileNameFor(record->place))
                return std::nullopt;
            const Presence presence = presenceOf(*record);
            if (presence == Presence::gone ||
                (presence == Presence::unknown && record->written < oldest))
                return std::nullopt;
            return record->written;
        });
}

// The exchange lets just one of several callers queue the run. The others get a finished future
// holding 0, not the count of the run they rely on.
QFuture<int> PartialDownloadRecords::pruneSoon() const
{
    // Runs start one after the other; one look at the records is enough for
    // all that start before it begins.
    if (pruneWaiting.exchange(true))
        return QtFuture::makeReadyFuture(0);
    // The copy lets the run outlast the object that asked for it.
    return QtConcurrent::run(recordsThread(), [records = *this] {
        // Lowered before the records are read: a request that comes during the run may concern a
        // record already passed, and must queue another run.
        pruneWaiting = false;
        return records.prune(QDateTime::currentDateTimeUtc());
    });
}
