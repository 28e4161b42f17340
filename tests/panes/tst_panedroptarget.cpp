/*
 * Sends hand-made drag events to a widget that carries a drop target, then checks whether they
 * were accepted as a copy, in which order the highlight changed and the drop was reported, and
 * what was logged. Highlight changes and the drop callback arrive from the event loop after the
 * event handler has returned, so the tests wait for them with the QTRY macros. The last test puts
 * a real file list at the other end and passes its drag to the same fixture.
 */
#include "panes/dragdrop/panedrag.h"
#include "panes/dragdrop/panedroptarget.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/fileitemmodel.h"
#include "panes/views/fileviewcore.h"
#include "recordedlog.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

// The drop target of a pane: which drags it takes (the other pane's, of this
// process, while no batch runs), the highlight it keeps, the drop callback
// and the order of the two, and a drag from a real list onto it.
class TestPaneDropTarget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptance_data();
    void acceptance();
    void dropClearsHighlightThenCallsBackOnce();
    void leavingClearsHighlight();
    void batchStartingWhileHoveringRefusesTheDrop();
    void listDragOntoOtherPane_data();
    void listDragOntoOtherPane();
};

namespace {

// The computer's pane: it takes drags of the phone's rows.
struct ComputerPane
{
    QWidget content;
    PaneDropTarget target;
    RecordedLog log;
    QStringList events; // the highlight's changes and the drops, in order

    ComputerPane()
    {
        // The callbacks below capture this object, so a fixture has to stay where it was built;
        // copying or moving it would leave them pointing at the old one.
        target.setAcceptsSourcePane(PaneDrag::phonePane());
        target.setLog(log.function());
        target.setOnDrop([this] { events.append(QStringLiteral("drop")); });
        target.install(&content);
        // Highlight changes go into the same list as the drops, which is what lets a test compare
        // the order of the two.
        QObject::connect(&target, &PaneDropTarget::isTargetedChanged, &target, [this](bool on) {
            events.append(on ? QStringLiteral("highlight on") : QStringLiteral("highlight off"));
        });
        // The size puts the point (50, 50), where send() places its events, inside the widget.
        content.resize(200, 200);
    }

    // Sends one drag event as the platform would; true when it was accepted
    // with the copy operation.
    bool send(QEvent::Type type, const QMimeData *data,
              Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
    {
        // The event goes straight to the widget through sendEvent(), which returns after handling,
        // so the accepted flag and the action can be read from the event on the stack.
        const QPoint at(50, 50);
        if (type == QEvent::DragEnter) {
            QDragEnterEvent event(at, actions, data, Qt::LeftButton, {});
            QApplication::sendEvent(&content, &event);
            // Both conditions count: an accepted event whose action is not a copy is reported as
            // false.
            return event.isAccepted() && event.dropAction() == Qt::CopyAction;
        }
        if (type == QEvent::DragMove) {
            QDragMoveEvent event(at, actions, data, Qt::LeftButton, {});
            QApplication::sendEvent(&content, &event);
            return event.isAccepted() && event.dropAction() == Qt::CopyAction;
        }
        // Any type other than DragEnter and DragMove ends up here as a drop. This constructor
        // takes a QPointF where the two above take a QPoint.
        QDropEvent event(QPointF(at), actions, data, Qt::LeftButton, {});
        QApplication::sendEvent(&content, &event);
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    }

    void leave()
    {
        QDragLeaveEvent event;
        QApplication::sendEvent(&content, &event);
    }

    // Reduces the log to its message texts, in order, so that a test can compare the whole
    // sequence without the context values.
    QStringList messages() const
    {
        QStringList messages;
        for (const RecordedLog::Line &line : log.lines)
            messages.append(line.message);
        return messages;
    }
};

// The caller owns the result and has to keep it alive while events are being sent, since a drag
// event only points to its data.
std::unique_ptr<QMimeData> dragData(const QString &format, const QByteArray &bytes)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(format, bytes);
    return data;
}

} // namespace

