#include "foundation/crashguard.h"

#include "platform/files/ownfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};
constexpr int kStackEntries = 20;
constexpr qsizetype kReportedCharacters = 500;

// Filled once, before any handler is installed; only read afterwards.
char g_breadcrumbPath[PATH_MAX];
// This process's running marker, once written; removed by the crash handler
// too, so a caught crash is reported once, by its breadcrumb.
char g_markerPath[PATH_MAX];
std::terminate_handler g_previousTerminate = nullptr;

QString utcDateText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Up to `limit` bytes of a regular file, or nothing. A pipe, socket or
// device in its place is neither waited on nor read (see OwnFile).
std::optional<QByteArray> readRegularFile(const QString &path, qint64 limit)
{
    FileResult<QByteArray> bytes = OwnFile::read(QFile::encodeName(path), limit);
    if (!bytes)
        return std::nullopt;
    return std::move(bytes).value();
}

QString currentExceptionName()
{
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    return name;
}

std::optional<QString> currentExceptionReason(const std::exception_ptr &exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        const char *what = e.what();
        if (what && *what)
            return QString::fromUtf8(what);
    } catch (...) {
    }
    return std::nullopt;
}

QStringList callStackSymbols()
{
    void *frames[kStackEntries];
    const int count = ::backtrace(frames, kStackEntries);
    QStringList symbols;
    if (char **names = ::backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            symbols << QString::fromLocal8Bit(names[i]);
        std::free(names);
    }
    return symbols;
}

void removeOwnMarker()
{
    if (g_markerPath[0] != '\0')
        ::unlink(g_markerPath);
}

// When the kernel started the process, in clock ticks since boot: with the
// pid, it tells a process apart from a later one given the same pid.
std::optional<qint64> processStartTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold spaces; the fields after it
    // start with the state, the third of the line.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    constexpr qsizetype kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex)
        return std::nullopt;
    bool ok = false;
    const qint64 ticks = fields[kStartTimeIndex].toLongLong(&ok);
    return ok ? std::optional<qint64>(ticks) : std::nullopt;
}

struct RunningMarker
{
    qint64 pid = 0;
    QString started;
    std::optional<qint64> startTicks;
};

RunningMarker readMarker(const QByteArray &text, qint64 pidFromName)
{
    RunningMarker marker;
    marker.pid = pidFromName;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1).trimmed();
        if (key == "started") {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder.decode(value);
            if (!decoder.hasError())
                marker.started = stringPrefix(text, 64);
        } else if (key == "ticks") {
            bool ok = false;
            const qint64 ticks = value.toLongLong(&ok);
            if (ok)
                marker.startTicks = ticks;
        }
    }
    return marker;
}

// The marker's process still runs: its pid is taken, by the same process
// when the start time was recorded.
bool markerProcessAlive(const RunningMarker &marker)
{
    if (::kill(pid_t(marker.pid), 0) != 0 && errno != EPERM)
        return false;
    if (!marker.startTicks)
        return true;
    return processStartTicks(marker.pid) == marker.startTicks;
}

} // namespace

QString crashBreadcrumbPath()
{
    static const QString path = [] {
        const QString folder = logsDirectory();
        QDir().mkpath(folder);
        const QString p = folder + QStringLiteral("/crash_breadcrumb.txt");
        const QByteArray encoded = QFile::encodeName(p);
        // Too long a path leaves the handler without a file rather than a
        // cut one that might name somewhere else.
        if (size_t(encoded.size()) < sizeof g_breadcrumbPath)
            std::memcpy(g_breadcrumbPath, encoded.constData(), size_t(encoded.size()) + 1);
        return p;
    }();
    return path;
}

QByteArray signalBreadcrumb(int signal)
{
    return "CRASH:SIG " + QByteArray::number(signal) + '\n';
}

QByteArray exceptionBreadcrumb(const QString &name, const std::optional<QString> &reason,
                               const QStringList &callStackSymbols, const QDateTime &time)
{
    const QString text = QStringLiteral("UNCAUGHT EXCEPTION\nName: ") + name +
                         QStringLiteral("\nReason: ") + reason.value_or(QStringLiteral("unknown")) +
                         QStringLiteral("\nStack: ") +
                         callStackSymbols.mid(0, kStackEntries).join(u'\n') +
                         QStringLiteral("\nTime: ") + utcDateText(time);
    return text.toUtf8();
}

void crashSignalHandler(int signal)
{
    const int savedErrno = errno;
    removeOwnMarker();
    if (g_breadcrumbPath[0] != '\0') {
        // Appending keeps an exception text written just before; one write
        // puts the line down whole even if two threads crash at once.
        // Read access only to look at the last byte already there.
        const int fd =
            ::open(g_breadcrumbPath,
                   O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[32];
            size_t length = 0;
            struct stat info
            {
            };
            char last = '\n';
            if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
                ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
                line[length++] = '\n';
            static constexpr char prefix[] = "CRASH:SIG ";
            std::memcpy(line + length, prefix, sizeof prefix - 1);
            length += sizeof prefix - 1;
            char digits[12];
            int digitCount = 0;
            unsigned value = signal < 0 ? 0u : unsigned(signal);
            do {
                digits[digitCount++] = char('0' + value % 10);
                value /= 10;
            } while (value != 0 && digitCount < int(sizeof digits));
            while (digitCount > 0)
                line[length++] = digits[--digitCount];
            line[length++] = '\n';
            writeAll(fd, line, length);
            ::close(fd);
        }
    }
    struct sigaction defaultAction
    {
    };
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    // Still blocked while this handler runs: delivered, with the default
    // action, as soon as it returns.
    ::raise(signal);
    errno = savedErrno;
}

