/*
 * Tests downloads from the phone on two levels. Some tests drive a whole DirectTransferService
 * against the fixture's fake phone and judge it by the batch items, the log lines and the beacons
 * it leaves; others use RunRig to hand progress reports straight to a BatchRun and read the result
 * from the job's batch. Much depends on when a check is made: right after a call, while work is
 * still stalled or queued, or after the event loop has let that work end. The remaining tests need
 * no running transfer, such as the sorting of error codes.
 */
#include "transfer/batch/batchrun.h"
#include "transfer/batch/transferjob.h"
#include "transfer/directtransferservice.h"

#include "platform/async/manualclock.h"

#include "phonefixture.h"
#include "stalledlisting.h"
#include "testenvironment.h"
#include "transfer/batch/transferfailure.h"
#include "transferitems.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace std::chrono_literals;

namespace {

// Only name, path and size are set, the rest keeps its defaults. The size need not be true: the
// beacon test passes sizes for files that the phone does not have.
TransferClient::FileEntry entry(const QString &name, const QString &path, qint64 size = 1)
{
    TransferClient::FileEntry result;
    result.name = name;
    result.path = path;
    result.size = size;
    return result;
}

// The co_return is what makes this a coroutine; without it the function would have to return a
// task object. It finishes without waiting for anything, so a run built on it has no work of its
// own.
QCoro::Task<> nothingToRun()
{
    co_return;
}

// A batch of `items` and a run of it that sends nothing, for the progress
// reports a real transfer could not place exactly.
struct RunRig
{
    // The options are moved into the job's context, but a clock in them is only a pointer: the
    // caller's clock has to outlive the rig. The run is started in the body, once the job exists.
    explicit RunRig(QList<TransferItem> items, TransferJob::Options options = {})
        : job(TransferJob::create(std::make_shared<TransferJob::Context>(std::move(options)),
                                  TransferJob::Direction::toComputer, std::move(items)))
    {
        run = startRun();
    }

    // Starts one more run of the same job and returns it, leaving the `run` member alone. The
    // lambda fills a local by reference, so this works only because the job calls it before run()
    // returns. Calling it a second time is how a test turns the rig's first run into an older one.
    std::shared_ptr<BatchRun> startRun()
    {
        std::shared_ptr<BatchRun> started;
        job->run(nullptr, [&started](std::shared_ptr<BatchRun> made) {
            started = std::move(made);
            return nothingToRun();
        });
        return started;
    }

    // The rig's shares in the job and its run. Resetting the whole rig gives up both, which is how
    // the "batch gone" row leaves a callback behind on its own.
    std::shared_ptr<TransferJob> job;
    std::shared_ptr<BatchRun> run;
};

} // namespace

