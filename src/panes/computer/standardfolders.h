#pragma once

#include <QString>

// The user's named folders as the desktop knows them: the XDG user folders
// through QStandardPaths, which honours $HOME, user-dirs.dirs and translated
// names such as "Bilder", never the home folder plus an English name. Paths
// are clean (no trailing slash). A named folder that the desktop switched off
// (user-dirs.dirs points it at the home folder itself) is empty.
struct StandardFolders
{
    QString home;
    QString downloads;
    QString desktop;
    QString documents;
    QString pictures;

    // As the desktop names them now.
    static StandardFolders current();

    // The folder the window opens first, where downloads go: Downloads when
    // it is a folder, else the home folder.
    QString startFolder() const;
};
