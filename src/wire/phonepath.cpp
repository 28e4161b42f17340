/*
 * Takes phone paths apart and joins them as plain text, without any state. Slashes at the end
 * change the results, so child() trims its folder itself, while parent(), name() and isChild()
 * work on their arguments exactly as given.
 */
#include "wire/phonepath.h"

namespace PhonePath {

QString trim(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed;
}

QString clean(const QString &path)
{
    QString cleaned;
    cleaned.reserve(path.size());
    for (const QChar c : path) {
        // An empty result ends in no slash, so a leading one is kept: "//a///b/" becomes "/a/b/"
        // in this loop and "/a/b" after trim().
        if (c == u'/' && cleaned.endsWith(u'/'))
            continue;
        cleaned.append(c);
    }
    return trim(cleaned);
}

QString parent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString name(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString child(const QString &folder, const QString &name)
{
    const QString base = trim(folder);
    if (base == u"/")
        return u'/' + name;
    return base + u'/' + name;
}

bool isChild(QStringView path, QStringView trimmedFolder, QStringView name)
{
    // The root's children are "/name"; every other folder adds a "/".
    const QStringView base = trimmedFolder == u"/" ? QStringView() : trimmedFolder;
    // The length is compared first: it keeps the index below in range and stops folder and name
    // from overlapping in a shorter path.
    return path.size() == base.size() + 1 + name.size() && path.startsWith(base) &&
           path[base.size()] == u'/' && path.endsWith(name);
}

QString relativeBelow(const QString &path, const QString &base)
{
    if (path == base)
        return {};
    // One trailing slash of the base is its own; the prefix is never "//".
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    if (!base.isEmpty() && path.startsWith(prefix))
        return path.mid(prefix.size());
    return path;
}

} // namespace PhonePath