// Qt Test calls each private slot as a test and takes its rows from the slot of the same name
// ending in _data. The helper sits outside the slots section so that it is not run as a test.
// Fixtures and rigs are locals, so each row starts from fresh ones.
class TestDirectTransferService : public QObject
{
    Q_OBJECT

private:
    // Delivers the calls queued for objects of this thread, whoever receives them, without running
    // a full event loop. Progress reports arrive this way, so a test must call this before it
    // reads the batch.
    static void deliverQueuedCalls()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

private Q_SLOTS:
    void relativePathsFollowTheBaseFolder_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        QTest::newRow("below the base") << "/storage/emulated/0/DCIM"
                                        << "/storage/emulated/0/DCIM/Camera/a.jpg"
                                        << "Camera/a.jpg";
        // Cutting the base off here would leave an empty path, so the file's own name stands in.
        QTest::newRow("equal to the base: the name") << "/storage/emulated/0/DCIM/a.jpg"
                                                     << "/storage/emulated/0/DCIM/a.jpg"
                                                     << "a.jpg";
        QTest::newRow("outside the base: the whole path") << "/storage/emulated/0/DCIM"
                                                          << "/storage/emulated/0/Music/a.jpg"
                                                          << "/storage/emulated/0/Music/a.jpg";
        // "/a" is no base of "/ab/c": the whole path, never "b/c".
        QTest::newRow("textual prefix only") << "/a"
                                             << "/ab/c"
                                             << "/ab/c";
        // The base already ends in a slash, so the rest has to come out as "b/c" without demanding
        // a second one.
        QTest::newRow("base with a trailing slash") << "/a/"
                                                    << "/a/b/c"
                                                    << "b/c";
    }

    void relativePathsFollowTheBaseFolder()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        DirectTransferService &service = fixture.service();
        // A preparation of 3 files hangs first, so the row also shows that a starting download
        // takes its place: the count goes from 3 to 0.
        startStalledListing(service, fixture.api(), fixture.client(), 3);
        QVERIFY(service.isPreparing());
        QCOMPARE(service.preparingCount(), 3);
        QVERIFY(service.startDownload({entry(QStringLiteral("a.jpg"), path)}, base,
                                      fixture.destination(), fixture.client()));

        // Nothing has waited on the event loop since the start, so the item is still pending
        // although the batch already counts as transferring.
        QCOMPARE(service.batch().items().size(), 1);
        QCOMPARE(service.batch().items().first().relativePath, expected);
        QCOMPARE(service.batch().items().first().status, TransferItem::Status::pending);
        QVERIFY(service.isTransferring());
        QVERIFY(!service.isPreparing());
        QCOMPARE(service.preparingCount(), 0);
        QVERIFY(fixture.logLines().contains(
            QStringLiteral("debug transfer executeDownloads started count=1 gen=1")));
        QVERIFY(fixture.waitUntilIdle());
    }

    // A start while a batch runs changes nothing; a cancel during the start
    // beacon ends the window's view at once, and the stopped batch neither
    // marks nor clears anything of what came after it.
    void startWhileRunningIsRefusedAndCancelEndsTheBatch()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        FakePhoneFault stall;
        // The stalled start beacon holds the batch at a known point: running, with no file begun.
        // Without it the small file could be finished before the cancel.
        stall.stall = true;
        fixture.api().addFault(QStringLiteral("/api/v2/download-session"), stall);
        DirectTransferService &service = fixture.service();
        const auto file = fixture.phoneFile(QStringLiteral("a.txt"), "alpha");

        service.startDownload({file}, fixture.phoneRoot(), fixture.destination(), fixture.client());
        QVERIFY(fixture.api().waitForRequest(QStringLiteral("/api/v2/download-session"), 10000));
        const QList<TransferItem> before = service.batch().items();
        // The address is kept as well as the items, since a batch swapped for an equal one would
        // pass a comparison of the items alone.
        const TransferBatch *const running = &service.batch();
        QSignalSpy changed(&service, &DirectTransferService::batchChanged);
        // Two files instead of one, so that a start wrongly accepted would show in the item list.
        QVERIFY(!service.startDownload({file, file}, fixture.phoneRoot(), fixture.destination(),
                                       fixture.client()));
        QCOMPARE(service.batch().items(), before);
        QCOMPARE(&service.batch(), running);

        service.cancelTransfer();
        QVERIFY(!service.isTransferring());
        QVERIFY(service.isCancelled());
        // The cancelled batch stays the one the window shows.
        QCOMPARE(&service.batch(), running);
        // The spy has watched since before the refused start, so this covers both that and the
        // cancel.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(fixture.itemStates(), QStringList{"a.txt:cancelled:Cancelled"});
        QVERIFY(service.batch().allItemsFinished());

        // The cancelled loop winds down later, through the event loop. Its last message is awaited
        // so that the full log can be compared. The cancel raised the generation from 1 to 2, and
        // the loop, still holding 1, sees that it is no longer the current one.
        QTRY_VERIFY_WITH_TIMEOUT(
            fixture.logMessages().contains("Download loop ended, gen mismatch"), 10000);
        QCOMPARE(fixture.logLines(),
                 (QStringList{
                     "info transfer Starting download count=1 dest=" + fixture.destination(),
                     "debug transfer executeDownloads started count=1 gen=1",
                     "warn transfer startDownload ignored — transfer already in progress",
                     "info transfer Transfer cancelled by user completed=0 gen=1 total=1",
                     "info transfer Download loop cancelled gen=2 index=1 isCancelled=true "
                     "myGen=1 taskCancelled=true total=1",
                     "debug transfer Download loop ended, gen mismatch myGen=1 selfGen=2",
                 }));
        // Checked again now that the old loop has ended: its late finish must not change what the
        // cancel marked.
        QCOMPARE(fixture.itemStates(), QStringList{"a.txt:cancelled:Cancelled"});
        // The cancel's own end beacon and the batch's (the stalled start
        // beacon never reached the phone's handler).
        QTRY_COMPARE_WITH_TIMEOUT(fixture.beacons().size(), 2, 10000);
        QCOMPARE(fixture.beacons(),
                 QStringList(2, QStringLiteral("download-session/end {\"completed\":false}")));
    }

    void cancelWithoutAnyBatch()
    {
        PhoneFixture fixture;
        DirectTransferService &service = fixture.service();
        // With no batch the cancel still sets the flag and logs generation 0 and a total of 0, but
        // no end beacon goes out, as no start was announced.
        service.cancelTransfer();
        QVERIFY(service.isCancelled());
        QVERIFY(!service.isTransferring());
        QCOMPARE(fixture.logLines(),
                 QStringList{"info transfer Transfer cancelled by user completed=0 gen=0 total=0"});
        QVERIFY(fixture.api().beacons().isEmpty());
    }

    // The preparation is not the batch's: a reset clears the batch and leaves it.
    void resetLeavesThePreparation()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        DirectTransferService &service = fixture.service();
        service.startDownload({fixture.phoneFile(QStringLiteral("done.txt"), "done")},
                              fixture.phoneRoot(), fixture.destination(), fixture.client());
        QVERIFY(fixture.waitUntilIdle());
        QCOMPARE(service.batch().completedCount(), 1);

        QSignalSpy preparing(&service, &DirectTransferService::isPreparingChanged);
        // Two listings are started but one change is expected: the first turns isPreparing on, the
        // second finds it on already.
        startStalledListing(service, fixture.api(), fixture.client());
        startStalledListing(service, fixture.api(), fixture.client());
        QCOMPARE(preparing.size(), 1);

        // The spy sits on the batch object that exists before the reset, so the signal has to come
        // from that same object.
        QSignalSpy reset(&service.batch(), &TransferBatch::itemsReset);
        service.reset();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(service.batch().totalBytes(), 0);
        QVERIFY(!service.batch().allItemsFinished());
        QVERIFY(service.isPreparing());
    }

    // The start beacons of a batch and of its retry carry the sizes summed
    // the same way.
    void beaconsTakePhoneSizesSafely_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QString>("totalBytes");

        // Added plainly, the two sizes would overflow qint64; the expected total stops at its
        // maximum, 9223372036854775807.
        QTest::newRow("the largest size twice")
            << QList<qint64>{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()}
            << QStringLiteral("9223372036854775807");
        // A negative size counts as nothing: -5 and 10 give 10, not 5.
        QTest::newRow("a negative size") << QList<qint64>{-5, 10} << QStringLiteral("10");
        QTest::newRow("the lowest size")
            << QList<qint64>{std::numeric_limits<qint64>::min(), 3} << QStringLiteral("3");
    }

    void beaconsTakePhoneSizesSafely()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QString, totalBytes);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        QList<TransferClient::FileEntry> files;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            // Not on the phone: each item fails, and the retry takes them all.
            const QString name = QStringLiteral("missing%1.bin").arg(i);
            files.append(entry(name, fixture.phoneRoot() + u'/' + name, sizes[i]));
        }
        DirectTransferService &service = fixture.service();
        service.startDownload(files, fixture.phoneRoot(), fixture.destination(), fixture.client());
        QVERIFY(fixture.waitUntilIdle());
        // The retry takes failed items only, so all have to have failed for its beacon to carry
        // the same count and sum.
        QCOMPARE(service.batch().failedCount(), qint64(sizes.size()));
        service.retryFailed();
        QVERIFY(fixture.waitUntilIdle());

        const QString start =
            QStringLiteral("download-session {\"fileCount\":%1,\"totalBytes\":%2}")
                .arg(sizes.size())
                .arg(totalBytes);
        // The space and brace in the filter keep out the "download-session/end" beacons. Two
        // starts remain, the batch's and the retry's, and both must be identical.
        const QStringList starts = fixture.beacons().filter(QStringLiteral("download-session {"));
        QCOMPARE(starts, QStringList(2, start));
    }

    void speedFollowsTheLastFiveSeconds_data()
    {
        QTest::addColumn<QList<int>>("atMs");
        QTest::addColumn<QList<int>>("bytes");
        QTest::addColumn<QList<int>>("expected");

        // A speed needs two samples, so the first report leaves it at 0 even with 100 bytes.
        QTest::newRow("first report") << QList<int>{0} << QList<int>{100} << QList<int>{0};
        QTest::newRow("0.5 s is too short")
            << QList<int>{0, 500} << QList<int>{0, 1000} << QList<int>{0, 0};
        // 1200 bytes in 0.6 s make 2000 a second. The row above would reach the same rate over 0.5
        // s, but that span is not enough to set a speed.
        QTest::newRow("0.6 s sets it")
            << QList<int>{0, 600} << QList<int>{0, 1200} << QList<int>{0, 2000};
        QTest::newRow("a 5.0 s old sample stays")
            << QList<int>{0, 5000} << QList<int>{0, 5000} << QList<int>{0, 1000};
        // At 5500 ms the sample from 0 is 5.5 s old and dropped. What counts is 1000 bytes since
        // the one at 1000 ms, over 4.5 s: 222 a second.
        QTest::newRow("an older sample goes")
            << QList<int>{0, 1000, 5500} << QList<int>{0, 1000, 2000} << QList<int>{0, 1000, 222};
        // At 5700 ms even the sample from 600 is 5.1 s old, so the new one has nothing to be
        // measured against and the earlier 1000 is kept.
        QTest::newRow("alone in the window: the value stays")
            << QList<int>{0, 600, 5700} << QList<int>{0, 600, 9999} << QList<int>{0, 1000, 1000};
    }

    void speedFollowsTheLastFiveSeconds()
    {
        QFETCH(QList<int>, atMs);
        QFETCH(QList<int>, bytes);
        QFETCH(QList<int>, expected);

        // Declared before the rig, so that it is destroyed after it: the job's options hold its
        // address.
        ManualClock clock(100s);
        TransferJob::Options options;
        options.clock = &clock;
        // Every report reaches the batch at once, whatever the real time.
        options.progressInterval = 0ms;
        RunRig rig({item("a", 1000000, TransferItem::Status::transferring)}, options);
        const TransferBatch &batch = rig.job->batch();
        const QUuid id = batch.items().first().id;

        QList<int> speeds;
        std::chrono::milliseconds last{0};
        for (qsizetype i = 0; i < atMs.size(); ++i) {
            // The rows give times since the start while the clock moves by steps: 0, 600 and 5700
            // become advances of 0, 600 and 5100 ms.
            clock.advance(std::chrono::milliseconds(atMs[i]) - last);
            last = std::chrono::milliseconds(atMs[i]);
            rig.run->progressCallback(0, id)(bytes[i]);
            // Delivered inside the loop so that each report is counted at its own clock time and
            // the speed read below belongs to it.
            deliverQueuedCalls();
            QCOMPARE(batch.items().first().bytesTransferred, bytes[i]);
            speeds.append(int(batch.bytesPerSecond()));
        }
        QCOMPARE(speeds, expected);
    }

    // Each row reports 42 bytes, and only the current report may show as 42. The others expect the
    // count the item had before: 0, or 100 for the ended one. The -1 of "batch gone" is never
    // compared.
    void staleProgressIsDropped_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("current") << "current" << qint64(42);
        QTest::newRow("an older run of the batch") << "older run" << qint64(0);
        // The cancel marks the item; what its file keeps is the runner's to show.
        QTest::newRow("a cancelled run") << "cancelled" << qint64(0);
        QTest::newRow("index beyond the list") << "index beyond" << qint64(0);
        QTest::newRow("another item at that index") << "other item" << qint64(0);
        QTest::newRow("batch gone") << "batch gone" << qint64(-1);
        // Reports reach the batch a frame late: one that arrives after its
        // item ended must not take the item's final count back.
        QTest::newRow("item already ended") << "item ended" << qint64(100);
    }

    void staleProgressIsDropped()
    {
        QFETCH(QString, report);
        QFETCH(qint64, expected);

        auto rig = std::make_unique<RunRig>(QList<TransferItem>{
            report == QLatin1String("item ended")
                ? item("a", 100, TransferItem::Status::completed, 100)
                : item("a", 100, TransferItem::Status::transferring)});
        const QUuid id = rig->job->batch().items().first().id;

        // The callback is made first and the run made stale afterwards, as with a report already
        // on its way. Only the two rows with a wrong index or id get a callback that never fitted.
        std::function<void(qint64)> callback;
        if (report == QLatin1String("index beyond"))
            callback = rig->run->progressCallback(1, id);
        else if (report == QLatin1String("other item"))
            callback = rig->run->progressCallback(0, QUuid::createUuid());
        else
            callback = rig->run->progressCallback(0, id);
        // The new run is not kept; starting it is enough to make the callback's run the older one.
        if (report == QLatin1String("older run"))
            (void)rig->startRun();
        else if (report == QLatin1String("cancelled"))
            rig->job->cancel();
        else if (report == QLatin1String("batch gone"))
            rig.reset();
        callback(42);
        deliverQueuedCalls();
        // With the rig gone there is no batch to read, so that row only shows that the late call
        // and its delivery get through without one.
        if (rig)
            QCOMPARE(rig->job->batch().items().first().bytesTransferred, expected);
    }

    void connectionErrors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("expected");

        QTest::newRow("not connected") << -1009 << true;
        QTest::newRow("connection lost") << -1005 << true;
        QTest::newRow("timed out") << -1001 << true;
        QTest::newRow("cannot connect") << -1004 << true;
        QTest::newRow("cannot find host") << -1003 << true;
        // A cancel and a failed secure connection are URL errors too, yet do not count as
        // connection errors: the code decides, not the kind of error.
        QTest::newRow("cancelled") << -999 << false;
        QTest::newRow("secure connection failed") << -1200 << false;
        QTest::newRow("HTTP status from the phone") << 0 << false;
    }

    void connectionErrors()
    {
        QFETCH(int, code);
        QFETCH(bool, expected);
        // Code 0 is this table's mark for an error that is no UrlError at all; it is swapped for
        // an HTTP 500 answer.
        const ClientError error = code == 0 ? ClientError(TransferError::httpError(500))
                                            : ClientError(UrlError(UrlErrorCode(code)));
        QCOMPARE(TransferFailure::isConnectionError(error), expected);
    }

    // The answer is logged with "?" for the file, as no question is open. The question itself must
    // stay as it was: no file name, and no signal that would make the window react.
    void answerWithoutQuestionOnlyLogs()
    {
        PhoneFixture fixture;
        DirectTransferService &service = fixture.service();
        QSignalSpy question(&service.conflict(), &ConflictQuestion::fileNameChanged);
        service.resolveConflict(DirectTransferService::ConflictChoice::keepBoth, true);
        QCOMPARE(
            fixture.logLines(),
            QStringList{"info fileOps Conflict resolved applyToAll=true choice=keepBoth file=?"});
        QVERIFY(!service.conflict().fileName());
        QCOMPARE(question.size(), 0);
    }
};

PD_TEST_MAIN(TestDirectTransferService)
#include "tst_directtransferservice.moc"
