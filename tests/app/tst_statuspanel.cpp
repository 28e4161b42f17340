#include "app/statuspanel/devicerow.h"
#include "app/statuspanel/statuspanel.h"
#include "app/statuspanel/trustedrow.h"
#include "testenvironment.h"
#include "ui/elidedlabel.h"

#include "statuspanelrig.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

// The status panel against the fake phone: its sections, rows that follow
// discovery, connecting from a row, the countdown after a failed attempt and
// the alert, the version note, and removing trust (which ends the connection
// of the phone removed).

using namespace std::chrono_literals;

namespace {

// A port on 127.0.0.1 where nothing listens: attempts fail at once.
int closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 9;
    const int port = server.serverPort();
    server.close();
    return port;
}

// A panel in a shown window, counting down on the rig's wall clock; the
// countdown's timer is slow, so the test steps it.
struct PanelWindow
{
    explicit PanelWindow(StatusPanelRig &rig)
    {
        CooldownCountdown::Options countdown;
        countdown.now = [&rig] { return rig.now; };
        countdown.tickInterval = 1h;
        panel = new StatusPanel(rig.appState.get(), rig.connection.get(), countdown, &window);
        panel->resize(220, 400);
        window.resize(220, 400);
        window.show();
    }

    DeviceRow *row(const QString &key) const
    {
        for (DeviceRow *row : panel->deviceRows()) {
            if (row->key() == key)
                return row;
        }
        return nullptr;
    }
    TrustedRow *trustedRow(const QString &fingerprint) const
    {
        for (TrustedRow *row : panel->trustedRows()) {
            if (row->device().fingerprint == fingerprint)
                return row;
        }
        return nullptr;
    }
    QStringList keys() const
    {
        QStringList keys;
        for (DeviceRow *row : panel->deviceRows())
            keys.append(row->key());
        return keys;
    }

    QWidget window;
    StatusPanel *panel = nullptr;
};

} // namespace

class TestStatusPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sectionsFollowTheLists()
    {
        StatusPanelRig rig(false);
        PanelWindow view(rig);
        QCOMPARE(view.panel->productStatusText(), QStringLiteral("Stopped"));
        QCOMPARE(view.panel->devicesPlaceholder(), QStringLiteral("Searching…"));
        QCOMPARE(view.panel->trustedPlaceholder(), QStringLiteral("No paired devices"));

        const auto a = rig.device(QStringLiteral("A"), 40001, QStringLiteral("FP:A"));
        const auto b = rig.device(QStringLiteral("B"), 40002, QStringLiteral("FP:B"));
        const auto c = rig.device(QStringLiteral("C"), 40003, QStringLiteral("FP:C"));
        rig.discover({a, b});
        rig.trust(QStringLiteral("FP:A"), QStringLiteral("A"));
        QTRY_COMPARE(view.keys(), (QStringList{a.id(), b.id()}));
        QTRY_COMPARE(view.panel->trustedRows().size(), 1);
        QCOMPARE(view.panel->devicesPlaceholder(), QString());
        QCOMPARE(view.panel->trustedPlaceholder(), QString());

        // A phone that stays keeps its row (and its countdown); one that
        // left loses it.
        QPointer<DeviceRow> rowA = view.row(a.id());
        QPointer<DeviceRow> rowB = view.row(b.id());
        auto renamed = a;
        renamed.alias = QStringLiteral("A renamed");
        rig.discover({renamed, c});
        QTRY_COMPARE(view.keys(), (QStringList{a.id(), c.id()}));
        QCOMPARE(view.row(a.id()), rowA.data());
        QCOMPARE(rowA->nameLabel()->text(), QStringLiteral("A renamed"));
        QTRY_VERIFY(rowB.isNull());

        rig.discover({});
        rig.trustStore->revoke(QStringLiteral("FP:A"));
        QTRY_COMPARE(view.panel->devicesPlaceholder(), QStringLiteral("Searching…"));
        QTRY_COMPARE(view.panel->trustedPlaceholder(), QStringLiteral("No paired devices"));
    }

    // The button follows the announced fingerprint: a stranger calling
    // itself by a trusted phone's name is offered "Pair", the trusted phone
    // under a new name "Connect".
    void connectOrPairByFingerprint()
    {
        StatusPanelRig rig(false);
        rig.trust(QStringLiteral("FP:PAIRED"), QStringLiteral("Pixel"));
        PanelWindow view(rig);
        const auto stranger =
            rig.device(QStringLiteral("Pixel"), 40001, QStringLiteral("FP:OTHER"));
        const auto renamed =
            rig.device(QStringLiteral("New name"), 40002, QStringLiteral("FP:PAIRED"));
        rig.discover({stranger, renamed});
        QTRY_COMPARE(view.keys().size(), 2);
        QCOMPARE(view.row(stranger.id())->trailing(), DeviceRowTrailing::pair);
        QVERIFY(view.row(stranger.id())->pairButton()->isVisibleTo(view.panel));
        QVERIFY(!view.row(stranger.id())->connectButton()->isVisibleTo(view.panel));
        QCOMPARE(view.row(renamed.id())->trailing(), DeviceRowTrailing::connect);
    }

    void hostileNamesShowLiterally()
    {
        StatusPanelRig rig(false);
        const QString hostile = QStringLiteral("<b>Bold</b> & <img src=\"x\"> &amp;");
        rig.trust(QStringLiteral("FP:H"), hostile);
        PanelWindow view(rig);
        rig.discover({rig.device(hostile, 40001, QStringLiteral("FP:H"))});
        QTRY_COMPARE(view.keys().size(), 1);
        QCOMPARE(view.panel->deviceRows().first()->nameLabel()->text(), hostile);
        QCOMPARE(view.trustedRow(QStringLiteral("FP:H"))->nameLabel()->text(), hostile);
    }

    // Connect from the row: only that row spins, then it shows the check
    // mark; a stranger's row keeps its button throughout.
    void connectsFromTheRow()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        rig.trust(rig.phone->fingerprint(), QStringLiteral("Test Phone"));
        PanelWindow view(rig);
        const auto phone = rig.device(QStringLiteral("Test Phone"));
        const auto other =
            rig.device(QStringLiteral("Other"), closedPort(), QStringLiteral("FP:X"));
        rig.discover({phone, other});
        QTRY_COMPARE(view.keys().size(), 2);
        DeviceRow *row = view.row(phone.id());
        QCOMPARE(row->trailing(), DeviceRowTrailing::connect);

        row->connectButton()->click();
        QCOMPARE(row->trailing(), DeviceRowTrailing::busy);
        QCOMPARE(view.row(other.id())->trailing(), DeviceRowTrailing::pair);
        QTRY_COMPARE(row->trailing(), DeviceRowTrailing::connected);
        QVERIFY(row->shownState().isConnected);
        QCOMPARE(view.row(other.id())->trailing(), DeviceRowTrailing::pair);
    }

    // A failed attempt: the alert, and the row counts down from 15 on the
    // wall clock, one step a tick, then offers its button again and removes
    // the spent entry.
    void failedAttemptCountsDown()
    {
        StatusPanelRig rig(false);
        rig.trust(QStringLiteral("FP:GONE"), QStringLiteral("Gone"));
        PanelWindow view(rig);
        const auto gone =
            rig.device(QStringLiteral("Gone"), closedPort(), QStringLiteral("FP:GONE"));
        rig.discover({gone});
        QTRY_COMPARE(view.keys().size(), 1);
        DeviceRow *row = view.row(gone.id());

        row->connectButton()->click();
        QTRY_VERIFY(rig.connection->connectionError().has_value());
        QVERIFY(view.panel->connectionAlert());
        QCOMPARE(view.panel->connectionAlert()->text(), rig.connection->connectionError()->title());
        QCOMPARE(view.panel->connectionAlert()->informativeText(),
                 rig.connection->connectionError()->message());
        QCOMPARE(row->trailing(), DeviceRowTrailing::cooldown);
        QCOMPARE(row->shownState().cooldownSeconds, 15);
        QVERIFY(row->countdown()->isTicking());

        // A row made now, while the entry stands, shows its button.
        {
            PanelWindow second(rig);
            QTRY_COMPARE(second.keys().size(), 1);
            QCOMPARE(second.row(gone.id())->trailing(), DeviceRowTrailing::connect);
        }

        QList<int> shown;
        for (int step = 0; step < 15; ++step) {
            rig.now = rig.now.addSecs(1);
            row->countdown()->tick();
            shown.append(row->shownState().cooldownSeconds);
        }
        QCOMPARE(shown, (QList<int>{14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
        QCOMPARE(row->trailing(), DeviceRowTrailing::connect);
        QVERIFY(!row->countdown()->isTicking());
        QVERIFY(!rig.connection->probes().cooldownEnds().contains(gone.id()));

        // Dismissing the alert clears the error.
        view.panel->connectionAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!rig.connection->connectionError().has_value());
        QVERIFY(!view.panel->connectionAlert());
    }

    // An error that goes away without the alert (a new attempt clears it)
    // closes the alert without a second clear.
    void alertFollowsTheError()
    {
        StatusPanelRig rig(false);
        rig.trust(QStringLiteral("FP:GONE"), QStringLiteral("Gone"));
        PanelWindow view(rig);
        const auto gone =
            rig.device(QStringLiteral("Gone"), closedPort(), QStringLiteral("FP:GONE"));
        rig.connection->connect(gone);
        QTRY_VERIFY(view.panel->connectionAlert());
        QPointer<QMessageBox> first = view.panel->connectionAlert();
        rig.connection->connect(gone);
        QVERIFY(!view.panel->connectionAlert());
        QTRY_VERIFY(view.panel->connectionAlert());
        QTRY_VERIFY(first.isNull());
    }

    void versionNoteExplains()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        FakePhoneDeviceInfo info = rig.api->deviceInfo();
        info.appVersion = QStringLiteral("0.1.0");
        rig.api->setDeviceInfo(info);
        rig.trust(rig.phone->fingerprint(), QStringLiteral("Test Phone"));
        PanelWindow view(rig);
        const auto phone = rig.device(QStringLiteral("Test Phone"));
        rig.discover({phone});
        QTRY_COMPARE(view.keys().size(), 1);
        DeviceRow *row = view.row(phone.id());
        QTRY_COMPARE(row->trailing(), DeviceRowTrailing::versionNote);

        row->noteButton()->click();
        QVERIFY(row->versionAlert());
        QCOMPARE(row->versionAlert()->text(), QStringLiteral("Update Required"));
        QCOMPARE(row->versionAlert()->informativeText(),
                 rig.connection->probes().versionErrors().value(phone.id()));
        QVERIFY(row->versionAlert()->informativeText().contains(QStringLiteral("v0.1.0")));
    }

    // Removing trust: another phone's removal leaves the connection up; the
    // connected phone's ends it, and its row then offers "Pair".
    void removingTheConnectedPhoneDisconnects()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        rig.trust(rig.phone->fingerprint(), QStringLiteral("Test Phone"));
        rig.trust(QStringLiteral("FP:OTHER"), QStringLiteral("Other"));
        PanelWindow view(rig);
        const auto phone = rig.device(QStringLiteral("Test Phone"));
        rig.discover({phone});
        QTRY_COMPARE(view.keys().size(), 1);
        view.row(phone.id())->connectButton()->click();
        QTRY_VERIFY(rig.connection->isConnected());
        QTRY_COMPARE(view.panel->trustedRows().size(), 2);

        view.trustedRow(QStringLiteral("FP:OTHER"))->removeButton()->click();
        QVERIFY(rig.connection->isConnected());
        QTRY_COMPARE(view.panel->trustedRows().size(), 1);

        view.trustedRow(rig.phone->fingerprint())->removeButton()->click();
        QVERIFY(!rig.connection->isConnected());
        QVERIFY(!rig.trustStore->isTrusted(rig.phone->fingerprint()));
        QTRY_COMPARE(view.row(phone.id())->trailing(), DeviceRowTrailing::pair);
        QTRY_COMPARE(view.panel->trustedPlaceholder(), QStringLiteral("No paired devices"));
    }

    void closeButtonAsksToHide()
    {
        StatusPanelRig rig(false);
        PanelWindow view(rig);
        QSignalSpy spy(view.panel, &StatusPanel::closeRequested);
        view.panel->closeButton()->click();
        QCOMPARE(spy.size(), 1);
    }
};

PD_TEST_GUI_MAIN(TestStatusPanel)
#include "tst_statuspanel.moc"
