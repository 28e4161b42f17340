/*
 * Pins down the row rules as tables: each _data slot fills the rows, and the slot of the same name
 * runs once for each of them. States are written as words that make() turns into flags. Together
 * the trailing rows fix an order of precedence: a connection hides a cooldown, connecting hides a
 * version note, a version note hides a cooldown, and a cooldown hides the choice between Connect
 * and Pair.
 */
#include "app/statuspanel/devicerowstate.h"
#include "testenvironment.h"

#include <QTest>

// The rules of a phone's row in the status panel, without widgets: what its
// trailing end shows, its colours, the choice between "Connect" and "Pair",
// and the seconds of its countdown.

namespace {

using Health = ConnectionState::ConnectionHealth;

// Builds a state from words separated by spaces: "connected trusted" sets those two flags and
// leaves the others false. A word that is not listed here changes nothing, so a new flag needs its
// own line before a table can use it.
DeviceRowState make(const QString &flags, int cooldown = 0, Health health = Health::good)
{
    // Whole words are compared, so "reconnecting" does not also set the connecting flag, as a
    // substring search would. Skipping empty parts turns "" into an empty list, meaning no flag at
    // all.
    const QStringList set = flags.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    DeviceRowState state;
    state.alias = QStringLiteral("Phone");
    state.isConnected = set.contains(QLatin1String("connected"));
    state.isReconnecting = set.contains(QLatin1String("reconnecting"));
    state.isConnecting = set.contains(QLatin1String("connecting"));
    state.isPairing = set.contains(QLatin1String("pairing"));
    state.isTrusted = set.contains(QLatin1String("trusted"));
    if (set.contains(QLatin1String("version")))
        state.versionError = QStringLiteral("The Android app (v0.1.0) is outdated.");
    state.cooldownSeconds = cooldown;
    state.health = health;
    return state;
}

// Address and port are the same for each row, so a different result can only come from the alias
// or the fingerprint.
MulticastService::DiscoveredDevice announced(const QString &alias, const QString &fingerprint)
{
    MulticastService::DiscoveredDevice device;
    device.alias = alias;
    device.fingerprint = fingerprint;
    device.address = QStringLiteral("192.0.2.7");
    device.port = 53317;
    return device;
}

TrustStore::TrustedDevice trusted(const QString &alias, const QString &fingerprint)
{
    TrustStore::TrustedDevice device;
    device.alias = alias;
    device.fingerprint = fingerprint;
    return device;
}

} // namespace

