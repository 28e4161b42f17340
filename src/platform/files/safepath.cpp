/*
 * Builds the path of a file below a chosen folder and refuses a relative path that could lead
 * elsewhere. The local entry points bring the folder to one textual form, split the rest into
 * components, screen each by its text and hand the list to a shared join, which also looks at the
 * disk. A refusal travels as a value in the returned struct, next to an empty path, so the result
 * has to be tested before its path is used. The remote join works on text alone.
 */
#include "platform/files/safepath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>

#include <sys/stat.h>

namespace SafePath {

namespace {

// Compares whole components, so "..." and ".hidden" pass; only an exact "." or ".." is refused.
std::optional<Refusal> componentRefusal(QByteArrayView component)
{
    if (component.isEmpty())
        return Refusal::EmptyComponent;
    if (component == ".")
        return Refusal::CurrentFolder;
    if (component == "..")
        return Refusal::ParentFolder;
    if (component.contains('\0'))
        return Refusal::NulCharacter;
    return std::nullopt;
}

// "/a/b/" → "/a/b"; "/" stays "/". Purely textual: the destination is the
// user's choice and may itself be (or lie below) a symbolic link.
QByteArray normalizedFolder(const QByteArray &folder)
{
    QByteArray result = folder;
    // The size test leaves one slash standing: "//" becomes "/" and not an empty path, which
    // isUsableFolder() would refuse.
    while (result.size() > 1 && result.endsWith('/'))
        result.chop(1);
    return result;
}

QByteArray childOf(const QByteArray &folder, const QByteArray &name)
{
    // The root already ends in the separator. With an empty name the result is the prefix for
    // containment tests: "/a" gives "/a/", which "/ab/x" does not start with.
    if (folder == "/")
        return QByteArray(folder + name);
    return QByteArray(folder + '/' + name);
}

enum class Found : quint8 { nothing, link, other };

// One lstat: what the path names, links not followed.
Found lookUp(const QByteArray &nativePath)
{
    struct stat info
    {
    };
    if (::lstat(nativePath.constData(), &info) != 0)
        return Found::nothing;
    return S_ISLNK(info.st_mode) ? Found::link : Found::other;
}

LocalPath refused(Refusal refusal)
{
    return LocalPath{{}, refusal};
}

// Walks the components below `folder` that already exist; the first missing
// one ends the walk, since nothing can exist below it. The last one is left
// out when the caller looks it up itself.
LocalPath joinChecked(const QByteArray &folder, const QList<QByteArray> &components,
                      LastComponent last = LastComponent::lookedUp)
{
    if (components.isEmpty())
        return refused(Refusal::EmptyPath);
    QByteArray path = folder;
    bool walking = true;
    for (qsizetype i = 0; i < components.size(); ++i) {
        // The path keeps growing after the walk has ended. With folder "/d", components "a", "b",
        // "c.jpg" and only "/d/a" on disk, "/d/a" and "/d/a/b" are looked up, while "/d/a/b/c.jpg"
        // is joined without a look.
        path = childOf(path, components[i]);
        if (!walking || (last == LastComponent::leftToCaller && i == components.size() - 1))
            continue;
        const Found found = lookUp(path);
        if (found == Found::link)
            return refused(Refusal::SymbolicLink);
        walking = found != Found::nothing;
    }
    // Holds by construction; kept as the last word on what may be written.
    const QByteArray prefix = childOf(folder, {});
    if (!path.startsWith(prefix) || path.size() <= prefix.size())
        return refused(Refusal::Outside);
    return LocalPath{path, std::nullopt};
}

bool isUsableFolder(const QByteArray &folder)
{
    // An empty folder fails here too, having no leading slash. A NUL would cut the path short once
    // it is passed on as a C string.
    return folder.startsWith('/') && !folder.contains('\0');
}

} // namespace

QString refusalText(Refusal refusal)
{
    // There is no default label, so a compiler can warn when a new Refusal has no text here.
    switch (refusal) {
    case Refusal::EmptyPath:
        return QCoreApplication::translate("SafePath", "The file has no name to save it under.");
    case Refusal::CurrentFolder:
    case Refusal::ParentFolder:
    case Refusal::Outside:
        return QCoreApplication::translate("SafePath",
                                           "The file's path leads outside the destination folder.");
    case Refusal::EmptyComponent:
        return QCoreApplication::translate("SafePath", "The file's path has an empty folder name.");
    case Refusal::NulCharacter:
        return QCoreApplication::translate("SafePath",
                                           "The file's path contains an invalid character.");
    case Refusal::SymbolicLink:
        return QCoreApplication::translate(
            "SafePath", "The destination contains a symbolic link in the file's path; nothing "
                        "was written through it.");
    case Refusal::InvalidFolder:
        return QCoreApplication::translate("SafePath", "The destination folder is not valid.");
    }
    return {};
}

QString LocalPath::displayPath() const
{
    return QFile::decodeName(nativePath);
}

LocalPath downloadTarget(const QByteArray &nativeDestination, const QString &relativePath,
                         LastComponent last)
{
    const QByteArray folder = normalizedFolder(nativeDestination);
    if (!isUsableFolder(folder))
        return refused(Refusal::InvalidFolder);
    if (relativePath.contains(QChar(u'\0')))
        return refused(Refusal::NulCharacter);
    QList<QByteArray> components;
    // Skipping empty parts turns "/DCIM//a.jpg" into "DCIM" and "a.jpg". Both "" and "/" leave an
    // empty list, which joinChecked() refuses as EmptyPath.
    for (const QString &piece : relativePath.split(u'/', Qt::SkipEmptyParts)) {
        const QByteArray component = QFile::encodeName(piece);
        // Screened after encoding, because these bytes are what the file system will be given.
        if (auto refusal = componentRefusal(component))
            return refused(*refusal);
        components.append(component);
    }
    return joinChecked(folder, components, last);
}

LocalPath downloadTarget(const QString &destination, const QString &relativePath)
{
    return downloadTarget(QFile::encodeName(destination), relativePath);
}

LocalPath checkInside(const QByteArray &nativeDestination, const QByteArray &nativePath)
{
    const QByteArray folder = normalizedFolder(nativeDestination);
    if (!isUsableFolder(folder))
        return refused(Refusal::InvalidFolder);
    // The prefix ends in a slash, so for the destination "/home/u/in" the path "/home/u/inbox/a"
    // is Outside.
    const QByteArray prefix = childOf(folder, {});
    if (!nativePath.startsWith(prefix))
        return refused(Refusal::Outside);
    const QByteArray rest = nativePath.mid(prefix.size());
    if (rest.isEmpty())
        return refused(Refusal::Outside);
    // Empty parts are kept here, unlike in downloadTarget(): "a//b" or a trailing slash yields an
    // empty component and is refused.
    const QList<QByteArray> components = rest.split('/');
    for (const QByteArray &component : components) {
        if (auto refusal = componentRefusal(component))
            return refused(*refusal);
    }
    // The join rebuilds the same path, but looks up its existing components again, so a link put
    // there since the target was made is noticed.
    return joinChecked(folder, components);
}

RemotePath remoteUploadPath(const QString &remoteFolder, const QString &relativePath)
{
    if (remoteFolder.isEmpty() || remoteFolder.contains(QChar(u'\0')))
        return RemotePath{{}, Refusal::InvalidFolder};
    if (relativePath.isEmpty())
        return RemotePath{{}, Refusal::EmptyPath};
    // The split keeps empty parts, so "/a", "a/" and "a//b" are all refused as EmptyComponent.
    for (const QString &component : relativePath.split(u'/')) {
        if (auto refusal = componentRefusal(component.toUtf8()))
            return RemotePath{{}, *refusal};
    }
    return RemotePath{remoteFolder + u'/' + relativePath, std::nullopt};
}

} // namespace SafePath
