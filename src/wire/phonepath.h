#pragma once

#include <QString>
#include <QStringView>

// How a phone path is joined and taken apart: the folder a listing was asked
// for and a name in it, a file's folder and name, or a file's path and the
// folder a copy began at. Phone paths are '/'-separated text; nothing here
// looks at the phone.
namespace PhonePath {

// `path` without trailing slashes ("/" stays "/").
QString trim(const QString &path);
// `path` without doubled or trailing slashes ("/" stays "/").
QString clean(const QString &path);
// The folder that holds `path`: the part before its last "/"; "/" for the
// root's children and for the root itself; empty for a path without a "/".
// The path is taken as it stands: "/a/b/" lies in "/a/b", so a folder that
// may end in "/" is trimmed first.
QString parent(const QString &path);
// The part after the last "/": the whole of a path without one, and empty
// for "/" and for any path that ends in "/" (untrimmed, as for parent).
QString name(const QString &path);
// The phone path of `name` in `folder`: `folder` without trailing slashes,
// "/" and `name`; the root's children are "/name", and an empty folder reads
// as the root. Slashes inside `folder` and `name` are kept as they are.
QString child(const QString &folder, const QString &name);
// Whether `path` is `folder` (already trimmed), "/" and `name`.
bool isChild(QStringView path, QStringView trimmedFolder, QStringView name);
// The part of `path` below `base`: only a path that begins with the base and
// a "/" lies below it ("/a" is no base of "/ab/c"). The base itself gives "";
// any other path, and any path for an empty base, is taken whole.
QString relativeBelow(const QString &path, const QString &base);

} // namespace PhonePath
