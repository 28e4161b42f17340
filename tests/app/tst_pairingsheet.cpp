#include "app/pairing/pairingsheet.h"
#include "app/pairing/pairingsheetbinding.h"
#include "app/statuspanel/devicerow.h"
#include "app/statuspanel/statuspanel.h"
#include "platform/async/manualclock.h"
#include "testenvironment.h"

#include "statuspanelrig.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

// The pairing sheet against the fake phone's pairing API: the code it shows
// is the phone's, Return confirms and Escape cancels in both views, the
// phone's answers (accept, reject, lock-out), the countdown whose end
// cancels the pairing on the phone, and that an earlier sheet's countdown
// never reaches a later pairing.

using namespace std::chrono_literals;

namespace {

// A window with the panel and the sheet's binding, on a clock the test moves.
struct PairingWindow
{
    explicit PairingWindow(StatusPanelRig &rig)
        : rig(rig)
    {
        rig.api->withdrawTrust();
        rig.api->pairing().setExpiresIn(20);
        panel = new StatusPanel(rig.appState.get(), rig.connection.get(), &window);
        PinConfirmSheet::Options options;
        options.clock = &clock;
        options.frameInterval = 1h; // the test steps the countdown
        binding = new PairingSheetBinding(rig.connection.get(), &window, options);
        window.resize(600, 400);
        window.show();
        phone = rig.device(QStringLiteral("Test Phone"));
        rig.discover({phone});
    }

    // Pair from the phone's row and wait for the sheet.
    PinConfirmSheet *pair()
    {
        if (!QTest::qWaitFor([this] { return !panel->deviceRows().isEmpty(); }, 5000))
            return nullptr;
        DeviceRow *row = panel->deviceRows().first();
        if (row->trailing() != DeviceRowTrailing::pair)
            return nullptr;
        row->pairButton()->click();
        if (!QTest::qWaitFor([this] { return binding->sheet() != nullptr; }, 10000))
            return nullptr;
        return binding->sheet();
    }

    QString code() const { return rig.api->pairingCode(rig.computerFingerprint()); }
    QStringList cancels() const { return rig.api->pairing().cancels(); }

    StatusPanelRig &rig;
    ManualClock clock;
    QWidget window;
    StatusPanel *panel = nullptr;
    PairingSheetBinding *binding = nullptr;
    MulticastService::DiscoveredDevice phone;
};

} // namespace

class TestPairingSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pair → the phone's code on the sheet → Return → the waiting view →
    // the phone accepts → trusted and connected, the sheet gone.
    void pairsWithTheCodeShown()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        PairingWindow view(rig);
        rig.api->pairing().setDecision(FakePhonePairingDecision::hold);
        PinConfirmSheet *sheet = view.pair();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->titleText(), QStringLiteral("Pair with Test Phone"));
        const QString code = view.code();
        QCOMPARE(sheet->shownPinGroups(), std::make_pair(code.left(3), code.right(3)));
        QCOMPARE(sheet->progress(), 1.0);
        // Words of the desktop, in whole sentences.
        QStringList texts;
        for (const QLabel *label : sheet->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY(texts.contains(
            QStringLiteral("This Wi-Fi network may not be safe. Click **Cancel** and try "
                           "connecting both devices to a different network. A good choice is "
                           "your home Wi-Fi or your phone's hotspot.")));
        for (const QString &text : std::as_const(texts))
            QVERIFY2(!text.contains(u"Tap"), qPrintable(text));

        QTest::keyClick(sheet, Qt::Key_Return);
        QVERIFY(sheet->isWaitingViewShown());
        QTRY_COMPARE(rig.api->pairing().heldCount(), 1);
        rig.api->pairing().approve();
        QTRY_VERIFY(rig.connection->isConnected());
        QVERIFY(rig.trustStore->isTrusted(rig.phone->fingerprint()));
        QVERIFY(!view.binding->sheet());
        QVERIFY(view.cancels().isEmpty());
    }

    void rejectedOnThePhone()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        PairingWindow view(rig);
        rig.api->pairing().setDecision(FakePhonePairingDecision::reject);
        PinConfirmSheet *sheet = view.pair();
        QVERIFY(sheet);
        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_VERIFY(rig.connection->pairing().wasRejected());
        QVERIFY(!view.binding->sheet());
        QVERIFY(rig.trustStore->trustedDevices().isEmpty());
        QVERIFY(!rig.connection->isConnected());
    }

    // A lock-out leaves the sheet with the phone's text while the countdown
    // runs on; its end then withdraws the code on the phone.
    void lockedOutThenExpires()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        PairingWindow view(rig);
        rig.api->pairing().queueConfirmReply(
            200,
            QJsonObject{{QStringLiteral("status"), QStringLiteral("locked_out")},
                        {QStringLiteral("message"), QStringLiteral("Try again in 5 minutes")}});
        PinConfirmSheet *sheet = view.pair();
        QVERIFY(sheet);
        view.clock.advance(8s);
        sheet->tick();
        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_COMPARE(sheet->errorText(), QStringLiteral("Locked out: Try again in 5 minutes"));
        QVERIFY(!sheet->isWaitingViewShown());
        QVERIFY(sheet->pairButton()->isEnabled());
        QCOMPARE(sheet->progress(), 0.6);

        QPointer<PinConfirmSheet> watched = sheet;
        view.clock.advance(12s);
        sheet->tick();
        QVERIFY(!view.binding->sheet());
        QTRY_COMPARE(view.cancels(), QStringList{rig.computerFingerprint()});
        QTRY_VERIFY(watched.isNull());
        QVERIFY(!rig.connection->pairing().isInProgress());
    }

    // The end of the code's life: "Pair" disabled, the pairing cancelled on
    // the phone, the sheet closed.
    void expiryCancelsOnThePhone()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        PairingWindow view(rig);
        PinConfirmSheet *sheet = view.pair();
        QVERIFY(sheet);
        view.clock.advance(20s - 1ms);
        sheet->tick();
        QVERIFY(!sheet->isExpired());
        QVERIFY(sheet->isVisible());
        QVERIFY(PairingCountdown::isUrgent(sheet->progress()));

        view.clock.advance(1ms);
        sheet->tick();
        QVERIFY(sheet->isExpired());
        QVERIFY(!sheet->pairButton()->isEnabled());
        QVERIFY(!sheet->isVisible());
        QVERIFY(!view.binding->sheet());
        QTRY_COMPARE(view.cancels(), QStringList{rig.computerFingerprint()});
        QVERIFY(!rig.api->pairing().isPending(rig.computerFingerprint()));
    }

    // While the phone's user is asked, the end of the countdown passes.
    void expiryWhileWaitingPasses()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        PairingWindow view(rig);
        rig.api->pairing().setDecision(FakePhonePairingDecision::hold);
        PinConfirmSheet *sheet = view.pair();
        QVERIFY(sheet);
        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_COMPARE(rig.api->pairing().heldCount(), 1);
        view.clock.advance(25s);
        sheet->tick();
        QVERIFY(!sheet->isExpired());
        QCOMPARE(view.binding->sheet(), sheet);
        QCOMPARE(sheet->progress(), 0.0);
        rig.api->pairing().approve();
        QTRY_VERIFY(rig.connection->isConnected());
        QVERIFY(view.cancels().isEmpty());
    }

    void escapeCancels_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("code shown") << false;
        QTest::newRow("waiting for the phone") << true;
    }
    void escapeCancels()
    {
        QFETCH(bool, waiting);
        StatusPanelRig rig;
        QVERIFY(rig.started);
        PairingWindow view(rig);
        rig.api->pairing().setDecision(FakePhonePairingDecision::hold);
        PinConfirmSheet *sheet = view.pair();
        QVERIFY(sheet);
        if (waiting) {
            QTest::keyClick(sheet, Qt::Key_Return);
            QTRY_COMPARE(rig.api->pairing().heldCount(), 1);
            QVERIFY(sheet->isWaitingViewShown());
            // Return in the waiting view confirms nothing a second time.
            QTest::keyClick(sheet, Qt::Key_Return);
        }
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(!view.binding->sheet());
        QVERIFY(!rig.connection->pairing().isShowingCode());
        QTRY_COMPARE(view.cancels(), QStringList{rig.computerFingerprint()});
        QCOMPARE(rig.api->requestCount(QStringLiteral("/api/v2/pair-confirm")), waiting ? 1 : 0);
        QVERIFY(rig.trustStore->trustedDevices().isEmpty());
    }

    // A sheet cancelled at 5 s and a new pairing at once: the first sheet's
    // end (20 s) must not cancel the second, which ends at 25 s.
    void earlierCountdownLeavesNewPairing()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        PairingWindow view(rig);
        QPointer<PinConfirmSheet> first = view.pair();
        QVERIFY(first);
        view.clock.advance(5s);
        first->tick();
        QTest::keyClick(first, Qt::Key_Escape);
        QTRY_COMPARE(view.cancels().size(), 1);

        PinConfirmSheet *second = view.pair();
        QVERIFY(second);
        QVERIFY(second != first.data());
        view.clock.advance(16s);
        if (first)
            first->tick(); // a late tick of the closed sheet
        second->tick();
        QCOMPARE(view.binding->sheet(), second);
        QVERIFY(rig.connection->pairing().isShowingCode());
        QCOMPARE(view.cancels().size(), 1);

        view.clock.advance(4s);
        second->tick();
        QVERIFY(!view.binding->sheet());
        QTRY_COMPARE(view.cancels().size(), 2);
    }

    void phoneNamesArePlainText()
    {
        StatusPanelRig rig;
        QVERIFY(rig.started);
        PairingWindow view(rig);
        const QString hostile = QStringLiteral("<b>Pixel</b> <img src=\"x\">");
        view.phone.alias = hostile;
        rig.discover({view.phone});
        QTRY_VERIFY(!view.panel->deviceRows().isEmpty() &&
                    view.panel->deviceRows().first()->shownState().alias == hostile);
        PinConfirmSheet *sheet = view.pair();
        QVERIFY(sheet);
        QCOMPARE(sheet->titleText(), QStringLiteral("Pair with ") + hostile);
    }
};

PD_TEST_GUI_MAIN(TestPairingSheet)
#include "tst_pairingsheet.moc"
