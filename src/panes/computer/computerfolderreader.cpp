#include "panes/computer/computerfolderreader.h"

#include "platform/async/parallelranges.h"
#include "ui/filenames.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ComputerFolderReader {

namespace {

// Moves items[positions[k]] to items[k] for every k, in place: each cycle of
// the permutation is followed once.
template <typename T> void placeInOrder(T *items, std::vector<qsizetype> &positions)
{
    for (qsizetype start = 0; start < qsizetype(positions.size()); ++start) {
        if (positions[size_t(start)] == start)
            continue;
        T held = std::move(items[start]);
        qsizetype at = start;
        for (;;) {
            const qsizetype from = positions[size_t(at)];
            positions[size_t(at)] = at;
            if (from == start) {
                items[at] = std::move(held);
                break;
            }
            items[at] = std::move(items[from]);
            at = from;
        }
    }
}

// Mount points below the folders where removable and extra volumes appear.

} // namespace

QString childPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

std::optional<QList<LocalFileItem>> read(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    // The names first, all in one buffer, each ended by its NUL; their
    // values and rows then on a few threads at once (ParallelRanges), as one
    // stat after another is most of a large folder's time.
    bool failed = false;
    std::string names;
    std::vector<size_t> starts;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            failed = errno != 0;
            break;
        }
        if (entry->d_name[0] == '.')
            continue;
        starts.push_back(names.size());
        names.append(entry->d_name, std::strlen(entry->d_name) + 1);
    }
    if (failed) {
        ::closedir(dir);
        return std::nullopt;
    }
    const QString base = QDir::cleanPath(folder);
    const int dirFd = ::dirfd(dir);
    QList<LocalFileItem> items(qsizetype(starts.size()));
    LocalFileItem *out = items.data();
    ParallelRanges::run(items.size(), [&](int, qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            LocalFileItem &item = out[i];
            const char *name = names.data() + starts[size_t(i)];
            item.name = QFile::decodeName(name);
            item.id = childPath(base, item.name);
            struct stat info = {};
            // A link lists as what it leads to, as file managers show it.
            if (::fstatat(dirFd, name, &info, 0) == 0) {
                item.isDirectory = S_ISDIR(info.st_mode);
                item.size = item.isDirectory ? 0 : qint64(info.st_size);
                item.modificationDate = QDateTime::fromMSecsSinceEpoch(
                    qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
            }
        }
    });
    ::closedir(dir);
    names.clear();
    starts.clear();
    // Folders first, each part in name order, put in place where the
    // entries already are.
    std::vector<qsizetype> positions =
        FileNames::NameOrder().order(items.size(), [out](qsizetype i) { return out[i].name; });
    std::stable_partition(positions.begin(), positions.end(),
                          [out](qsizetype i) { return out[i].isDirectory; });
    placeInOrder(out, positions);
    return items;
}

} // namespace ComputerFolderReader
