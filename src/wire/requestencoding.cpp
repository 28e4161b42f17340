/*
 * Builds request bodies, encoded URL paths and checked header values. Some bodies go through
 * QJsonObject and compact(); others are put together by hand with appendJsonString(), and there
 * the code itself has to keep the keys sorted and the strings escaped as QJsonDocument would. The
 * functions share no state, so they can be called in any order.
 */
#include "wire/requestencoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace RequestEncoding {

namespace {

// QJsonObject keeps its keys sorted and writes 64-bit integers exactly.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A string as QJsonDocument writes it: UTF-8, with '"', '\\' and the
// control characters escaped, and a lone surrogate as its \u escape. The
// bodies sent for every file of a batch are written with it directly rather
// than through a QJsonObject built and thrown away each time.
void appendJsonString(QByteArray &out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto appendEscape = [&out](char16_t u) {
        out += "\\u";
        out += hex[(u >> 12) & 0xf];
        out += hex[(u >> 8) & 0xf];
        out += hex[(u >> 4) & 0xf];
        out += hex[u & 0xf];
    };
    out += '"';
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            switch (u) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20)
                    appendEscape(u);
                else
                    out += char(u);
            }
        } else if (u < 0x800) {
            // Two bytes, with the upper five bits in the first and the lower six in the second:
            // U+00E9 gives c3 a9.
            out += char(0xc0 | (u >> 6));
            out += char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            // Three bytes of four, six and six bits: U+20AC gives e2 82 ac. Surrogates are kept
            // out, as they are not characters by themselves.
            out += char(0xe0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && i + 1 < size &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            // The ++i consumes the low half, so the loop does not meet it again as a lone
            // surrogate. The pair d83d de00 is U+1F600 and gives f0 9f 98 80.
            const char32_t c = QChar::surrogateToUcs4(u, text[++i].unicode());
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            // Reached by a low half with no high half before it, and by a high half at the end or
            // before anything but a low half.
            appendEscape(u);
        }
    }
    out += '"';
}

} // namespace

QByteArray mkdirBody(const QString &path)
{
    return compact(QJsonObject{{QStringLiteral("path"), path}});
}

QByteArray checkFilesBody(const QString &basePath, const QStringList &relativePaths)
{
    QByteArray body;
    // Only a guess that saves reallocations; longer paths make the array grow as usual.
    body.reserve(48 + basePath.size() * 2 + relativePaths.size() * 32);
    body += "{\"basePath\":";
    appendJsonString(body, basePath);
    body += ",\"relativePaths\":[";
    for (qsizetype i = 0; i < relativePaths.size(); ++i) {
        if (i > 0)
            body += ',';
        appendJsonString(body, relativePaths[i]);
    }
    body += "]}";
    return body;
}

QByteArray renameBody(const QString &oldPath, const QString &newName)
{
    return compact(QJsonObject{
        {QStringLiteral("oldPath"), oldPath},
        {QStringLiteral("newName"), newName},
    });
}

QByteArray prepareUploadBody(const QList<UploadFileDescription> &files)
{
    // Both branches must give the same bytes for the same file, so a field added to one has to be
    // added to the other, here at its sorted place.
    if (files.size() == 1) {
        // The common case, one file at a time: its keys in QJsonObject's order.
        const UploadFileDescription &file = files.first();
        QByteArray body;
        body.reserve(96 + (file.id.size() + file.fileName.size() + file.mimeType.size()) * 2);
        body += "{\"files\":{";
        appendJsonString(body, file.id);
        body += ":{\"fileName\":";
        appendJsonString(body, file.fileName);
        body += ",\"mimeType\":";
        appendJsonString(body, file.mimeType);
        body += ",\"size\":";
        body += QByteArray::number(file.size);
        body += "}}}";
        return body;
    }
    QJsonObject byId;
    for (const UploadFileDescription &file : files) {
        // Inserting an id again replaces the earlier file. The size goes in as a 64-bit integer,
        // since a double would round values above 2^53. An empty list gives {"files":{}}.
        byId.insert(file.id, QJsonObject{
                                 {QStringLiteral("fileName"), file.fileName},
                                 {QStringLiteral("size"), QJsonValue(file.size)},
                                 {QStringLiteral("mimeType"), file.mimeType},
                             });
    }
    return compact(QJsonObject{{QStringLiteral("files"), byId}});
}

QByteArray sessionStartBody(qint64 fileCount, qint64 totalBytes)
{
    return compact(QJsonObject{
        {QStringLiteral("fileCount"), QJsonValue(fileCount)},
        {QStringLiteral("totalBytes"), QJsonValue(totalBytes)},
    });
}

QByteArray sessionEndBody(bool completed)
{
    return compact(QJsonObject{{QStringLiteral("completed"), completed}});
}

// The percent-encoded form is pure ASCII, so reading it as Latin-1 loses nothing. For example, "/a
// b+é" becomes "/a%20b%2B%C3%A9".
QString encodePhonePath(const QString &path)
{
    // QUrl keeps the unreserved characters itself; the rest of the kept set
    // is named here.
    return QString::fromLatin1(QUrl::toPercentEncoding(path, QByteArrayLiteral("/!$'()*,:@")));
}

// Stops at the first control character and names it with four digits: a line feed is reported as
// U+000A. A tab is refused as well. An empty value passes with empty bytes, so callers tell
// success by ok() and not by the bytes.
HeaderValue checkedHeaderValue(const QString &headerName, const QString &value)
{
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return {{},
                    QStringLiteral("The value of the header “") + headerName +
                        QStringLiteral("” contains a control character (U+") +
                        QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper() +
                        QStringLiteral(") and cannot be sent.")};
        }
    }
    return {value.toUtf8(), {}};
}

} // namespace RequestEncoding
