/*
 * Exercises TrustStore through what it answers and what it leaves in its settings. Apart from the
 * shared-store test, the tests work on one settings.ini in a temporary folder: some change the
 * store through add and revoke, others plant raw bytes before the store is built, and then list,
 * signal count and stored bytes are compared. That file is deleted after every test run, so a list
 * left by one test can't leak into the next. A changed storage format shows up here as failures in
 * the tests that write or read the JSON directly.
 */
#include "devices/truststore.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

using Device = TrustStore::TrustedDevice;

namespace {

// Holds letters as well as digits, so the lower-case row of trustIsExactText really asks for a
// different text.
const QString fingerprintA = QStringLiteral("AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:"
                                            "CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99");
const QString fingerprintB = QStringLiteral("01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:"
                                            "45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF");

// Counts from the same start as the stored dates: at(10, 250) is the moment stored as 10.25.
// Milliseconds of 250 and 500 become fractions a double holds exactly.
QDateTime at(qint64 secondsAfter2001, int milliseconds = 0)
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)
        .addSecs(secondsAfter2001)
        .addMSecs(milliseconds);
}

// Equal arguments give equal records, which signalsOnlyRealChanges relies on. The id comes from
// the alias, "Pixel" giving "Pixel-id", so records with different aliases share nothing that
// identifies them but the fingerprint.
Device phone(const QString &alias, const QString &fingerprint, qint64 seen = 100)
{
    return Device{alias + QStringLiteral("-id"), alias,       fingerprint,
                  QStringLiteral("android"),     at(10, 250), at(seen, 500)};
}

// Nothing is escaped, so alias and fingerprint must be free of quotes and backslashes. `extra`
// lands just before the closing brace and has to bring its own leading comma.
QByteArray entryJson(const char *alias, const char *fingerprint, const char *extra = "")
{
    return QByteArray(R"({"deviceId":"id-)") + alias + R"(","alias":")" + alias +
           R"(","fingerprint":")" + fingerprint +
           R"(","platform":"android","pairedAt":10.5,"lastSeen":20.25)" + extra + "}";
}

} // namespace

class TestTrustStore : public QObject
{
    Q_OBJECT

    TempFolder m_folder;

    // Builds a new object over the same file on each call. QSettings objects on one file within a
    // process see each other's changes at once, so a test can read what a store has written while
    // that store is still alive.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(m_folder.filePath(QStringLiteral("settings.ini")),
                                           QSettings::IniFormat);
    }
    QByteArray stored(const QString &key) const { return settings()->value(key).toByteArray(); }
    // Has to run before the store under test is built, because the tests expect the planted list
    // without calling load() themselves.
    void writeStored(const QByteArray &bytes) const
    {
        settings()->setValue(TrustStore::storageKey(), bytes);
    }

