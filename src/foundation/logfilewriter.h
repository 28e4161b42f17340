#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The log file's one writer. Callers hand over finished lines and return at
// once; a thread of its own opens the file on the first line (writing the
// session record first), appends, counts bytes and rotates. It uses plain
// POSIX file calls and no Qt object, so it works before the Qt application
// exists and during exit.
//
// Files in the folder: "pelicandrop.jsonl" (current), ".1" to ".3" (older).
//
// Only a regular file is written (see OwnFile). Anything else at the name (a
// named pipe, a socket, a device, a folder, a symbolic link) is left as it
// is: the writer says so once through `refused` and drops every later line,
// rotations included, so the records go on to the system log alone.
class LogFileWriter
{
public:
    static constexpr quint64 kRotationLimit = 5'242'880;
    static constexpr int kKeptFiles = 3;
    static QString fileName() { return QStringLiteral("pelicandrop.jsonl"); }

    // Makes the line that opens every session; called on the writer thread
    // when the file is opened.
    using SessionLine = std::function<QByteArray()>;
    // Tells the user that the file is not used, and why; called once, on
    // the writer thread.
    using Refused = std::function<void(const QString &message)>;

    // Rotates once the byte count exceeds rotationLimit (equal is not enough).
    LogFileWriter(const QString &folder, SessionLine sessionLine,
                  quint64 rotationLimit = kRotationLimit, Refused refused = {});
    // Writes what is queued, then stops the thread.
    ~LogFileWriter();
    LogFileWriter(const LogFileWriter &) = delete;
    LogFileWriter &operator=(const LogFileWriter &) = delete;

    void append(QByteArray line);
    // Blocks until every line handed over before the call is written.
    void flush();

private:
    void run();
    void openOnce();
    void write(const QByteArray &line);
    void rotate();
    void openFile();
    std::string rotatedPath(int n) const;

    const std::string m_folder;
    const std::string m_path;
    const SessionLine m_sessionLine;
    const quint64 m_rotationLimit;
    const Refused m_refused;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::deque<QByteArray> m_queue;
    quint64 m_queuedCount = 0;
    quint64 m_writtenCount = 0;
    bool m_stopping = false;

    // Touched only on the writer thread.
    bool m_opened = false;
    bool m_fileRefused = false; // for good: lines go to the system log alone
    int m_fd = -1;
    quint64 m_size = 0;

    std::thread m_thread;
};
