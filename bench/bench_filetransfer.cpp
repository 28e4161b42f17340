// Moves one large file down from the fake phone and back up again, and
// prints for each direction the rate, the CPU time and the peak resident
// memory of this process:
//
//     bench_filetransfer [SIZE]     SIZE in bytes, or with K, M or G (default 1G)
//
// The phone runs in a child process, so the figures are the client's alone.
// Both files are checked by SHA-256 after the timing. Memory should stay
// flat whatever the size: compare the peaks of two sizes.

#include "session/client/transferclient.h"

#include "corotest.h"
#include "fakephone.h"
#include "fakephoneapi.h"
#include "testcertificates.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A multiple of 8, because writeTestFile fills a buffer of this size as whole 64-bit words.
constexpr qint64 block = 4 * 1024 * 1024;

// Takes one optional suffix in either case, then a positive whole number: "64m" gives 64 * 1048576
// = 67108864. An empty text, a lone "K", zero or a negative number gives nothing, which main
// answers with the usage line.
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

// Pseudo-random content, written a block at a time.
bool writeTestFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buffer(block, Qt::Uninitialized);
    // Any fixed nonzero start will do: the shifts and XORs below would keep a zero state at zero
    // for good. Being fixed, it gives the same content on every run.
    quint64 state = 0x9e3779b97f4a7c15ull;
    for (qint64 done = 0; done < size;) {
        auto *words = reinterpret_cast<quint64 *>(buffer.data());
        for (qint64 i = 0; i < block / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        // The buffer is always filled whole, but the last write takes only what is left: 5 MiB
        // goes out as 4 MiB and then 1 MiB.
        const qint64 n = qMin(block, size - done);
        if (file.write(buffer.constData(), n) != n)
            return false;
        done += n;
    }
    return true;
}

// Hashes through the open file rather than loading it, so size does not matter. The word returned
// for an unreadable file can't equal a hex digest, so a copy that never arrived differs from a
// readable source.
QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "missing";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// User plus system time over all threads of this process. The forked phone is not part of
// RUSAGE_SELF.
double cpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peak resident size since the last reset, in MiB.
double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel reports kB: "VmHWM:   20480 kB" is cut to "20480" and returned as 20.0.
        // Without such a line the result is -1.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Writing 5 here makes Linux set the peak back to the present resident size. The write is buffered
// and reaches the kernel when the QFile is destroyed on return. If the file can't be opened, the
// old peak stands and later readings include it.
void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The phone, in a child process: serves `storage` to everyone until the
// parent closes its end of the pipe. Writes "port fingerprint\n" first.
[[noreturn]] void runPhone(int argc, char **argv, const QString &storage, int reportFd, int holdFd)
{
    QCoreApplication app(argc, argv);
    FakePhone phone;
    FakePhoneApi api(phone, storage);
    api.setTrustEveryone(true);
    QString error;
    if (!phone.start(&error)) {
        std::fprintf(stderr, "phone: %s\n", qPrintable(error));
        _exit(1);
    }
    const QByteArray hello =
        QByteArray::number(phone.port()) + ' ' + phone.fingerprint().toLatin1() + '\n';
    if (::write(reportFd, hello.constData(), size_t(hello.size())) != hello.size())
        _exit(1);
    ::close(reportFd);
    char byte = 0;
    // Blocks until every write end of the pipe is closed; the parent sends nothing through it. The
    // kernel also closes the parent's end when it exits, so an early return there ends the phone
    // too. No Qt event loop runs on this thread meanwhile.
    while (::read(holdFd, &byte, 1) > 0) {
    }
    phone.stop();
    // Returning into main would run the destructor of the child's copy of the QTemporaryDir and
    // delete the folder the parent is still using.
    _exit(0);
}

// Wall and CPU seconds, and the peak in MiB (-1 when unknown). CPU can exceed wall time when
// several threads work.
struct Phase
{
    double seconds = 0;
    double cpu = 0;
    double peak = 0;
};

template <typename Run> Phase measure(Run run)
{
    resetPeakRss();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    run();
    // Braced initialisers are evaluated left to right, so the clock is read before the CPU and
    // memory lookups can add to it.
    return {double(timer.nsecsElapsed()) / 1e9, cpuSeconds() - cpuBefore, peakRssMiB()};
}

