#include "panes/views/filelistitem.h"

#include "ui/filenames.h"

#include <QHash>

QString fileSymbolName(const QString &name)
{
    // Exactly these: kinds that get a thumbnail in the grid but are missing
    // here (heif, bmp, tiff, m4v) still show the plain document.
    static const QHash<QString, QString> symbols = [] {
        QHash<QString, QString> table;
        const auto add = [&table](const QString &symbol, std::initializer_list<const char *> exts) {
            for (const char *ext : exts)
                table.insert(QString::fromLatin1(ext), symbol);
        };
        add(QStringLiteral("photo"), {"jpg", "jpeg", "png", "gif", "webp", "heic"});
        add(QStringLiteral("film"), {"mp4", "mov", "mkv", "avi"});
        add(QStringLiteral("music.note"), {"mp3", "m4a", "m4b", "wav", "flac", "aac"});
        add(QStringLiteral("doc.richtext"), {"pdf"});
        add(QStringLiteral("archivebox"), {"zip", "tar", "gz", "7z"});
        return table;
    }();
    return symbols.value(FileNames::pathExtension(name).toLower(), QStringLiteral("doc"));
}
