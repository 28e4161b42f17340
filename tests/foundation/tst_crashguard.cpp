/*
 * Checks what a crash, a kill or a clean exit leaves in the log folder, and what the next start
 * makes of it. A test prepares a TempFolder and launches this same executable with kChildMode
 * naming an action and XDG_DATA_HOME pointing into that folder. In the child, the initialiser of
 * g_childRan sees the variable and hands over to runChild(), which never returns, so main() is not
 * reached. The parent then judges the exit status, the breadcrumb, the marker named after the pid
 * and the JSON log. The last two tests call the reporting functions directly, without a child.
 */
#include "foundation/crashguard.h"
#include "logrecorder.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <stdexcept>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// exceptionText() has a column of this type, and QTest can only carry column types known to the
// meta-type system.
Q_DECLARE_METATYPE(std::optional<QString>)

// The crash itself runs in a child: this same executable, started with
// PD_CRASH_CHILD set, does what the variable says before main() and before
// any Qt application exists, as a real start-up would.
namespace {

constexpr char kChildMode[] = "PD_CRASH_CHILD";
// Stays false for good. Being volatile, it must be read on every call, so the compiler cannot
// treat the recursion as endless and drop it.
volatile bool g_stopRecursing = false;

// Uses up the stack until the guard page is hit. The volatile 4096-byte frame forces real stack
// use, and adding frame[0] after the inner call keeps it from becoming a tail call that would
// reuse one frame. With an 8 MiB stack, about 2000 calls are enough.
int recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    if (g_stopRecursing)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}

// Carries out one mode and ends the process in every branch. The core size limit alone does not
// stop systems that pipe dumps to a program, which is why the dumpable flag is cleared as well.
[[noreturn]] void runChild(const QByteArray &mode)
{
    // Deliberate crashes leave no core files behind.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0);

    // Installed before any mode is looked at, so the deliberate crashes below meet the handlers.
    // It also logs its own message, which nextStartReportsAndRemoves() expects ahead of the crash
    // report.
    installCrashGuard();
    if (mode == "start-markers") {
        reportUnexpectedEnds();
        // _exit() runs no exit handlers or static destructors, so the log has to be flushed by
        // hand or the parent might find records missing.
        AppLogger::flush();
        ::_exit(0);
    }
    // Uses std::exit() rather than _exit() so that exit handlers and static destructors run, as in
    // an ordinary clean exit. The parent expects no marker afterwards.
    if (mode == "run-and-exit") {
        markRunning();
        std::exit(0);
    }
    if (mode == "run-and-crash") {
        markRunning();
        std::raise(SIGSEGV);
    }
    // Keeps the marker in place until the parent kills the process. pause() returns after a
    // handled signal, hence the loop.
    if (mode == "run-and-wait") {
        markRunning();
        for (;;)
            ::pause();
    }
    // Handles only the breadcrumb, while "start-markers" handles only the markers, so a test sees
    // the records of one kind of report.
    if (mode == "start") {
        reportPreviousCrash();
        AppLogger::flush();
        ::_exit(0);
    }
    // Each of these modes should die by a signal. An unknown mode, or a crash that did not happen,
    // falls through to a normal exit with code 3, which the parent's check for CrashExit rejects.
    if (mode == "raise-segv")
        std::raise(SIGSEGV);
    else if (mode == "raise-bus")
        std::raise(SIGBUS);
    else if (mode == "null-write")
        *static_cast<volatile int *>(nullptr) = 1;
    else if (mode == "stack-overflow")
        recurse(0);
    else if (mode == "throw")
        throw std::runtime_error("disk/full");
    else if (mode == "throw-int")
        throw 42;
    ::_exit(3);
}

// Runs during static initialisation, before main(). With the variable unset, as in the parent, it
// yields false and the tests start normally. An exception thrown by runChild() leaves this
// initialiser, which makes the runtime call std::terminate(), just as an uncaught exception would.
const bool g_childRan = [] {
    const QByteArray mode = qgetenv(kChildMode);
    if (!mode.isEmpty())
        runChild(mode);
    return false;
}();

struct ChildResult
{
    QProcess::ExitStatus status;
    // The exit code after a normal exit, the signal number after a crash, or -1 if the child did
    // not finish in time.
    int code;
};

