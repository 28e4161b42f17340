#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Reads one folder of the computer for the pane, on a worker thread: the
// names with one readdir pass, then each name's values with a fresh stat on
// a few threads at once (for a large folder, one stat after another is most
// of its time), then folders first, each part in natural name order. Hidden
// names (starting with ".") are left out; a name whose values cannot be read
// is still listed, as a file of size 0; a link lists as what it leads to, as
// file managers show it.
namespace ComputerFolderReader {

// One entry of a listing.
struct LocalFileItem
{
    QString id; // the full path
    QString name;
    qint64 size = 0;
    bool isDirectory = false;
    std::optional<QDateTime> modificationDate;

    friend bool operator==(const LocalFileItem &, const LocalFileItem &) = default;
};

// The folder's entries in order; nullopt where it could not be opened or
// read through.
std::optional<QList<LocalFileItem>> read(const QString &folder);

// `name` inside `folder`, for a folder path without a trailing slash ("/" for
// the root).
QString childPath(const QString &folder, const QString &name);

} // namespace ComputerFolderReader
