/*
 * Keeps one record per phone and phone path, so that a later upload can tell whether it would send
 * the same source to the same place. describe() takes a snapshot of the local file, remember()
 * stamps and stores it, and matches() compares a fresh snapshot with the stored one. Lookups
 * derive the file name again from phone and path, so a change to fileNameFor() would orphan the
 * records already stored. Contents that decode() refuses count as no record.
 */
#include "transfer/records/uploadpartrecords.h"

#include "devices/pinnedcertdelegate.h"
#include "platform/files/paths.h"
#include "platform/tls/sslutil.h"
#include "session/client/transferclient.h"
#include "transfer/batch/transferfailure.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <cstring>

namespace {

// decode() takes this number alone, so raising it makes find() ignore the records already stored,
// and prune() removes them.
constexpr int formatVersion = 1;

} // namespace

bool UploadPartRecord::describesSameUpload(const UploadPartRecord &other) const
{
    return phone == other.phone && remotePath == other.remotePath && localPath == other.localPath &&
           size == other.size && modifiedNs == other.modifiedNs;
}

UploadPartRecords::UploadPartRecords()
    : UploadPartRecords(defaultDirectory())
{
}

UploadPartRecords::UploadPartRecords(QString directory)
    : m_folder(std::move(directory), maxFileBytes)
{
}

QString UploadPartRecords::defaultDirectory()
{
    // Made on the first write, not here.
    static const QString directory =
        Paths::applicationDirectory() + QStringLiteral("/upload-parts");
    return directory;
}

QString UploadPartRecords::phoneOf(const TransferClient &client)
{
    return TransferFailure::phoneIdentity(client);
}

std::optional<UploadPartRecord> UploadPartRecords::describe(const QString &phone,
                                                            const QString &remotePath,
                                                            const QByteArray &localPath,
                                                            qint64 size)
{
    // Through a symbolic link, as the upload reads it.
    struct stat info
    {
    };
    // An empty path is refused here because decode() would not accept a record with one.
    if (localPath.isEmpty() || ::stat(localPath.constData(), &info) != 0 ||
        qint64(info.st_size) != size)
        return std::nullopt;
    UploadPartRecord record;
    record.phone = phone;
    record.remotePath = remotePath;
    record.localPath = localPath;
    record.size = size;
    // Widened to 64 bits before the multiplication. 1700000000 s and 5 ns give
    // 1700000000000000005, so a source rewritten within the same second can still show as changed.
    record.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + qint64(info.st_mtim.tv_nsec);
    return record;
}

QString UploadPartRecords::fileNameFor(const QString &phone, const QString &remotePath)
{
    QByteArray named = phone.toUtf8();
    // The zero byte marks where the phone ends: without it, "ab" with "c" and "a" with "bc" would
    // hash the same bytes and share a file.
    named.append('\0');
    named.append(remotePath.toUtf8());
    return RecordFolder::fileNameFor(Ssl::sha256(named));
}

