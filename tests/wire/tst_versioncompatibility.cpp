/*
 * Checks how version texts are parsed, compared and turned into the message shown when the phone
 * app and this one do not fit together. The three tables build on each other: the comparison
 * results follow from which pieces parsing keeps, and the messages follow from comparing the
 * phone's version with 0.2.0 and ours with what the phone requires. The last test covers the call
 * that leaves our version out.
 */
#include "wire/versioncompatibility.h"

#include "foundation/applogger.h"
#include "testenvironment.h"

#include <QTest>

using namespace VersionCompatibility;

class TestVersionCompatibility : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("numbers");

        QTest::newRow("plain") << QStringLiteral("1.10.0") << QList<qint64>{1, 10, 0};
        QTest::newRow("empty pieces dropped") << QStringLiteral(".1..2.") << QList<qint64>{1, 2};
        // A piece counts only if the whole of it is a number. "2-beta" is dropped rather than cut
        // to 2, and the later pieces move up, so 3 lands in second place.
        QTest::newRow("suffix drops the piece")
            << QStringLiteral("1.2-beta.3") << QList<qint64>{1, 3};
        // "v1" is no number either, so the major version is lost and 2 takes the first place.
        QTest::newRow("leading letter") << QStringLiteral("v1.2.0") << QList<qint64>{2, 0};
        QTest::newRow("signs") << QStringLiteral("-1.+2") << QList<qint64>{-1, 2};
        // The pieces are "-", "1 " and "3". A sign without digits and a digit followed by a space
        // are both refused, which leaves only 3.
        QTest::newRow("sign alone, space") << QStringLiteral("-.1 .3") << QList<qint64>{3};
        QTest::newRow("int64 edges") << QStringLiteral("9223372036854775807.-9223372036854775808")
                                     << QList<qint64>{std::numeric_limits<qint64>::max(),
                                                      std::numeric_limits<qint64>::min()};
        // One above the largest qint64. The piece is dropped, not clamped to the maximum, and
        // parsing goes on with the next one.
        QTest::newRow("overflow dropped")
            << QStringLiteral("9223372036854775808.4") << QList<qint64>{4};
        QTest::newRow("non-ASCII digits dropped")
            << QString::fromUtf8("\xD9\xA1.2") << QList<qint64>{2};
        QTest::newRow("empty") << QString() << QList<qint64>{};
    }

    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, numbers);
        QCOMPARE(parseVersion(text), numbers);
    }

    // Each row is checked both ways round.
    void ordering_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order"); // -1: a < b, 0: equal, 1: a > b

        // As text "1.9.0" would sort after "1.10.0"; as numbers 9 is below 10.
        QTest::newRow("numbers, not text")
            << QStringLiteral("1.9.0") << QStringLiteral("1.10.0") << -1;
        QTest::newRow("missing places are 0")
            << QStringLiteral("1.2") << QStringLiteral("1.2.0") << 0;
        QTest::newRow("longer and higher")
            << QStringLiteral("1.2") << QStringLiteral("1.2.1") << -1;
        QTest::newRow("at the minimum") << QStringLiteral("0.2.0") << QStringLiteral("0.2.0") << 0;
        QTest::newRow("short minimum") << QStringLiteral("0.2") << QStringLiteral("0.2.0") << 0;
        // The first place that differs decides: 1 is below 2, so the 99 after it has no say.
        QTest::newRow("just below") << QStringLiteral("0.1.99") << QStringLiteral("0.2.0") << -1;
        QTest::newRow("empty is zero") << QString() << QStringLiteral("0.0.0") << 0;
        // "abc" yields no numbers at all, so it compares like the empty text, with each place
        // taken as 0.
        QTest::newRow("unreadable is zero") << QStringLiteral("abc") << QStringLiteral("0") << 0;
        QTest::newRow("negative below zero") << QStringLiteral("-1") << QStringLiteral("0") << -1;
        QTest::newRow("double dot") << QStringLiteral("1..2") << QStringLiteral("1.2") << 0;
        // Follows from parsing: the left side becomes {1, 3}, the same list as 1.3.
        QTest::newRow("suffix piece dropped")
            << QStringLiteral("1.2-beta.3") << QStringLiteral("1.3") << 0;
    }

    void ordering()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // For equal versions both calls must return false, so the two checks together tell equal
        // from greater.
        QCOMPARE(isVersionLessThan(a, b), order < 0);
        QCOMPARE(isVersionLessThan(b, a), order > 0);
    }

    void messages_data()
    {
        QTest::addColumn<QString>("phoneVersion");    // null: absent
        QTest::addColumn<QString>("requiredVersion"); // null: absent
        QTest::addColumn<QString>("ourVersion");
        QTest::addColumn<QString>("message"); // null: compatible

        const QString phoneOld = QStringLiteral("The Android app (v%1) is outdated. Please update "
                                                "to v0.2.0 or later.");
        const QString ourOld = QStringLiteral("This desktop app (v%1) is outdated. The phone "
                                              "requires v%2 or later.");
        QTest::newRow("compatible") << QStringLiteral("0.2.0") << QStringLiteral("1.0")
                                    << QStringLiteral("1.0.0") << QString();
        QTest::newRow("no requirement")
            << QStringLiteral("1.4") << QString() << QStringLiteral("0.1.0") << QString();
        QTest::newRow("phone app too old")
            << QStringLiteral("0.1.9") << QString() << QStringLiteral("1.0.0")
            << phoneOld.arg(QStringLiteral("0.1.9"));
        // An absent version counts as 0.0.0, which is below the minimum, and the message shows it
        // in that form.
        QTest::newRow("phone app version missing")
            << QString() << QString() << QStringLiteral("1.0.0")
            << phoneOld.arg(QStringLiteral("0.0.0"));
        // The required version appears just as the phone gave it, "2.0", without being filled up
        // to three places.
        QTest::newRow("we are too old")
            << QStringLiteral("0.3.0") << QStringLiteral("2.0") << QStringLiteral("1.5.3")
            << ourOld.arg(QStringLiteral("1.5.3"), QStringLiteral("2.0"));
        // Both sides are too old here: 0.1 is below 0.2.0 and 1.0 is below 9.0. The phone's age is
        // reported first, and only that message is returned.
        QTest::newRow("old phone hides our age")
            << QStringLiteral("0.1") << QStringLiteral("9.0") << QStringLiteral("1.0")
            << phoneOld.arg(QStringLiteral("0.1"));
        QTest::newRow("unknown own version")
            << QStringLiteral("0.2.0") << QStringLiteral("0.0.1") << QStringLiteral("0.0.0")
            << ourOld.arg(QStringLiteral("0.0.0"), QStringLiteral("0.0.1"));
    }

    void messages()
    {
        QFETCH(QString, phoneVersion);
        QFETCH(QString, requiredVersion);
        QFETCH(QString, ourVersion);
        QFETCH(QString, message);
        PhoneApi::DeviceInfo info;
        info.alias = QStringLiteral("Pixel");
        // A null text in the row leaves the field unset, which is how a phone that did not send it
        // is represented.
        if (!phoneVersion.isNull())
            info.appVersion = phoneVersion;
        if (!requiredVersion.isNull())
            info.minClientVersion = requiredVersion;
        const std::optional<QString> result = compatibilityMessage(info, ourVersion);
        QCOMPARE(result.has_value(), !message.isNull());
        if (result)
            QCOMPARE(*result, message);
    }

    void usesOwnVersion()
    {
        PhoneApi::DeviceInfo info;
        info.alias = QStringLiteral("Pixel");
        info.appVersion = QStringLiteral("1.0");
        info.minClientVersion = appVersion() + QStringLiteral(".1");
        QCOMPARE(compatibilityMessage(info), compatibilityMessage(info, appVersion()));
        // Without this the comparison above would also hold if both calls found nothing to report.
        QVERIFY(compatibilityMessage(info).has_value());
    }
};

PD_TEST_MAIN(TestVersionCompatibility)
#include "tst_versioncompatibility.moc"
