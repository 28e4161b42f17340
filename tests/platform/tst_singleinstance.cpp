#include "platform/system/singleinstance.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;

// One running program per user: a later start hands over to the running one
// through the lock and the local socket in the runtime folder.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void laterStartHandsOver()
    {
        TempFolder folder;
        SingleInstance running({folder.path(), 10s});
        QCOMPARE(running.claim(), SingleInstance::Role::running);
        QSignalSpy asked(&running, &SingleInstance::newWindowRequested);

        // A later start blocks while it waits for the answer: its own thread.
        SingleInstance::Role role = SingleInstance::Role::running;
        std::thread later([&] {
            SingleInstance start({folder.path(), 10s});
            role = start.claim();
        });
        QVERIFY(asked.wait(15000));
        later.join();
        QCOMPARE(role, SingleInstance::Role::handedOver);
        QCOMPARE(asked.size(), 1);
    }

    // What a killed program leaves (its socket file, its lock file) keeps no
    // start out: the lock died with it.
    void leftoversOfAKilledProgramAreTakenOver()
    {
        TempFolder folder;
        {
            SingleInstance killed({folder.path(), 1s});
            QCOMPARE(killed.claim(), SingleInstance::Role::running);
        }
        folder.write(QStringLiteral("pelicandrop.socket"), "stale");
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral("pelicandrop.lock"))));
        SingleInstance next({folder.path(), 1s});
        QCOMPARE(next.claim(), SingleInstance::Role::running);
        QLocalSocket probe;
        probe.connectToServer(next.socketPath());
        QVERIFY(probe.waitForConnected(5000));
    }

    // A program that holds the lock and never answers: the start gives up
    // after its patience instead of starting a second program.
    void silentHolderFailsTheStart()
    {
        TempFolder folder;
        const LockFile held = LockFile::take(
            QFile::encodeName(folder.filePath(QStringLiteral("pelicandrop.lock"))), false);
        QVERIFY(held.isHeld());
        SingleInstance start({folder.path(), 300ms});
        QCOMPARE(start.claim(), SingleInstance::Role::failed);
        QVERIFY(!start.errorString().isEmpty());
    }

    // Only the one request is understood; anything else asks for nothing.
    void otherRequestsAreRefused()
    {
        TempFolder folder;
        SingleInstance running({folder.path(), 1s});
        QCOMPARE(running.claim(), SingleInstance::Role::running);
        QSignalSpy asked(&running, &SingleInstance::newWindowRequested);
        QLocalSocket peer;
        QSignalSpy closed(&peer, &QLocalSocket::disconnected);
        peer.connectToServer(running.socketPath());
        QVERIFY(peer.waitForConnected(5000));
        peer.write("open /etc/passwd\n");
        QVERIFY(closed.wait(5000));
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(asked.size(), 0);
    }
};

PD_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
