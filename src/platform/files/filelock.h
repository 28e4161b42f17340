#pragma once

#include "platform/files/uniquefd.h"

#include <QByteArray>

// Exclusive locks that say "somebody is writing this" between windows and
// between running copies of the program.
//
// Strategy: open-file-description locks (F_OFD_SETLK). Such a lock belongs
// to one open of a file, not to the process, so two opens in one process
// exclude each other just as two processes do, and the lock ends by itself
// when the last descriptor of that open closes, also when the process is
// killed. Locks are advisory: they bind only code that asks for them.
namespace FileLock {

enum class Result { taken, busy, failed };

// An exclusive lock on the whole file open as `fd`, without waiting.
Result tryExclusive(int fd);
// The same, waiting while another holds it.
Result waitExclusive(int fd);

} // namespace FileLock

// A lock file: a small file whose exclusive lock marks something as in use.
//
// The file is made when missing. After the lock is taken the name is checked
// to still lead to the file locked, so a holder that removes the file on its
// way out (removeAndRelease) never leaves a second taker holding the lock of
// a file that is gone. Not copyable; the lock ends with the object.
class LockFile
{
public:
    enum class State { none, held, busy, failed };

    LockFile() = default;
    LockFile(LockFile &&other) noexcept;
    LockFile &operator=(LockFile &&other) noexcept;
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;
    ~LockFile();

    // Takes the lock of `path`; with `wait`, waits while another holds it.
    static LockFile take(const QByteArray &path, bool wait);
    // Whether another holder has the lock of `path` now; a missing file is
    // held by nobody.
    static bool isHeldElsewhere(const QByteArray &path);

    State state() const { return m_state; }
    bool isHeld() const { return m_state == State::held; }
    // errno of a failure, for messages.
    int error() const { return m_error; }

    // Lets go of the lock; the file stays.
    void release();
    // Removes the file while the lock is still held, then lets go.
    void removeAndRelease();

private:
    UniqueFd m_fd;
    QByteArray m_path;
    State m_state = State::none;
    int m_error = 0;
};
