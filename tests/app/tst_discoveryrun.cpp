#include "platform/files/paths.h"
#include "platform/tls/sslutil.h"

#include "appprocess.h"
#include "fakeannouncer.h"
#include "testenvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

// Runs the real program inside the network namespace the program helper made
// for this process (the child inherits it), with a fake phone on the
// namespace's loopback: the program must make its identity, announce itself
// and list the phone.

namespace {

QByteArray logText()
{
    QFile file(Paths::applicationDirectory() + QStringLiteral("/Logs/pelicandrop.jsonl"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDiscoveryRun : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!AppProcess::networkProblem().isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs a private network namespace: ") +
                             AppProcess::networkProblem()));
    }

    void announcesAndDiscovers()
    {
        FakeAnnouncer::Endpoint endpoint;
        endpoint.source = QStringLiteral("127.0.0.2");
        // The phone's discovery socket is a member of the group, as on a real
        // phone; it hears the program and announces itself from its address.
        FakeAnnouncer phone(endpoint);
        QVERIFY2(phone.isReady(), qPrintable(phone.errorString()));
        QVERIFY2(phone.listen(), qPrintable(phone.errorString()));
        QList<QJsonObject> heard;
        connect(&phone, &FakeAnnouncer::heard, this, [&heard](const QJsonObject &datagram) {
            if (datagram.value(QStringLiteral("platform")) == QStringLiteral("macos"))
                heard.append(datagram);
        });

        AppProcess program;
        // Only a safety net: the test ends the program once it has seen enough.
        program.setEnvironmentValue(QStringLiteral("PELICANDROP_QUIT_AFTER_MS"),
                                    QStringLiteral("120000"));
        QVERIFY2(program.start(), qPrintable(program.errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty(), 30000);
        const QJsonObject announcement = heard.first();
        const QStringList keys{"type",     "alias",       "deviceModel", "deviceType",
                               "platform", "fingerprint", "port",        "protocol",
                               "version",  "features",    "addresses"};
        for (const QString &key : keys)
            QVERIFY2(announcement.contains(key), qPrintable(key));
        QCOMPARE(announcement.value("type").toString(), QStringLiteral("announcement"));
        QVERIFY(!announcement.value("alias").toString().isEmpty());
        QVERIFY(!announcement.value("deviceModel").toString().isEmpty());
        QCOMPARE(announcement.value("deviceType").toString(), QStringLiteral("desktop"));
        QCOMPARE(announcement.value("fingerprint").toString(), QString());
        QCOMPARE(announcement.value("port").toInt(), 53317);
        QCOMPARE(announcement.value("protocol").toString(), QStringLiteral("https"));
        QCOMPARE(announcement.value("version").toString(), QStringLiteral("2.0"));
        QCOMPARE(announcement.value("features").toArray(), (QJsonArray{"wifi", "resume"}));

        phone.setField(QStringLiteral("alias"), QStringLiteral("Run Phone"));
        phone.setField(QStringLiteral("port"), 40001);
        QVERIFY(phone.announce());
        QTRY_VERIFY_WITH_TIMEOUT(
            logText().contains("Discovered: Run Phone (android) at 127.0.0.2:40001"), 30000);

        // The identity the program made on its way up.
        const QString folder = Paths::applicationDirectory();
        QFile certificate(folder + QStringLiteral("/identity.der"));
        QVERIFY(certificate.open(QIODevice::ReadOnly));
        QVERIFY(Ssl::x509FromDer(certificate.readAll()));
        const QFileDevice::Permissions ownerGroupOther(0x7077);
        QCOMPARE(QFile::permissions(folder + QStringLiteral("/identity.key")) & ownerGroupOther,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        program.process().terminate();
        QVERIFY(program.process().waitForFinished(30000));
    }
};

PD_TEST_MAIN(TestDiscoveryRun)
#include "tst_discoveryrun.moc"