QByteArray UploadPartRecords::encode(const UploadPartRecord &record)
{
    const QJsonObject object{
        {QStringLiteral("version"), formatVersion},
        {QStringLiteral("phone"), record.phone},
        {QStringLiteral("remotePath"), record.remotePath},
        // A local name need not be text.
        {QStringLiteral("localPath"), QString::fromLatin1(record.localPath.toBase64())},
        {QStringLiteral("size"), record.size},
        {QStringLiteral("modifiedNs"), record.modifiedNs},
        {QStringLiteral("written"), record.written.toMSecsSinceEpoch()},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<UploadPartRecord> UploadPartRecords::decode(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto text = [&object](const char *key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    const auto integer = [&object](const char *key) -> std::optional<qint64> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble())
            return std::nullopt;
        // The default of -1 sends a value such as 1.5 into the refusal of negative numbers.
        // toInteger() keeps nanosecond times exact, which a double above 2^53 could not.
        const qint64 number = value.toInteger(-1);
        // A fraction or a value out of range is no integer of ours.
        if (number < 0 || value.toDouble() != double(number))
            return std::nullopt;
        return number;
    };
    const std::optional<qint64> version = integer("version");
    const std::optional<QString> phone = text("phone");
    const std::optional<QString> remotePath = text("remotePath");
    const std::optional<QString> localPath = text("localPath");
    const std::optional<qint64> size = integer("size");
    const std::optional<qint64> modifiedNs = integer("modifiedNs");
    const std::optional<qint64> written = integer("written");
    // A missing version compares unequal to the number, so it is refused as well. Zero is accepted
    // for the size and both times.
    if (version != formatVersion || !phone || phone->isEmpty() || !remotePath ||
        remotePath->isEmpty() || !localPath || !size || !modifiedNs || !written)
        return std::nullopt;
    // Without the abort flag, stray characters would be skipped and a damaged value could decode
    // to some other path.
    const QByteArray::FromBase64Result local = QByteArray::fromBase64Encoding(
        localPath->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!local || local.decoded.isEmpty())
        return std::nullopt;

    UploadPartRecord record;
    record.phone = *phone;
    record.remotePath = *remotePath;
    record.localPath = local.decoded;
    record.size = *size;
    record.modifiedNs = *modifiedNs;
    record.written = QDateTime::fromMSecsSinceEpoch(*written, Qt::UTC);
    return record;
}

std::optional<QString> UploadPartRecords::remember(UploadPartRecord record,
                                                   const QDateTime &now) const
{
    // RecordFolder::write() needs the folder to be there; mkpath() also succeeds when it already
    // is.
    if (!QDir().mkpath(m_folder.directory()))
        return QStringLiteral("The folder of the upload records cannot be made.");
    // Replaces whatever time the caller set, before encode() stores it, as prune() judges age by
    // it.
    record.written = now;
    // A record a crash loses or leaves empty reads as no record, which only
    // means the user is asked instead of the upload continuing; a sync per
    // file would cost small files more than the upload itself.
    if (const int error =
            m_folder.write(fileNameFor(record.phone, record.remotePath), encode(record)))
        return QString::fromLocal8Bit(std::strerror(error));
    return std::nullopt;
}

std::optional<UploadPartRecord> UploadPartRecords::find(const QString &phone,
                                                        const QString &remotePath) const
{
    const std::optional<QByteArray> bytes = m_folder.read(fileNameFor(phone, remotePath));
    std::optional<UploadPartRecord> record = bytes ? decode(*bytes) : std::nullopt;
    // The name is only a hash: the record must say so itself.
    if (!record || record->phone != phone || record->remotePath != remotePath)
        return std::nullopt;
    return record;
}

// False for a missing or unreadable record too, so a caller cannot tell those from a changed
// source.
bool UploadPartRecords::matches(const UploadPartRecord &current) const
{
    const std::optional<UploadPartRecord> stored = find(current.phone, current.remotePath);
    return stored && stored->describesSameUpload(current);
}

void UploadPartRecords::forget(const QString &phone, const QString &remotePath) const
{
    m_folder.remove(fileNameFor(phone, remotePath));
}

int UploadPartRecords::prune(const QDateTime &now) const
{
    // Four weeks are 2419200 seconds. A record written exactly that long ago stays, since only
    // earlier ones are refused below.
    const QDateTime oldest = now.addSecs(-std::chrono::seconds(maxAge).count());
    return m_folder.prune(
        now, maxRecords,
        [&oldest](const QString &fileName, const QByteArray &bytes) -> std::optional<QDateTime> {
            // The name is derived again from the contents: find() would never return a record
            // lying under another name, so it goes, as do damaged and outdated ones.
            const std::optional<UploadPartRecord> record = decode(bytes);
            if (!record || fileName != fileNameFor(record->phone, record->remotePath) ||
                record->written < oldest)
                return std::nullopt;
            return record->written;
        });
}
