#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// Things other than a regular file, put where a program's own file belongs,
// for tests of what the program does when it meets one.
namespace SpecialFile {

enum class Kind : quint8 {
    namedPipe,
    // A link to a regular file beside it ("<name>.target", holding
    // targetBytes()).
    symbolicLink,
    folder,
    socket,
};

QString kindName(Kind kind);
// Makes one at `path` (its folder must exist); false when it cannot.
bool make(Kind kind, const QString &path);
// What sits at `path` now: "named pipe", "folder", "socket", "file", "none",
// or "link to <target> holding <bytes>", so that a test can see it left as it was.
QString describe(const QString &path);
QByteArray targetBytes();

// Lets a thread that waits to open the named pipe at `path`, for reading or
// for writing, go on (and one that then reads it reach its end).
void release(const QString &path);

} // namespace SpecialFile

Q_DECLARE_METATYPE(SpecialFile::Kind)

// Runs `work` on a thread of its own, so that a test can wait for it with a
// failing time-out (QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), ...)) rather
// than hang with it. Going away, it lets a named pipe at `pipe` go, so that
// work stuck there ends and the thread is joined.
class BoundedRun
{
public:
    BoundedRun(std::function<void()> work, QString pipe);
    ~BoundedRun();
    BoundedRun(const BoundedRun &) = delete;
    BoundedRun &operator=(const BoundedRun &) = delete;

    bool isFinished() const { return m_finished.load(); }

private:
    QString m_pipe;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