// Returns without waiting, for tests that need the pid or a child that goes on running. Call
// waitForStarted() before asking for processId(), and keep the QProcess alive as long as the child
// is needed, since its destructor kills the process.
void startChild(QProcess &process, const QString &dataHome, const QString &mode)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QString::fromLatin1(kChildMode), mode);
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {});
}

// Starts a child and waits up to a minute for its end, for tests that need only the result.
ChildResult runChildProcess(const QString &dataHome, const QString &mode)
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QString::fromLatin1(kChildMode), mode);
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {});
    // A hung child is reported as a crash with code -1. Tests expecting a normal exit fail on the
    // status, and those expecting a crash fail on the code, because no signal has that number. The
    // QProcess destructor then kills the child.
    if (!process.waitForFinished(60000))
        return {QProcess::CrashExit, -1};
    return {process.exitStatus(), process.exitCode()};
}

// The pid in the name gives each running instance its own marker in the shared folder.
QString markerIn(const TempFolder &folder, qint64 pid)
{
    return folder.filePath(QStringLiteral("Pelicandrop/Logs/running-%1").arg(pid));
}

// The records a start logged about earlier runs that ended unexpectedly.
QList<QJsonObject> unexpectedEndsLogged(const TempFolder &folder)
{
    QList<QJsonObject> found;
    const QByteArray log = folder.read(QStringLiteral("Pelicandrop/Logs/pelicandrop.jsonl"));
    // The piece after the last line feed is empty and parses to an empty object. It has no "msg"
    // and is passed over like any other record.
    for (const QByteArray &line : log.split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("msg")).toString() ==
            QLatin1String("Previous session ended unexpectedly"))
            found << record;
    }
    return found;
}

QString breadcrumbIn(const TempFolder &folder)
{
    return folder.filePath(QStringLiteral("Pelicandrop/Logs/crash_breadcrumb.txt"));
}

} // namespace

class TestCrashGuard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The signal column serves as the expected exit code, and each pattern expects the same number
    // in the last line of the breadcrumb.
    void crashLeavesBreadcrumb_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("pattern");

        QTest::newRow("SIGSEGV") << "raise-segv" << SIGSEGV << QByteArray()
                                 << u"^CRASH:SIG %1\n$"_qs.arg(SIGSEGV);
        QTest::newRow("SIGBUS by name")
            << "raise-bus" << SIGBUS << QByteArray() << u"^CRASH:SIG %1\n$"_qs.arg(SIGBUS);
        QTest::newRow("real bad write")
            << "null-write" << SIGSEGV << QByteArray() << u"^CRASH:SIG %1\n$"_qs.arg(SIGSEGV);
        QTest::newRow("stack overflow, on the alternate stack")
            << "stack-overflow" << SIGSEGV << QByteArray() << u"^CRASH:SIG %1\n$"_qs.arg(SIGSEGV);
        // The earlier text has no final line feed, so the pattern also requires one to be put in
        // before the signal line.
        QTest::newRow("text already there is kept")
            << "raise-segv" << SIGSEGV << QByteArray("earlier text")
            << u"^earlier text\nCRASH:SIG %1\n$"_qs.arg(SIGSEGV);
        // Two writes follow each other here. The exception text replaces what was in the file,
        // then the SIGABRT raised by the abort adds its line below it. The leading ^ makes the row
        // fail if any stale text survives.
        QTest::newRow("uncaught exception, then its abort")
            << "throw" << SIGABRT << QByteArray("stale text to be replaced")
            << u"^UNCAUGHT EXCEPTION\nName: std::runtime_error\nReason: disk/full\nStack: "
               "(.+\n){1,20}Time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000\n"
               "CRASH:SIG %1\n$"_qs.arg(SIGABRT);
        // A thrown int has a type name but no what() text, so the reason falls back to "unknown".
        QTest::newRow("exception without a reason")
            << "throw-int" << SIGABRT << QByteArray()
            << u"^UNCAUGHT EXCEPTION\nName: int\nReason: unknown\nStack: (.+\n){1,20}Time: "
               "[^\n]+ \\+0000\nCRASH:SIG %1\n$"_qs.arg(SIGABRT);
    }
    void crashLeavesBreadcrumb()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(QByteArray, existing);
        QFETCH(QString, pattern);

#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer catches a real bad access before any handler of ours.
        if (mode == QLatin1String("null-write"))
            QSKIP("AddressSanitizer handles real bad accesses itself");
