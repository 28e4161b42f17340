/*
 * Feeds StatusPaneDivider pointer positions and checks the width, visibility and drag state that
 * result. Each dragChanged() call takes the drag's start and the current x, and dragEnded() fixes
 * the width for the next drag.
 */
#include "app/statuspanel/statuspanedivider.h"

#include "testenvironment.h"

#include <QTest>

// The status panel's width under a drag of its divider, and its coming back.

class TestStatusPaneDivider : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dividerDrag_data()
    {
        QTest::addColumn<QList<double>>("moves"); // current x of each step, from x = 500
        QTest::addColumn<bool>("shown");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("dragging");

        QTest::newRow("wider") << QList<double>{540} << true << 240.0 << true;
        QTest::newRow("clamped above 300") << QList<double>{700} << true << 300.0 << true;
        // 200 - 110 gives 90, which is raised to the minimum of 140.
        QTest::newRow("80 to 140 gives 140") << QList<double>{390} << true << 140.0 << true;
        QTest::newRow("exactly 80 stays") << QList<double>{380} << true << 140.0 << true;
        // 200 - 121 gives 79: the panel hides, its width returns to 200 and the drag ends by
        // itself.
        QTest::newRow("under 80 hides, back at 200")
            << QList<double>{379} << false << 200.0 << false;
        // Just the last position counts: 200 + 20. Adding up the steps would end at the 300 limit.
        QTest::newRow("measured from the drag's start")
            << QList<double>{560, 600, 520} << true << 220.0 << true;
    }

    void dividerDrag()
    {
        QFETCH(QList<double>, moves);
        StatusPaneDivider divider;
        for (double x : moves)
            divider.dragChanged(500, x);
        QTEST(divider.isShown(), "shown");
        QTEST(divider.width(), "width");
        QTEST(divider.isDragging(), "dragging");
        // In the hiding row no drag is left by now, so this call must also be harmless then.
        divider.dragEnded();
        QVERIFY(!divider.isDragging());
    }

    void dividerNextDragStartsFromTheNewWidth()
    {
        StatusPaneDivider divider;
        divider.dragChanged(100, 150); // 250
        divider.dragEnded();
        divider.dragChanged(400, 380); // 250 - 20
        QCOMPARE(divider.width(), 230.0);
        // A hidden panel comes back by the toolbar at its usual width.
        divider.dragChanged(0, -500);
        QVERIFY(!divider.isShown());
        divider.toggle();
        QVERIFY(divider.isShown());
        QCOMPARE(divider.width(), 200.0);
    }
};

PD_TEST_MAIN(TestStatusPaneDivider)
#include "tst_statuspanedivider.moc"
