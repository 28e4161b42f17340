#include "transfer/download/partialdownload.h"

#include "platform/tls/sslutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>

#include <cerrno>

namespace PartialDownload {

namespace {

// The form of earlier builds: the tag, the phone, the size and the path, one
// per line.
const QByteArray longMarkTag = QByteArrayLiteral("pelicandrop-partial 1");
// The form written now: the tag, the digest (base64url, 22 characters) and
// the size, separated by spaces; 46 bytes at most.
const QByteArray markTag = QByteArrayLiteral("pdp2");
constexpr qsizetype digestSize = 16;
constexpr auto digestEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray digestOf(const QString &phone, const QString &remotePath)
{
    // The phone's length first, so no two pairs run together into the same bytes.
    const QByteArray phoneBytes = phone.toUtf8();
    const QByteArray named =
        QByteArray::number(phoneBytes.size()) + ':' + phoneBytes + remotePath.toUtf8();
    return Ssl::sha256(named).left(digestSize);
}

std::optional<qint64> sizeField(const QByteArray &field)
{
    bool ok = false;
    const qint64 size = field.toLongLong(&ok);
    return ok ? std::optional<qint64>(size) : std::nullopt;
}

std::optional<Mark::Read> decodeLong(const QByteArray &bytes)
{
    const QList<QByteArray> fields = bytes.split('\n');
    if (fields.size() < 4 || fields[0] != longMarkTag)
        return std::nullopt;
    const std::optional<qint64> size = sizeField(fields[2]);
    if (!size)
        return std::nullopt;
    // The path goes last and may hold line breaks of its own.
    const qsizetype pathStart = fields[0].size() + fields[1].size() + fields[2].size() + 3;
    return Mark::Read{digestOf(QString::fromUtf8(fields[1]), QString::fromUtf8(bytes.mid(pathStart))),
                      *size};
}

std::optional<Mark::Read> markOf(const LocalTransferFile &file)
{
    const std::optional<QByteArray> bytes = file.attribute(attributeName);
    return bytes ? Mark::decode(*bytes) : std::nullopt;
}

// Which file `entry`, named `name` in `folder`, is, for the records.
PartialDownloadPlace placeOf(const LocalFolder &folder, const QByteArray &name,
                             const LocalFolder::Entry &entry)
{
    const LocalFolder::Entry here = folder.entry(".");
    return {quint64(here.device), quint64(here.inode), name, quint64(entry.device),
            quint64(entry.inode)};
}

// The mark the records keep for a file that carries none itself, and where.
struct Recorded
{
    Mark::Read mark;
    PartialDownloadPlace place;
};

std::optional<Recorded> recordedMarkOf(const LocalFolder &folder, const QByteArray &name,
                                       const LocalFolder::Entry &entry, const QString &phone,
                                       const PartialDownloadRecords &records)
{
    const PartialDownloadPlace place = placeOf(folder, name, entry);
    const std::optional<PartialDownloadRecord> record = records.find(place);
    // A record of another phone's file is somebody else's mark.
    if (!record || record->phone != phone)
        return std::nullopt;
    return Recorded{{record->file, record->size}, place};
}

// Marks the open partial file of `opened` as the start of `mark`'s file: on
// the file itself, or, where its file system keeps no attributes, in the
// records. `previous`: the record it was found by, which goes unless the new
// mark takes its place.
void markFile(Opened &opened, const LocalFolder &folder, const Mark &mark,
              const QByteArray &encodedMark, const PartialDownloadRecords &records,
              const std::optional<PartialDownloadPlace> &previous = std::nullopt)
{
    opened.marked = opened.file.setAttribute(attributeName, encodedMark) == 0;
    if (!opened.marked) {
        PartialDownloadRecord record;
        record.place = placeOf(folder, opened.name, opened.entry);
        record.folderPath = folder.currentPath();
        record.phone = mark.phone;
        record.file = mark.fileDigest();
        record.size = mark.size;
        opened.marked = !records.remember(record, QDateTime::currentDateTimeUtc());
        if (opened.marked)
            opened.record = record.place;
    }
    if (previous && opened.record != previous)
        records.forget(*previous);
}

ClientError noFreeName()
{
    return ClientError::refused(QCoreApplication::translate(
        "PartialDownload", "There is no free name for the partial file beside the target."));
}

// Locks a partial file before anything writes to it.
std::optional<ClientError> lockOrRefuse(LocalTransferFile &file)
{
    switch (file.lockForWriting()) {
    case FileLock::Result::taken:
        return std::nullopt;
    case FileLock::Result::busy:
        return ClientError::refused(busyText());
    case FileLock::Result::failed:
        break;
    }
    return ClientError(UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                                QStringLiteral("cannot lock the partial file")));
}

} // namespace

