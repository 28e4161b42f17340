#pragma once

#include <QMetaType>
#include <QString>

// The display record of one folder entry, built by a pane from its listing and
// shown by both the list and the grid. Plain value: two items are equal when
// every field is, which is what decides whether a view reloads.
struct FileListItem
{
    // The entry's full path: unique within one listing, and the value that
    // stands in the pane's selection set.
    QString id;
    // The last path component, as shown.
    QString name;
    // A symbol name ("folder.fill", or fileSymbolName() of the name).
    QString icon;
    // The folder look: folder tint and the larger symbol size.
    bool iconIsFolder = false;
    // The size text at the end of a file's row; empty for folders.
    QString detail;
    // A folder's row shows a chevron instead of the detail text.
    bool isDirectory = false;

    bool operator==(const FileListItem &other) const = default;
};

Q_DECLARE_METATYPE(FileListItem)

// The symbol for a file, chosen from its lower-cased extension alone
// ("photo", "film", "music.note", "doc.richtext", "archivebox", else "doc").
QString fileSymbolName(const QString &name);
