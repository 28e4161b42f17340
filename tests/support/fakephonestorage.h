#pragma once

#include <QFileInfo>
#include <QJsonObject>
#include <QString>

#include <optional>

// The fake phone's shared storage: a folder on this machine that stands for
// the phone's storage root (by default "/storage/emulated/0"). Every phone
// path a request names is mapped onto the folder here, and nothing outside
// it can be named: ".." and "." components, NUL bytes, paths outside the
// root and symbolic links leading out of the folder are all refused.
//
// Written on its own rather than with the program's path helpers, so that a
// fault there cannot hide in the tests. Immutable after construction:
// callable from every connection thread.
class FakePhoneStorage
{
public:
    FakePhoneStorage(const QString &folder, const QString &phoneRoot);

    QString folder() const { return m_folder; }
    QString phoneRoot() const { return m_phoneRoot; }

    // The local path for a phone path inside the storage (the root itself
    // included); none when it lies outside or is malformed.
    std::optional<QString> localPath(const QString &phonePath) const;
    // The local path of `relative` (names joined by "/") below a phone folder.
    std::optional<QString> localPathBelow(const QString &phoneFolder,
                                          const QString &relative) const;
    // The phone path of a local path below the folder.
    QString phonePath(const QString &localPath) const;
    bool isRoot(const QString &localPath) const { return localPath == m_folder; }

    // One listing entry: name, path, size, mimeType, lastModified (ms since
    // the epoch), isDirectory.
    QJsonObject entry(const QFileInfo &info) const;
    // A folder's entries: folders first, then by name without regard to case.
    // Links that lead out of the storage are left out.
    QList<QFileInfo> list(const QString &localFolder) const;

    static QString mimeType(const QString &fileName);
    // A single real name: not empty, not "." or "..", no "/" and no NUL.
    static bool isPlainName(const QString &name);

private:
    bool staysInside(const QString &localPath) const;

    QString m_folder;    // canonical
    QString m_phoneRoot; // without a trailing "/"
};
