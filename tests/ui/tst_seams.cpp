/*
 * Tests the points where the program meets the desktop: message boxes, opening and revealing
 * files, and timed waits. Each has a shared instance that can be replaced, and cleanup() resets it
 * after every test. File addresses go to a catcher instead of the desktop, and D-Bus calls go to a
 * fake file manager on a bus daemon that the test starts itself. Both ends of that bus live in one
 * thread, so results are awaited with the event loop running.
 */
#include "ui/seams.h"

#include "corotest.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Stands in for the desktop's file manager on a private bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Read on every call. When set, the call is still announced through shown(), but answered with
    // an error.
    bool fail = false;

public Q_SLOTS:
    // The last parameter isn't part of the D-Bus signature: Qt fills in the call itself, which is
    // needed to answer it by hand.
    void ShowItems(const QStringList &uris, const QString &startupId, const QDBusMessage &message)
    {
        Q_UNUSED(startupId);
        Q_EMIT shown(uris);
        if (fail) {
            // Marking the reply as delayed keeps Qt from sending its own empty answer when the
            // slot returns, which the caller would take for success. The error goes out through
            // the connection named "fm", which has to be open by then.
            message.setDelayedReply(true);
            QDBusConnection(QStringLiteral("fm"))
                .send(message.createErrorReply(QDBusError::Failed, QStringLiteral("broken")));
        }
    }

Q_SIGNALS:
    void shown(const QStringList &uris);
};

// Takes the file: addresses the desktop would have opened.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices calls this by its name, so it has to stay a slot that takes one QUrl.
    void open(const QUrl &url)
    {
        urls.append(url);
        Q_EMIT opened(url);
    }

Q_SIGNALS:
    void opened(const QUrl &url);
};

// A session bus of this test's own: no service on it starts by activation,
// so nothing of the real desktop is ever asked.
class PrivateBus
{
public:
    // Every early return leaves the address empty, which the tests take as the sign to skip.
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_folder.isValid())
            return;
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n<busconfig><type>session</type>"
                       "<listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                       "</busconfig>\n")
                       .arg(m_folder.filePath(QStringLiteral("socket")))
                       .toUtf8());
        file.close();
        // Without forking, the daemon stays a child of this process, so the destructor can end it.
        // The first line it prints is its address, awaited for up to ten seconds.
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + config,
                                QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        // Qt keeps named connections until they are closed by name. Left open, they would be
        // handed out again by connectToBus() in the next test, although their daemon has ended.
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    QString address() const { return m_address; }

private:
    // Declared before the process, so the folder with the socket is removed only after the process
    // object is gone.
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};

class RecordingPresenter : public AlertPresenter
{
public:
    QStringList titles;
    void present(QWidget *, const QString &title, const QString &) override
    {
        titles.append(title);
    }
};

} // namespace

class TestSeams : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void alertIsPlainAndWindowModal_data();
    void alertIsPlainAndWindowModal();
    void sharedPresenterCanBeReplaced();
    void openFileHandsOverTheFile();
    void revealAsksTheFileManager();
    void revealFallsBackToTheFolder_data();
    void revealFallsBackToTheFolder();
    void sleeperWaits();

private:
    // Shared by all tests, so init() empties it: addresses from one test must not count in the
    // next.
    UrlCatcher m_catcher;
};

void TestSeams::init()
{
    m_catcher.urls.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_catcher, "open");
}

// Runs even after a failed check, so neither the handler nor a replaced instance is carried into
// the next test.
void TestSeams::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    AlertPresenter::setShared(nullptr);
    Workspace::setShared(nullptr);
    Sleeper::setShared(nullptr);
}

void TestSeams::alertIsPlainAndWindowModal_data()
{
    QTest::addColumn<bool>("informs");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("warning") << false << QMessageBox::Warning;
    // Only information, nothing failed.
    QTest::newRow("information") << true << QMessageBox::Information;
}

void TestSeams::alertIsPlainAndWindowModal()
{
    QFETCH(bool, informs);
    QFETCH(QMessageBox::Icon, icon);
    QWidget window;
    window.show();
    const QString title = QStringLiteral("Couldn't reach <b>Pixel</b>");
    const QString text = QStringLiteral("<img src=x> did not answer in time.");
    // Returns at once: an alert never runs an event loop of its own.
    if (informs)
        AlertPresenter::shared().inform(&window, title, text);
    else
        AlertPresenter::shared().present(&window, title, text);

    // The box is a child of the window and has to delete itself once closed. The QPointer turns
    // null then, where a plain pointer would dangle.
    QPointer<QMessageBox> box = window.findChild<QMessageBox *>();
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->standardButton(box->buttons().constFirst()), QMessageBox::Ok);
    QCOMPARE(box->windowTitle(), title);

    QStringList shown;
    const auto labels = box->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        if (label->text().isEmpty())
            continue;
        QCOMPARE(label->textFormat(), Qt::PlainText);
        shown.append(label->text());
    }
    QVERIFY(shown.contains(title));
    QVERIFY(shown.contains(text));

    box->buttons().constFirst()->click();
    QTRY_VERIFY(box.isNull());
}