void TestPaneDropTarget::acceptance_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("transferring");
    // Flags travel as a plain int, which QTest can store without a registered type; acceptance()
    // turns them back into Qt::DropActions.
    QTest::addColumn<int>("actions");
    // The answer about the data and the answer to the events are separate columns, because they
    // differ when the drag does not offer a copy.
    QTest::addColumn<bool>("dataAcceptable");
    QTest::addColumn<bool>("accepted");

    const QString pane = PaneDrag::mimeType();
    const int copyOrMove = Qt::CopyAction | Qt::MoveAction;
    QTest::newRow("the other pane's rows")
        << pane << PaneDrag::payload(PaneDrag::phonePane()) << false << copyOrMove << true << true;
    QTest::newRow("this pane's own rows")
        << pane << PaneDrag::payload(PaneDrag::computerPane()) << false << copyOrMove << false << false;
    // The pane id is right here, but the 32 bytes given as the second argument replace this
    // process's own token, and that alone must get the drag refused.
    QTest::newRow("another process offering phone")
        << pane << PaneDrag::payload(PaneDrag::phonePane(), QByteArray(32, 'f')) << false
        << copyOrMove << false << false;
    QTest::newRow("pane id without a token")
        << pane << QByteArray("phone") << false << copyOrMove << false << false;
    QTest::newRow("while a batch runs")
        << pane << PaneDrag::payload(PaneDrag::phonePane()) << true << copyOrMove << false << false;
    QTest::newRow("files from a file manager")
        << QStringLiteral("text/uri-list") << QByteArray("file:///home/me/a.txt\r\n") << false
        << copyOrMove << false << false;
    // The data is fine, so isAcceptable() says true, but the source offers a move only and the
    // events must be refused.
    QTest::newRow("copy not offered") << pane << PaneDrag::payload(PaneDrag::phonePane()) << false
                                      << int(Qt::MoveAction) << true << false;
}

void TestPaneDropTarget::acceptance()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, transferring);
    QFETCH(int, actions);
    QFETCH(bool, dataAcceptable);
    QFETCH(bool, accepted);
    ComputerPane pane;
    pane.target.setTransferring(transferring);
    const auto data = dragData(format, bytes);

    // Asked directly, the target judges the data and the running batch; the offered actions come
    // into play with the events below.
    QCOMPARE(pane.target.isAcceptable(data.get()), dataAcceptable);
    QCOMPARE(pane.send(QEvent::DragEnter, data.get(), Qt::DropActions(actions)), accepted);
    QCOMPARE(pane.send(QEvent::DragMove, data.get(), Qt::DropActions(actions)), accepted);
    QCOMPARE(pane.send(QEvent::Drop, data.get(), Qt::DropActions(actions)), accepted);
    // An accepted drag leaves three entries (highlight on, highlight off, drop), a refused one
    // none.
    QTRY_COMPARE(pane.events.size(), accepted ? 3 : 0);

    if (accepted) {
        QCOMPARE(pane.events, (QStringList{u"highlight on"_qs, u"highlight off"_qs, u"drop"_qs}));
        // Two lines for three events: the move logs nothing, and a drop is not logged as an exit
        // as well.
        QCOMPARE(pane.messages(), (QStringList{u"Drag entered pane"_qs, u"Drop accepted"_qs}));
    } else {
        QVERIFY(!pane.target.isTargeted());
        QCOMPARE(pane.messages(), QStringList());
    }
}

void TestPaneDropTarget::dropClearsHighlightThenCallsBackOnce()
{
    ComputerPane pane;
    const auto data = dragData(PaneDrag::mimeType(), PaneDrag::payload(PaneDrag::phonePane()));
    QSignalSpy highlight(&pane.target, &PaneDropTarget::isTargetedChanged);
    bool highlightedAtDrop = true;
    // Takes the place of the fixture's callback, so it has to append "drop" itself for the order
    // check, besides noting the highlight at that moment.
    pane.target.setOnDrop([&] {
        highlightedAtDrop = pane.target.isTargeted();
        pane.events.append(QStringLiteral("drop"));
    });

    QVERIFY(pane.send(QEvent::DragEnter, data.get()));
    // The highlight changes after the event handler, not inside it.
    QVERIFY(!pane.target.isTargeted());
    QTRY_VERIFY(pane.target.isTargeted());
    // Repeated moves must not switch the highlight again; the signal count of 2 further down would
    // show it.
    for (int i = 0; i < 3; ++i)
        QVERIFY(pane.send(QEvent::DragMove, data.get()));
    QVERIFY(pane.send(QEvent::Drop, data.get()));
    // Straight after the drop event neither "highlight off" nor "drop" may be in the list: both
    // have to wait for the event loop.
    QVERIFY(pane.events.isEmpty() || pane.events == QStringList{u"highlight on"_qs});

    QTRY_COMPARE(pane.events, (QStringList{u"highlight on"_qs, u"highlight off"_qs, u"drop"_qs}));
    QVERIFY(!highlightedAtDrop);
    QCOMPARE(highlight.count(), 2);
    // Nothing else follows.
    QCoreApplication::processEvents();
    QCOMPARE(pane.events.size(), 3);
}

