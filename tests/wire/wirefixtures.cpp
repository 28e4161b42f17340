/*
 * Builds the JSON bodies and records that the wire tests decode or compare. The four ...Body()
 * functions repeat one generated entry until the text reaches a wanted size, and their content
 * depends only on the entry's index, so equal sizes give equal bytes. The other two make a small
 * two-file manifest as text, and a manifest record directly without going through the decoder.
 */
#include "wirefixtures.h"

namespace WireFixtures {

namespace {

// Both numbers keep six digits as long as i is below 900000, because the remainder is at most
// 899999. For i = 1 the name is IMG_2024100001_107919.jpg. The product is computed as an int,
// which holds up to i = 271181.
QByteArray pictureName(int i)
{
    return "IMG_2024" + QByteArray::number(100000 + i) + "_" +
           QByteArray::number(100000 + (i * 7919) % 900000) + ".jpg";
}

} // namespace

QByteArray listingBody(qsizetype minBytes)
{
    QByteArray body = R"({"path":"/storage/emulated/0/DCIM/Camera","entries":[)";
    // The first entry is written whatever minBytes is, so the list is never empty. Size is checked
    // only between whole entries, so the body ends up at or a little above minBytes and stays
    // valid JSON.
    for (int i = 0; i == 0 || body.size() < minBytes; ++i) {
        if (i > 0)
            body += ',';
        const QByteArray name = pictureName(i);
        body += R"({"name":")" + name + R"(","path":"/storage/emulated/0/DCIM/Camera/)" + name +
                R"(","size":)" + QByteArray::number(1000000 + i * 7919) +
                R"(,"mimeType":"image/jpeg","lastModified":)" +
                QByteArray::number(Q_INT64_C(1714000000000) + i) + R"(,"isDirectory":false})";
    }
    return body + "]}";
}

QByteArray checkFilesBody(qsizetype minBytes)
{
    QByteArray body = R"({"files":{)";
    for (int i = 0; i == 0 || body.size() < minBytes; ++i) {
        if (i > 0)
            body += ',';
        // Even entries exist and odd ones do not, yet both kinds carry a size and a time.
        body += R"("Camera/)" + pictureName(i) + R"(":{"exists":)" +
                (i % 2 ? QByteArray("false") : QByteArray("true")) + R"(,"size":)" +
                QByteArray::number(1000000 + i) + R"(,"lastModified":)" +
                QByteArray::number(Q_INT64_C(1714000000000) + i) + "}";
    }
    return body + "}}";
}

QByteArray prepareUploadBody(qsizetype minBytes)
{
    QByteArray body = R"({"sessionId":"session-1","files":{)";
    for (int i = 0; i == 0 || body.size() < minBytes; ++i) {
        if (i > 0)
            body += ',';
        // The token's number is the index times 7919, so it differs from the key's from entry 1
        // on: file-2 gets token-15838.
        body += R"("file-)" + QByteArray::number(i) + R"(":{"status":"accepted","token":"token-)" +
                QByteArray::number(i * 7919) + R"("})";
    }
    return body + "}}";
}

QByteArray manifestBody(qsizetype minBytes)
{
    // The fixed fields come first and "files" last, so that the loop can append to the open array.
    QByteArray body =
        R"({"id":"2F1C6D1E-5B9A-4E55-9E52-0D7A4C1E8B11","operationType":"folderPush",)"
        R"("sourcePath":"/home/u/Pictures/Trip","destPath":"/storage/emulated/0/Trip",)"
        R"("deviceAddress":"192.168.1.20","devicePort":53317,"createdAt":757382400,)"
        R"("files":[)";
    for (int i = 0; i == 0 || body.size() < minBytes; ++i) {
        if (i > 0)
            body += ',';
        body += R"({"relativePath":"Trip/)" + pictureName(i) + R"(","size":)" +
                QByteArray::number(1000000 + i) + R"(,"status":"pending"})";
    }
    return body + "]}";
}

// Both arguments are pasted in without JSON escaping, so they must not hold quotes or backslashes.
// statusB is the status of the second file; the first is always completed.
QByteArray exampleManifestJson(const QByteArray &id, const QByteArray &statusB)
{
    return R"({"id":")" + id +
           R"(","operationType":"folderPush",)"
           R"("sourcePath":"/home/me/Pictures/Trip","destPath":"/storage/emulated/0/DCIM",)"
           R"("deviceAddress":"192.168.1.20","devicePort":53317,"createdAt":757382400,)"
           R"("files":[{"relativePath":"Trip/a.jpg","size":2048,"status":"completed"},)"
           R"({"relativePath":"Trip/b.jpg","size":4096,"status":")" +
           statusB + R"("}]})";
}

// Makes one file of size 1 for each status, named f0, f1 and so on in the order given; an empty
// list makes a manifest without files. The operation type is left for the caller to set.
TransferManifest manifest(const QString &id, const QString &address, qint64 port,
                          QList<TransferManifest::FileStatus> statuses)
{
    TransferManifest m;
    m.id = id;
    m.sourcePath = QStringLiteral("/home/me/Trip");
    m.destPath = QStringLiteral("/storage/emulated/0");
    m.deviceAddress = address;
    m.devicePort = port;
    m.createdAt = TransferManifest::referenceDate();
    for (qsizetype i = 0; i < statuses.size(); ++i)
        m.files.append({QStringLiteral("f%1").arg(i), 1, statuses.at(i)});
    return m;
}

} // namespace WireFixtures
