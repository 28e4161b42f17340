// The bottom status line: its texts, icon, tints and controls for every state
// of the engine as a table; the byte sums it rests on; the failed-files
// popover's rows; and the widget against a real batch: the popover on hover,
// "Retry" run from the event loop, and the dismiss control.

#include "app/transfers/statusline.h"
#include "app/transfers/transferstatusbar.h"

#include "batchrig.h"
#include "testenvironment.h"
#include "ui/symbols.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <limits>

using StatusLine::Form;
using StatusLine::Icon;
using StatusLine::Tone;
using Status = TransferItem::Status;

namespace {

// Gives the word that describe() prints for a tone. The switch has no default branch, so a
// compiler with switch warnings on can point out a tone added later.
QString toneText(Tone tone)
{
    switch (tone) {
    case Tone::primary:
        return QStringLiteral("primary");
    case Tone::secondary:
        return QStringLiteral("secondary");
    case Tone::tertiary:
        return QStringLiteral("tertiary");
    case Tone::orange:
        return QStringLiteral("orange");
    case Tone::green:
        return QStringLiteral("green");
    case Tone::blue:
        return QStringLiteral("blue");
    case Tone::red:
        return QStringLiteral("red");
    }
    // Reached just for a value outside the enumerators above. The description then has nothing
    // after its slash, which matches no expected text in the table.
    return {};
}

// One line in words: "<form> <icon> [progress=<value>/<tint>] '<text>'/<tone>
// [speed=...] [cancel] [retry|retry(off)] [dismiss]".
QString describe(const StatusLine::Line &line)
{
    // Both tables are indexed by the enumerator's integer value, so their order has to match the
    // declarations of Form and Icon. A new enumerator without a word here would read past the end
    // or shift the words after it.
    static const char *const forms[] = {"ready", "preparing", "batch"};
    static const char *const icons[] = {"-", "spinner", "failed", "cancelled", "done"};
    QString text = QString::fromLatin1(forms[int(line.form)]) + u' ' +
                   QString::fromLatin1(icons[int(line.icon)]);
    // QString::number() writes a double with six significant digits, so 100 of 300 bytes reads
    // 0.333333 and a full bar reads 1, not 1.0.
    if (line.showsProgress)
        text += QStringLiteral(" progress=") + QString::number(line.progress) + u'/' +
                toneText(line.progressTone);
    // An empty text drops its tone as well, so a line without text says nothing about the tone it
    // carries.
    if (!line.text.isEmpty())
        text += QStringLiteral(" '") + line.text + QStringLiteral("'/") + toneText(line.textTone);
    if (!line.speed.isEmpty())
        text += QStringLiteral(" speed=") + line.speed;
    if (line.showsCancel)
        text += QStringLiteral(" cancel");
    // retryEnabled is looked at just when the button is shown; a hidden button's state does not
    // appear in the description.
    if (line.showsRetry)
        text += line.retryEnabled ? QStringLiteral(" retry") : QStringLiteral(" retry(off)");
    if (line.showsDismiss)
        text += QStringLiteral(" dismiss");
    return text;
}

// A batch that has ended: allItemsFinished is set whatever the counts add up to. Skipped files,
// files left out and a lost connection have no parameter here; the rows that need them set them on
// the result.
StatusLine::Snapshot batch(qint64 items, qint64 completed, qint64 failed, qint64 cancelled,
                           qint64 total, qint64 transferred)
{
    StatusLine::Snapshot state;
    state.itemCount = items;
    state.completedCount = completed;
    state.failedCount = failed;
    state.cancelledCount = cancelled;
    // The total comes first, then the transferred bytes, the same order as this function's last
    // two parameters.
    state.bytes = {total, transferred};
    state.allItemsFinished = true;
    return state;
}

// A batch under way with no failed or cancelled files. A current name of nullopt stands for the
// moment between two files, which is not the same as a file with an empty name.
StatusLine::Snapshot running(qint64 items, qint64 completed, std::optional<QString> current,
                             qint64 total, qint64 transferred, qint64 speed)
{
    StatusLine::Snapshot state = batch(items, completed, 0, 0, total, transferred);
    // batch() has just set this to true, so it has to be taken back here.
    state.allItemsFinished = false;
    state.isTransferring = true;
    state.currentFileName = std::move(current);
    state.bytesPerSecond = speed;
    return state;
}

// Sets just what the failed-files list is tested on; sizes and byte counts keep their defaults.
// Without an error argument the item has no error at all, rather than an empty one.
TransferItem item(const QString &name, Status status, std::optional<QString> error = {})
{
    TransferItem made;
    made.fileName = name;
    made.status = status;
    made.error = std::move(error);
    return made;
}

} // namespace

