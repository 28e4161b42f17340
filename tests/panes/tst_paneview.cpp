/*
 * Puts a PaneView into one state after another and compares what it reports: the text and enabled
 * state of its transfer control, the kind of content on display and the status line. The computer
 * tests run from tables and build a fresh Pane for each row, so nothing carries over between rows.
 * The phone tests are longer scenarios on a PhonePaneRig, whose steps build on each other: files
 * are written, the rig connects, a Shown is made from it, and settle() comes before a listing is
 * checked. Changes that arrive later are polled for up to waitMs, so a missing one fails the test.
 */
#include "panefixtures.h"
#include "panes/dragdrop/panedroptarget.h"
#include "panes/filesheets.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int waitMs = paneWaitMs;
using Direction = DirectTransferService::TransferDirection;
const QString filesRoute = QStringLiteral("/api/v2/files");

} // namespace

// What the one pane view does alike for both sides, shown once for each:
// the transfer control and what the pane shows in place of its listing.
// What only one side has is tested with that side (tst_computerpane,
// tst_phonepane).
class TestPaneView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void computerTransferControl_data();
    void computerTransferControl();
    void phoneTransferControl();
    void computerContent_data();
    void computerContent();
    void phoneContent();
};

// The direction counts only while a transfer runs: the two idle rows use opposite directions and
// still expect the same label. QFETCH finds a column by its name and type, so both must match on
// the two sides.
void TestPaneView::computerTransferControl_data()
{
    QTest::addColumn<bool>("transferring");
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<bool>("canCopy");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("idle, can copy") << false << Direction::toComputer << true << "Copy to Phone" << true;
    QTest::newRow("idle, nothing to copy")
        << false << Direction::toPhone << false << "Copy to Phone" << false;
    QTest::newRow("upload runs") << true << Direction::toPhone << true << "Cancel Transfer" << true;
    // canCopy is true here as well, so the disabled control can only come from the running
    // download.
    QTest::newRow("download runs") << true << Direction::toComputer << true << "Transferring…" << false;
}

// The control shows the window's label while idle, the cancel of an upload,
// and a disabled "Transferring…" during a download; a batch disables the
// file operations whatever the selection.
void TestPaneView::computerTransferControl()
{
    QFETCH(bool, transferring);
    QFETCH(Direction, direction);
    QFETCH(bool, canCopy);
    QFETCH(QString, text);
    QFETCH(bool, enabled);

    // No transfer takes place in this test; setTransferState() tells the view about one.
    Pane pane;
    pane.view->setCopyLabel(QStringLiteral("Copy to Phone"));
    pane.view->setCanCopy(canCopy);
    pane.view->setTransferState(transferring, direction);
    QCOMPARE(pane.view->transferControlText(), text);

    QAbstractButton *shown = nullptr;
    // The accessible name is tried first and the text only if that finds nothing. isHidden() is
    // true only for a widget hidden on its own account, so the search also works while the window
    // around it isn't on screen.
    for (QAbstractButton *button : pane.view->findChildren<QAbstractButton *>())
        if (!button->isHidden() && button->accessibleName() == text)
            shown = button;
    if (!shown) {
        // Buttons that paint their label name themselves by it.
        for (QAbstractButton *button : pane.view->findChildren<QAbstractButton *>())
            if (!button->isHidden() && button->text() == text)
                shown = button;
    }
    QVERIFY2(shown, qPrintable(text));
    QCOMPARE(shown->isEnabled(), enabled);

    // The spies start after the setup, so they count only the click. One control serves both
    // signals: "upload runs" expects 0 copies and 1 cancel, "idle, can copy" the reverse. A row
    // with a disabled control makes no click and expects 0 of each.
    QSignalSpy copies(pane.view.get(), &PaneView::copyRequested);
    QSignalSpy cancels(pane.view.get(), &PaneView::cancelRequested);
    if (enabled)
        shown->click();
    QCOMPARE(copies.size(), !transferring && enabled ? 1 : 0);
    QCOMPARE(cancels.size(), transferring && enabled ? 1 : 0);

    // New folder, rename and Trash follow the batch, not the selection.
    int fileOps = 0;
    for (QAbstractButton *button : pane.view->findChildren<QAbstractButton *>()) {
        const QString name = button->accessibleName();
        if (name == u"New Folder" || name == u"Rename" || name == u"Move to Trash") {
            QCOMPARE(button->isEnabled(), !transferring);
            ++fileOps;
        }
    }
    // Without this count the loop would pass without comparing anything if the buttons were gone
    // or had other names.
    QCOMPARE(fileOps, 3);
}