void print(const char *direction, qint64 size, const Phase &phase, bool identical)
{
    std::printf("%-8s %10.1f MB/s  %7.2f s wall  %7.2f s CPU  peak RSS %7.1f MiB  %s\n", direction,
                double(size) / 1e6 / phase.seconds, phase.seconds, phase.cpu, phase.peak,
                identical ? "SHA-256 identical" : "CONTENT DIFFERS");
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<qint64> size =
        parseSize(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("1G"));
    if (!size) {
        std::fprintf(stderr, "usage: bench_filetransfer [SIZE[K|M|G]]\n");
        return 2;
    }

    QTemporaryDir work;
    if (!work.isValid() || !QDir(work.path()).mkpath(QStringLiteral("phone/Upload")) ||
        !QDir(work.path()).mkpath(QStringLiteral("computer")))
        return 1;
    const QString phoneFile = work.filePath(QStringLiteral("phone/bench.bin"));
    if (!writeTestFile(phoneFile, *size)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }

    int report[2];
    int hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0)
        return 1;
    // Forked before this process creates its QCoreApplication, since fork copies only the calling
    // thread; each side builds its own afterwards. Each side then closes the pipe ends it doesn't
    // use, or neither would ever see the other's end of file.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::close(hold[1]);
        runPhone(argc, argv, work.filePath(QStringLiteral("phone")), report[1], hold[0]);
    }
    ::close(report[1]);
    ::close(hold[0]);
    char line[256] = {};
    qsizetype got = 0;
    // A pipe may deliver the line in pieces, so this reads until the child closes its end, after
    // the greeting or by dying. One byte of the buffer stays zero.
    while (got < qsizetype(sizeof line) - 1) {
        const ssize_t n = ::read(report[0], line + got, size_t(qsizetype(sizeof line) - 1 - got));
        if (n <= 0)
            break;
        got += n;
    }
    const QList<QByteArray> hello = QByteArray(line, got).trimmed().split(' ');
    // A child that died early leaves an empty line, which splits into one field instead of port
    // and fingerprint.
    if (hello.size() != 2) {
        std::fprintf(stderr, "the phone did not start\n");
        return 1;
    }

    QCoreApplication app(argc, argv);
    const auto quiet = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    TransferClient::Options options;
    // The identity is made once, when the lambda is created, and every call returns that same one.
    options.identity = [identity = TestCertificates::makeIdentity(QStringLiteral("Bench"))] {
        return identity;
    };
    options.networkLog = quiet;
    options.securityLog = quiet;
    TransferClient client(QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(hello.at(0)),
                          QString::fromLatin1(hello.at(1)), options);
    const QString root = FakePhoneApi::defaultPhoneRoot;
    const QString localFile = work.filePath(QStringLiteral("computer/bench.bin"));

    std::printf("file size %lld bytes; baseline peak RSS %.1f MiB\n", static_cast<long long>(*size),
                peakRssMiB());
    bool ok = true;
    const Phase down = measure([&] {
        const auto result = TestSupport::runTask(
            client.downloadFile(root + QStringLiteral("/bench.bin"),
                                QFile::encodeName(work.filePath(QStringLiteral("computer"))),
                                QFile::encodeName(localFile), 0, true, nullptr),
            3600 * 1000);
        // False both when the task yields no result and when it yields an error; only an error has
        // a text to print.
        ok = result && result->ok();
        if (result && !result->ok())
            std::fprintf(stderr, "download: %s\n", qPrintable(result->error().logText()));
    });
    if (!ok)
        return 1;
    print("download", *size, down, fileSha256(localFile) == fileSha256(phoneFile));

    const QList<TransferClient::UploadFileDescription> files{
        {QStringLiteral("1"), QStringLiteral("up.bin"), *size,
         QStringLiteral("application/octet-stream")}};
    // Outside measure, so the upload's figures cover the transfer alone. The id "1" links the
    // description, the token and the upload call.
    const auto admitted = TestSupport::runTask(client.prepareUpload(files));
    if (!admitted || !admitted->ok())
        return 1;
    const QString token =
        admitted->value().files.value(QStringLiteral("1")).token.value_or(QString());
    // Sends back the file the download produced, so this phase depends on the one before.
    const Phase up = measure([&] {
        const auto result = TestSupport::runTask(
            client.uploadFileWithProgress(QFile::encodeName(localFile), admitted->value().sessionId,
                                          QStringLiteral("1"), token,
                                          root + QStringLiteral("/Upload"), 0, nullptr),
            3600 * 1000);
        ok = result && result->ok();
        if (result && !result->ok())
            std::fprintf(stderr, "upload: %s\n", qPrintable(result->error().logText()));
    });
    if (!ok)
        return 1;
    print("upload", *size, up,
          fileSha256(work.filePath(QStringLiteral("phone/Upload/up.bin"))) ==
              fileSha256(localFile));

    ::close(hold[1]);
    // The phone's end of the pipe has to be closed before this wait, or both processes would wait
    // for each other. Waiting also keeps the folder in place until the phone has stopped.
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
}