// Lets a Snapshot travel through a QTest data column. The macro specializes a Qt template, so it
// has to stand outside the unnamed namespace and ahead of line_data().
Q_DECLARE_METATYPE(StatusLine::Snapshot)

class TestStatusLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void line_data();
    void line();
    void byteSums();
    void failedRows_data();
    void failedRows();
    void barFollowsABatch();
    void failedListOpensOnAClickAndWaitsForThePhone();
};

void TestStatusLine::initTestCase()
{
    // Qt Test calls this slot ahead of the others, so the switch is set before either test builds
    // its status bar.
    Symbols::setUseThemeIcons(false);
}

// Each row pairs a state with the whole described line, so a control, speed or progress bar that
// shows up where it should not fails the row just as a wrong text does.
void TestStatusLine::line_data()
{
    QTest::addColumn<StatusLine::Snapshot>("state");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ready") << StatusLine::Snapshot() << "ready - 'Ready'/tertiary";

    StatusLine::Snapshot preparing;
    preparing.isPreparing = true;
    QTest::newRow("preparing, no count")
        << preparing << "preparing spinner 'Preparing…'/secondary cancel";
    // The row above already holds its own copy of the snapshot, so changing it here leaves that
    // row without a count.
    preparing.preparingCount = 1;
    QTest::newRow("preparing one") << preparing
                                   << "preparing spinner 'Preparing 1 item…'/secondary cancel";
    // A preparation still marked wins over the batch it overlaps.
    StatusLine::Snapshot preparingInBatch =
        running(10, 2, QStringLiteral("a.jpg"), 1000, 300, 4200000);
    // The batch underneath has a name, 30% progress and a speed; none of them may show while the
    // preparation is marked.
    preparingInBatch.isPreparing = true;
    preparingInBatch.preparingCount = 3;
    QTest::newRow("preparing during a batch")
        << preparingInBatch << "preparing spinner 'Preparing 3 items…'/secondary cancel";

    // The number before the slash is the current file, not the finished ones: 2 completed gives
    // 3/10. The bar keeps 275/1000 as 0.275 while the text rounds 27.5 down to 27%. Speed units
    // are decimal, so 4200000 reads 4.2 MB/s.
    QTest::newRow("running with speed")
        << running(10, 2, QStringLiteral("IMG_0042.jpg"), 1000, 275, 4200000)
        << "batch spinner progress=0.275/blue '3/10 IMG_0042.jpg — 27%'/primary speed=4.2 MB/s";
    // Below 1 KB/s the speed is in bytes, not a thousandfold "1 KB/s".
    QTest::newRow("trickling")
        << running(1, 0, QStringLiteral("a"), 1000, 100, 512)
        << "batch spinner progress=0.1/blue '1/1 a — 10%'/primary speed=512 bytes/s";
    // Guards the rounding: in doubles 0.29 * 100 is slightly below 29, so cutting off the scaled
    // fraction would print 28%. The speed of 0 also shows that no speed is printed then.
    QTest::newRow("29 of 100 reads 29")
        << running(2, 0, QStringLiteral("a"), 100, 29, 0)
        << "batch spinner progress=0.29/blue '1/2 a — 29%'/primary";
    // With no current name the text goes away entirely, count included, while the bar stays at
    // 100/300.
    QTest::newRow("between two files")
        << running(3, 1, std::nullopt, 300, 100, 0) << "batch spinner progress=0.333333/blue";
    // A total of 0 bytes leaves nothing to divide by: the bar is left out and the text says 0%,
    // though the count still moves on to 2/2.
    QTest::newRow("zero-byte files")
        << running(2, 1, QStringLiteral("empty.txt"), 0, 0, 0)
        << "batch spinner '2/2 empty.txt — 0%'/primary";
    // Names from the phone: nothing in them can reorder or hide the line.
    QTest::newRow("override in the name")
        << running(2, 0, QStringLiteral("\u202Egnp.exe\n"), 100, 40, 0)
        << "batch spinner progress=0.4/blue '1/2 \uFFFDgnp.exe\uFFFD — 40%'/primary";
    // The Hebrew name is wrapped in U+2066 and U+2069, so its direction cannot move the count
    // before it or the percentage after it. Plain names such as "a" get no such marks.
    QTest::newRow("right-to-left name isolated from the count")
        << running(2, 0, QStringLiteral("\u05EA\u05DE\u05D5\u05E0\u05D4"), 100, 40, 0)
        << "batch spinner progress=0.4/blue '1/2 \u2066\u05EA\u05DE\u05D5\u05E0\u05D4\u2069 — "
           "40%'/primary";
    // The tags stay in the text as they came, neither removed nor escaped.
    QTest::newRow("markup in the name")
        << running(1, 0, QStringLiteral("<b>x</b>"), 100, 40, 0)
        << "batch spinner progress=0.4/blue '1/1 <b>x</b> — 40%'/primary";
    // 500 bytes of 10 would be 5000%; both the fraction and the percentage stop at their upper
    // end.
    QTest::newRow("a phone that claims too much")
        << running(1, 0, QStringLiteral("a"), 10, 500, 0)
        << "batch spinner progress=1/blue '1/1 a — 100%'/primary";

    QTest::newRow("done, one file") << batch(1, 1, 0, 0, 10, 10)
                                    << "batch done progress=1/green 'Done — 1 file'/green dismiss";
    // One cancelled file is enough for the cancelled icon and wording when none failed. The text
    // counts files, 2/3, while the bar counts bytes, 20/30.
    QTest::newRow("cancelled")
        << batch(3, 2, 0, 1, 30, 20)
        << "batch cancelled progress=0.666667/secondary 'Cancelled — 2/3 done'/secondary dismiss";
    // A failed file outranks a cancelled one for the icon and turns the bar orange. The text still
    // reports the two files that arrived, in green.
    QTest::newRow("some failed")
        << batch(4, 2, 1, 1, 40, 20)
        << "batch failed progress=0.5/orange 'Done — 2 files'/green dismiss";
    // Every file was skipped: the line says so, in the normal colour, not
    // "0 files" in the colour of success.
    StatusLine::Snapshot allSkipped = batch(3, 0, 0, 0, 30, 0);
    allSkipped.skippedCount = 3;
    QTest::newRow("all skipped")
        << allSkipped << "batch done progress=0/green 'Done — 3 skipped'/primary dismiss";
    // An empty file has a total of 0 bytes, so the bar is missing here as it is for a running
    // batch of empty files.
    StatusLine::Snapshot oneSkipped = batch(1, 0, 0, 0, 0, 0);
    oneSkipped.skippedCount = 1;
    QTest::newRow("one skipped, empty file")
        << oneSkipped << "batch done 'Done — 1 skipped'/primary dismiss";
    // A single copied file is enough for the usual green text, which counts that file and does not
    // mention the two skipped ones.
    StatusLine::Snapshot someSkipped = batch(3, 1, 0, 0, 30, 10);
    someSkipped.skippedCount = 2;
    QTest::newRow("some copied, the rest skipped")
        << someSkipped << "batch done progress=0.333333/green 'Done — 1 file'/green dismiss";
    StatusLine::Snapshot leftOut = batch(2, 2, 0, 0, 20, 20);
    leftOut.specialFilesLeftOut = 2;
    QTest::newRow("special files left out")
        << leftOut
        << "batch done progress=1/green 'Done — 2 files (2 special files left out)'/green dismiss";
    // The note also appears during the run, after the percentage, and uses the singular for one
    // file.
    StatusLine::Snapshot oneLeftOut = running(3, 1, QStringLiteral("b"), 30, 15, 0);
    oneLeftOut.specialFilesLeftOut = 1;
    QTest::newRow("one special file left out, running")
        << oneLeftOut
        << "batch spinner progress=0.5/blue '2/3 b — 50% (1 special file left out)'/primary";
    StatusLine::Snapshot linksLeftOut = batch(2, 2, 0, 0, 20, 20);
    linksLeftOut.linksLeftOut = 2;
    QTest::newRow("links left out")
        << linksLeftOut
        << "batch done progress=1/green 'Done — 2 files (2 links left out)'/green dismiss";
    // Both kinds share one pair of brackets and one "left out", each with its own singular or
    // plural.
    StatusLine::Snapshot bothLeftOut = batch(2, 2, 0, 0, 20, 20);
    bothLeftOut.specialFilesLeftOut = 1;
    bothLeftOut.linksLeftOut = 1;
    QTest::newRow("a special file and a link left out")
        << bothLeftOut
        << "batch done progress=1/green 'Done — 2 files (1 special file and 1 link left "
           "out)'/green dismiss";
    // The two flags overlap at the end of a batch. isTransferring still gives the spinner and the
    // speed, allItemsFinished already gives the final text and "Dismiss", and the failed file
    // colours the bar orange.
    StatusLine::Snapshot finishedButRunning = batch(2, 1, 1, 0, 20, 10);
    finishedButRunning.isTransferring = true;
    finishedButRunning.bytesPerSecond = 1000;
    QTest::newRow("all finished, end not yet told")
        << finishedButRunning
        << "batch spinner progress=0.5/orange 'Done — 1 file'/green speed=1 KB/s dismiss";

    // Nothing arrived: neither "Done" nor green.
    QTest::newRow("all failed")
        << batch(2, 0, 2, 0, 20, 0)
        << "batch failed progress=0/orange 'Failed — 2 files not copied'/red dismiss";
    QTest::newRow("one failed, one skipped")
        << batch(2, 0, 1, 0, 20, 0)
        << "batch failed progress=0/orange 'Failed — 1 file not copied'/red dismiss";
    // The phone went: the line says so, with "Retry" once the phone is back.
    StatusLine::Snapshot phoneGone = batch(3, 0, 3, 0, 30, 0);
    // The two flags do different work: lostConnection picks the wording and brings up "Retry",
    // phoneReachable decides whether that button can be used.
    phoneGone.lostConnection = true;
    phoneGone.phoneReachable = false;
    QTest::newRow("phone gone, nothing copied")
        << phoneGone
        << "batch failed progress=0/orange 'Phone disconnected — 3 files not copied'/red "
           "retry(off) dismiss";
    // Just the reachability changes from the row above, so the sole difference expected is
    // retry(off) turning into retry.
    phoneGone.phoneReachable = true;
    QTest::newRow("phone gone, and back")
        << phoneGone
        << "batch failed progress=0/orange 'Phone disconnected — 3 files not copied'/red retry "
           "dismiss";
    // Unlike an ordinary failure, a lost connection keeps the red text even when a file arrived:
    // the line counts the 2 files missing, not the 1 copied.
    StatusLine::Snapshot goneAfterOne = batch(3, 1, 2, 0, 30, 10);
    goneAfterOne.lostConnection = true;
    goneAfterOne.phoneReachable = false;
    QTest::newRow("phone gone after one file")
        << goneAfterOne
        << "batch failed progress=0.333333/orange 'Phone disconnected — 2 files not copied'/red "
           "retry(off) dismiss";
    // While isTransferring is still set there is no "Retry" at all, not even a disabled one;
    // "Dismiss" is there already.
    StatusLine::Snapshot goneLastOne = batch(2, 1, 1, 0, 20, 10);
    goneLastOne.lostConnection = true;
    goneLastOne.isTransferring = true;
    QTest::newRow("phone gone, end not yet told")
        << goneLastOne
        << "batch spinner progress=0.5/orange 'Phone disconnected — 1 file not copied'/red "
           "dismiss";
}

