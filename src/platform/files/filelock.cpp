/*
 * Takes whole-file exclusive locks through fcntl() and ties one to a LockFile object. take() opens
 * or creates the file, locks it, then checks that the name still leads to the locked inode, and
 * starts over when it does not. Only then is the descriptor stored, so release() and the
 * destructor end the lock by dropping it.
 */
#include "platform/files/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace FileLock {

namespace {

Result lockWhole(int fd, int command)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, however long the file grows
    lock.l_pid = 0; // required for OFD locks
    for (;;) {
        if (::fcntl(fd, command, &lock) == 0)
            return Result::taken;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EACCES ? Result::busy : Result::failed;
    }
}

} // namespace

Result tryExclusive(int fd)
{
    return lockWhole(fd, F_OFD_SETLK);
}

Result waitExclusive(int fd)
{
    return lockWhole(fd, F_OFD_SETLKW);
}

} // namespace FileLock

LockFile::LockFile(LockFile &&other) noexcept
    : m_fd(std::move(other.m_fd))
    , m_path(std::move(other.m_path))
    , m_state(std::exchange(other.m_state, State::none))
    , m_error(other.m_error)
{
}

LockFile &LockFile::operator=(LockFile &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::move(other.m_fd);
        m_path = std::move(other.m_path);
        m_state = std::exchange(other.m_state, State::none);
        m_error = other.m_error;
    }
    return *this;
}

LockFile::~LockFile()
{
    release();
}

LockFile LockFile::take(const QByteArray &path, bool wait)
{
    LockFile lock;
    lock.m_path = path;
    // A few rounds at most: each repeats only when a holder removed the file
    // between our open and our lock.
    for (int attempt = 0; attempt < 16; ++attempt) {
        UniqueFd fd(
            ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!fd.isOpen()) {
            lock.m_state = State::failed;
            lock.m_error = errno;
            return lock;
        }
        struct stat held = {};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
            lock.m_error = errno ? errno : EINVAL;
            lock.m_state = State::failed;
            return lock;
        }
        const FileLock::Result result =
            wait ? FileLock::waitExclusive(fd.get()) : FileLock::tryExclusive(fd.get());
        if (result != FileLock::Result::taken) {
            lock.m_error = errno;
            lock.m_state = result == FileLock::Result::busy ? State::busy : State::failed;
            return lock;
        }
        struct stat named = {};
        // Example: we wait on inode 10 while its holder unlinks it and lets go. Our lock is then
        // on inode 10, but the name is gone or leads to a new inode 11 that somebody else can
        // lock, so another round is needed.
        if (::lstat(path.constData(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            lock.m_fd = std::move(fd);
            lock.m_state = State::held;
            return lock;
        }
    }
    lock.m_state = State::busy;
    return lock;
}

bool LockFile::isHeldElsewhere(const QByteArray &path)
{
    const UniqueFd fd(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen())
        return false;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // F_OFD_GETLK takes no lock: it sets l_type to F_UNLCK when ours would fit. The descriptor is
    // a new open, so a lock held through another open in this process shows too.
    return ::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

void LockFile::release()
{
    m_fd.reset();
    // A busy or failed outcome stays readable after the release.
    if (m_state == State::held)
        m_state = State::none;
}

void LockFile::removeAndRelease()
{
    // A busy or failed take() stored no descriptor, so it cannot remove the real holder's file
    // here.
    if (m_fd.isOpen())
        ::unlink(m_path.constData());
    release();
}
