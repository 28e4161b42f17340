#include "specialfile.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SpecialFile {

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::namedPipe:
        return QStringLiteral("named pipe");
    case Kind::symbolicLink:
        return QStringLiteral("symbolic link");
    case Kind::folder:
        return QStringLiteral("folder");
    case Kind::socket:
        return QStringLiteral("socket");
    }
    return {};
}

QByteArray targetBytes()
{
    return QByteArrayLiteral("the link's target\n");
}

bool make(Kind kind, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case Kind::namedPipe:
        return ::mkfifo(native.constData(), 0600) == 0;
    case Kind::symbolicLink: {
        const QString target = path + QStringLiteral(".target");
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(targetBytes()) != targetBytes().size())
            return false;
        file.close();
        return ::symlink(QFile::encodeName(target).constData(), native.constData()) == 0;
    }
    case Kind::folder:
        return ::mkdir(native.constData(), 0700) == 0;
    case Kind::socket: {
        sockaddr_un address{};
        if (size_t(native.size()) >= sizeof address.sun_path)
            return false;
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, native.constData(), sizeof address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The socket's name stays in the folder after the socket is closed.
        const bool bound =
            fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return bound;
    }
    }
    return false;
}

QString describe(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("none");
    if (S_ISLNK(info.st_mode)) {
        const QString target = QFileInfo(path).symLinkTarget();
        QFile file(target);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return QStringLiteral("link to ") + target + QStringLiteral(" holding ") +
               QString::fromUtf8(bytes.toPercentEncoding());
    }
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("named pipe");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("folder");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("socket");
    if (S_ISREG(info.st_mode))
        return QStringLiteral("file");
    return QStringLiteral("other");
}

void release(const QString &path)
{
    // Read and write at once: never waits, and counts as the partner that
    // both a waiting reader and a waiting writer need.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat info = {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        // Whatever a stuck writer put in goes, so that it never fills.
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    }
    if (fd >= 0)
        ::close(fd);
}

} // namespace SpecialFile

BoundedRun::BoundedRun(std::function<void()> work, QString pipe)
    : m_pipe(std::move(pipe))
    , m_thread([this, work = std::move(work)] {
        work();
        m_finished = true;
    })
{
}

BoundedRun::~BoundedRun()
{
    // Only after a failure: the work is stuck on the pipe. A writer let go
    // may write after the pipe has lost its reader again; that fails the
    // write rather than the whole test program.
    if (!m_finished)
        ::signal(SIGPIPE, SIG_IGN);
    for (int attempt = 0; !m_finished && attempt < 500; ++attempt) {
        SpecialFile::release(m_pipe);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_finished)
        m_thread.join();
    else
        m_thread.detach(); // stuck for good; the test has failed already
}
