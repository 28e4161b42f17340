#include "transfer/partialdownload.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray(QByteArray::number(phoneBytes.size()) + ':' + phoneBytes));
    hash.addData(remotePath.toUtf8());
    return hash.result().left(digestSize);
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

ClientResult<Opened> open(const LocalFolder &folder, const QByteArray &finalName,
                          const Mark &mark)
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
            Opened result{name, std::move(created).value(), 0, false, opened};
            // Another download may have found the new file between its
            // creation and this lock: then that one writes it.
            if (std::optional<ClientError> refused = lockOrRefuse(result.file))
                return *refused;
            result.marked = result.file.setAttribute(attributeName, encodedMark) == 0;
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
        const std::optional<Mark::Read> found = markOf(file);
        // Not marked yet, or on a file system that keeps no marks, but being
        // written by a download right now: most likely this very file's.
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
            return Opened{name, std::move(file), length, true, opened};
        // Ours, but it cannot be continued: the file changed on the phone, or
        // it is empty, complete or longer than the file.
        if (std::optional<FileError> error = file.truncate(0))
            return ClientError(*error);
        Opened result{name, std::move(file), 0, false, opened};
        result.marked = result.file.setAttribute(attributeName, encodedMark) == 0;
        return result;
    }
    return noFreeName();
}

} // namespace PartialDownload
