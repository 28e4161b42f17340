/*
 * Builds the pieces of a request that need encoding: compact JSON bodies, percent-encoded query
 * values and header values checked for control characters. The functions hold no state and can be
 * called in any order. Each body function fills a JSON object and hands it to one shared
 * serializer, while query and header values work on their characters directly.
 */
#include "session/requestencoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace RequestEncoding {

namespace {

// QJsonObject keeps its keys sorted and writes 64-bit integers exactly.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Characters that may stand unescaped in a query value. The ampersand, equals sign, plus, hash and
// percent sign are left out on purpose, since they would split or alter the value when the query
// is read.
bool keptInQuery(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case ';':
    case ':':
    case '@':
    case '/':
    case '?':
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray mkdirBody(const QString &path)
{
    return compact(QJsonObject{{QStringLiteral("path"), path}});
}

QByteArray checkFilesBody(const QString &basePath, const QStringList &relativePaths)
{
    return compact(QJsonObject{
        {QStringLiteral("basePath"), basePath},
        {QStringLiteral("relativePaths"), QJsonArray::fromStringList(relativePaths)},
    });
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
    QJsonObject byId;
    for (const UploadFileDescription &file : files) {
        // The id is the key, so of two files with the same id only the last is sent. An empty list
        // gives an empty "files" object.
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

QString encodeQueryValue(const QString &value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    // Three bytes per input byte is the worst case, when everything is escaped.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (keptInQuery(c)) {
            out.append(c);
        } else {
            // Must be unsigned before the shift, or a byte from 0x80 up could give a negative
            // index. The letter é is C3 A9 in UTF-8 and becomes %C3%A9.
            const auto byte = quint8(c);
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0F]);
        }
    }
    return QString::fromLatin1(out);
}

// Returns either the UTF-8 bytes or an error text, leaving the other empty. An empty value passes,
// so callers must look at the error text to tell success from refusal.
HeaderValue checkedHeaderValue(const QString &headerName, const QString &value)
{
    for (const QChar c : value) {
        // A line break would end the header early and let the rest read as another one. Tab is
        // refused too, and a line feed is reported as U+000A.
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