void TestStatusLine::line()
{
    QFETCH(StatusLine::Snapshot, state);
    QFETCH(QString, expected);
    QCOMPARE(describe(StatusLine::line(state)), expected);
}

// Sizes come from outside, so sums must stop at the largest qint64 instead of overflowing, which
// is undefined for signed integers in C++.
void TestStatusLine::byteSums()
{
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    QCOMPARE(BatchProgress::saturatedAdd(most, 1), most);
    QCOMPARE(BatchProgress::saturatedAdd(most - 1, most - 1), most);
    // A negative operand counts as 0: the result is 7, not 2.
    QCOMPARE(BatchProgress::saturatedAdd(-5, 7), 7);

    TransferItem huge;
    huge.size = most;
    huge.status = Status::completed;
    TransferItem more = huge;
    more.status = Status::transferring;
    more.bytesTransferred = most;
    // Three sizes of the largest value each would overflow at the second addition. Both sums stay
    // at the limit, so the fraction is exactly 1.
    const BatchProgress::Bytes bytes = BatchProgress::of({huge, more, huge});
    QCOMPARE(bytes.total, most);
    QCOMPARE(bytes.transferred, most);
    QCOMPARE(BatchProgress::fraction(bytes), 1.0);
    QCOMPARE(BatchProgress::percent(bytes), 100);
    QCOMPARE(BatchProgress::fraction({0, 0}), 0.0);
    // Even with 50 bytes transferred, a total of 0 gives 0% rather than a division by zero.
    QCOMPARE(BatchProgress::percent({0, 50}), 0);
    // The total is the first member, so this is 1 of 3 bytes, 33.3% cut to 33.
    QCOMPARE(BatchProgress::percent({3, 1}), 33);
}

