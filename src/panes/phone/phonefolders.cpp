/*
 * Turns a phone path into the path bar's root button and crumbs, lists the fixed storage
 * locations, orders a listing and picks a free folder name. No function keeps changing state
 * between calls; each works from its arguments alone. The path bar is made in two steps: the
 * cleaned path is matched to the root it lies under, then the components below that root become
 * crumbs, each path extending the one before.
 */
#include "panes/phone/phonefolders.h"

#include "ui/filenames.h"
#include "wire/phonepath.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace PhoneFolders {

namespace {

const QString sdcardRoot = QStringLiteral("/sdcard");

bool isUnder(const QString &path, const QString &root)
{
    // The added slash keeps a sibling with the same beginning out: "/sdcard2" is not under
    // "/sdcard".
    return path == root || path.startsWith(root + u'/');
}

// The components of `path` below `root` (which it lies under).
QStringList below(const QString &path, const QString &root)
{
    return path.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
}

} // namespace

bool isInternalRoot(const QString &path)
{
    const QString cleaned = PhonePath::clean(path);
    return cleaned.isEmpty() || cleaned == internalRoot || cleaned == sdcardRoot;
}

PathBar pathBar(const QString &path)
{
    PathBar bar;
    bar.rootPath = internalRoot;
    const QString cleaned = PhonePath::clean(path);
    if (isInternalRoot(cleaned)) {
        bar.atRoot = true;
        bar.rootPath = cleaned.isEmpty() ? internalRoot : cleaned;
        return bar;
    }

    // "/" stands for no known root. "/storage/emulated/10/DCIM" ends up here, because "emulated"
    // is not taken as a volume, and gets the crumbs storage, emulated, 10 and DCIM.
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
        if (match.hasMatch() && match.captured(1) != u"emulated" && match.captured(1) != u"self") {
            // The volume becomes both the root and the first crumb, so the loop below adds only
            // what follows it: "/storage/1A2B-3C4D/DCIM" gives 1A2B-3C4D, then DCIM. rootPath
            // stays the internal storage.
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
    if (!bar.crumbs.isEmpty())
        bar.crumbs.last().isLast = true;
    return bar;
}

QList<StorageRoot> storageRoots()
{
    QList<StorageRoot> roots{{QStringLiteral("Internal Storage"), internalRoot}, {}};
    for (const char *name : {"Download", "DCIM", "Pictures", "Music", "Documents", "Movies"})
        roots.append({QString::fromLatin1(name),
                      PhonePath::child(internalRoot, QString::fromLatin1(name))});
    return roots;
}

void sortEntries(QList<PhoneApi::FileEntry> &entries)
{
    // Folders first, each part in name order; the list is made once, in
    // its final order.
    const QList<PhoneApi::FileEntry> &listed = entries;
    std::vector<qsizetype> positions = FileNames::NameOrder().order(
        listed.size(), [&listed](qsizetype i) { return listed.at(i).name; });
    // Stable, so the name order just made survives within the folders and within the files.
    std::stable_partition(positions.begin(), positions.end(),
                          [&listed](qsizetype i) { return listed.at(i).isDirectory; });
    QList<PhoneApi::FileEntry> sorted;
    sorted.reserve(entries.size());
    // Moving empties the entries that `listed` refers to, so it has to wait until both passes have
    // read them. Each position occurs once, so no entry is moved twice.
    for (const qsizetype position : positions)
        sorted.append(std::move(entries[position]));
    entries = std::move(sorted);
}

QString uniqueFolderName(const QString &base, const QStringList &taken)
{
    const QSet<QString> names(taken.cbegin(), taken.cend());
    if (!names.contains(base))
        return base;
    // With "Trip" and "Trip 2" taken, n = 3 gives "Trip 3". Names are compared exactly, so "trip"
    // does not block "Trip".
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = base + u' ' + QString::number(n);
        if (!names.contains(candidate))
            return candidate;
    }
    return base + u' ' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
}

} // namespace PhoneFolders