// The mirror image of the computer table: here the download can be cancelled and the upload shows
// the disabled text. The transfers are real ones against the fake phone, so the view has to pick
// up the state by itself.
void TestPaneView::phoneTransferControl()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("big.bin"), QByteArray(64 * 1024, 'b'));
    QVERIFY(rig.connect());
    Shown shown(rig);
    PaneView &view = shown.view;
    QVERIFY(rig.settle());
    view.setCopyLabel(QStringLiteral("Copy to Test Computer"));
    QCOMPARE(view.transferControlText(), QStringLiteral("Copy to Test Computer"));
    QVERIFY(!view.isTransferControlEnabled());
    view.setCanCopy(true);
    QVERIFY(view.isTransferControlEnabled());

    // A download: "Cancel Transfer", which ends the batch.
    FakePhoneFault slow;
    // At 64 bytes every 50 ms, the 65536 bytes of a file take 1024 steps or about 51 seconds, so a
    // batch is still running while the control is checked.
    slow.trickleBytes = 64;
    slow.trickleDelayMs = 50;
    rig.phone.api->addFault(QStringLiteral("/api/v2/download/*"), slow, -1);
    rig.transfers->startDownload(rig.model->files(), rig.phone.path({}), rig.downloads.path(),
                                 rig.link->client());
    // Read without a wait: the control has to change within startDownload() itself.
    QCOMPARE(view.transferControlText(), QStringLiteral("Cancel Transfer"));
    QVERIFY(view.isTransferControlEnabled());
    rig.model->cancelTransfer();
    // Cancelling through the model has to end the service's batch before the call returns, as no
    // events are processed in between.
    QVERIFY(!rig.transfers->isTransferring());
    QCOMPARE(view.transferControlText(), QStringLiteral("Copy to Test Computer"));

    // An upload: a disabled "Transferring…".
    rig.phone.api->addFault(QStringLiteral("/api/v2/upload"), slow, -1);
    const QString local = rig.downloads.write(QStringLiteral("up.bin"), QByteArray(64 * 1024, 'u'));
    rig.transfers->startUpload({QFile::encodeName(local)}, rig.phone.path({}), rig.link->client());
    // Unlike the download, the upload may need the event loop before it counts as transferring, so
    // this start is polled.
    QTRY_VERIFY_WITH_TIMEOUT(rig.transfers->isTransferring(), waitMs);
    QCOMPARE(view.transferControlText(), QStringLiteral("Transferring…"));
    QVERIFY(!view.isTransferControlEnabled());
    // Ends the slow upload, so that it isn't still running when the rig is destroyed.
    rig.transfers->cancelTransfer();
}

void TestPaneView::computerContent_data()
{
    QTest::addColumn<QString>("folder"); // relative to the fixture; "-" a missing one
    QTest::addColumn<bool>("denied");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<PaneView::Content>("content");
    QTest::addColumn<QString>("status");

    QTest::newRow("list") << "full" << false << false << PaneView::Content::list << "2 items";
    QTest::newRow("grid") << "full" << false << true << PaneView::Content::grid << "2 items";
    QTest::newRow("one file") << "one" << false << false << PaneView::Content::list
                              << "1 item";
    QTest::newRow("empty folder") << "empty" << false << false << PaneView::Content::empty
                                  << "0 items";
    // Says the folder is missing, not "Downloaded files appear here".
    QTest::newRow("not found") << "-" << false << false << PaneView::Content::banner
                               << "0 items";
    // Uses the same folder as "list", so its two files must not show up in the count when access
    // is denied.
    QTest::newRow("denied") << "full" << true << true << PaneView::Content::banner << "0 items";
}

