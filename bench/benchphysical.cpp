/*
 * Measures the machine without the clients: a file over plain loopback TCP, and the speed of a
 * cipher. tcpSend() and tcpReceive() are the two ends of one transfer: the sender prints the port
 * it got, and the receiver has to be given that port. No length is sent, so the sender's closing
 * of the connection marks the end of the data. Both return 0 for success, 1 for a failed call and
 * 2 for wrong arguments.
 */
#include "benchphysical.h"

#include "benchsupport.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace BenchPhysical {

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int tcpSend(const QStringList &arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "--tcp-send FILE\n");
        return 2;
    }
    const int file = ::open(QFile::encodeName(arguments.at(0)).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (file < 0 || ::fstat(file, &status) != 0)
        return 1;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free one; getsockname() then writes the choice into the same
    // address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 1;
    std::printf("%d\n", int(ntohs(address.sin_port)));
    // Into a pipe stdout is buffered in blocks, and the reader needs the port now, while accept4()
    // waits for a connection to it.
    std::fflush(stdout);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return 1;
    off_t offset = 0;
    while (offset < status.st_size) {
        // sendfile() moves offset on by what it sent, so a partial send resumes where it stopped.
        // A result of 0 means the file has become shorter than fstat() said, which counts as a
        // failure.
        const ssize_t n = ::sendfile(peer, file, &offset, size_t(status.st_size - offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
    }
    ::close(peer);
    ::close(listener);
    ::close(file);
    return 0;
}

int tcpReceive(const QStringList &arguments)
{
    bool ok = false;
    const int port = arguments.value(0).toInt(&ok);
    if (arguments.size() != 2 || !ok) {
        std::fprintf(stderr, "--tcp-receive PORT FILE\n");
        return 2;
    }
    const int file = ::open(QFile::encodeName(arguments.at(1)).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(quint16(port));
    if (file < 0 || socket < 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return 1;
    // Large reads: the reference is the best this machine does, not a
    // particular program's buffer size.
    std::vector<char> buffer(1024 * 1024);
    for (;;) {
        const ssize_t n = ::read(socket, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        // write() may take less than it is offered: if it stores 600 of 1000 bytes, the next round
        // offers the remaining 400.
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(file, buffer.data() + written, size_t(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return 1;
            written += w;
        }
    }
    ::close(socket);
    // Some file systems report a failed write only on close, so its result decides the exit code.
    return ::close(file) == 0 ? 0 : 1;
}

std::optional<double> cipherRate(const QString &cipher, int block)
{
    // openssl speed counts its own CPU time, not the wall clock's, so a busy
    // machine does not lower the figure; -mr gives one "+F:" line of rates.
    const Bench::ChildRun run =
        Bench::runChild({QStringLiteral("openssl"), QStringLiteral("speed"), QStringLiteral("-evp"),
                         cipher, QStringLiteral("-bytes"), QString::number(block),
                         QStringLiteral("-seconds"), QStringLiteral("1"), QStringLiteral("-mr")},
                        true);
    if (!run.exitedCleanly)
        return std::nullopt;
    for (const QByteArray &line : run.output.split('\n')) {
        if (!line.startsWith("+F:"))
            continue;
        bool ok = false;
        // The fields are +F, a number, the name and the rate, so "+F:1:x:2500.00" gives 2500. Only
        // one block size was asked for, hence one rate.
        const double rate = line.split(':').value(3).trimmed().toDouble(&ok);
        if (ok && rate > 0)
            return rate;
    }
    return std::nullopt;
}

} // namespace BenchPhysical