void TestStatusLine::failedRows_data()
{
    QTest::addColumn<QList<TransferItem>>("items");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("more");

    // Names count from 1, as in the rows helper below, so the first five items match rows(5).
    const auto failed = [](int count) {
        QList<TransferItem> items;
        for (int i = 1; i <= count; ++i)
            items.append(item(QStringLiteral("f%1.jpg").arg(i), Status::failed,
                              QStringLiteral("HTTP 500")));
        return items;
    };
    const auto rows = [](int count) {
        QStringList made;
        for (int i = 1; i <= count; ++i)
            made.append(QStringLiteral("• f%1.jpg — HTTP 500").arg(i));
        return made;
    };
    // The heading counts all seven failures, five get a row, and 7 - 5 leaves 2 for the last line.
    QTest::newRow("seven") << failed(7) << "7 files failed" << rows(5) << "…and 2 more";
    QTest::newRow("six") << failed(6) << "6 files failed" << rows(5) << "…and 1 more";
    // Exactly at the limit: no sixth item, so the closing line is empty.
    QTest::newRow("five") << failed(5) << "5 files failed" << rows(5) << "";
    // Completed and skipped files are passed over and the failed ones keep their order. Without an
    // error the row ends after the name, with no dangling dash.
    QTest::newRow("among others, without an error text")
        << QList<TransferItem>{item(QStringLiteral("ok.jpg"), Status::completed),
                               item(QStringLiteral("<b>bad</b>.jpg"), Status::failed),
                               item(QStringLiteral("skip.jpg"), Status::skipped),
                               item(QStringLiteral("late.jpg"), Status::failed,
                                    QStringLiteral("Connection lost"))}
        << "2 files failed"
        << QStringList{QStringLiteral("• <b>bad</b>.jpg"),
                       QStringLiteral("• late.jpg — Connection lost")}
        << "";
    QTest::newRow("one") << failed(1) << "1 file failed" << rows(1) << "";
    // Name and error are cleaned separately: the line break inside the error is replaced too, and
    // a right-to-left name and error each get their own pair of isolates.
    QTest::newRow("hostile names and error texts")
        << QList<TransferItem>{item(QStringLiteral("\u202Egnp.exe"), Status::failed,
                                    QStringLiteral("bad\nline")),
                               item(QStringLiteral("\u05D0.jpg"), Status::failed,
                                    QStringLiteral("\u05D1 500"))}
        << "2 files failed"
        << QStringList{QStringLiteral("• \uFFFDgnp.exe — bad\uFFFDline"),
                       QStringLiteral("• \u2066\u05D0.jpg\u2069 — \u2066\u05D1 500\u2069")}
        << "";
}