#endif
        TempFolder folder;
        // Without existing text no file is written, so the child also has to cope with a missing
        // breadcrumb and folder.
        if (!existing.isEmpty())
            folder.write(QStringLiteral("Pelicandrop/Logs/crash_breadcrumb.txt"), existing);
        const ChildResult result = runChildProcess(folder.path(), mode);
        QCOMPARE(result.status, QProcess::CrashExit);
        // For a crashed process QProcess gives the signal number as the exit code on Unix. This
        // proves that the guard lets the original signal end the process instead of turning it
        // into an ordinary exit.
        QCOMPARE(result.code, signal);

        QFile file(breadcrumbIn(folder));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString breadcrumb = QString::fromUtf8(file.readAll());
        QVERIFY2(QRegularExpression(pattern).match(breadcrumb).hasMatch(), qPrintable(breadcrumb));
    }

    // The next start logs the breadcrumb into the log file and removes it.
    void nextStartReportsAndRemoves_data()
    {
        QTest::addColumn<QByteArray>("breadcrumb");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("after a crash")
            << QByteArray("CRASH:SIG 11\n")
            << QStringList{"Session started", "CrashGuard installed", "Previous session crashed"};
        QTest::newRow("after a clean exit")
            << QByteArray() << QStringList{"Session started", "CrashGuard installed"};
    }
    void nextStartReportsAndRemoves()
    {
        QFETCH(QByteArray, breadcrumb);
        QFETCH(QStringList, messages);

        TempFolder folder;
        if (!breadcrumb.isEmpty())
            folder.write(QStringLiteral("Pelicandrop/Logs/crash_breadcrumb.txt"), breadcrumb);
        const ChildResult result = runChildProcess(folder.path(), QStringLiteral("start"));
        QCOMPARE(result.status, QProcess::NormalExit);
        QCOMPARE(result.code, 0);
        QVERIFY(!QFile::exists(breadcrumbIn(folder)));

        // trimmed() removes the final line feed, otherwise split() would add an empty last record
        // and the message lists would differ.
        const QList<QByteArray> lines =
            folder.read(QStringLiteral("Pelicandrop/Logs/pelicandrop.jsonl")).trimmed().split('\n');
        QStringList logged;
        QList<QJsonObject> records;
        for (const QByteArray &line : lines) {
            records << QJsonDocument::fromJson(line).object();
            logged << records.last().value(QStringLiteral("msg")).toString();
        }
        // Comes before the indexed checks below: a failed QCOMPARE leaves the function, so
        // records[1], and records[2] after a crash, are known to exist.
        QCOMPARE(logged, messages);
        QCOMPARE(records[1].value(QStringLiteral("data")).toObject(),
                 QJsonObject({{QStringLiteral("signals"), 6}}));
        if (!breadcrumb.isEmpty()) {
            QCOMPARE(records[2].value(QStringLiteral("lvl")).toString(), QStringLiteral("error"));
            QCOMPARE(records[2].value(QStringLiteral("data")).toObject(),
                     QJsonObject({{QStringLiteral("breadcrumb"), QString::fromUtf8(breadcrumb)}}));
        }
    }

    // A run that ends without a chance to leave a breadcrumb (SIGKILL) is
    // still reported by the next start, once; a clean exit or an instance
    // still running is not.
    void runEndedUnexpectedly_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<bool>("reported");
        // Only a marker whose process is gone, or whose pid belongs to a different process, counts
        // as an unexpected end. The caught crash is not reported here because its breadcrumb
        // already covers it.
        QTest::newRow("clean exit") << "clean" << false;
        QTest::newRow("killed with SIGKILL") << "killed" << true;
        QTest::newRow("caught crash: its breadcrumb tells") << "crashed" << false;
        QTest::newRow("another instance still running") << "running" << false;
        QTest::newRow("pid now taken by another process") << "reused" << true;
        QTest::newRow("marker without a start time, process gone") << "gone" << true;
    }
    void runEndedUnexpectedly()
    {
        QFETCH(QString, earlier);
        QFETCH(bool, reported);

        TempFolder folder;
        QProcess earlierRun;
        qint64 pid = 0;
        if (earlier == QLatin1String("clean") || earlier == QLatin1String("crashed")) {
            const bool clean = earlier == QLatin1String("clean");
            startChild(earlierRun, folder.path(),
                       clean ? QStringLiteral("run-and-exit") : QStringLiteral("run-and-crash"));
            QVERIFY(earlierRun.waitForStarted(60000));
            pid = earlierRun.processId();
            QVERIFY(earlierRun.waitForFinished(60000));
            QCOMPARE(earlierRun.exitStatus(), clean ? QProcess::NormalExit : QProcess::CrashExit);
            // Both a clean exit and a caught crash must take the marker away themselves, before
            // any later start looks at the folder.
            QVERIFY(!QFile::exists(markerIn(folder, pid)));
        } else if (earlier == QLatin1String("killed") || earlier == QLatin1String("running")) {
            startChild(earlierRun, folder.path(), QStringLiteral("run-and-wait"));
            QVERIFY(earlierRun.waitForStarted(60000));
            pid = earlierRun.processId();
            // waitForStarted() only says that the program was launched, not that markRunning() has
            // been reached. Killing it earlier could leave no marker to report.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(markerIn(folder, pid)), 60000);
            if (earlier == QLatin1String("killed")) {
                ::kill(pid_t(pid), SIGKILL);
                // Waits for the process to be gone; while its pid still exists, the marker could
                // look like that of a live instance.
                QVERIFY(earlierRun.waitForFinished(60000));
            }
        } else if (earlier == QLatin1String("reused")) {
            // This test's own process is alive, but did not start at that time.
            pid = QCoreApplication::applicationPid();
            folder.write(u"Pelicandrop/Logs/running-%1"_qs.arg(pid),
                         "pid " + QByteArray::number(pid) +
                             "\nstarted 2025-03-04 08:15:30 +0000\nticks 1\n");
        } else {
            // Borrows the pid of a finished process, then writes a marker for it by hand. Its
            // contents hold no start time, so the missing process is the only evidence.
            QProcess exited;
            startChild(exited, folder.path(), QStringLiteral("run-and-exit"));
            QVERIFY(exited.waitForStarted(60000));
            pid = exited.processId();
            QVERIFY(exited.waitForFinished(60000));
            folder.write(u"Pelicandrop/Logs/running-%1"_qs.arg(pid), "pid\n");
        }
        // Makes sure the next start really has a marker to judge.
        if (reported || earlier == QLatin1String("running"))
            QVERIFY(QFile::exists(markerIn(folder, pid)));

        // The log is deleted before each start, so each count belongs to one start. For "killed"
        // the counts are 1 and then 0, since the first start removes the marker along with
        // reporting it.
        for (int start = 0; start < 2; ++start) {
            QFile::remove(folder.filePath(QStringLiteral("Pelicandrop/Logs/pelicandrop.jsonl")));
            const ChildResult result =
                runChildProcess(folder.path(), QStringLiteral("start-markers"));
            QCOMPARE(result.status, QProcess::NormalExit);
            const QList<QJsonObject> logged = unexpectedEndsLogged(folder);
            // Reported by the first start only.
            const bool expected = reported && start == 0;
            QCOMPARE(logged.size(), expected ? 1 : 0);
            if (expected) {
                QCOMPARE(logged[0].value(QStringLiteral("lvl")).toString(),
                         QStringLiteral("error"));
                const QJsonObject data = logged[0].value(QStringLiteral("data")).toObject();
                QCOMPARE(data.value(QStringLiteral("pid")).toInteger(), pid);
                // The handwritten "gone" marker has no start time to pass on, so there is nothing
                // to match.
                if (earlier != QLatin1String("gone"))
                    QVERIFY2(
                        QRegularExpression(
                            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000$"))
                            .match(data.value(QStringLiteral("started")).toString())
                            .hasMatch(),
                        qPrintable(data.value(QStringLiteral("started")).toString()));
            }
            // Holds after both starts: a marker is removed whether reported or not, except that of
            // an instance still running.
            QCOMPARE(QFile::exists(markerIn(folder, pid)), earlier == QLatin1String("running"));
        }
        // Only the "running" case still has a live child here; it would otherwise wait in pause()
        // for ever.
        if (earlierRun.state() != QProcess::NotRunning) {
            earlierRun.kill();
            earlierRun.waitForFinished(60000);
        }
    }

    // A pipe where a start reads a marker or the breadcrumb would block the
    // start for good: it is no marker, and it is left alone.
    void pipesInTheLogsFolderAreIgnored_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("breadcrumb");
        QTest::newRow("an earlier run's marker") << "start-markers" << false;
        QTest::newRow("the breadcrumb") << "start" << true;
    }
    void pipesInTheLogsFolderAreIgnored()
    {
        QFETCH(QString, mode);
        QFETCH(bool, breadcrumb);
        TempFolder folder;
        QProcess exited;
        // Supplies the pid of a process that has ended. A regular marker with that pid would be
        // reported, so silence later shows that the pipe was not taken for one.
        startChild(exited, folder.path(), QStringLiteral("run-and-exit"));
        QVERIFY(exited.waitForStarted(60000));
        const qint64 pid = exited.processId();
        QVERIFY(exited.waitForFinished(60000));
        const QString pipe = breadcrumb ? breadcrumbIn(folder) : markerIn(folder, pid);
        QVERIFY(QDir().mkpath(QFileInfo(pipe).path()));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

        // Opening a pipe for reading normally blocks until someone opens it for writing, and
        // nobody does here. A blocked child would run into the timeout and come back as CrashExit.
        const ChildResult result = runChildProcess(folder.path(), mode);
        QCOMPARE(result.status, QProcess::NormalExit);
        QCOMPARE(result.code, 0);
        QVERIFY(unexpectedEndsLogged(folder).isEmpty());
        if (!breadcrumb)
            QVERIFY(QFileInfo(pipe).exists());
    }

    void reportCutsAndDrops_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QStringList>("logged"); // breadcrumb values logged
        // Each ü takes two bytes in UTF-8, so the 500 characters kept are 1000 bytes. A cut made
        // by bytes would keep only 250 and fail.
        const QString long2000 = QStringLiteral("ü").repeated(2000);
        QTest::newRow("cut to 500 characters")
            << long2000.toUtf8() << QStringList{long2000.left(500)};
        // The byte 0xff cannot occur in UTF-8. Such a file yields no record but must still be
        // deleted, or every later start would meet it again.
        QTest::newRow("not UTF-8: removed, not logged")
            << QByteArray("\xff\xfe oops") << QStringList{};
    }
    void reportCutsAndDrops()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QStringList, logged);

        TempFolder folder;
        const QString path = folder.write(QStringLiteral("crash_breadcrumb.txt"), contents);
        LogRecorder recorder;
        reportPreviousCrash(path, recorder.function());
        QStringList values;
        // Each record adds one value, so an unexpected extra record fails the comparison too.
        for (const auto &record : recorder.records())
            values << record.context->value(QStringLiteral("breadcrumb")).toString();
        QCOMPARE(values, logged);
        QVERIFY(!QFile::exists(path));
    }

    void exceptionText_data()
    {
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<int>("stackEntries");
        QTest::addColumn<QString>("expected");
        // The entries "0" to "19", the part of a 50-entry stack that is kept: the first 20, not
        // the last.
        QStringList twenty;
        for (int i = 0; i < 20; ++i)
            twenty << QString::number(i);
        // The text ends without a line feed after the time, although the crash rows above find one
        // between it and the signal line.
        QTest::newRow("no reason")
            << std::optional<QString>() << 2
            << QStringLiteral("UNCAUGHT EXCEPTION\nName: E\nReason: unknown\n"
                              "Stack: 0\n1\nTime: 2025-03-04 08:15:30 +0000");
        QTest::newRow("stack cut to 20 entries")
            << std::optional<QString>(QStringLiteral("why")) << 50
            << QStringLiteral("UNCAUGHT EXCEPTION\nName: E\nReason: why\nStack: ") +
                   twenty.join(u'\n') + QStringLiteral("\nTime: 2025-03-04 08:15:30 +0000");
    }
    void exceptionText()
    {
        QFETCH(std::optional<QString>, reason);
        QFETCH(int, stackEntries);
        QFETCH(QString, expected);
        QStringList stack;
        for (int i = 0; i < stackEntries; ++i)
            stack << QString::number(i);
        // The time is given two hours ahead of UTC, so 10:15:30 has to appear as 08:15:30 +0000.
        // This shows that the text converts the time and does not merely label it.
        const QDateTime time(QDate(2025, 3, 4), QTime(10, 15, 30), QTimeZone(2 * 3600));
        QCOMPARE(exceptionBreadcrumb(QStringLiteral("E"), reason, stack, time), expected.toUtf8());
    }
};

PD_TEST_MAIN(TestCrashGuard)
#include "tst_crashguard.moc"
