#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the phone client puts on the wire besides the reply handling: the JSON
// bodies of its POST requests, phone paths in URLs and header values. All pure.
//
// Bodies are compact JSON with their keys in sorted order, integers written
// exactly in 64 bits, so the same arguments always give the same bytes.
namespace RequestEncoding {

// One file announced to the phone before an upload.
struct UploadFileDescription
{
    QString id;
    QString fileName;
    qint64 size = 0;
    QString mimeType;
};

// {"path"}
QByteArray mkdirBody(const QString &path);
// {"basePath", "relativePaths"}, the paths in the given order.
QByteArray checkFilesBody(const QString &basePath, const QStringList &relativePaths);
// {"newName", "oldPath"}
QByteArray renameBody(const QString &oldPath, const QString &newName);
// {"files": {id: {"fileName", "mimeType", "size"}}}; of two files with the
// same id the later one wins.
QByteArray prepareUploadBody(const QList<UploadFileDescription> &files);
// The start beacons of both directions: {"fileCount", "totalBytes"}.
QByteArray sessionStartBody(qint64 fileCount, qint64 totalBytes);
// The end beacons of both directions: {"completed"}.
QByteArray sessionEndBody(bool completed);

// A phone path as it goes into a URL, alike as a query value ("?path=...")
// and as the path of a download ("/api/v2/download/..."): percent-encoded byte
// by byte of its UTF-8 form, with upper-case hex digits. Kept as they are:
// letters, digits, "-._~", "/" and "!$'()*,:@", which mean the same in both
// places; everything else is encoded, so "?", "#", "&", "=", "+", ";", "%"
// and space never end or split the path or the value. Never fails.
QString encodePhonePath(const QString &path);

// A header value checked for sending: its UTF-8 bytes, or why it cannot be
// sent. A control character (below U+0020, or U+007F) could end the header
// and smuggle in another one, so it is refused rather than stripped.
struct HeaderValue
{
    QByteArray bytes;
    QString error; // user-facing; empty when the value can be sent

    bool ok() const { return error.isEmpty(); }
};
HeaderValue checkedHeaderValue(const QString &headerName, const QString &value);

} // namespace RequestEncoding
