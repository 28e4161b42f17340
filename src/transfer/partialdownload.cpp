#include "transfer/partialdownload.h"

#include <QCoreApplication>
#include <QList>

#include <cerrno>

namespace PartialDownload {

namespace {

const QByteArray markVersion = QByteArrayLiteral("pelicandrop-partial 1");

std::optional<Mark> markOf(const LocalTransferFile &file)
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

QByteArray Mark::encoded() const
{
    // One field per line; the phone path goes last, so a line break in it
    // cannot shift the fields before it.
    return markVersion + '\n' + phone.toUtf8() + '\n' + QByteArray::number(size) +
           '\n' + remotePath.toUtf8();
}

std::optional<Mark> Mark::decode(const QByteArray &bytes)
{
    const QList<QByteArray> fields = bytes.split('\n');
    if (fields.size() < 4 || fields[0] != markVersion)
        return std::nullopt;
    bool ok = false;
    Mark mark;
    mark.phone = QString::fromUtf8(fields[1]);
    mark.size = fields[2].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const qsizetype pathStart = fields[0].size() + fields[1].size() + fields[2].size() + 3;
    mark.remotePath = QString::fromUtf8(bytes.mid(pathStart));
    return mark;
}

QByteArray candidateName(const QByteArray &finalName, int n)
{
    if (n <= 1)
        return finalName + ".part";
    return finalName + '.' + QByteArray::number(n) + ".part";
}

bool carries(const LocalTransferFile &file, const Mark &mark)
{
    return markOf(file) == mark;
}

ClientResult<Opened> open(const LocalFolder &folder, const QByteArray &finalName,
                          const Mark &mark)
{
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
            result.marked = result.file.setAttribute(attributeName, mark.encoded()) == 0;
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
        const std::optional<Mark> found = markOf(file);
        // Not marked yet, or on a file system that keeps no marks, but being
        // written by a download right now: most likely this very file's.
        if (!found && file.lockForWriting() == FileLock::Result::busy)
            return ClientError::refused(busyText());
        // Somebody else's file, or ours for another phone file: left alone.
        if (!found || found->phone != mark.phone || found->remotePath != mark.remotePath)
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
        result.marked = result.file.setAttribute(attributeName, mark.encoded()) == 0;
        return result;
    }
    return noFreeName();
}

} // namespace PartialDownload