void TestSeams::sharedPresenterCanBeReplaced()
{
    auto recording = std::make_shared<RecordingPresenter>();
    AlertPresenter::setShared(recording);
    QCOMPARE(&AlertPresenter::shared(), recording.get());
    AlertPresenter::shared().present(nullptr, QStringLiteral("Update Required"), QString());
    QCOMPARE(recording->titles, QStringList{QStringLiteral("Update Required")});

    AlertPresenter::setShared(nullptr);
    // The test still holds the replaced presenter, so its address can't have been reused for a new
    // object, which would spoil this comparison.
    QVERIFY(&AlertPresenter::shared() != recording.get());
}

void TestSeams::openFileHandsOverTheFile()
{
    // No connection of that name was ever opened, so D-Bus is out of reach; opening a file has to
    // work without it.
    const auto workspace = Workspace::desktop(QDBusConnection(QStringLiteral("no bus")));
    // The path holds a space and a "#", which would start a fragment if the path were parsed as an
    // address instead of taken as a local file.
    QVERIFY(workspace->openFile(QStringLiteral("/home/me/My Files/a#1.txt")));
    QCOMPARE(m_catcher.urls,
             QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/me/My Files/a#1.txt"))});
}

void TestSeams::revealAsksTheFileManager()
{
    // Declared first so that it is destroyed last, after the connections and objects that use it.
    PrivateBus bus;
    if (bus.address().isEmpty())
        QSKIP("dbus-daemon is not available");
    QDBusConnection fmBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fm"));
    QVERIFY(fmBus.isConnected());
    FakeFileManager fileManager;
    // The object is exported before the service name is claimed, so whoever sees the name finds
    // the object there.
    QVERIFY(fmBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                 QDBusConnection::ExportAllSlots));
    QVERIFY(fmBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);

    const QDBusConnection client =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"));
    const auto workspace = Workspace::desktop(client);
    const QString path = QStringLiteral("/home/me/Downloads/IMG 1.jpg");
    workspace->reveal(path);
    QTRY_COMPARE(shown.size(), 1);
    // The path arrives as an encoded address: the space in "IMG 1.jpg" becomes %20.
    QCOMPARE(shown.at(0).at(0).toStringList(),
             QStringList{QStringLiteral("file:///home/me/Downloads/IMG%201.jpg")});

    // Its answer has come back by the time a later call returns; the folder
    // was not opened as well.
    client.interface()->serviceOwner(QStringLiteral("org.freedesktop.FileManager1"));
    // The answer may still wait as a posted event. Until it is delivered, an empty list of
    // addresses would prove nothing.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_catcher.urls, QList<QUrl>{});
}

void TestSeams::revealFallsBackToTheFolder_data()
{
    QTest::addColumn<QString>("bus");
    QTest::newRow("no session bus") << "none";
    QTest::newRow("no file manager on the bus") << "empty";
    QTest::newRow("file manager fails") << "failing";
}

void TestSeams::revealFallsBackToTheFolder()
{
    QFETCH(QString, bus);
    PrivateBus privateBus;
    FakeFileManager fileManager;
    // The "none" row keeps this unconnected handle; the other rows replace it with a live
    // connection.
    QDBusConnection client(QStringLiteral("no bus"));
    if (bus != QLatin1String("none")) {
        if (privateBus.address().isEmpty())
            QSKIP("dbus-daemon is not available");
        client = QDBusConnection::connectToBus(privateBus.address(), QStringLiteral("client"));
        QVERIFY(client.isConnected());
    }
    if (bus == QLatin1String("failing")) {
        // Only a handle: the connection stays open under its name after this block, which
        // ShowItems() relies on to send its error.
        QDBusConnection fmBus =
            QDBusConnection::connectToBus(privateBus.address(), QStringLiteral("fm"));
        fileManager.fail = true;
        QVERIFY(fmBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                     QDBusConnection::ExportAllSlots));
        QVERIFY(fmBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }

    // The workspace isn't kept beyond this statement, so the fallback has to work even when the
    // error arrives later. What opens is the folder, not the file.
    Workspace::desktop(client)->reveal(QStringLiteral("/home/me/Downloads/report.pdf"));
    QTRY_COMPARE(m_catcher.urls,
                 QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/me/Downloads"))});
}

void TestSeams::sleeperWaits()
{
    // The default sleeper comes back through the event loop.
    bool woke = false;
    // The coroutine reaches its captures through this lambda object, so the lambda has to outlive
    // the task. Called as a temporary, it would leave them dangling.
    auto sleep = [&woke]() -> QCoro::Task<> {
        co_await Sleeper::shared().sleep(5ms);
        woke = true;
    };
    QVERIFY(TestSupport::runTask(sleep()));
    QVERIFY(woke);
}

PD_TEST_GUI_MAIN(TestSeams)
#include "tst_seams.moc"
