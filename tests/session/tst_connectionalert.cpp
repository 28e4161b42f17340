/*
 * Checks the title and message that ConnectionAlert builds from a kind and a phone name, one table
 * row for each tested kind.
 */
#include "session/connection/connectionalert.h"

#include "testenvironment.h"

#include <QTest>

// The texts of the alert the status panel shows after a failed attempt.
class TestConnectionAlert : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void alertTexts_data()
    {
        QTest::addColumn<ConnectionAlert::Kind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("security")
            << ConnectionAlert::Kind::security << "Security warning"
            << "Someone on this Wi-Fi network may be intercepting the connection between your "
               "computer and Pixel. For your safety, the connection was blocked and no data was "
               "sent.\n\nTry connecting both devices to a different network. A good choice is "
               "your home Wi-Fi or your phone's hotspot.";
        // This title is also the one of the unreachable row; only the message tells a slow phone
        // from one that cannot be reached.
        QTest::newRow("timeout") << ConnectionAlert::Kind::timeout << "Couldn't reach Pixel"
                                 << "Pixel didn't respond in time. Make sure the phone is awake, "
                                    "unlocked, and connected to the same Wi-Fi network as this "
                                    "computer.";
        QTest::newRow("unreachable")
            << ConnectionAlert::Kind::unreachable << "Couldn't reach Pixel"
            << "Make sure Pixel is powered on and connected to the same Wi-Fi network as this "
               "computer.";
    }
    void alertTexts()
    {
        QFETCH(ConnectionAlert::Kind, kind);
        // The expected texts in the table contain this same name, so the two have to change
        // together.
        const ConnectionAlert alert{kind, QStringLiteral("Pixel")};
        // QTEST fetches the named column itself, so no QFETCH is needed. Literals streamed into a
        // row are stored as QString, which matches the column type.
        QTEST(alert.title(), "title");
        QTEST(alert.message(), "message");
    }
};

PD_TEST_MAIN(TestConnectionAlert)
#include "tst_connectionalert.moc"