void uncaughtExceptionHandler()
{
    if (const std::exception_ptr exception = std::current_exception()) {
        const QByteArray text =
            exceptionBreadcrumb(currentExceptionName(), currentExceptionReason(exception),
                                callStackSymbols(), QDateTime::currentDateTimeUtc());
        if (g_breadcrumbPath[0] != '\0') {
            const int fd =
                ::open(g_breadcrumbPath,
                       O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) {
                writeAll(fd, text.constData(), size_t(text.size()));
                ::close(fd);
            }
        }
    }
    // The run time's own handler prints what was thrown before aborting; the
    // abort then adds the signal line.
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

void installCrashGuard()
{
    static std::once_flag once;
    std::call_once(once, [] {
        crashBreadcrumbPath();

        // An alternate stack for the installing (main) thread, where a stack
        // overflow would otherwise leave the handler no room to run.
        static const size_t stackSize = std::max<size_t>(SIGSTKSZ, 64 * 1024);
        static void *stackMemory = std::malloc(stackSize);
        if (stackMemory) {
            stack_t alternate{};
            alternate.ss_sp = stackMemory;
            alternate.ss_size = stackSize;
            ::sigaltstack(&alternate, nullptr);
        }

        for (const int signal : kSignals) {
            struct sigaction action
            {
            };
            action.sa_handler = crashSignalHandler;
            action.sa_flags = SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
        g_previousTerminate = std::set_terminate(uncaughtExceptionHandler);
        AppLogger::app().info(QStringLiteral("CrashGuard installed"),
                              {{QStringLiteral("signals"), int(kSignals.size())}});
    });
}

void reportPreviousCrash(const QString &breadcrumbPath, const LogFunction &log)
{
    QFile file(breadcrumbPath);
    if (!file.exists())
        return;
    // Our breadcrumbs are short; a larger file's tail is not needed.
    if (const std::optional<QByteArray> read = readRegularFile(breadcrumbPath, 1 << 20)) {
        const QByteArray &bytes = *read;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (!decoder.hasError()) {
            log(LogLevel::error, QStringLiteral("Previous session crashed"),
                LogContext{
                    {QStringLiteral("breadcrumb"), stringPrefix(text, kReportedCharacters)}});
        }
    }
    QFile::remove(breadcrumbPath);
}

void reportPreviousCrash()
{
    reportPreviousCrash(crashBreadcrumbPath(), logFunction(AppLogger::app()));
}

QString runningMarkerPath(qint64 pid)
{
    return logsDirectory() + QStringLiteral("/running-%1").arg(pid);
}

void markRunning()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const qint64 pid = ::getpid();
        const QString path = runningMarkerPath(pid);
        QDir().mkpath(logsDirectory());
        QByteArray text = "pid " + QByteArray::number(pid) + "\nstarted " +
                          utcDateText(QDateTime::currentDateTimeUtc()).toUtf8() + '\n';
        if (const std::optional<qint64> ticks = processStartTicks(pid))
            text += "ticks " + QByteArray::number(*ticks) + '\n';
        const QByteArray encoded = QFile::encodeName(path);
        // The name is this process's own: whatever else holds it (a pipe
        // that would block the open, a link) is replaced by a fresh file.
        int fd = ::open(encoded.constData(),
                        O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
        struct stat info
        {
        };
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            ::unlink(encoded.constData());
            fd = ::open(encoded.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
        }
        const bool written = fd >= 0 && ::ftruncate(fd, 0) == 0 &&
                             writeAll(fd, text.constData(), size_t(text.size()));
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!written) {
            AppLogger::app().warn(
                QStringLiteral("Could not write the running marker"),
                {{QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(error))}});
            ::unlink(encoded.constData());
            return;
        }
        if (size_t(encoded.size()) < sizeof g_markerPath)
            std::memcpy(g_markerPath, encoded.constData(), size_t(encoded.size()) + 1);
        std::atexit(removeOwnMarker);
    });
}

void reportUnexpectedEnds(const QString &logsFolder, const LogFunction &log)
{
    static const QRegularExpression name(QStringLiteral("^running-([1-9][0-9]{0,9})$"));
    const qint64 ownPid = ::getpid();
    const QFileInfoList entries =
        QDir(logsFolder).entryInfoList({QStringLiteral("running-*")}, QDir::Files | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        // Markers are regular files: anything else under the name is not one.
        if (!match.hasMatch() || entry.isSymLink() || !entry.isFile())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid == ownPid || pid > std::numeric_limits<pid_t>::max())
            continue;
        const std::optional<QByteArray> text = readRegularFile(entry.filePath(), 4096);
        if (!text)
            continue; // swapped for something else since the listing
        const RunningMarker marker = readMarker(*text, pid);
        if (markerProcessAlive(marker))
            continue;
        log(LogLevel::error, QStringLiteral("Previous session ended unexpectedly"),
            LogContext{{QStringLiteral("pid"), pid}, {QStringLiteral("started"), marker.started}});
        QFile::remove(entry.filePath());
    }
}

void reportUnexpectedEnds()
{
    reportUnexpectedEnds(logsDirectory(), logFunction(AppLogger::app()));
}
