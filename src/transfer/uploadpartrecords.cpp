#include "transfer/uploadpartrecords.h"

#include "transfer/directtransferservice.h"

#include "devices/pinnedcertdelegate.h"
#include "platform/files/paths.h"
#include "session/client/transferclient.h"
#include "transfer/transferfailure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int formatVersion = 1;
// A write that was cut off leaves its temporary file; one this old belongs
// to no write still under way.
constexpr qint64 leftoverAgeSeconds = 24 * 60 * 60;

const QString jsonSuffix = QStringLiteral(".json");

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
    : m_directory(std::move(directory))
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
    if (localPath.isEmpty() || ::stat(localPath.constData(), &info) != 0 ||
        qint64(info.st_size) != size)
        return std::nullopt;
    UploadPartRecord record;
    record.phone = phone;
    record.remotePath = remotePath;
    record.localPath = localPath;
    record.size = size;
    record.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + qint64(info.st_mtim.tv_nsec);
    return record;
}

QString UploadPartRecords::fileNameFor(const QString &phone, const QString &remotePath)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(phone.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(remotePath.toUtf8());
    return QString::fromLatin1(hash.result().toHex()) + jsonSuffix;
}

QString UploadPartRecords::filePathFor(const QString &phone, const QString &remotePath) const
{
    return m_directory + u'/' + fileNameFor(phone, remotePath);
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
    if (version != formatVersion || !phone || phone->isEmpty() || !remotePath ||
        remotePath->isEmpty() || !localPath || !size || !modifiedNs || !written)
        return std::nullopt;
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
    if (!QDir().mkpath(m_directory))
        return QStringLiteral("The folder of the upload records cannot be made.");
    record.written = now;
    // Written beside and renamed over the old one, so a reader sees a whole
    // record or none. Not synced to disk: a record a crash loses or leaves
    // empty reads as no record, which only means the user is asked instead
    // of the upload continuing, and a sync per file would cost small files
    // more than the upload itself.
    const QString target = filePathFor(record.phone, record.remotePath);
    const QString temporary = target + QStringLiteral(".tmp-") +
                              QUuid::createUuid().toString(QUuid::Id128).left(12);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return file.errorString();
    const QByteArray bytes = encode(record);
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    const QString reason = file.errorString();
    file.close();
    if (!written || ::rename(QFile::encodeName(temporary).constData(),
                             QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return written ? QStringLiteral("The upload record could not be put in place.") : reason;
    }
    return std::nullopt;
}

std::optional<UploadPartRecord> UploadPartRecords::read(const QString &path) const
{
    const QFileInfo info(path);
    // Only regular files: a pipe named like a record would block the reader.
    if (!info.isFile() || info.isSymLink() || info.size() > maxFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(file.read(maxFileBytes + 1));
}

std::optional<UploadPartRecord> UploadPartRecords::find(const QString &phone,
                                                        const QString &remotePath) const
{
    std::optional<UploadPartRecord> record = read(filePathFor(phone, remotePath));
    // The name is only a hash: the record must say so itself.
    if (!record || record->phone != phone || record->remotePath != remotePath)
        return std::nullopt;
    return record;
}

bool UploadPartRecords::matches(const UploadPartRecord &current) const
{
    const std::optional<UploadPartRecord> stored = find(current.phone, current.remotePath);
    return stored && stored->describesSameUpload(current);
}

void UploadPartRecords::forget(const QString &phone, const QString &remotePath) const
{
    // Straight to the system: most records asked about were never written,
    // and QFile would look the name up twice before removing it.
    ::unlink(QFile::encodeName(filePathFor(phone, remotePath)).constData());
}

int UploadPartRecords::prune(const QDateTime &now) const
{
    const QDir dir(m_directory);
    if (!dir.exists())
        return 0;
    const QDateTime oldest = now.addSecs(-std::chrono::seconds(maxAge).count());
    int removed = 0;
    const auto remove = [&removed](const QString &path) {
        if (QFile::remove(path))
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
            // What a cut-off write left (named after the record, with
            // ".tmp-"); a fresh one may be a write under way.
            if (entry.lastModified().secsTo(now) > leftoverAgeSeconds)
                remove(path);
            continue;
        }
        const std::optional<UploadPartRecord> record = read(path);
        if (!record || entry.fileName() != fileNameFor(record->phone, record->remotePath) ||
            record->written < oldest) {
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
