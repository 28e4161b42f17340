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

QString encodePhonePath(const QString &path)
{
    // QUrl keeps the unreserved characters itself; the rest of the kept set
    // is named here.
    return QString::fromLatin1(QUrl::toPercentEncoding(path, QByteArrayLiteral("/!$'()*,:@")));
}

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