void TestStatusLine::failedRows()
{
    QFETCH(QList<TransferItem>, items);
    QFETCH(QString, heading);
    QFETCH(QStringList, rows);
    QFETCH(QString, more);
    const StatusLine::FailedList list = StatusLine::failedList(items);
    QCOMPARE(list.heading, heading);
    QCOMPARE(list.rows, rows);
    QCOMPARE(list.more, more);
}

// A batch whose files all fail: the warning icon, the popover on hover with
// its rows, "Retry" run later from the event loop, then dismissing.
void TestStatusLine::barFollowsABatch()
{
    // Declared before the bar, so it is destroyed after it; the bar is given a raw pointer to the
    // rig's service.
    BatchRig rig;
    QVERIFY(rig.connect());
    TransferStatusBar bar(rig.service.get());
    bar.resize(600, TransferStatusBar::barHeight);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QCOMPARE(describe(bar.line()), QStringLiteral("ready - 'Ready'/tertiary"));

    // Exactly two failing answers for two files. They are used up by the first run, so the retry
    // below gets the real contents.
    rig.api->answerNext(QStringLiteral("/api/v2/download/*"), 500, 2);
    rig.download({rig.phoneFile(QStringLiteral("a.jpg"), "aaaa"),
                  rig.phoneFile(QStringLiteral("b.jpg"), "bbbb")});
    QVERIFY(rig.waitUntilIdle());
    // The service can be idle before the bar has caught up, hence the retrying comparison; the
    // checks after it rely on that update.
    QTRY_COMPARE(bar.line().icon, Icon::failed);
    QCOMPARE(bar.line().text, QStringLiteral("Failed — 2 files not copied"));
    // An HTTP error is not a lost connection, so the bar offers no "Retry" of its own; the one
    // used below is in the popover.
    QVERIFY(!bar.retryButton()->isVisible());
    QVERIFY(bar.dismissButton()->isVisible());
    QVERIFY(!bar.failedPopover());

    // The pointer comes to rest on the warning icon.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    // sendEvent() delivers at once, without a real pointer, so the popover has to exist as soon as
    // it returns.
    QCoreApplication::sendEvent(bar.stateIcon(), &enter);
    FailedFilesPopover *popover = bar.failedPopover();
    QVERIFY(popover);
    QCOMPARE(popover->list().heading, QStringLiteral("2 files failed"));
    QCOMPARE(popover->list().rows.size(), 2);
    QVERIFY(popover->list().rows[0].startsWith(QStringLiteral("• a.jpg — ")));

    // Retry: not inside the click, but right after it.
    QSignalSpy running(rig.service.get(), &DirectTransferService::isTransferringChanged);
    QTest::mouseClick(popover->retryButton(), Qt::LeftButton);
    QVERIFY(!rig.service->isTransferring());
    // The click has also closed the popover, so the pointer taken above is not used again.
    QVERIFY(!bar.failedPopover());
    // wait() turns the event loop, which is what lets the queued retry start; the first change
    // recorded must be to true.
    QVERIFY(running.wait());
    QCOMPARE(running[0][0].toBool(), true);
    QTRY_COMPARE(bar.line().icon, Icon::spinner);
    QVERIFY(rig.waitUntilIdle());
    QTRY_COMPARE(bar.line().icon, Icon::done);
    QCOMPARE(bar.line().text, QStringLiteral("Done — 2 files"));
    QCOMPARE(rig.destination.read(QStringLiteral("b.jpg")), QByteArray("bbbb"));

    QTest::mouseClick(bar.dismissButton(), Qt::LeftButton);
    // The batch is emptied within the click, while the bar's line may follow a little later.
    QVERIFY(rig.service->batch().items().isEmpty());
    QTRY_COMPARE(describe(bar.line()), QStringLiteral("ready - 'Ready'/tertiary"));
}

