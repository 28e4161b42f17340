#include "testenvironment.h"

#include <QProcess>
#include <QTest>

// Starts the real executable offscreen and lets it quit by itself.
class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsAndQuits()
    {
        QProcess process;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PELICANDROP_QUIT_AFTER_MS"), QStringLiteral("300"));
        process.setProcessEnvironment(env);
        process.start(TestEnvironment::binaryDir() + QStringLiteral("/src/app/pelicandrop"));
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
};

PD_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
