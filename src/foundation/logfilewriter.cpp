/*
 * Carries log lines from the calling threads to the file through a queue guarded by one mutex.
 * Callers push and count a line; the writer thread swaps the whole queue out, writes it without
 * holding the lock, then adds the batch size to the written count that flush waits on. The
 * descriptor, the byte count and the opened and refused flags belong to the writer thread until it
 * is joined, so file work needs no lock and never holds up a caller.
 */
#include "foundation/logfilewriter.h"

#include "platform/files/ownfile.h"

#include <QFile>

#include <cerrno>
#include <filesystem>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

LogFileWriter::LogFileWriter(const QString &folder, SessionLine sessionLine, quint64 rotationLimit,
                             Refused refused)
    : m_folder(QFile::encodeName(folder).toStdString())
    , m_path(m_folder + '/' + QFile::encodeName(fileName()).toStdString())
    , m_sessionLine(std::move(sessionLine))
    , m_rotationLimit(rotationLimit)
    , m_refused(std::move(refused))
    , m_thread([this] { run(); })
{
    // Linux allows 15 characters plus the terminator here; a longer name is rejected and the
    // thread keeps its old one.
    pthread_setname_np(m_thread.native_handle(), "pd-logger");
}

LogFileWriter::~LogFileWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // Joining comes before closing: the thread still drains the queue and uses m_fd until run()
    // returns.
    m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void LogFileWriter::append(QByteArray line)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(line));
        ++m_queuedCount;
    }
    m_wake.notify_one();
}

void LogFileWriter::flush()
{
    std::unique_lock lock(m_mutex);
    // Fixed under the lock, so lines appended later do not prolong the wait. With 7 queued and 5
    // written so far, it returns once the written count reaches 7.
    const quint64 target = m_queuedCount;
    m_written.wait(lock, [&] { return m_writtenCount >= target; });
}

void LogFileWriter::run()
{
    std::deque<QByteArray> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // A stop request with lines still queued passes this wait but not the return below, so
            // that batch is written first and the next round ends the thread.
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, and everything is written
            batch.swap(m_queue);
        }
        const quint64 count = batch.size();
        for (const QByteArray &line : batch) {
            openOnce();
            write(line);
        }
        batch.clear();
        {
            std::lock_guard lock(m_mutex);
            m_writtenCount += count;
        }
        m_written.notify_all();
    }
}

void LogFileWriter::openOnce()
{
    if (m_opened)
        return;
    // Set first: a failed opening is not retried (a rotation tries again).
    m_opened = true;
    std::error_code ignored;
    std::filesystem::create_directories(m_folder, ignored);
    openFile();
    m_size = 0;
    struct stat info
    {
    };
    if (m_fd >= 0 && ::fstat(m_fd, &info) == 0)
        m_size = quint64(info.st_size);
    // Written after m_size is known, so the session line counts towards the limit. Rotation calls
    // openFile() directly, so a rotated file does not begin with this line.
    if (m_sessionLine && !m_fileRefused)
        write(m_sessionLine());
}

void LogFileWriter::openFile()
{
    FileResult<OwnFile> file =
        OwnFile::open(QByteArray::fromStdString(m_path), OwnFile::Access::append, 0644);
    if (file) {
        m_fd = file.value().release();
        return;
    }
    m_fd = -1;
    // A file that merely failed to open is tried again at the next rotation;
    // whatever else holds the name stays untouched, rotations included.
    if (file.error().kind() != FileError::Kind::refused)
        return;
    m_fileRefused = true;
    if (m_refused)
        m_refused(QStringLiteral("The log file ") + QFile::decodeName(m_path.c_str()) +
                  QStringLiteral(" is ") + file.error().text() +
                  QStringLiteral(". It is left as it is, and logging goes on to the system log "
                                 "only."));
}

void LogFileWriter::write(const QByteArray &line)
{
    if (m_fileRefused)
        return;
    if (m_fd >= 0) {
        const char *data = line.constData();
        size_t left = size_t(line.size());
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // disk full or similar: the line is lost, logging goes on
            data += n;
            left -= size_t(n);
        }
    }
    // Counted even without a file, so that a rotation retries the opening.
    m_size += quint64(line.size());
    // Checked after writing, so the line that crosses the limit stays in the old file. With a
    // limit of 100, a size of exactly 100 stays and one more byte rotates.
    if (m_size > m_rotationLimit)
        rotate();
}

std::string LogFileWriter::rotatedPath(int n) const
{
    return m_path + '.' + std::to_string(n);
}

void LogFileWriter::rotate()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Every step may fail (a missing older file, say); the rest goes on.
    ::unlink(rotatedPath(kKeptFiles).c_str());
    // Goes from the oldest down so that no file is overwritten before it has moved: with three
    // kept, ".2" becomes ".3", then ".1" becomes ".2", which frees ".1" for the current file.
    for (int n = kKeptFiles - 1; n >= 1; --n) {
        ::unlink(rotatedPath(n + 1).c_str());
        ::rename(rotatedPath(n).c_str(), rotatedPath(n + 1).c_str());
    }
    ::rename(m_path.c_str(), rotatedPath(1).c_str());
    openFile();
    m_size = 0;
}
