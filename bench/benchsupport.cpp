/*
 * Holds the ground-level work under the benchmark: starting and measuring child processes, making
 * and comparing test files, and moving TLS identities to and from PEM. Both kinds of child go
 * through spawn(), which wires pipe ends to the child's standard streams. runChild() drains the
 * child's output to its end, sampling its memory meanwhile, and only then reaps it for the CPU
 * figures. Server instead keeps its pipes open between calls: start() comes first, readLine()
 * hands out buffered lines, and stop() ends and reaps the child.
 */
#include "benchsupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern char **environ;

namespace Bench {

namespace {

// The buffer size for both writing and comparing, so a file of any length needs only a few MiB of
// memory here.
constexpr qint64 block = 4 * 1024 * 1024;

double seconds(const timeval &value)
{
    return double(value.tv_sec) + double(value.tv_usec) / 1e6;
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Starts `argv` with its standard input, output and error on the given
// descriptors (-1: inherited); the pid, or -1.
pid_t spawn(const QStringList &argv, int input, int output, const std::vector<int> &closeInChild,
            int error = -1)
{
    // `words` owns the bytes that `pointers` refers to, so it must be complete before the first
    // pointer is taken and must live until the spawn has returned.
    std::vector<QByteArray> words;
    for (const QString &word : argv)
        words.push_back(QFile::encodeName(word));
    std::vector<char *> pointers;
    for (QByteArray &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A descriptor made by dup2 does not inherit close-on-exec. The child therefore keeps its
    // standard streams while the callers' O_CLOEXEC originals vanish at exec, which is why both
    // callers pass an empty `closeInChild`.
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    if (error >= 0)
        posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
    for (const int fd : closeInChild)
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = -1;
    // posix_spawnp searches PATH, so "curl" works without a folder, and it returns the error
    // number itself instead of setting errno.
    const int failed = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// The VmHWM line of a /proc/PID/status file, in MiB; 0 when it is gone.
double highWaterMiB(const QByteArray &statusPath)
{
    const int fd = ::open(statusPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[4096];
    // One byte stays free for the terminator that strstr and strtod rely on.
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    const char *line = std::strstr(text, "VmHWM:");
    // The 6 skips "VmHWM:" and strtod skips the blanks after it: "VmHWM:   20480 kB" gives 20.0.
    return line ? std::strtod(line + 6, nullptr) / 1024.0 : 0; // in KiB
}

} // namespace

// The last character picks the unit and is cut off before the number is parsed: "4K" becomes 4
// times 1024, or 4096. A lone "K" leaves an empty text, which fails to parse, and zero or a
// negative number gives nothing.
std::optional<qint64> parseSize(QString text)
{
    qint64 unit = 1;
    const QChar suffix = text.isEmpty() ? QChar() : text.back().toUpper();
    if (suffix == u'K' || suffix == u'M' || suffix == u'G') {
        unit = suffix == u'K' ? 1024 : suffix == u'M' ? 1024 * 1024 : 1024 * 1024 * 1024;
        text.chop(1);
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? std::optional<qint64>(value * unit) : std::nullopt;
}

// Picks the largest unit that divides the size without a remainder, so the label is exact: 1572864
// gives "1536KiB" and not "1.5MiB", and 1500 gives "1500B". The benchmark also builds folder names
// from these labels.
QString sizeLabel(qint64 bytes)
{
    const struct
    {
        qint64 unit;
        const char *name;
    } units[] = {{1024ll * 1024 * 1024, "GiB"}, {1024 * 1024, "MiB"}, {1024, "KiB"}};
    for (const auto &unit : units) {
        if (bytes % unit.unit == 0)
            return QString::number(bytes / unit.unit) + QLatin1String(unit.name);
    }
    return QString::number(bytes) + u'B';
}

bool writeTestFile(const QString &path, qint64 size, quint64 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The 8 spare bytes cover the rounding down to whole words below. A size of 10 gives an
    // 18-byte buffer, of which two words (16 bytes) are filled and 10 are written; without the
    // spare, the last two bytes would be uninitialized.
    QByteArray buffer(qMin(block, qMax<qint64>(size, 8)) + 8, Qt::Uninitialized);
    // The shifts below would keep a zero state at zero for ever, so seed 0 is combined with a
    // nonzero constant.
    quint64 state = 0x9e3779b97f4a7c15ull ^ (seed * 0xbf58476d1ce4e5b9ull);
    for (qint64 done = 0; done < size;) {
        auto *words = reinterpret_cast<quint64 *>(buffer.data());
        for (qsizetype i = 0; i < buffer.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        const qint64 n = qMin<qint64>(buffer.size() - 8, size - done);
        if (file.write(buffer.constData(), n) != n)
            return false;
        done += n;
    }
    // QFile buffers its writes, so a full disk may only show up here.
    return file.flush();
}

// Files of different length are told apart before any content is read. Two empty files count as
// the same, since the first read of both returns 0.
bool sameContent(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    QByteArray left(block, Qt::Uninitialized);
    QByteArray right(block, Qt::Uninitialized);
    for (;;) {
        const qint64 n = first.read(left.data(), block);
        const qint64 m = second.read(right.data(), block);
        if (n != m || n < 0)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp(left.constData(), right.constData(), size_t(n)) != 0)
            return false;
    }
}

// The key is written unencrypted, as no cipher is given, so that curl can load it without asking
// for a passphrase. Both files are already created when the identity is checked, so a failed call
// can leave empty ones behind.
bool writePem(const Ssl::TlsIdentity &identity, const QString &keyPath, const QString &certPath)
{
    Ssl::BioPtr key(BIO_new_file(QFile::encodeName(keyPath).constData(), "w"));
    Ssl::BioPtr cert(BIO_new_file(QFile::encodeName(certPath).constData(), "w"));
    const bool written = key && cert && identity.isValid() &&
                         PEM_write_bio_PrivateKey(key.get(), identity.key.get(), nullptr, nullptr,
                                                  0, nullptr, nullptr) == 1 &&
                         PEM_write_bio_X509(cert.get(), identity.certificate.get()) == 1;
    // OpenSSL's error queue belongs to the thread; entries left in it could be taken for the
    // failure of a later TLS call.
    ERR_clear_error();
    return written;
}

std::optional<Ssl::TlsIdentity> readPem(const QString &keyPath, const QString &certPath)
{
    Ssl::BioPtr keyFile(BIO_new_file(QFile::encodeName(keyPath).constData(), "r"));
    Ssl::BioPtr certFile(BIO_new_file(QFile::encodeName(certPath).constData(), "r"));
    if (!keyFile || !certFile) {
        ERR_clear_error();
        return std::nullopt;
    }
    Ssl::PKeyPtr key(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    Ssl::X509Ptr certificate(PEM_read_bio_X509(certFile.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!key || !certificate)
        return std::nullopt;
    Ssl::TlsIdentity identity;
    // The DER form and the fingerprint are computed from the certificate just read, so they cannot
    // disagree with it.
    identity.certificateDer = Ssl::toDer(certificate.get());
    identity.fingerprint = Ssl::certificateFingerprint(identity.certificateDer);
    // Ownership moves from the unique pointers to shared ones, which need the matching OpenSSL
    // free function named explicitly.
    identity.key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
    identity.certificate = std::shared_ptr<X509>(certificate.release(), X509_free);
    return identity;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again, so the port is not reserved and should be used soon. Returns 0 on failure.
quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool waitForListener(quint16 port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Each attempt takes a new socket, as one whose connect failed cannot be portably reused.
        // The listener sees the successful attempt as a connection that closes at once.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const sockaddr_in address = loopback(port);
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected)
            return true;
        ::usleep(20 * 1000);
    }
    return false;
}

// A child that cannot be started gives the default ChildRun: not exited cleanly, with zero figures
// and no output.
ChildRun runChild(const QStringList &argv, bool quiet)
{
    ChildRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    const int null = quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    QElapsedTimer timer;
    timer.start();
    // The parent's copy of the write end is closed right after this, otherwise the read loop would
    // never see the end of the output.
    const pid_t pid = spawn(argv, -1, pipeFds[1], {}, null);
    ::close(pipeFds[1]);
    if (null >= 0)
        ::close(null);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return run;
    }
    // The kernel's maxrss of a child spawned from this process starts from
    // this process's own size, so the child's peak is read from its VmHWM
    // while it runs (it only grows; what the last 20 ms add is missed).
    const QByteArray statusPath = "/proc/" + QByteArray::number(pid) + "/status";
    double peakMiB = 0;
    char buffer[4096];
    for (;;) {
        pollfd ready = {pipeFds[0], POLLIN, 0};
        // No output for 20 ms: a moment to sample the peak.
        if (::poll(&ready, 1, 20) == 0) {
            peakMiB = qMax(peakMiB, highWaterMiB(statusPath));
            continue;
        }
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            run.output.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    // The child may have exited by now. A zombie has no VmHWM line and reads as 0, so the maximum
    // keeps the earlier sample.
    peakMiB = qMax(peakMiB, highWaterMiB(statusPath));
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage = {};
    // Waiting for this pid alone keeps other children, such as running servers, out of the
    // figures.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = double(timer.nsecsElapsed()) / 1e9;
    run.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.maxRssMiB = peakMiB;
    return run;
}

Server::~Server()
{
    stop();
}

// All pipe ends are close-on-exec so that a child started later cannot inherit the write end of
// this server's input; it would hold that pipe open, and closing ours would no longer signal the
// end.
bool Server::start(const QStringList &argv)
{
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    m_pid = spawn(argv, input[0], output[1], {});
    ::close(input[0]);
    ::close(output[1]);
    m_input = input[1];
    m_output = output[0];
    if (m_pid < 0) {
        // With m_pid at -1 this only closes the two pipe ends.
        stop();
        return false;
    }
    return true;
}

std::optional<QByteArray> Server::readLine(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Looking in the buffer before checking the clock returns a line that came along with an
        // earlier one even when no time is left.
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            return line;
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (m_output < 0 || left <= 0)
            return std::nullopt;
        pollfd ready = {m_output, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the remaining time decides.
        if (::poll(&ready, 1, int(left)) <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer, n);
    }
}

// May be called repeatedly, as each member is reset to -1 once dealt with; the destructor relies
// on this after an explicit stop. The wait has no time limit. The output pipe is closed last, so
// the child can still write while it ends.
void Server::stop()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    if (m_output >= 0)
        ::close(m_output);
    m_output = -1;
}

} // namespace Bench