void TestPaneDropTarget::leavingClearsHighlight()
{
    ComputerPane pane;
    const auto data = dragData(PaneDrag::mimeType(), PaneDrag::payload(PaneDrag::phonePane()));
    QVERIFY(pane.send(QEvent::DragEnter, data.get()));
    // Waiting here lets the deferred highlight come on before the pointer leaves, so that both
    // changes are recorded.
    QTRY_VERIFY(pane.target.isTargeted());
    pane.leave();
    QTRY_VERIFY(!pane.target.isTargeted());
    QCOMPARE(pane.events, (QStringList{u"highlight on"_qs, u"highlight off"_qs}));
    QCOMPARE(pane.messages(), (QStringList{u"Drag entered pane"_qs, u"Drag exited pane"_qs}));
}

void TestPaneDropTarget::batchStartingWhileHoveringRefusesTheDrop()
{
    ComputerPane pane;
    const auto data = dragData(PaneDrag::mimeType(), PaneDrag::payload(PaneDrag::phonePane()));
    QVERIFY(pane.send(QEvent::DragEnter, data.get()));
    QTRY_VERIFY(pane.target.isTargeted());

    // The enter event was already accepted, so the target has to check for a batch again at the
    // move and at the drop.
    pane.target.setTransferring(true);
    QVERIFY(!pane.send(QEvent::DragMove, data.get()));
    QVERIFY(!pane.send(QEvent::Drop, data.get()));
    // The highlight ends with the drop; the drop starts nothing.
    QTRY_VERIFY(!pane.target.isTargeted());
    QCoreApplication::processEvents();
    QCOMPARE(pane.events, (QStringList{u"highlight on"_qs, u"highlight off"_qs}));
    // Looks for this one message instead of comparing the whole log, so other lines about the
    // ended hover do not matter.
    QVERIFY(!pane.messages().contains(u"Drop accepted"_qs));
}

void TestPaneDropTarget::listDragOntoOtherPane_data()
{
    QTest::addColumn<QString>("sourcePane");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("phone rows onto the computer's pane") << PaneDrag::phonePane() << true;
    QTest::newRow("computer rows onto their own pane") << PaneDrag::computerPane() << false;
}

void TestPaneDropTarget::listDragOntoOtherPane()
{
    QFETCH(QString, sourcePane);
    QFETCH(bool, dropped);
    ComputerPane pane;
    FileItemModel model;
    model.setItems(
        {{u"/storage/emulated/0/a.jpg"_qs, u"a.jpg"_qs, u"photo"_qs, false, u"1 KB"_qs, false}});
    // Names the pane the dragged rows come from, which is what the drop target decides by.
    model.setDragPaneId(sourcePane);
    DraggableFileList list;
    list.core().setFileModel(&model);
    RecordedLog sourceLog;
    list.core().dragSource().setLog(sourceLog.function());
    // The drag loop, played by hand: the pointer enters the pane and lets go.
    list.core().dragSource().setExecutor([&](QDrag *drag, Qt::DropActions actions) {
        if (!pane.send(QEvent::DragEnter, drag->mimeData(), actions))
            return Qt::IgnoreAction;
        pane.send(QEvent::DragMove, drag->mimeData(), actions);
        return pane.send(QEvent::Drop, drag->mimeData(), actions) ? Qt::CopyAction
                                                                  : Qt::IgnoreAction;
    });
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // The row has a usable rectangle once the list is shown and laid out, hence the wait above. It
    // is in viewport coordinates, like the mouse events below.
    const QPoint start = list.visualRect(model.index(0)).center();
    // Just past the distance at which Qt counts a press as a drag: with a start distance of 10 the
    // moves end 12 and 24 pixels from the press.
    const int distance = QApplication::startDragDistance() + 2;
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(list.viewport(), start + QPoint(distance, 0));
    QTest::mouseMove(list.viewport(), start + QPoint(2 * distance, 0));
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, start + QPoint(2 * distance, 0));

    QCOMPARE(sourceLog.lines.size(), 2);
    // The logged number is the executor's result: 1 is Qt::CopyAction, 0 is Qt::IgnoreAction.
    QCOMPARE(sourceLog.lines.last().context.value(QStringLiteral("operation")).toUInt(),
             dropped ? 1u : 0u);
    if (dropped)
        QTRY_COMPARE(pane.events.count(u"drop"_qs), 1);
    // One more round of the event loop gives a second drop, or one after a refusal, the chance to
    // show up before the count.
    QCoreApplication::processEvents();
    QCOMPARE(pane.events.count(u"drop"_qs), dropped ? 1 : 0);
    QVERIFY(!pane.target.isTargeted());
}

// The .moc file has to be included below because the class with Q_OBJECT is declared in this
// source file, not in a header.
PD_TEST_GUI_MAIN(TestPaneDropTarget)
#include "tst_panedroptarget.moc"
