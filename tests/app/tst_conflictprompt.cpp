/*
 * Drives the conflict question from the engine to the sheet and back, with downloads and uploads
 * whose target names are already taken. Each test writes its files before connecting, lets the rig
 * settle so that the pane's model can list them, and has the prompt in place before the transfer
 * starts. It then polls for the sheet, answers or loses it, and checks the same outcome in the
 * batch counters, the engine log and the files on disk.
 */
#include "app/transfers/conflictprompt.h"
#include "panefixtures.h"
#include "panes/filesheets.h"
#include "panes/phone/phonepanemodel.h"
#include "testenvironment.h"

#include "phonepanerig.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace {

// Upper limit for each polled wait. The QTRY macros go on as soon as their condition holds, so a
// passing run does not spend this time.
constexpr int waitMs = 10000;

// A file that cannot be opened gives a marker instead of an empty array, so a missing file cannot
// be mistaken for one without content.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The phone pane on screen as the window it stands in, with the window's
// prompt over it.
struct Prompted
{
    explicit Prompted(PhonePaneRig &rig)
        : shown(rig)
        , prompt(rig.transfers.get(), &shown.view)
    {
    }
    // Null while no question is open. The tests ask for it anew at each step, because the sheet of
    // one question is not the sheet of the next.
    ConflictSheet *sheet() const { return prompt.sheet(); }

    // Must stay declared before the prompt, which takes the address of the view. Destruction runs
    // the other way round, so the prompt goes first.
    Shown shown;
    ConflictPrompt prompt;
};

} // namespace

class TestConflictPrompt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoConflictsAnsweredOnceEach();
    void connectionDropsWhileConflictPending();
    void uploadConflictClosedSkipsOneFile();
    void waitingQuestionOpensWithTheWindow();
};

// Two conflicts in a row, each answered once without "apply to all": the
// second question gets a sheet of its own, and the batch ends as answered.
void TestConflictPrompt::twoConflictsAnsweredOnceEach()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("a.txt"), "phone a");
    rig.phone.storage.write(QStringLiteral("b.txt"), "phone b");
    rig.downloads.write(QStringLiteral("a.txt"), "local a");
    rig.downloads.write(QStringLiteral("b.txt"), "local b");
    QVERIFY(rig.connect());
    // Declared after the rig, so it is destroyed before the transfers object that its prompt
    // points to.
    Prompted window(rig);
    QVERIFY(rig.settle());
    rig.transfers->startDownload(rig.model->files(), rig.phone.path({}), rig.downloads.path(),
                                 rig.link->client());

    QTRY_VERIFY_WITH_TIMEOUT(window.sheet() && window.sheet()->isVisible(), waitMs);
    QCOMPARE(window.sheet()->property("fileName").toString(), QStringLiteral("a.txt"));
    // The box has to start unchecked, or the answer for a.txt would also settle b.txt and no
    // second sheet would come.
    QVERIFY(!window.sheet()->applyToAllBox()->isChecked());
    window.sheet()->replaceButton()->click();
    // Waits for the file name and not just for a visible sheet, since the sheet of a.txt may still
    // be there right after the click.
    QTRY_VERIFY_WITH_TIMEOUT(window.sheet() &&
                                 window.sheet()->property("fileName").toString() == u"b.txt",
                             waitMs);
    QVERIFY(window.sheet()->isVisible());
    window.sheet()->keepBothButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.transfers->isTransferring(), waitMs);

    QVERIFY(!window.sheet());
    QCOMPARE(rig.engineLog.count(QStringLiteral("Conflict resolved")), 2);
    // Keeping both counts as completed, the same as replacing.
    QCOMPARE(rig.transfers->batch().completedCount(), 2);
    QCOMPARE(contents(rig.downloads.filePath(QStringLiteral("a.txt"))), QByteArray("phone a"));
    // After "keep both" the local b.txt is untouched and the phone's copy takes the next free
    // name, "b 2.txt".
    QCOMPARE(contents(rig.downloads.filePath(QStringLiteral("b.txt"))), QByteArray("local b"));
    QCOMPARE(contents(rig.downloads.filePath(QStringLiteral("b 2.txt"))), QByteArray("phone b"));
}