void TestPaneView::computerContent()
{
    QFETCH(QString, folder);
    QFETCH(bool, denied);
    QFETCH(bool, grid);
    QFETCH(PaneView::Content, content);
    QFETCH(QString, status);

    TempFolder root;
    root.write(QStringLiteral("full/a.txt"), "a");
    root.write(QStringLiteral("full/b.png"), "b");
    root.write(QStringLiteral("one/c.txt"), "c");
    // The other folders come into being with the files written into them; an empty one has to be
    // made by itself. "gone" is left out on purpose, for the row with the missing folder.
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("empty")));

    // Only the denied row passes a function, and that one refuses whatever folder it is asked
    // about. The std::function type is spelled out because a lambda and nullptr have no common
    // type for the conditional.
    Pane pane(denied ? std::function<FolderAccessState(const QString &)>(
                           [](const QString &) { return FolderAccessState::denied(); })
                     : nullptr);
    if (grid)
        pane.model->setViewMode(FileViewMode::grid);
    QVERIFY(pane.show(root.filePath(folder == u"-" ? QStringLiteral("gone") : folder)));
    QCOMPARE(pane.view->content(), content);
    QCOMPARE(pane.view->statusText(), status);
}

// Loading while nothing is listed yet, the listing, an error with "Retry",
// an empty folder, the grid.
void TestPaneView::phoneContent()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("a.txt"), "x");
    rig.phone.storage.write(QStringLiteral("b.txt"), "x");
    QDir().mkpath(rig.phone.storage.filePath(QStringLiteral("Empty")));
    QVERIFY(rig.connect());
    Shown shown(rig);
    PaneView &view = shown.view;
    PhonePaneSide &side = shown.side();
    // Has to come before settle(), after which the listing has arrived and the loading state is
    // over.
    QCOMPARE(view.content(), PaneView::Content::loading);
    QVERIFY(rig.settle());
    QCOMPARE(view.content(), PaneView::Content::list);
    // Two files and the folder "Empty"; folders count as items.
    QCOMPARE(view.statusText(), QStringLiteral("3 items"));
    QCOMPARE(side.pathBarTexts(), QStringList{"Device"});
    QCOMPARE(side.headerText(), QStringLiteral("Test Phone · Pixel 8"));
    rig.window.setPhoneSelectedPaths({rig.phone.path(QStringLiteral("a.txt"))});
    QCOMPARE(view.statusText(), QStringLiteral("3 items · 1 selected"));

    // A failed reload replaces the listing with the error; "Retry" brings it back.
    rig.phone.api->answerNext(filesRoute, 500);
    rig.window.requestPhoneRefresh();
    // The old listing stays up while the reload is under way and gives way only once the failure
    // arrives.
    QCOMPARE(view.content(), PaneView::Content::list);
    QTRY_COMPARE_WITH_TIMEOUT(view.content(), PaneView::Content::error, waitMs);
    // The message is dereferenced without a check, so this must follow the wait for the error
    // content.
    QCOMPARE(side.errorText(), *rig.model->errorMessage());
    QPushButton *retry = nullptr;
    for (QPushButton *button : view.findChildren<QPushButton *>()) {
        if (button->text() == u"Retry")
            retry = button;
    }
    QVERIFY(retry && retry->isVisible());
    retry->click();
    QTRY_COMPARE_WITH_TIMEOUT(view.content(), PaneView::Content::list, waitMs);

    rig.model->navigate(rig.phone.path(QStringLiteral("Empty")));
    QVERIFY(rig.settle());
    QCOMPARE(view.content(), PaneView::Content::empty);
    QCOMPARE(view.statusText(), QStringLiteral("0 items"));
    // At the root the bar holds the single entry "Device"; inside a folder it starts with the
    // root's path in brackets, followed by the folder.
    QCOMPARE(side.pathBarTexts(),
             (QStringList{QStringLiteral("[/storage/emulated/0]"), QStringLiteral("Empty")}));
    // Back to the root first, since the folder just opened has no items and its content would be
    // the empty state, not the grid.
    side.rootButton()->click();
    QVERIFY(rig.settle());
    rig.model->setViewMode(FileViewMode::grid);
    QCOMPARE(view.content(), PaneView::Content::grid);

    rig.connection->disconnect();
    QCOMPARE(side.headerText(), QStringLiteral("Not connected"));
}

PD_TEST_GUI_MAIN(TestPaneView)
#include "tst_paneview.moc"
