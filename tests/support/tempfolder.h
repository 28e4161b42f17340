#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A fresh folder for one test, removed when the fixture goes.
class TempFolder
{
public:
    TempFolder();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }

    // Writes bytes to a file below the folder, creating its parent folders.
    QString write(const QString &relative, const QByteArray &bytes) const;
    QByteArray read(const QString &relative) const;
    bool exists(const QString &relative) const;
    // Every file below the folder, relative paths, sorted.
    QStringList files() const;

    // Deterministic bytes for a test file of the given size.
    static QByteArray pattern(qint64 size, quint32 seed = 1);

private:
    QTemporaryDir m_dir;
};
