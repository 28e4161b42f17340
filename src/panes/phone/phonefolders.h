#pragma once

#include "wire/phonerecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The phone pane's rules about the phone's folders, as pure functions: which
// folder is the phone's root, the path bar's crumbs, the storage roots menu,
// the order of a listing and a free name for a new folder. Paths are joined
// and taken apart by PhonePath (wire/phonepath.h).
//
// Phones name their storage in more than one way: the internal storage is
// "/storage/emulated/0" and also "/sdcard", and a memory card is a volume of
// its own ("/storage/1A2B-3C4D"). Crumbs are built from the path the pane
// shows, whatever its root, so each crumb opens a folder that path really
// passes through.
namespace PhoneFolders {

inline const QString internalRoot = QStringLiteral("/storage/emulated/0");
// Where a new folder goes before the phone has reported a folder.
inline const QString defaultFolder = QStringLiteral("/storage/emulated/0/Download");

// Empty, "/storage/emulated/0" or "/sdcard" (trailing slashes aside): the
// path bar then says "Device".
bool isInternalRoot(const QString &path);

// What the path bar shows for `path`.
struct Crumb
{
    QString text;
    QString path; // the folder the crumb opens
    bool isLast = false;

    friend bool operator==(const Crumb &, const Crumb &) = default;
};
struct PathBar
{
    // At the internal storage's root: only the text "Device".
    bool atRoot = false;
    // The root button's folder: the internal storage under the name the path
    // uses for it ("/sdcard" for a path below "/sdcard"), else the internal
    // storage root.
    QString rootPath;
    // After the root button: one crumb per folder below the root the path
    // lies under; for a memory card, the volume first; for a path under no
    // known root, every folder from "/".
    QList<Crumb> crumbs;

    friend bool operator==(const PathBar &, const PathBar &) = default;
};
PathBar pathBar(const QString &path);

// The storage roots menu; an empty title is a divider.
struct StorageRoot
{
    QString title;
    QString path;

    friend bool operator==(const StorageRoot &, const StorageRoot &) = default;
};
QList<StorageRoot> storageRoots();

// Folders first, then names in the window's one name order; entries whose
// names compare equal keep the phone's order.
void sortEntries(QList<PhoneApi::FileEntry> &entries);

// `base`, or "base 2", "base 3"… up to 999, whichever no name of `taken`
// is; beyond that `base` and a short random suffix.
QString uniqueFolderName(const QString &base, const QStringList &taken);

} // namespace PhoneFolders
