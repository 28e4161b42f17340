#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Joins of a trusted folder with a path that came from elsewhere (the phone's
// listing, a name from the user's disk) such that the result always lies
// strictly below the folder. Pure functions, apart from lstat() calls on the
// computer's existing folders.
//
// Local paths are kept as bytes (QFile::encodeName): a folder whose name is
// not valid UTF-8 survives the join unchanged, which a QString path would not.
namespace SafePath {

enum class Refusal {
    EmptyPath,      // nothing left to name below the folder
    CurrentFolder,  // a "." component
    ParentFolder,   // a ".." component
    EmptyComponent, // "a//b", a leading or trailing "/" (phone paths only)
    NulCharacter,   // a NUL anywhere
    SymbolicLink,   // an existing component below the folder is a symbolic link
    InvalidFolder,  // the folder itself is empty or not absolute
    Outside,        // the result does not lie strictly below the folder
};

// The user-facing text of a refusal, for an item's error.
QString refusalText(Refusal refusal);

struct LocalPath
{
    QByteArray nativePath; // empty when refused
    std::optional<Refusal> refusal;

    bool isValid() const { return !refusal.has_value(); }
    QString errorText() const { return refusal ? refusalText(*refusal) : QString(); }
    // For display and logs; lossy for names that are not valid UTF-8.
    QString displayPath() const;
};

struct RemotePath
{
    QString path; // empty when refused
    std::optional<Refusal> refusal;

    bool isValid() const { return !refusal.has_value(); }
    QString errorText() const { return refusal ? refusalText(*refusal) : QString(); }
};

// The file that a download writes: the destination folder with the phone's
// relative path appended below it, component by component. Empty components
// add nothing (so "/DCIM/a.jpg" lands in "<destination>/DCIM/a.jpg"); ".",
// "..", a NUL, or nothing at all to append are refused, and so is a path
// whose existing components below the destination include a symbolic link.
// With `last` leftToCaller the file's own name is not looked up on disk: the
// caller looks it up relative to the folder it has open, and refuses a link
// there itself.
enum class LastComponent { lookedUp, leftToCaller };
LocalPath downloadTarget(const QByteArray &nativeDestination, const QString &relativePath,
                         LastComponent last = LastComponent::lookedUp);
LocalPath downloadTarget(const QString &destination, const QString &relativePath);

// Re-checks a path derived from a target (its ".part" file, a keep-both
// name) right before it is written: strictly below the destination, no ".",
// "..", empty or NUL components, no symbolic link among its existing
// components below the destination (the last one included).
LocalPath checkInside(const QByteArray &nativeDestination, const QByteArray &nativePath);

// The phone path of an uploaded file: the destination folder, "/" and the
// relative path, each of whose components must be a real name (not empty,
// ".", ".." or holding a NUL). The destination itself is not altered.
RemotePath remoteUploadPath(const QString &remoteFolder, const QString &relativePath);

} // namespace SafePath
