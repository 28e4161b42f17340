/*
 * Calls the WindowRules functions with plain values and compares what they return, so the tests
 * share no state and can run in any order. Two are table driven: a _data slot lists inputs and
 * expected results as columns, the test fetches the inputs, and QTEST compares each result with
 * the column it names. The others compare exact numbers and texts, so a change of wording or line
 * breaks in a rule has to be made here too.
 */
#include "window/windowrules.h"
#include "wire/transfermanifest.h"

#include "testenvironment.h"

#include <QTest>

// The window's rules that need no window: what the phone side and the copy
// buttons show, and the texts of the resume question and the About copy.

class TestWindowRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void minimumWidth()
    {
        QCOMPARE(WindowRules::minimumContentWidth(true), 880);
        QCOMPARE(WindowRules::minimumContentWidth(false), 680);
    }

    void phoneSide_data()
    {
        // The first three columns are inputs, the last two the expected results. Each row must
        // stream its values in this order and with these types.
        QTest::addColumn<bool>("hasDevice");
        QTest::addColumn<bool>("hasClient");
        QTest::addColumn<bool>("panelShown");
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<bool>("showPanelButton");

        QTest::newRow("connected") << true << true << true << false << false;
        QTest::newRow("connected, panel hidden") << true << true << false << false << false;
        QTest::newRow("nothing") << false << false << true << true << false;
        QTest::newRow("nothing, panel hidden") << false << false << false << true << true;
        // A device or a client alone does not count as connected, so this row and the next expect
        // the placeholder just as "nothing" does.
        QTest::newRow("record without client") << true << false << true << true << false;
        QTest::newRow("client without record") << false << true << false << true << true;
    }

    void phoneSide()
    {
        QFETCH(bool, hasDevice);
        QFETCH(bool, hasClient);
        QFETCH(bool, panelShown);
        // The rows carry no "connected" value: it is worked out here, so a wrong isConnected()
        // shows up as a wrong placeholder or button.
        const bool connected = WindowRules::isConnected(hasDevice, hasClient);
        QTEST(WindowRules::showsNoDevicePanel(connected), "placeholder");
        QTEST(WindowRules::showsShowStatusPanelButton(connected, panelShown), "showPanelButton");
    }

    void canCopy_data()
    {
        QTest::addColumn<bool>("selectionEmpty");
        QTest::addColumn<bool>("transferring");
        QTest::addColumn<bool>("preparing");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("reconnecting");
        QTest::addColumn<bool>("phoneCan");
        QTest::addColumn<bool>("computerCan");

        // The only row where both sides may copy. The rows below change one input each, so a
        // failure points to the condition that was lost.
        QTest::newRow("ready") << false << false << false << true << false << true << true;
        QTest::newRow("empty selection") << true << false << false << true << false << false << false;
        QTest::newRow("batch running") << false << true << false << true << false << false << false;
        QTest::newRow("preparing") << false << false << true << true << false << false << false;
        // The phone pane only exists while connected; the computer pane's
        // button needs the phone.
        QTest::newRow("not connected") << false << false << false << false << false << true << false;
        // A phone that stopped answering takes no new batch either way.
        QTest::newRow("reconnecting") << false << false << false << true << true << false << false;
    }

    void canCopy()
    {
        QFETCH(bool, selectionEmpty);
        QFETCH(bool, transferring);
        QFETCH(bool, preparing);
        QFETCH(bool, connected);
        QFETCH(bool, reconnecting);
        // The phone's rule takes no `connected` argument, which is why "not connected" expects
        // true here and false for the computer's button.
        QTEST(WindowRules::phoneCanCopy(selectionEmpty, transferring, preparing, reconnecting),
              "phoneCan");
        QTEST(WindowRules::computerCanCopy(selectionEmpty, transferring, preparing, connected,
                                           reconnecting),
              "computerCan");
    }

    void copyLabels()
    {
        QCOMPARE(WindowRules::phoneCopyLabel(u"Studio PC"_qs), u"Copy to Studio PC"_qs);
        // Without a phone name the label falls back to the same word that phoneName() gives for a
        // missing name.
        QCOMPARE(WindowRules::computerCopyLabel(std::nullopt), u"Copy to Phone"_qs);
        QCOMPARE(WindowRules::computerCopyLabel(u"Ana's Pixel"_qs), u"Copy to Ana's Pixel"_qs);
        QCOMPARE(WindowRules::phoneName(std::nullopt), u"Phone"_qs);
    }

    void resumeMessage()
    {
        // Without a manifest there is nothing to resume, and the result is an empty optional
        // instead of an empty text.
        QCOMPARE(WindowRules::resumeMessage(std::nullopt), std::optional<QString>());
        TransferManifest manifest;
        // The trailing slash is deliberate input: the message must say 'Trip', with neither the
        // slash nor the parent folders.
        manifest.sourcePath = QStringLiteral("/home/ana/Trip/");
        // One completed file of two gives "1 of 2". The pending one does not count as skipped, so
        // that number stays 0.
        manifest.files = {{u"Trip/a.jpg"_qs, 1, TransferManifest::FileStatus::completed},
                          {u"Trip/b.jpg"_qs, 1, TransferManifest::FileStatus::pending}};
        QCOMPARE(WindowRules::resumeMessage(manifest),
                 std::optional<QString>(u"Send 'Trip' (1 of 2 files completed, 0 skipped)\n\n"
                                        u"Would you like to resume where it left off?"_qs));
        // The phone that "Resume" goes to.
        QCOMPARE(WindowRules::resumeMessage(manifest, u"Pixel 8"_qs),
                 std::optional<QString>(u"Send 'Trip' (1 of 2 files completed, 0 skipped)\n"
                                        u"Phone: Pixel 8\n\n"
                                        u"Would you like to resume where it left off?"_qs));
    }

    void aboutCopyText()
    {
        // Without a phone name the phone's line is left out, and the version "3" passed along with
        // it is ignored.
        QCOMPARE(WindowRules::aboutCopyText(u"v1.2.0-4721189-direct"_qs, std::nullopt, u"3"_qs),
                 u"Computer: v1.2.0-4721189-direct"_qs);
        // The "v" is put before the phone's version only; the computer's version is shown as
        // passed in, and here brings its own.
        QCOMPARE(WindowRules::aboutCopyText(u"v1.2.0-4721189-direct"_qs, u"Pixel"_qs, u"2.1"_qs),
                 u"Computer: v1.2.0-4721189-direct\nPixel: v2.1"_qs);
        // A phone with a name but an empty version still gets its line, which then ends after the
        // "v".
        QCOMPARE(WindowRules::aboutCopyText(u"t"_qs, u"Pixel"_qs, QString()),
                 u"Computer: t\nPixel: v"_qs);
    }
};

PD_TEST_MAIN(TestWindowRules)
#include "tst_windowrules.moc"
