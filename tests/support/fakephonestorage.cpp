#include "fakephonestorage.h"

#include <QDateTime>
#include <QDir>
#include <QMimeDatabase>

#include <algorithm>

#include <sys/stat.h>

FakePhoneStorage::FakePhoneStorage(const QString &folder, const QString &phoneRoot)
    : m_folder(QFileInfo(folder).canonicalFilePath())
    , m_phoneRoot(phoneRoot)
{
    while (m_phoneRoot.size() > 1 && m_phoneRoot.endsWith(QLatin1Char('/')))
        m_phoneRoot.chop(1);
}

bool FakePhoneStorage::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

std::optional<QString> FakePhoneStorage::localPath(const QString &phonePath) const
{
    if (m_folder.isEmpty() || !phonePath.startsWith(m_phoneRoot))
        return std::nullopt;
    const QString rest = phonePath.mid(m_phoneRoot.size());
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        return std::nullopt; // "/storage/emulated/01" is not below the root
    return localPathBelow(m_phoneRoot, rest);
}

std::optional<QString> FakePhoneStorage::localPathBelow(const QString &phoneFolder,
                                                        const QString &relative) const
{
    QString base = phoneFolder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString local = m_folder;
    if (base != m_phoneRoot) {
        const std::optional<QString> folder = localPath(base);
        if (!folder)
            return std::nullopt;
        local = *folder;
    }
    // Empty components ("a//b", a trailing "/") add nothing, as on the phone;
    // "." and ".." would let a path climb out, so they are refused.
    const QStringList components = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        if (!isPlainName(component))
            return std::nullopt;
        local += QLatin1Char('/') + component;
    }
    if (!staysInside(local))
        return std::nullopt;
    return local;
}

bool FakePhoneStorage::staysInside(const QString &localPath) const
{
    // Walk the existing components: a link among them must resolve to a place
    // inside the folder (a dangling link is refused: writing through it would
    // create its target wherever it points).
    const QStringList components =
        localPath.mid(m_folder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // One lstat() per component: every request walks its path, and the
    // phone must not be what a benchmark of many small files measures.
    QString walked = m_folder;
    for (const QString &component : components) {
        walked += QLatin1Char('/') + component;
        struct stat info = {};
        if (::lstat(QFile::encodeName(walked).constData(), &info) != 0)
            return true; // nothing below a missing component can be a link
        if (S_ISLNK(info.st_mode)) {
            const QString target = QFileInfo(walked).canonicalFilePath();
            if (target.isEmpty() ||
                (target != m_folder && !target.startsWith(m_folder + QLatin1Char('/'))))
                return false;
        }
    }
    return true;
}

QString FakePhoneStorage::phonePath(const QString &localPath) const
{
    if (localPath == m_folder)
        return m_phoneRoot;
    return m_phoneRoot + localPath.mid(m_folder.size());
}

QString FakePhoneStorage::mimeType(const QString &fileName)
{
    static const QMimeDatabase database;
    return database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
}

QJsonObject FakePhoneStorage::entry(const QFileInfo &info) const
{
    const bool folder = info.isDir();
    return {
        {QStringLiteral("name"), info.fileName()},
        {QStringLiteral("path"), phonePath(info.absoluteFilePath())},
        {QStringLiteral("size"), folder ? qint64(0) : info.size()},
        {QStringLiteral("mimeType"),
         folder ? QStringLiteral("inode/directory") : mimeType(info.fileName())},
        {QStringLiteral("lastModified"), info.lastModified().toMSecsSinceEpoch()},
        {QStringLiteral("isDirectory"), folder},
    };
}

QList<QFileInfo> FakePhoneStorage::list(const QString &localFolder) const
{
    QList<QFileInfo> entries =
        QDir(localFolder)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    entries.removeIf([this](const QFileInfo &info) {
        return info.isSymLink() && !staysInside(info.absoluteFilePath());
    });
    std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        if (a.isDir() != b.isDir())
            return a.isDir();
        const int order = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.fileName() < b.fileName();
    });
    return entries;
}
