#pragma once

#include "platform/tls/sslutil.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// Plumbing shared by the benchmark's roles: child processes measured the
// way a shell's `time` measures them, test files, PEM files for curl and
// nginx, and a free loopback port.
namespace Bench {

// "4096", "4K", "256M", "1G" (binary units); nothing when not a positive size.
std::optional<qint64> parseSize(QString text);
// "256MiB", "1GiB", "4KiB" or bytes.
QString sizeLabel(qint64 bytes);

// Pseudo-random content from `seed`, written in 4 MiB blocks.
bool writeTestFile(const QString &path, qint64 size, quint64 seed);
// Whether two files hold the same bytes.
bool sameContent(const QString &a, const QString &b);

// The PEM forms of an identity, as curl's --cert/--key and nginx read them.
bool writePem(const Ssl::TlsIdentity &identity, const QString &keyPath, const QString &certPath);
std::optional<Ssl::TlsIdentity> readPem(const QString &keyPath, const QString &certPath);

// A port on 127.0.0.1 that nobody listens on at this moment.
quint16 freeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:`port` within `timeoutMs`.
bool waitForListener(quint16 port, int timeoutMs);

// A child run to its end: its exit, its own resource use and its output.
struct ChildRun
{
    bool exitedCleanly = false; // exit status 0
    double wallSeconds = 0;
    double cpuSeconds = 0; // user + system
    double maxRssMiB = 0;  // VmHWM, sampled while it runs
    QByteArray output;     // standard output
};
// `quiet`: its standard error goes to /dev/null.
ChildRun runChild(const QStringList &argv, bool quiet = false);

// A child that keeps running (a server): its standard input is a pipe whose
// closing tells it to stop; its standard output can be read line by line.
class Server
{
public:
    Server() = default;
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    bool start(const QStringList &argv);
    // The next line of its output, without the line end; nothing at its end
    // or after `timeoutMs`.
    std::optional<QByteArray> readLine(int timeoutMs);
    // Closes its input, asks it to end (SIGTERM) and waits for it.
    void stop();
    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    QByteArray m_pending;
};

} // namespace Bench
