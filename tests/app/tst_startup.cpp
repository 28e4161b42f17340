#include "foundation/usersettings.h"
#include "platform/files/paths.h"

#include "appprocess.h"
#include "privatenetwork.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

// Starts the real executable offscreen and lets it quit by itself. It starts
// discovery on its way up, so it runs in this test's private network, never
// on the machine's.

namespace {

// The interfaces a running process sees, from its own view of /proc.
QStringList interfacesSeenBy(qint64 pid)
{
    QFile devices(QStringLiteral("/proc/%1/net/dev").arg(pid));
    if (!devices.open(QIODevice::ReadOnly))
        return {QStringLiteral("(unreadable: ") + devices.errorString() + u')'};
    QStringList names;
    // Two heading lines, then "name: counters" per interface.
    const QList<QByteArray> lines = devices.readAll().split('\n').mid(2);
    for (const QByteArray &line : lines) {
        if (const qsizetype colon = line.indexOf(':'); colon > 0)
            names.append(QString::fromLatin1(line.left(colon).trimmed()));
    }
    return names;
}

QString logPath()
{
    return Paths::applicationDirectory() + QStringLiteral("/Logs/pelicandrop.jsonl");
}

QByteArray logText()
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A named pipe in the place of one of the program's files while it lives;
// the file that was there comes back after.
class PipeInPlace
{
public:
    explicit PipeInPlace(const QString &path)
        : m_path(path)
        , m_aside(path + QStringLiteral(".aside"))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_moved = QFile::rename(m_path, m_aside);
        m_made = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
    }
    ~PipeInPlace()
    {
        QFile::remove(m_path);
        if (m_moved)
            QFile::rename(m_aside, m_path);
    }
    PipeInPlace(const PipeInPlace &) = delete;
    PipeInPlace &operator=(const PipeInPlace &) = delete;

    bool isMade() const { return m_made; }
    bool isStillAPipe() const
    {
        struct stat info = {};
        return ::lstat(QFile::encodeName(m_path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
    }

private:
    QString m_path;
    QString m_aside;
    bool m_moved = false;
    bool m_made = false;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsAndQuits()
    {
        if (!AppProcess::networkProblem().isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs a private network namespace: ") +
                             AppProcess::networkProblem()));
        AppProcess program;
        program.setEnvironmentValue(QStringLiteral("PELICANDROP_QUIT_AFTER_MS"),
                                    QStringLiteral("1000"));
        QVERIFY2(program.start(), qPrintable(program.errorString()));
        const QStringList interfaces = interfacesSeenBy(program.process().processId());
        QVERIFY(program.process().waitForFinished(30000));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);

        QCOMPARE(interfaces, QStringList{QStringLiteral("lo")});
        // Discovery did start, there.
        QVERIFY2(logText().contains("Started on 224.0.0.167:53317"), logText().constData());
    }