class TestDeviceRowState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trailing_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<int>("cooldown");
        QTest::addColumn<DeviceRowTrailing>("expected");
        using T = DeviceRowTrailing;
        // With no flags and no cooldown the row falls through to its last choice, where trust
        // alone decides between Pair and Connect.
        QTest::newRow("stranger: Pair") << "" << 0 << T::pair;
        QTest::newRow("trusted: Connect") << "trusted" << 0 << T::connect;
        QTest::newRow("connected") << "connected trusted" << 0 << T::connected;
        QTest::newRow("connected and reconnecting")
            << "connected reconnecting trusted" << 0 << T::reconnecting;
        // The reconnecting flag belongs to the connected phone only.
        QTest::newRow("another phone reconnecting") << "reconnecting trusted" << 0 << T::connect;
        QTest::newRow("connecting") << "connecting trusted" << 0 << T::busy;
        QTest::newRow("pairing") << "pairing" << 0 << T::busy;
        QTest::newRow("connecting beats a version note") << "connecting version" << 0 << T::busy;
        QTest::newRow("version required") << "version trusted" << 0 << T::versionNote;
        // The nine seconds left are not shown, because waiting would not remove the version error.
        QTest::newRow("version note during a cooldown") << "version" << 9 << T::versionNote;
        QTest::newRow("cooldown") << "trusted" << 12 << T::cooldown;
        // One second is enough to replace the button, and trust plays no part while the countdown
        // runs.
        QTest::newRow("cooldown of a stranger") << "" << 1 << T::cooldown;
        QTest::newRow("cooldown over") << "trusted" << 0 << T::connect;
        QTest::newRow("connected during a cooldown") << "connected" << 5 << T::connected;
    }
    void trailing()
    {
        QFETCH(QString, flags);
        QFETCH(int, cooldown);
        QFETCH(DeviceRowTrailing, expected);
        QCOMPARE(DeviceRows::trailing(make(flags, cooldown)), expected);
    }

    void colours_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<Health>("health");
        QTest::addColumn<DeviceRowTint>("symbol");
        QTest::addColumn<DeviceRowTint>("name");
        QTest::addColumn<bool>("criticalMark");
        using C = DeviceRowTint;
        QTest::newRow("not connected")
            << "trusted" << Health::good << C::secondary << C::primary << false;
        // The health is the connected phone's: another row stays plain.
        QTest::newRow("not connected, bad health elsewhere")
            << "" << Health::critical << C::secondary << C::primary << false;
        // A version note colours the symbol only, and the name keeps its primary tint.
        QTest::newRow("version note")
            << "version" << Health::good << C::warning << C::primary << false;
        QTest::newRow("connected, good")
            << "connected" << Health::good << C::good << C::good << false;
        // Warning and critical share the same tint, so the mark is what tells them apart.
        QTest::newRow("connected, warning")
            << "connected" << Health::warning << C::bad << C::bad << false;
        QTest::newRow("connected, critical")
            << "connected" << Health::critical << C::bad << C::bad << true;
        // The connection wins over the version note here, so the symbol is good and not warning.
        QTest::newRow("connected with a version note")
            << "connected version" << Health::good << C::good << C::good << false;
    }
    void colours()
    {
        QFETCH(QString, flags);
        QFETCH(Health, health);
        QFETCH(DeviceRowTint, symbol);
        QFETCH(DeviceRowTint, name);
        QFETCH(bool, criticalMark);
        const DeviceRowState state = make(flags, 0, health);
        QCOMPARE(DeviceRows::symbolTint(state), symbol);
        QCOMPARE(DeviceRows::nameTint(state), name);
        QCOMPARE(DeviceRows::showsCriticalMark(state), criticalMark);
    }

    // The button follows the announced fingerprint, never the alias.
    void connectOrPair_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("trustedChoice");
        QTest::newRow("the trusted phone") << "Pixel"
                                           << "AA:01" << true;
        QTest::newRow("the trusted phone under a new name") << "Renamed"
                                                            << "AA:01" << true;
        QTest::newRow("a stranger with the trusted phone's name") << "Pixel"
                                                                  << "BB:02" << false;
        QTest::newRow("no fingerprint, trusted name") << "Pixel"
                                                      << "" << false;
        // Fingerprints are compared with their letter case, so "aa:01" does not match the stored
        // "AA:01".
        QTest::newRow("fingerprint in other letter case") << "Pixel"
                                                          << "aa:01" << false;
        QTest::newRow("the second trusted phone") << "Tablet"
                                                  << "CC:03" << true;
    }
    void connectOrPair()
    {
        QFETCH(QString, alias);
        QFETCH(QString, fingerprint);
        QFETCH(bool, trustedChoice);
        // The third entry has an empty fingerprint on purpose. A plain comparison would match it
        // with a phone that announces none, and the "no fingerprint" row demands that such a phone
        // stays untrusted.
        const QList<TrustStore::TrustedDevice> list{
            trusted(QStringLiteral("Pixel"), QStringLiteral("AA:01")),
            trusted(QStringLiteral("Tablet"), QStringLiteral("CC:03")),
            trusted(QStringLiteral("Empty"), QString())};
        QCOMPARE(DeviceRows::isTrusted(announced(alias, fingerprint), list), trustedChoice);
    }

    // Time left is rounded up to whole seconds: 14200 ms gives 15 and 1 ms still gives 1. Zero is
    // reached only when the end has come, and an end in the past stays at 0 instead of going
    // negative.
    void cooldownSeconds_data()
    {
        QTest::addColumn<qint64>("msLeft");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("just failed") << qint64(15000) << 15 << "Retry in 15s";
        QTest::newRow("part of a second counts whole") << qint64(14200) << 15 << "Retry in 15s";
        QTest::newRow("the last second") << qint64(1000) << 1 << "Retry in 1s";
        QTest::newRow("under a second still shows 1") << qint64(1) << 1 << "Retry in 1s";
        QTest::newRow("ended") << qint64(0) << 0 << "";
        QTest::newRow("long past") << qint64(-3000) << 0 << "";
    }
    void cooldownSeconds()
    {
        QFETCH(qint64, msLeft);
        QFETCH(int, seconds);
        QFETCH(QString, text);
        // A fixed moment stands in for the clock, so the result depends on msLeft alone. For 14200
        // the cooldown ends at 12:00:14.200.
        const QDateTime now(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
        const int left = DeviceRows::cooldownSecondsLeft(now.addMSecs(msLeft), now);
        QCOMPARE(left, seconds);
        // The rows that have ended carry no text, as there is no label to check at 0 seconds.
        if (!text.isEmpty())
            QCOMPARE(DeviceRows::cooldownText(left), text);
        // No end time at all means no cooldown.
        QCOMPARE(DeviceRows::cooldownSecondsLeft(std::nullopt, now), 0);
    }
};

PD_TEST_GUI_MAIN(TestDeviceRowState)
#include "tst_devicerowstate.moc"
