#pragma once

#include "foundation/applogger.h"
#include "panes/fileoperationerror.h"

#include <QSet>
#include <QString>

#include <optional>

// What the computer's pane does to the files it shows: move to the trash,
// rename, make a folder. Each operation works through a descriptor of the
// folder that holds the item and the item's own name, so a link on the way
// is never followed to somewhere else; each logs what it did (or why not) and
// returns what to tell the user when something stayed undone.
namespace ComputerFileOperations {

// Moves every path to the trash; the error names those that stayed.
std::optional<FileOperationError> moveToTrash(const QSet<QString> &paths, const LogFunction &log);
// Renames the item at `path` to `newName` (a name alone) in its folder; the
// same name is no rename. Never replaces an item of that name.
std::optional<FileOperationError> rename(const QString &path, const QString &newName,
                                         const LogFunction &log);
// Makes the folder `name` (one component) in `folder`, under the first free
// name from `name` on (see uniqueFolderName).
std::optional<FileOperationError> createFolder(const QString &folder, const QString &name,
                                               const LogFunction &log);
// `base`, else "base 2" … "base 999", else `base` and a random suffix: the
// first name nothing in `folder` has, a dangling link included.
QString uniqueFolderName(const QString &base, const QString &folder);

// The folder and the last component of an absolute path.
std::pair<QString, QString> splitPath(const QString &path);

} // namespace ComputerFileOperations