QString busyText()
{
    return QCoreApplication::translate("PartialDownload", "Being copied by another window");
}

QByteArray Mark::fileDigest() const
{
    return digestOf(phone, remotePath);
}

QByteArray Mark::encoded() const
{
    return markTag + ' ' + fileDigest().toBase64(digestEncoding) + ' ' + QByteArray::number(size);
}

std::optional<Mark::Read> Mark::decode(const QByteArray &bytes)
{
    if (bytes.startsWith(longMarkTag) && bytes.mid(longMarkTag.size(), 1) == "\n")
        return decodeLong(bytes);
    const QList<QByteArray> fields = bytes.split(' ');
    if (fields.size() != 3 || fields[0] != markTag)
        return std::nullopt;
    const auto digest = QByteArray::fromBase64Encoding(fields[1], digestEncoding |
                                                                      QByteArray::AbortOnBase64DecodingErrors);
    const std::optional<qint64> size = sizeField(fields[2]);
    if (!digest || digest.decoded.size() != digestSize || !size)
        return std::nullopt;
    return Read{digest.decoded, *size};
}

QByteArray candidateName(const QByteArray &finalName, int n)
{
    if (n <= 1)
        return finalName + ".part";
    return finalName + '.' + QByteArray::number(n) + ".part";
}

bool carries(const LocalTransferFile &file, const Mark &mark)
{
    return markOf(file) == Mark::Read{mark.fileDigest(), mark.size};
}

ClientResult<Opened> open(const LocalFolder &folder, const QByteArray &finalName, const Mark &mark,
                          const PartialDownloadRecords &records)
{
    const QByteArray encodedMark = mark.encoded();
    QByteArray digest; // worked out only when a partial file is there
    for (int n = 1; n <= maxCandidates; ++n) {
        const QByteArray name = candidateName(finalName, n);
        // A free name is the common case: made at once, and only a name that
        // is taken is looked at.
        LocalFolder::Entry opened;
        ClientResult<LocalTransferFile> created = folder.openFile(name, true, &opened);
        if (created.ok()) {
            Opened result{name, std::move(created).value(), 0, false, opened, std::nullopt};
            // Another download may have found the new file between its
            // creation and this lock: then that one writes it.
            if (std::optional<ClientError> refused = lockOrRefuse(result.file))
                return *refused;
            markFile(result, folder, mark, encodedMark, records);
            return result;
        }
        const LocalFolder::Entry entry = folder.entry(name);
        if (!entry.exists())
            return created.error();
        if (entry.kind != LocalFolder::Kind::file)
            continue;
        ClientResult<LocalTransferFile> existing = folder.openFile(name, false, &opened);
        if (!existing.ok())
            continue;
        LocalTransferFile file = std::move(existing).value();
        std::optional<Mark::Read> found = markOf(file);
        // Without a mark of its own: one the records keep for this very file.
        std::optional<PartialDownloadPlace> recordedAt;
        if (!found) {
            if (const std::optional<Recorded> recorded =
                    recordedMarkOf(folder, name, opened, mark.phone, records)) {
                found = recorded->mark;
                recordedAt = recorded->place;
            }
        }
        // Not marked yet, or marked nowhere, but being written by a download
        // right now: most likely this very file's.
        if (!found && file.lockForWriting() == FileLock::Result::busy)
            return ClientError::refused(busyText());
        // Somebody else's file, or ours for another phone file: left alone.
        if (found && digest.isEmpty())
            digest = mark.fileDigest();
        if (!found || found->file != digest)
            continue;
        // The same phone file, written by another download right now.
        if (std::optional<ClientError> refused = lockOrRefuse(file))
            return *refused;
        const qint64 length = file.size();
        if (found->size == mark.size && length >= 1 && length < mark.size)
            return Opened{name, std::move(file), length, true, opened, recordedAt};
        // Ours, but it cannot be continued: the file changed on the phone, or
        // it is empty, complete or longer than the file.
        if (std::optional<FileError> error = file.truncate(0))
            return ClientError(*error);
        Opened result{name, std::move(file), 0, false, opened, std::nullopt};
        markFile(result, folder, mark, encodedMark, records, recordedAt);
        return result;
    }
    return noFreeName();
}

} // namespace PartialDownload