    // A second start while the program runs opens a window in the running
    // program and ends, so one program per user announces itself and writes
    // the user's files.
    void secondStartHandsOverToTheRunningOne()
    {
        if (!AppProcess::networkProblem().isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs a private network namespace: ") +
                             AppProcess::networkProblem()));
        const qsizetype startsBefore = logText().count("Started on 224.0.0.167:53317");
        AppProcess first;
        first.setEnvironmentValue(QStringLiteral("PELICANDROP_QUIT_AFTER_MS"),
                                  QStringLiteral("120000"));
        QVERIFY2(first.start(), qPrintable(first.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("Started on 224.0.0.167:53317") > startsBefore,
                                 60000);

        AppProcess second;
        second.setEnvironmentValue(QStringLiteral("PELICANDROP_QUIT_AFTER_MS"),
                                   QStringLiteral("120000"));
        QVERIFY2(second.start(), qPrintable(second.errorString()));
        QVERIFY(second.process().waitForFinished(60000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("New window asked for by another start"),
                                 30000);
        QCOMPARE(first.process().state(), QProcess::Running);
        QCOMPARE(logText().count("Started on 224.0.0.167:53317"), startsBefore + 1);
    }

    // A named pipe where the log, the identity or the settings belong neither
    // holds the start nor is written to: the log goes on to the system log
    // and the settings to their defaults, and the program runs; an identity
    // that cannot be used stops the start with its reason. The child is
    // waited for with a time-out, so a program that hangs fails the test.
    void pipeInThePlaceOfAnOwnFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("told");
        QTest::newRow("log") << logPath() << 0
                             << QStringLiteral("pelicandrop: The log file ") + logPath() +
                                    QStringLiteral(" is a named pipe, not a regular file.");
        const QString key = Paths::applicationDirectory() + QStringLiteral("/identity.key");
        QTest::newRow("identity")
            << key << 1
            << QStringLiteral("pelicandrop: Pelicandrop cannot use this computer's security "
                              "certificate: ") +
                   key + QStringLiteral(" is a named pipe, not a regular file.");
        const QString settings = UserSettings::userFiles().first();
        QTest::newRow("settings") << settings << 0
                                  << QStringLiteral("pelicandrop: The settings file ") + settings +
                                         QStringLiteral(" is a named pipe, not a regular file.");
    }
    void pipeInThePlaceOfAnOwnFile()
    {
        QFETCH(QString, path);
        QFETCH(int, exitCode);
        QFETCH(QString, told);
        if (!AppProcess::networkProblem().isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs a private network namespace: ") +
                             AppProcess::networkProblem()));
        const PipeInPlace pipe(path);
        QVERIFY(pipe.isMade());
        const QStringList identityFiles =
            QDir(Paths::applicationDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        AppProcess program;
        program.process().setProcessChannelMode(QProcess::SeparateChannels);
        program.setEnvironmentValue(QStringLiteral("PELICANDROP_QUIT_AFTER_MS"),
                                    QStringLiteral("1000"));
        QVERIFY2(program.start(), qPrintable(program.errorString()));
        QVERIFY2(program.process().waitForFinished(30000), "the program hangs");
        const QString errors = QString::fromLocal8Bit(program.process().readAllStandardError());
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), exitCode);
        QVERIFY2(errors.contains(told), qPrintable(errors));
        QVERIFY(pipe.isStillAPipe());
        if (exitCode != 0) {
            QCOMPARE(QDir(Paths::applicationDirectory())
                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     identityFiles);
        }
    }

    // The guard itself: from a thread back in the namespace of the process
    // that started this test (the machine's, under ctest), nothing starts.
    void refusesWhereTheMachinesNetworkIsReachable()
    {
        const QByteArray parentNamespace = "/proc/" + QByteArray::number(::getppid()) + "/ns/net";
        const int machine = ::open(parentNamespace.constData(), O_RDONLY | O_CLOEXEC);
        if (machine < 0)
            QSKIP("cannot open the network namespace of the parent process");
        QString skipReason;
        QString problem;
        bool started = true;
        QString error;
        std::thread outside([&] {
            if (::setns(machine, CLONE_NEWNET) != 0) {
                skipReason = QStringLiteral("cannot go back to the parent's network namespace "
                                            "(needs root)");
                return;
            }
            problem = PrivateNetwork::whyNotInside();
            if (problem.isEmpty()) {
                skipReason = QStringLiteral("the parent process has no network to keep out of");
                return;
            }
            // Harmless even if the guard failed.
            AppProcess harmless(QStringLiteral("/bin/true"));
            started = harmless.start();
            error = harmless.errorString();
        });
        outside.join();
        ::close(machine);
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));

        QVERIFY(!started);
        QVERIFY2(error.startsWith(QStringLiteral("refusing to start /bin/true")),
                 qPrintable(error));
        QVERIFY2(error.endsWith(problem), qPrintable(error));
        // This thread, where the program runs, is still private.
        QCOMPARE(PrivateNetwork::whyNotInside(), QString());
    }
};

PD_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