private Q_SLOTS:
    // Qt Test calls this after each data row too, so the rows of one test also start without a
    // stored list.
    void cleanup() { QFile::remove(m_folder.filePath(QStringLiteral("settings.ini"))); }

    void emptyWithoutStoredValue()
    {
        TrustStore store(settings());
        QVERIFY(store.trustedDevices().isEmpty());
        QVERIFY(!store.isTrusted(fingerprintA));
    }

    void addReplaceRevokeAndReload()
    {
        TrustStore store(settings());
        QSignalSpy changed(&store, &TrustStore::trustedDevicesChanged);

        store.add(phone(QStringLiteral("Pixel"), fingerprintA));
        store.add(phone(QStringLiteral("Galaxy"), fingerprintB));
        QCOMPARE(store.trustedDevices(), (QList{phone(QStringLiteral("Pixel"), fingerprintA),
                                                phone(QStringLiteral("Galaxy"), fingerprintB)}));

        // Pairing again with the same certificate replaces the entry, which
        // moves to the end with its new record.
        const Device repaired = phone(QStringLiteral("Pixel renamed"), fingerprintA, 5000);
        store.add(repaired);
        QCOMPARE(store.trustedDevices(),
                 (QList{phone(QStringLiteral("Galaxy"), fingerprintB), repaired}));

        store.revoke(fingerprintB);
        QCOMPARE(store.trustedDevices(), QList{repaired});
        // Two adds, one replacement and one revoke make four: a replacement signals once, not once
        // for the removal and again for the insertion.
        QCOMPARE(changed.size(), 4);
        QVERIFY(store.isTrusted(fingerprintA));
        QVERIFY(!store.isTrusted(fingerprintB));

        // The first store is still alive here, so the list must have been saved by the changes
        // themselves and not on destruction.
        TrustStore reloaded(settings());
        QCOMPARE(reloaded.trustedDevices(), QList{repaired});
    }

    void storedFormat()
    {
        TrustStore store(settings());
        store.add(phone(QStringLiteral("Pixel"), fingerprintA));

        // Kept as bytes, not as text, under the one key.
        const QVariant value = settings()->value(TrustStore::storageKey());
        QCOMPARE(value.typeId(), QMetaType::QByteArray);
        const QJsonDocument document = QJsonDocument::fromJson(value.toByteArray());
        QVERIFY(document.isArray());
        QCOMPARE(document.array().size(), 1);
        const QJsonObject entry = document.array().first().toObject();
        // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the whole
        // list also catches an additional key.
        QCOMPARE(entry.keys(), (QStringList{"alias", "deviceId", "fingerprint", "lastSeen",
                                            "pairedAt", "platform"}));
        QCOMPARE(entry.value(QLatin1String("fingerprint")).toString(), fingerprintA);
        // Seconds since 1 January 2001 UTC, with the fraction.
        QCOMPARE(entry.value(QLatin1String("pairedAt")).toDouble(), 10.25);
        // 100 is the default `seen` of phone(), and its 500 milliseconds give the .5.
        QCOMPARE(entry.value(QLatin1String("lastSeen")).toDouble(), 100.5);
    }

    void readsStoredDatesAndIgnoresUnknownKeys()
    {
        writeStored("[" + entryJson("Pixel", "AA:01", R"(,"future":true)") + "]");
        TrustStore store(settings());
        // The planted 10.5 and 20.25 must come back as 10 s 500 ms and 20 s 250 ms.
        const Device expected{"id-Pixel", "Pixel", "AA:01", "android", at(10, 500), at(20, 250)};
        QCOMPARE(store.trustedDevices(), QList{expected});
        // Reading an absent key gives an empty array. An unknown key in an entry doesn't count as
        // damage, so no copy is set aside.
        QVERIFY(stored(TrustStore::unreadableStorageKey()).isEmpty());
    }

    void signalsOnlyRealChanges()
    {
        TrustStore store(settings());
        store.add(phone(QStringLiteral("Pixel"), fingerprintA));
        // Attached after the first add, which does signal, so that the count below starts from
        // zero.
        QSignalSpy changed(&store, &TrustStore::trustedDevicesChanged);

        // Three calls that leave the list as it was: an equal record, a fingerprint that isn't in
        // the list, and a reload of what was just saved.
        store.add(phone(QStringLiteral("Pixel"), fingerprintA));
        store.revoke(fingerprintB);
        store.load();
        QCOMPARE(changed.size(), 0);
        QCOMPARE(store.trustedDevices().size(), 1);
    }

    void trustIsExactText_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("same text") << fingerprintA << true;
        QTest::newRow("lower case") << fingerprintA.toLower() << false;
        QTest::newRow("no separators") << QString(fingerprintA).remove(QLatin1Char(':')) << false;
        QTest::newRow("padded") << (fingerprintA + QLatin1Char(' ')) << false;
        // Twenty characters are seven whole pairs with their colons, "AA:BB:CC:DD:EE:FF:00", so
        // the cut doesn't fall inside a pair.
        QTest::newRow("prefix") << fingerprintA.left(20) << false;
        // This is the same text as the fingerprint of the Broken entry, so plain comparison with
        // the list would answer true.
        QTest::newRow("empty") << QString() << false;
    }
    void trustIsExactText()
    {
        QFETCH(QString, asked);
        QFETCH(bool, trusted);
        TrustStore store(settings());
        store.add(phone(QStringLiteral("Pixel"), fingerprintA));
        // An entry without a fingerprint must not make "no certificate" trusted.
        store.add(phone(QStringLiteral("Broken"), QString()));
        QCOMPARE(store.isTrusted(asked), trusted);
    }

    void unreadableStoredListIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("readableAliases");
        // The damaged entry stands between two good ones: both neighbours must survive, in their
        // order, while the whole original is still set aside.
        QTest::newRow("entry without lastSeen")
            << "[" + entryJson("Pixel", "AA:01") +
                   R"(,{"deviceId":"x","alias":"Old","fingerprint":"BB:02","platform":"android","pairedAt":1})" +
                   "," + entryJson("Galaxy", "CC:03") + "]"
            << QStringList{"Pixel", "Galaxy"};
        QTest::newRow("date as text")
            << "[" + entryJson("Pixel", "AA:01").replace("20.25", "\"yesterday\"") + "]"
            << QStringList{};
        QTest::newRow("entry not an object")
            << "[" + entryJson("Pixel", "AA:01") + ",42]" << QStringList{"Pixel"};
        QTest::newRow("object, not a list") << entryJson("Pixel", "AA:01") << QStringList{};
        // The length of 17 takes in the literal's closing null: 2 control bytes, 14 characters and
        // the null. The copy must therefore keep bytes that aren't text.
        QTest::newRow("not JSON") << QByteArray("\x01\x02 binary plist?", 17) << QStringList{};
    }
    void unreadableStoredListIsKeptAside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, readableAliases);
        writeStored(bytes);

        TrustStore store(settings());
        QStringList aliases;
        for (const Device &device : store.trustedDevices())
            aliases.append(device.alias);
        QCOMPARE(aliases, readableAliases);
        QCOMPARE(stored(TrustStore::unreadableStorageKey()), bytes);
        // Loading alone leaves the damaged list where it was; the add further down is what
        // replaces it.
        QCOMPARE(stored(TrustStore::storageKey()), bytes);

        // The next save replaces the list but not the copy.
        store.add(phone(QStringLiteral("New"), fingerprintB));
        QCOMPARE(stored(TrustStore::unreadableStorageKey()), bytes);
        QVERIFY(stored(TrustStore::storageKey()) != bytes);
        // A new store reads the saved list. Taking the last alias works for each row, however many
        // readable entries come before it.
        QCOMPARE(TrustStore(settings()).trustedDevices().last().alias, QStringLiteral("New"));
    }

    void earlierUnreadableCopyIsNotOverwritten()
    {
        // With the first place taken by other bytes, the second damage goes to ".2". The second
        // store then meets the same damage, finds it already kept, and must not open ".3".
        settings()->setValue(TrustStore::unreadableStorageKey(), QByteArray("first damage"));
        writeStored("second damage");
        TrustStore store(settings());
        TrustStore again(settings()); // the same damage twice is kept once
        QCOMPARE(stored(TrustStore::unreadableStorageKey()), QByteArray("first damage"));
        QCOMPARE(stored(TrustStore::unreadableStorageKey() + QStringLiteral(".2")),
                 QByteArray("second damage"));
        QVERIFY(!settings()->contains(TrustStore::unreadableStorageKey() + QStringLiteral(".3")));
    }

    void trustCheckRunsBesideChanges()
    {
        // The connection's trust check runs on a background task while the
        // main thread adds and revokes other phones.
        TrustStore store(settings());
        store.add(phone(QStringLiteral("Stable"), fingerprintA));
        std::atomic<bool> done{false};
        std::atomic<bool> lostStable{false};
        // The thread just sets a flag and leaves the judging to the main thread after the join. A
        // QVERIFY that returned earlier would destroy a thread still joinable, which ends the
        // process.
        std::thread checker([&] {
            while (!done) {
                if (!store.isTrusted(fingerprintA))
                    lostStable = true;
                (void)store.trustedDevices();
            }
        });
        for (int round = 0; round < 200; ++round) {
            // The round number becomes lastSeen, so the record differs from round to round. Each
            // round ends with the revoke, which leaves Stable alone in the list.
            store.add(phone(QStringLiteral("Churn"), fingerprintB, round));
            store.revoke(fingerprintB);
        }
        done = true;
        checker.join();
        QVERIFY(!lostStable);
        QCOMPARE(store.trustedDevices().size(), 1);
    }

    void sharedStoreUsesTheUserSettings()
    {
        TrustStore &shared = TrustStore::shared();
        QCOMPARE(&shared, &TrustStore::shared());
        shared.add(phone(QStringLiteral("Pixel"), fingerprintA));
        // Opened separately from the shared store, to see what really reached the user settings.
        // Their file must lie below the test root, away from the settings of whoever runs the
        // test. cleanup() doesn't remove this entry, as it deletes just the settings.ini of
        // m_folder.
        const QSettings user(QStringLiteral("Pelicandrop"), QStringLiteral("Pelicandrop"));
        QVERIFY(user.fileName().startsWith(TestEnvironment::root()));
        QVERIFY(
            user.value(TrustStore::storageKey()).toByteArray().contains(fingerprintA.toLatin1()));
    }
};

PD_TEST_MAIN(TestTrustStore)
#include "tst_truststore.moc"