// The failed files' list opens on a click of the warning icon or of the red
// text; its "Retry" is off while the phone is away, and says why.
void TestStatusLine::failedListOpensOnAClickAndWaitsForThePhone()
{
    BatchRig rig;
    QVERIFY(rig.connect());
    TransferStatusBar bar(rig.service.get());
    // The other widget test leaves this out; here the bar needs the connection so the popover can
    // tell when the phone goes.
    bar.setConnection(rig.connection.get());
    bar.resize(600, TransferStatusBar::barHeight);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    rig.api->answerNext(QStringLiteral("/api/v2/download/*"), 500, 1);
    rig.download({rig.phoneFile(QStringLiteral("a.jpg"), "aaaa")});
    QVERIFY(rig.waitUntilIdle());
    QTRY_COMPARE(bar.line().text, QStringLiteral("Failed — 1 file not copied"));

    // The icon shown for the failure is laid out in the bar before the
    // click: a click at its place then reaches it, as the user's would.
    QWidget *icon = bar.stateIcon();
    QTRY_VERIFY(icon->isVisible() &&
                bar.childAt(icon->mapTo(&bar, icon->rect().center())) == icon);
    QTest::mouseClick(icon, Qt::LeftButton);
    FailedFilesPopover *popover = bar.failedPopover();
    QVERIFY(popover);
    QCOMPARE(popover->list().heading, QStringLiteral("1 file failed"));
    QVERIFY(popover->retryButton()->isEnabled());
    QVERIFY(popover->retryButton()->toolTip().isEmpty());

    // The phone goes while the list is open.
    rig.connection->disconnect();
    // The same popover object is checked, not a reopened one: the open list has to follow the
    // connection by itself.
    QTRY_VERIFY(!popover->retryButton()->isEnabled());
    QCOMPARE(popover->retryButton()->toolTip(), QStringLiteral("The phone is not connected."));
    popover->close();
    QVERIFY(!bar.failedPopover());

    // The second way in, through the text. This popover is opened with the phone already away, so
    // "Retry" must start out disabled rather than wait for a change.
    QTest::mouseClick(bar.textLabel(), Qt::LeftButton);
    popover = bar.failedPopover();
    QVERIFY(popover);
    QVERIFY(!popover->retryButton()->isEnabled());
    // Return must not get round the disabled button. Since a retry runs from the event loop,
    // pending events are processed first; without that, a wrongly queued retry would go unnoticed
    // by the checks below.
    QTest::keyClick(popover, Qt::Key_Return);
    QCoreApplication::processEvents();
    QVERIFY(!rig.service->isTransferring());
    QCOMPARE(rig.service->batch().failedCount(), 1);
}

PD_TEST_GUI_MAIN(TestStatusLine)
#include "tst_statusline.moc"
