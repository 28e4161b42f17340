#include "transfer/batch/transferbatch.h"

#include "platform/async/clock.h"

#include "testenvironment.h"
#include "transferitems.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

// The batch's counters, written the way the engine writes them.
class TestTransferBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countersFollowTheItems()
    {
        TransferBatch batch(Clock::monotonic());
        QVERIFY(!batch.allItemsFinished());
        QVERIFY(!batch.currentItem());

        using S = TransferItem::Status;
        batch.setItems({
            item("done", 100, S::completed, 40),
            item("busy", 50, S::transferring, 20),
            item("waiting", 10, S::pending),
            item("quiet failure", 7, S::failed),
            item("gone", 3, S::cancelled, 0, QStringLiteral("Cancelled")),
            item("busy too", 5, S::transferring, 4),
        });
        QCOMPARE(batch.totalBytes(), 175);
        QCOMPARE(batch.transferredBytes(), 100 + 20 + 4);
        QCOMPARE(batch.completedCount(), 1);
        QCOMPARE(batch.failedCount(), 1);
        QCOMPARE(batch.cancelledCount(), 1);
        QVERIFY(!batch.hasFailedWithError());
        QCOMPARE(batch.currentItem()->fileName, QStringLiteral("busy"));
        QVERIFY(!batch.allItemsFinished());

        QSignalSpy changed(&batch, &TransferBatch::itemChanged);
        QSignalSpy counts(&batch, &TransferBatch::countsChanged);
        batch.setItemStatus(1, S::transferring); // no change: no signal
        QCOMPARE(changed.size(), 0);
        batch.setItemStatus(1, S::completed);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toInt(), 1);
        QCOMPARE(counts.size(), 1);
        QCOMPARE(batch.transferredBytes(), 100 + 50 + 4);
        QCOMPARE(batch.currentItem()->fileName, QStringLiteral("busy too"));

        batch.setItemStatus(2, S::skipped);
        batch.setItemStatus(5, S::failed);
        QCOMPARE(batch.transferredBytes(), 150); // a failure lowers it
        QVERIFY(batch.allItemsFinished());
        QVERIFY(!batch.currentItem());
    }

    // Sizes come from the phone's listings: two of the largest size must not
    // wrap the sums around, a negative one adds nothing, and the counters
    // stay exact when items leave them again after a sum has saturated.
    void countersTakePhoneSizesSafely_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<qint64>("lastBytes"); // of the last item, under way
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("transferred"); // all but the last done
        QTest::addColumn<qint64>("allDone");     // every item completed

        constexpr qint64 most = std::numeric_limits<qint64>::max();
        QTest::newRow("the largest size twice")
            << QList<qint64>{most, most} << most << most << most << most;
        QTest::newRow("a negative size")
            << QList<qint64>{-5, 10} << qint64(4) << qint64(10) << qint64(4) << qint64(10);
        QTest::newRow("the lowest size") << QList<qint64>{std::numeric_limits<qint64>::min(), 3}
                                         << qint64(2) << qint64(3) << qint64(2) << qint64(3);
        QTest::newRow("more bytes than listed")
            << QList<qint64>{10, 10} << qint64(500) << qint64(20) << qint64(20) << qint64(20);
        QTest::newRow("normal sizes")
            << QList<qint64>{100, 50} << qint64(20) << qint64(150) << qint64(120) << qint64(150);
    }

    void countersTakePhoneSizesSafely()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(qint64, lastBytes);
        QFETCH(qint64, total);
        QFETCH(qint64, transferred);
        QFETCH(qint64, allDone);

        using S = TransferItem::Status;
        TransferBatch batch(Clock::monotonic());
        QList<TransferItem> items;
        for (qsizetype i = 0; i < sizes.size(); ++i)
            items.append(item(QString::number(i), sizes[i], S::pending));
        batch.setItems(items);
        QCOMPARE(batch.totalBytes(), total);
        QCOMPARE(batch.transferredBytes(), 0);

        // Every item but the last completes; the last one is under way.
        const int last = int(sizes.size()) - 1;
        for (int i = 0; i < last; ++i)
            batch.setItemStatus(i, S::completed);
        batch.setItemStatus(last, S::transferring);
        batch.setItemBytes(last, lastBytes);
        QCOMPARE(batch.totalBytes(), total);
        QCOMPARE(batch.transferredBytes(), transferred);

        batch.setItemStatus(last, S::completed);
        QCOMPARE(batch.transferredBytes(), allDone);
        QVERIFY(batch.transferredBytes() <= batch.totalBytes());

        // Taken out again one by one, the sums go back to nothing.
        for (int i = 0; i <= last; ++i)
            batch.setItemStatus(i, S::failed);
        QCOMPARE(batch.transferredBytes(), 0);
        QCOMPARE(batch.totalBytes(), total);
        batch.setItems({});
        QCOMPARE(batch.totalBytes(), 0);
    }
};

PD_TEST_MAIN(TestTransferBatch)
#include "tst_transferbatch.moc"
