/*
 * Pure path and name helpers for the phone pane: they tidy paths, split them into crumbs for the
 * path bar, list the starting folders, order entries and find a free folder name. Apart from
 * sortEntries, which reorders the list it is given, they return new values and keep no state.
 */
#include "panes/phonepaths.h"

#include "ui/filenames.h"
#include "wire/phonepath.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace PhonePaths {

namespace {

const QString sdcardRoot = QStringLiteral("/sdcard");

// The added slash keeps siblings apart: "/sdcard2" is not under "/sdcard".
bool isUnder(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + u'/');
}

// The components of `path` below `root` (which it lies under).
QStringList below(const QString &path, const QString &root)
{
    return path.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
}

} // namespace

// Drops repeated and trailing slashes but keeps a lone "/": "//sdcard//DCIM/" becomes
// "/sdcard/DCIM".
QString clean(const QString &path)
{
    QString cleaned;
    cleaned.reserve(path.size());
    for (const QChar c : path) {
        if (c == u'/' && cleaned.endsWith(u'/'))
            continue;
        cleaned.append(c);
    }
    while (cleaned.size() > 1 && cleaned.endsWith(u'/'))
        cleaned.chop(1);
    return cleaned;
}

// An empty path counts as the internal root, as does "/sdcard".
bool isInternalRoot(const QString &path)
{
    const QString cleaned = clean(path);
    return cleaned.isEmpty() || cleaned == internalRoot || cleaned == sdcardRoot;
}

// Builds the crumbs from the root downwards, each holding the full path up to itself.
// "/sdcard/DCIM/Camera" gives the root "/sdcard", then DCIM with "/sdcard/DCIM" and Camera with
// the whole path, marked last.
PathBar pathBar(const QString &path)
{
    PathBar bar;
    bar.rootPath = internalRoot;
    const QString cleaned = clean(path);
    if (isInternalRoot(cleaned)) {
        bar.atRoot = true;
        bar.rootPath = cleaned.isEmpty() ? internalRoot : cleaned;
        return bar;
    }

    QString root = QStringLiteral("/");
    if (isUnder(cleaned, internalRoot)) {
        root = internalRoot;
    } else if (isUnder(cleaned, sdcardRoot)) {
        root = sdcardRoot;
        bar.rootPath = sdcardRoot;
    } else {
        // A memory card: "/storage/<volume>", the volume its first crumb.
        static const QRegularExpression volume(QStringLiteral("^/storage/([^/]+)(/|$)"));
        const QRegularExpressionMatch match = volume.match(cleaned);
        // "emulated" and "self" are not card volumes, so such paths are split from "/" instead.
        // For "/storage/1234-5678/Music" the crumbs are 1234-5678 and Music, while rootPath stays
        // the internal root.
        if (match.hasMatch() && match.captured(1) != u"emulated" && match.captured(1) != u"self") {
            root = QStringLiteral("/storage/") + match.captured(1);
            bar.crumbs.append({match.captured(1), root, false});
        }
    }

    QString sofar = root == u"/" ? QString() : root;
    // A relative path (no phone sends one) reads from "/".
    const QString absolute = cleaned.startsWith(u'/') ? cleaned : QString(u'/' + cleaned);
    for (const QString &component : below(absolute, root == u"/" ? QString() : root)) {
        sofar = PhonePath::child(sofar, component);
        bar.crumbs.append({component, sofar, false});
    }
    // The path "/" has no components and so no crumbs, and last() must not be called on an empty
    // list.
    if (!bar.crumbs.isEmpty())
        bar.crumbs.last().isLast = true;
    return bar;
}

QList<StorageRoot> storageRoots()
{
    // The second entry is left blank on purpose: the storage menu turns an empty title into a
    // separator.
    QList<StorageRoot> roots{{QStringLiteral("Internal Storage"), internalRoot}, {}};
    for (const char *name : {"Download", "DCIM", "Pictures", "Music", "Documents", "Movies"})
        roots.append({QString::fromLatin1(name),
                      PhonePath::child(internalRoot, QString::fromLatin1(name))});
    return roots;
}

// Folders come before files, each group in name order. The entries are moved out into two lists,
// so the original is unusable until it is refilled at the end.
void sortEntries(QList<PhoneApi::FileEntry> &entries)
{
    QList<PhoneApi::FileEntry> folders;
    QList<PhoneApi::FileEntry> files;
    for (PhoneApi::FileEntry &entry : entries)
        (entry.isDirectory ? folders : files).append(std::move(entry));
    const FileNames::NameOrder order;
    const std::function<QString(const PhoneApi::FileEntry &)> nameOf =
        [](const PhoneApi::FileEntry &entry) { return entry.name; };
    order.sort(folders, nameOf);
    order.sort(files, nameOf);
    entries = std::move(folders);
    entries.append(std::move(files));
}

QString uniqueFolderName(const QString &base, const QStringList &taken)
{
    const QSet<QString> names(taken.cbegin(), taken.cend());
    if (!names.contains(base))
        return base;
    // Numbering starts at 2: with "New Folder" and "New Folder 2" taken, the answer is "New Folder
    // 3". Once 999 is taken too, six characters of a random UUID serve as the suffix.
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = base + u' ' + QString::number(n);
        if (!names.contains(candidate))
            return candidate;
    }
    return base + u' ' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
}

} // namespace PhonePaths
