#include "app/pairing/pairingalerts.h"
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
// the alert, the version note, and removing trust (asked first; it ends the
// connection of the phone removed, and pairing again with a phone that still
// lists this computer says what to do there).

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
    // Clicks the row's remove button and gives the question it opened.
    QMessageBox *askToRemove(const QString &fingerprint) const
    {
        TrustedRow *row = trustedRow(fingerprint);
        if (!row)
            return nullptr;
        row->removeButton()->click();
        return row->removeQuestion();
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

QAbstractButton *buttonOf(const QMessageBox *box, QMessageBox::ButtonRole role)
{
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == role)
            return button;
    }
    return nullptr;
}

// Answers the question with its destructive button.
bool confirmRemoval(QMessageBox *question)
{
    QAbstractButton *remove = question ? buttonOf(question, QMessageBox::DestructiveRole) : nullptr;
    if (!remove)
        return false;
    remove->click();
    return true;
}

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

        QVERIFY(confirmRemoval(view.askToRemove(QStringLiteral("FP:OTHER"))));
        QVERIFY(rig.connection->isConnected());
        QTRY_COMPARE(view.panel->trustedRows().size(), 1);

        QVERIFY(confirmRemoval(view.askToRemove(rig.phone->fingerprint())));
        QVERIFY(!rig.connection->isConnected());
        QVERIFY(!rig.trustStore->isTrusted(rig.phone->fingerprint()));
        QTRY_COMPARE(view.row(phone.id())->trailing(), DeviceRowTrailing::pair);
        QTRY_COMPARE(view.panel->trustedPlaceholder(), QStringLiteral("No paired devices"));
    }

    void removalAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("removed");
        QTest::newRow("Cancel") << "cancel" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("Return picks the default") << "return" << false;
        QTest::newRow("Remove") << "remove" << true;
    }
    // The trash button only asks; the phone stays trusted and connected
    // unless the answer is "Remove". One question at a time.
    void removalAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, removed);
        StatusPanelRig rig;
        QVERIFY(rig.started);
        rig.trust(rig.phone->fingerprint(), QStringLiteral("Test Phone"));
        PanelWindow view(rig);
        const auto phone = rig.device(QStringLiteral("Test Phone"));
        rig.discover({phone});
        QTRY_COMPARE(view.keys().size(), 1);
        view.row(phone.id())->connectButton()->click();
        QTRY_VERIFY(rig.connection->isConnected());

        QPointer<QMessageBox> question = view.askToRemove(rig.phone->fingerprint());
        QVERIFY(question);
        QVERIFY(question->isVisible());
        QCOMPARE(question->windowModality(), Qt::WindowModal);
        QCOMPARE(question->icon(), QMessageBox::Warning);
        QCOMPARE(question->text(), QStringLiteral("Remove Test Phone?"));
        QCOMPARE(question->informativeText(), QStringLiteral("You will need to pair again."));
        QAbstractButton *remove = buttonOf(question, QMessageBox::DestructiveRole);
        QAbstractButton *cancel = buttonOf(question, QMessageBox::RejectRole);
        QVERIFY(remove && cancel);
        QCOMPARE(remove->text(), QStringLiteral("Remove"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(question->defaultButton(), cancel);
        QCOMPARE(question->escapeButton(), cancel);
        QVERIFY(rig.trustStore->isTrusted(rig.phone->fingerprint()));
        QVERIFY(rig.connection->isConnected());
        QCOMPARE(view.askToRemove(rig.phone->fingerprint()), question.data());

        if (answer == QLatin1String("cancel"))
            cancel->click();
        else if (answer == QLatin1String("escape"))
            QTest::keyClick(question, Qt::Key_Escape);
        else if (answer == QLatin1String("return"))
            QTest::keyClick(question, Qt::Key_Return);
        else
            remove->click();
        QTRY_VERIFY(question.isNull());
        QCOMPARE(rig.trustStore->isTrusted(rig.phone->fingerprint()), !removed);
        QCOMPARE(rig.connection->isConnected(), !removed);
        QTRY_COMPARE(view.panel->trustedRows().size(), removed ? 0 : 1);
    }

    // Removed here, the phone still lists this computer and answers a new
    // pair request with "already_paired": the window shows the one message
    // that says what to do on the phone, and neither connects to the phone
    // nor raises the interception alert.
    void pairingAgainWhileThePhoneStillKnowsThisComputer()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        rig.trust(rig.phone->fingerprint(), QStringLiteral("Test Phone"));
        PanelWindow view(rig);
        auto *alerts = new PairingAlerts(rig.connection.get(), &view.window);
        const auto phone = rig.device(QStringLiteral("Test Phone"));
        rig.discover({phone});
        QTRY_COMPARE(view.keys().size(), 1);
        view.row(phone.id())->connectButton()->click();
        QTRY_VERIFY(rig.connection->isConnected());
        QVERIFY(confirmRemoval(view.askToRemove(rig.phone->fingerprint())));
        QTRY_COMPARE(view.row(phone.id())->trailing(), DeviceRowTrailing::pair);
        const qsizetype seenBefore = rig.api->requests().size();

        view.row(phone.id())->pairButton()->click();
        QTRY_VERIFY(alerts->failedAlert());
        QVERIFY(alerts->failedAlert()->isVisible());
        QCOMPARE(alerts->failedAlert()->text(),
                 QStringLiteral("Test Phone still has this computer among its paired devices, "
                                "but this computer does not trust it. On the phone, remove this "
                                "computer from the paired devices, then pair again."));
        QVERIFY(!rig.connection->isConnecting());
        QVERIFY(!rig.connection->isConnected());
        QVERIFY(!rig.connection->connectionError());
        QVERIFY(!view.panel->connectionAlert());
        QVERIFY(rig.trustStore->trustedDevices().isEmpty());
        QStringList saw;
        for (const FakePhoneRequest &request : rig.api->requests().mid(seenBefore))
            saw.append(request.path);
        QCOMPARE(saw, (QStringList{"/api/v2/info", "/api/v2/pair-request"}));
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
