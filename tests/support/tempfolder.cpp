/*
 * Gives a test its own temporary folder and reads, writes and lists files in it by relative path.
 */
#include "tempfolder.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

TempFolder::TempFolder() : m_dir(QDir::tempPath() + QStringLiteral("/pd-XXXXXX")) {}

// Returns the full path even if the file could not be opened or written.
QString TempFolder::write(const QString &relative, const QByteArray &bytes) const
{
    const QString path = filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return path;
}

// A missing file and an empty one both give empty bytes; exists() tells them apart.
QByteArray TempFolder::read(const QString &relative) const
{
    QFile file(filePath(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TempFolder::exists(const QString &relative) const
{
    return QFileInfo::exists(filePath(relative));
}

QStringList TempFolder::files() const
{
    QStringList result;
    // Hidden and System bring in dotfiles and special entries too. The iterator promises no order,
    // hence the sort below.
    QDirIterator it(path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(path());
    while (it.hasNext())
        result << base.relativeFilePath(it.next());
    result.sort();
    return result;
}

QByteArray TempFolder::pattern(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes everywhere, and a
    // shorter pattern is the start of a longer one.
    quint32 state = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}
