#include "app/mainwindow.h"
#include "session/connectionstate.h"
#include "session/transfermanifeststore.h"
#include "transfer/directtransferservice.h"

#include "../session/tst_connectionstaterig.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

// The window's question about an interrupted transfer, answered by clicking:
// "Resume" sends the record's unfinished files to the phone and then removes
// the record, "Cancel" removes it at once. The window is linked to a test
// application state by hand and never shown, so discovery does not start.

namespace {

QAbstractButton *questionButton(MainWindow &window, const QString &text)
{
    for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
        if (!box->isVisible())
            continue;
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
        QTest::addColumn<QString>("answer");
        QTest::newRow("resume") << u"Resume"_qs;
        QTest::newRow("cancel") << u"Cancel"_qs;
    }

    void answers()
    {
        QFETCH(QString, answer);
        ConnectionRig rig;
        QVERIFY(rig.started);
        TempFolder local;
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
        manifest.fingerprint = rig.phone.fingerprint();
        manifest.createdAt = ConnectionRig::fixedNow();
        manifest.files = {{u"Trip/a.jpg"_qs, 1, TransferManifest::FileStatus::completed},
                          {u"Trip/b.jpg"_qs, 2, TransferManifest::FileStatus::pending}};
        const QString file = TransferManifestStore::defaultDirectory() + u"/window-resume.json";
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(manifest.encode());
        }

        MainWindow window(nullptr);
        window.connection().setAppState(rig.appState.get());
        rig.trustPhone(rig.phone.fingerprint());
        window.connection().connect(rig.device());
        QTRY_VERIFY_WITH_TIMEOUT(window.connection().showResumeDialog(), 10000);
        QAbstractButton *button = nullptr;
        QTRY_VERIFY((button = questionButton(window, answer)));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!window.connection().showResumeDialog());

        if (answer == u"Cancel") {
            QVERIFY(!QFile::exists(file));
            QVERIFY(window.transferService().items().isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file), 20000);
        QCOMPARE(rig.storage.read(u"Backup/Trip/b.jpg"_qs), QByteArray("bb"));
        QVERIFY(!rig.storage.exists(u"Backup/Trip/a.jpg"_qs));
        QCOMPARE(window.transferService().completedCount(), 1);
        window.connection().disconnect();
    }
};

PD_TEST_GUI_MAIN(TestMainWindowResume)
#include "tst_mainwindowresume.moc"
