/*
 * Runs a real MainWindow against a rigged phone and answers the window's message box as a user
 * would. One data-driven test writes a transfer record to the store's default directory, connects,
 * finds the box among the window's children and clicks or types the row's answer. The record must
 * be on disk before the connection is made, because the connection is what brings up the question.
 * What follows is read from three places: the record file, the window's offer and its transfer
 * batch.
 */
#include "app/mainwindow/mainwindow.h"
#include "session/connection/connectionstate.h"
#include "session/transfermanifeststore.h"
#include "transfer/directtransferservice.h"
#include "transfer/interrupted/interruptedtransferoffer.h"

#include "../session/tst_connectionstaterig.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

// The window's question about an interrupted transfer, answered by clicking
// or from the keyboard: "Resume" (the default, Return) sends the record's
// unfinished files to the phone and then removes the record, "Cancel"
// removes it at once, and Escape only puts the question away, keeping the
// record for the next connection. The window is linked to a test application
// state by hand and never shown, so discovery does not start.

namespace {

// Skips hidden boxes, since a box that was closed but not yet deleted is still a child of the
// window. The box is a window of its own, so it can be visible while the main window is not.
QMessageBox *question(MainWindow &window)
{
    for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

// Matches the whole button text, so the rows must spell it exactly as the box does. Gives null
// when no question is visible or no button has that text.
QAbstractButton *questionButton(MainWindow &window, const QString &text)
{
    if (QMessageBox *box = question(window)) {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == text)
                return button;
        }
    }
    return nullptr;
}

} // namespace

class TestMainWindowResume : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        // An empty answer marks the Escape row, where no button is pressed; the checks at the end
        // branch on it.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("fingerprint"); // whether the record names the phone's
        QTest::newRow("resume") << u"Resume"_qs << u"click"_qs << true;
        QTest::newRow("cancel") << u"Cancel"_qs << u"click"_qs << true;
        QTest::newRow("Return resumes") << u"Resume"_qs << u"Return"_qs << true;
        QTest::newRow("Tab and Space on Cancel") << u"Cancel"_qs << u"Tab Space"_qs << true;
        QTest::newRow("Escape keeps the record") << QString() << u"Escape"_qs << true;
        // The question names the phone; Resume goes to that phone.
        QTest::newRow("record without fingerprint") << u"Resume"_qs << u"click"_qs << false;
    }

    void answers()
    {
        QFETCH(QString, answer);
        QFETCH(QString, input);
        QFETCH(bool, fingerprint);
        // Declared before the window, so it is destroyed after it: the window is given a pointer
        // to the rig's application state.
        ConnectionRig rig;
        QVERIFY(rig.started);
        TempFolder local;
        // The contents are 1 and 2 bytes long, the same sizes as the record states below.
        local.write(u"Trip/a.jpg"_qs, "a");
        local.write(u"Trip/b.jpg"_qs, "bb");
        QVERIFY(QDir(rig.storage.path()).mkdir(u"Backup"_qs));

        TransferManifest manifest;
        manifest.id = u"window-resume"_qs;
        manifest.operationType = TransferManifest::OperationType::folderPush;
        manifest.sourcePath = local.filePath(u"Trip"_qs);
        manifest.destPath = rig.api->phonePath(u"Backup"_qs);
        manifest.deviceAddress = u"127.0.0.1"_qs;
        manifest.devicePort = rig.phone.port();
        // Without it the record still names the phone by address and port.
        if (fingerprint)
            manifest.fingerprint = rig.phone.fingerprint();
        manifest.createdAt = ConnectionRig::fixedNow();
        // The first file is marked completed although it was not put on the phone. If it turns up
        // there later, the resume has sent more than the pending file.
        manifest.files = {{u"Trip/a.jpg"_qs, 1, TransferManifest::FileStatus::completed},
                          {u"Trip/b.jpg"_qs, 2, TransferManifest::FileStatus::pending}};
        const QString file = TransferManifestStore::defaultDirectory() + u"/window-resume.json";
        {
            // The inner scope closes the file, so the whole record is written out before the
            // window exists.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(manifest.encode());
        }

        MainWindow window(nullptr);
        window.connection().setAppState(rig.appState.get());
        rig.trustPhone(rig.phone.fingerprint());
        window.connection().connect(rig.device());
        QTRY_VERIFY_WITH_TIMEOUT(window.resumeOffer().isAsking(), 10000);
        QMessageBox *box = nullptr;
        // The inner parentheses make the assignment the condition: each retry looks the box up
        // again and the last result stays in the variable.
        QTRY_VERIFY((box = question(window)));
        // The line breaks on both sides make sure the alias fills the rest of its line.
        QVERIFY2(box->text().contains(u"\nPhone: "_qs + rig.device().alias + u"\n"),
                 qPrintable(box->text()));
        if (input == u"click") {
            QTest::mouseClick(questionButton(window, answer), Qt::LeftButton);
        } else if (input == u"Return" || input == u"Escape") {
            QTest::keyClick(box, input == u"Return" ? Qt::Key_Return : Qt::Key_Escape);
        } else {
            QAbstractButton *wanted = questionButton(window, answer);
            // Tabs at most four times and stops once the wanted button has the focus. The
            // comparison after the loop ends the test if it was not reached, so Space cannot press
            // a different button.
            for (int i = 0; i < 4 && QApplication::focusWidget() != wanted; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), wanted);
            QTest::keyClick(wanted, Qt::Key_Space);
        }
        QTRY_VERIFY(!question(window));
        QVERIFY(!window.resumeOffer().isAsking());

        if (answer.isEmpty()) {
            QVERIFY(QFile::exists(file));
            QVERIFY(window.resumeOffer().pending());
            QVERIFY(window.transferService().batch().items().isEmpty());
            // The next connection asks again.
            window.connection().disconnect();
            // The old connection must be down before connecting again, or the second question
            // would not come from a new connection.
            QTRY_VERIFY_WITH_TIMEOUT(!window.connection().isConnected(), 10000);
            window.connection().connect(rig.device());
            QTRY_VERIFY_WITH_TIMEOUT(question(window), 10000);
            window.connection().disconnect();
            return;
        }

        if (answer == u"Cancel") {
            // Checked without waiting: the record has to be gone by the time the question is.
            QVERIFY(!QFile::exists(file));
            QVERIFY(window.transferService().batch().items().isEmpty());
            return;
        }
        // The record's removal is the sign that the resumed transfer has ended, so the phone's
        // storage is read only after it. One completed item, not two, shows that the finished file
        // was left out of the batch.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file), 20000);
        QCOMPARE(rig.storage.read(u"Backup/Trip/b.jpg"_qs), QByteArray("bb"));
        QVERIFY(!rig.storage.exists(u"Backup/Trip/a.jpg"_qs));
        QCOMPARE(window.transferService().batch().completedCount(), 1);
        window.connection().disconnect();
    }
};

PD_TEST_GUI_MAIN(TestMainWindowResume)
#include "tst_mainwindowresume.moc"
