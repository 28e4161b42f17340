/*
 * Fills an existing directory with predictable entries and returns false at the first system call
 * that fails, leaving in place what it had made before.
 */
#include "benchfolders.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Bench {

bool makeFolder(const QString &root, int entries)
{
    const QByteArray base = QFile::encodeName(root) + '/';
    for (int i = 0; i < entries; ++i) {
        QByteArray name;
        // The first matching test wins: i = 350 divides by 50 and by 7 and becomes the folder
        // Album 7, while i = 77 becomes clip 77.mp4.
        if (i % 50 == 0)
            name = "Album " + QByteArray::number(i / 50);
        else if (i % 7 == 0)
            name = "clip " + QByteArray::number(i) + ".mp4";
        else if (i % 11 == 0)
            name = "Notes " + QByteArray::number(i) + ".pdf";
        else
            name = "IMG_" + QByteArray::number(20240000 + i) + ".jpg";
        const QByteArray path = base + name;
        if (i % 50 == 0) {
            if (::mkdir(path.constData(), 0755) != 0)
                return false;
            continue;
        }
        // O_EXCL fails on a name that exists, as mkdir() does.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool sized = ::ftruncate(fd, off_t(1000 + i * 37)) == 0;
        ::close(fd);
        if (!sized)
            return false;
    }
    return true;
}

} // namespace Bench
