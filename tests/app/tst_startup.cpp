#include "platform/paths.h"

#include "appprocess.h"
#include "privatenetwork.h"
#include "testenvironment.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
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

QByteArray logText()
{
    QFile file(Paths::applicationDirectory() + QStringLiteral("/Logs/pelicandrop.jsonl"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