// The phone goes away while a download waits for the answer: the question
// closes, the batch ends as cancelled, and nothing local is touched.
void TestConflictPrompt::connectionDropsWhileConflictPending()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("a.txt"), "phone a");
    rig.phone.storage.write(QStringLiteral("b.txt"), "phone b");
    // Only a.txt is taken locally. The file b.txt has no conflict, yet it is part of the batch,
    // which is why two items end as cancelled.
    rig.downloads.write(QStringLiteral("a.txt"), "local a");
    QVERIFY(rig.connect());
    Prompted window(rig);
    QVERIFY(rig.settle());
    rig.transfers->startDownload(rig.model->files(), rig.phone.path({}), rig.downloads.path(),
                                 rig.link->client());
    QTRY_VERIFY_WITH_TIMEOUT(window.sheet() && window.sheet()->isVisible(), waitMs);

    // The checks on the transfers follow without a wait, so the question and the batch must be
    // finished by the time disconnect() returns. Only the sheet gets time to close.
    rig.connection->disconnect();
    QVERIFY(!rig.transfers->conflict().fileName());
    QVERIFY(!rig.transfers->isTransferring());
    QVERIFY(rig.transfers->batch().allItemsFinished());
    QCOMPARE(rig.transfers->batch().cancelledCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!window.sheet(), waitMs);
    QCOMPARE(rig.logsStartingWith(QStringLiteral("Phone gone while a conflict")).size(), 1);
    QCOMPARE(rig.engineLog.count(QStringLiteral("Conflict resolved")), 0);
    // Neither b.txt nor a partly written file may be left beside the old a.txt.
    QCOMPARE(rig.downloads.files(), QStringList{"a.txt"});
    QCOMPARE(contents(rig.downloads.filePath(QStringLiteral("a.txt"))), QByteArray("local a"));
}

// Uploads are asked about too; closing the sheet without a button skips
// that one file, and the next conflict asks again.
void TestConflictPrompt::uploadConflictClosedSkipsOneFile()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("Download/a.txt"), "phone a");
    rig.phone.storage.write(QStringLiteral("Download/b.txt"), "phone b");
    const QString a = rig.downloads.write(QStringLiteral("a.txt"), "local a");
    const QString b = rig.downloads.write(QStringLiteral("b.txt"), "local b");
    QVERIFY(rig.connect());
    Prompted window(rig);
    QVERIFY(rig.settle());
    // The sources are passed as bytes in the file system's encoding, hence encodeName().
    rig.transfers->startUpload({QFile::encodeName(a), QFile::encodeName(b)},
                               rig.phone.path(QStringLiteral("Download")), rig.link->client());

    QTRY_VERIFY_WITH_TIMEOUT(window.sheet() && window.sheet()->isVisible(), waitMs);
    QCOMPARE(window.sheet()->property("fileName").toString(), QStringLiteral("a.txt"));
    window.sheet()->reject();
    QTRY_VERIFY_WITH_TIMEOUT(window.sheet() &&
                                 window.sheet()->property("fileName").toString() == u"b.txt",
                             waitMs);
    window.sheet()->replaceButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.transfers->isTransferring(), waitMs);
    // Closing the sheet counts as an answer too: two questions are logged as resolved, one skipped
    // and one completed.
    QCOMPARE(rig.engineLog.count(QStringLiteral("Conflict resolved")), 2);
    QCOMPARE(rig.transfers->batch().skippedCount(), 1);
    QCOMPARE(rig.transfers->batch().completedCount(), 1);
    QCOMPARE(contents(rig.phone.storage.filePath(QStringLiteral("Download/a.txt"))),
             QByteArray("phone a"));
    QCOMPARE(contents(rig.phone.storage.filePath(QStringLiteral("Download/b.txt"))),
             QByteArray("local b"));
}

// A question asked before the window is on screen waits for it: no sheet
// until the window shows, then the sheet, whose answer reaches the batch.
void TestConflictPrompt::waitingQuestionOpensWithTheWindow()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("a.txt"), "phone a");
    rig.downloads.write(QStringLiteral("a.txt"), "local a");
    QVERIFY(rig.connect());
    Shown pane(rig);
    QVERIFY(rig.settle());
    // A second window, not yet shown, carries the prompt here, while the pane itself is already on
    // screen.
    QWidget later;
    later.resize(520, 480);
    ConflictPrompt prompt(rig.transfers.get(), &later);
    rig.transfers->startDownload(rig.model->files(), rig.phone.path({}), rig.downloads.path(),
                                 rig.link->client());
    // The engine must have asked before the absence of a sheet means anything. Without this wait
    // the next checks could pass just because the batch had not reached a.txt.
    QTRY_VERIFY_WITH_TIMEOUT(rig.transfers->conflict().fileName().has_value(), waitMs);
    QVERIFY(!prompt.sheet());
    // Also catches a sheet that was created under the window but is not reported by the prompt.
    QVERIFY(later.findChildren<ConflictSheet *>().isEmpty());

    later.show();
    QTRY_VERIFY_WITH_TIMEOUT(prompt.sheet() && prompt.sheet()->isVisible(), waitMs);
    QCOMPARE(prompt.sheet()->parentWidget(), &later);
    QCOMPARE(prompt.sheet()->property("fileName").toString(), QStringLiteral("a.txt"));
    prompt.sheet()->replaceButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.transfers->isTransferring(), waitMs);
    QVERIFY(!prompt.sheet());
    QCOMPARE(rig.engineLog.count(QStringLiteral("Conflict resolved")), 1);
    QCOMPARE(contents(rig.downloads.filePath(QStringLiteral("a.txt"))), QByteArray("phone a"));
}

PD_TEST_GUI_MAIN(TestConflictPrompt)
#include "tst_conflictprompt.moc"
