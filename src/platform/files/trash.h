#pragma once

#include <QByteArray>
#include <QString>

// The user's Trash as Linux file managers keep it (the freedesktop.org Trash
// specification): the item is renamed into "files/" of a trash folder on its
// own file system, with a ".trashinfo" record in "info/" saying where it came
// from and when, so the file manager can put it back.
//
// Strategy: the item is named by the descriptor of its folder and its name,
// and moved with one rename from there, never copied: an item whose file
// system has no usable trash folder is refused and stays where it is. The
// home trash ($XDG_DATA_HOME/Trash) serves items on the home file system;
// others use the ".Trash/<uid>" or ".Trash-<uid>" folder at the top of
// their own mount.
//
// (QFile::moveToTrash is not used: when it can set up no trash folder it
// moves the item into a "files" folder of the current directory and reports
// success.)
namespace Trash {

struct Outcome
{
    bool moved = false;
    QString error;        // why not, for the log
    QByteArray trashPath; // where the item is now
};

// Moves `name`, an entry of the folder open as `folderFd` whose path is
// `folderPath`, to the Trash.
Outcome moveToTrash(int folderFd, const QByteArray &folderPath, const QByteArray &name);

} // namespace Trash
