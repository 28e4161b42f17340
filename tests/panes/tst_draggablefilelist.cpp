#include "panes/dragdrop/panedrag.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/fileitemmodel.h"
#include "panes/views/filerowdelegate.h"
#include "panes/views/fileviewcore.h"
#include "recordedlog.h"
#include "testenvironment.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

// The list of a pane: double-clicks, selection from the mouse, the drag it
// starts (data, log lines, and which rows it stands for), the row's layout,
// where the name gives way and the size text never does, and the keys over
// a folder larger than one layout batch.
class TestDraggableFileList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void doubleClick_data();
    void doubleClick();
    void clickMakesPaneSelectionExactlyTheRow();
    void dragOfSelectedRows_data();
    void dragOfSelectedRows();
    void pressOnUnselectedRowDragsThatRow();
    void rowLayout_data();
    void rowLayout();
    void longNameIsShortenedInTheMiddleOnScreen();
    void largeFolderReachesEveryRow();
    void pageKeysMoveByTheViewportsHeight_data();
    void pageKeysMoveByTheViewportsHeight();
};

namespace {

FileListItem file(const QString &name, const QString &detail)
{
    return {u"/home/me/"_qs + name, name, QStringLiteral("doc"), false, detail, false};
}

FileListItem folder(const QString &name)
{
    return {u"/home/me/"_qs + name, name, QStringLiteral("folder.fill"), true, QString(), true};
}

QList<FileListItem> numberedFiles(int count)
{
    QList<FileListItem> items;
    for (int i = 0; i < count; ++i)
        items.append(file(QStringLiteral("file %1.txt").arg(i, 6, 10, QLatin1Char('0')),
                          QStringLiteral("1 KB")));
    return items;
}

QList<FileListItem> sampleItems()
{
    return {folder(QStringLiteral("Music")), file(QStringLiteral("a.txt"), QStringLiteral("1 KB")),
            file(QStringLiteral("b.txt"), QStringLiteral("2 KB")),
            file(QStringLiteral("c.txt"), QStringLiteral("3 KB"))};
}

// One pane's list on screen, with the pane's selection as a binding would
// keep it.
struct ListOnScreen
{
    FileItemModel model;
    DraggableFileList list;
    RecordedLog log;
    QSet<QString> paneSelection;

    explicit ListOnScreen(const QList<FileListItem> &items = sampleItems())
    {
        model.setItems(items);
        model.setDragPaneId(PaneDrag::computerPane());
        list.core().setFileModel(&model);
        list.core().dragSource().setLog(log.function());
        QObject::connect(&list.core(), &FileViewCore::selectionEdited, &list,
                         [this](const QSet<QString> &ids) { paneSelection = ids; });
        list.resize(320, 200);
        list.show();
    }

    QPoint rowCentre(int row) const { return list.visualRect(model.index(row)).center(); }

    void drag(int row)
    {
        QWidget *viewport = list.viewport();
        const QPoint start = rowCentre(row);
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        const int distance = QApplication::startDragDistance() + 2;
        QTest::mouseMove(viewport, start + QPoint(distance, 0));
        QTest::mouseMove(viewport, start + QPoint(2 * distance, 0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + QPoint(2 * distance, 0));
    }
};

// Pixels in `rect` that differ clearly from `background`.
int inkIn(const QImage &image, const QRect &rect, const QColor &background)
{
    int ink = 0;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                60)
                ++ink;
        }
    }
    return ink;
}

// What the platform sends for a double-click: a click, then the second press
// as a double-click, then its release.
void platformDoubleClick(QWidget *widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                         QPoint at)
{
    QTest::mouseClick(widget, button, modifiers, at);
    QTest::mouseDClick(widget, button, modifiers, at);
    QTest::mouseRelease(widget, button, modifiers, at);
}

} // namespace

void TestDraggableFileList::initTestCase()
{
    Symbols::setUseThemeIcons(false);
}

void TestDraggableFileList::doubleClick_data()
{
    QTest::addColumn<int>("row"); // the row below the last one: past the items
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QString>("opened"); // empty: nothing reported
    QTest::newRow("file row") << 2 << Qt::LeftButton << QStringLiteral("b.txt");
    QTest::newRow("folder row") << 0 << Qt::LeftButton << QStringLiteral("Music");
    QTest::newRow("below the last row") << 5 << Qt::LeftButton << QString();
    QTest::newRow("secondary button") << 1 << Qt::RightButton << QString();
}

void TestDraggableFileList::doubleClick()
{
    QFETCH(int, row);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QString, opened);
    ListOnScreen screen;
    QVERIFY(QTest::qWaitForWindowExposed(&screen.list));
    QSignalSpy spy(&screen.list.core(), &FileViewCore::itemDoubleClicked);

    const QPoint lastRow = screen.rowCentre(screen.model.rowCount() - 1);
    const QPoint at =
        row < screen.model.rowCount()
            ? screen.rowCentre(row)
            : lastRow + QPoint(0, (row - screen.model.rowCount() + 1) * FileRowDelegate::rowHeight);
    QVERIFY(screen.list.viewport()->rect().contains(at));
    platformDoubleClick(screen.list.viewport(), button, {}, at);

    if (opened.isEmpty()) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<FileListItem>().name, opened);
    }
}

void TestDraggableFileList::clickMakesPaneSelectionExactlyTheRow()
{
    ListOnScreen screen;
    QVERIFY(QTest::qWaitForWindowExposed(&screen.list));
    screen.paneSelection = {u"/home/me/a.txt"_qs, u"/gone/stale.txt"_qs};
    screen.list.core().setSelectedIds(screen.paneSelection);
    QCOMPARE(screen.list.core().selectedIds(), QSet<QString>{u"/home/me/a.txt"_qs});

    QTest::mouseClick(screen.list.viewport(), Qt::LeftButton, {}, screen.rowCentre(2));
    QCOMPARE(screen.paneSelection, QSet<QString>{u"/home/me/b.txt"_qs});

    QTest::mouseClick(screen.list.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      screen.rowCentre(3));
    QCOMPARE(screen.paneSelection, (QSet<QString>{u"/home/me/b.txt"_qs, u"/home/me/c.txt"_qs}));
}

void TestDraggableFileList::dragOfSelectedRows_data()
{
    QTest::addColumn<Qt::DropAction>("targetAction");
    QTest::addColumn<uint>("operation");
    QTest::newRow("nothing took it") << Qt::IgnoreAction << 0u;
    QTest::newRow("copied") << Qt::CopyAction << 1u;
}

void TestDraggableFileList::dragOfSelectedRows()
{
    QFETCH(Qt::DropAction, targetAction);
    QFETCH(uint, operation);
    ListOnScreen screen;
    QVERIFY(QTest::qWaitForWindowExposed(&screen.list));
    const QSet<QString> three{u"/home/me/a.txt"_qs, u"/home/me/b.txt"_qs, u"/home/me/c.txt"_qs};
    screen.list.core().setSelectedIds(three);
    screen.paneSelection = three;

    int drags = 0;
    std::optional<QString> source;
    QStringList formats;
    Qt::DropActions offered;
    screen.list.core().dragSource().setExecutor([&](QDrag *drag, Qt::DropActions actions) {
        ++drags;
        source = PaneDrag::sourcePane(drag->mimeData());
        formats = drag->mimeData()->formats();
        offered = actions;
        return targetAction;
    });
    // Pressing a row of the selection keeps the selection: all three go.
    screen.drag(2);

    QCOMPARE(drags, 1);
    QCOMPARE(source, std::optional(PaneDrag::computerPane()));
    QCOMPARE(formats, QStringList{PaneDrag::mimeType()});
    QCOMPARE(offered, Qt::DropActions(Qt::CopyAction));
    QCOMPARE(screen.paneSelection, three);
    const QList<RecordedLog::Line> expected{
        {LogLevel::info,
         QStringLiteral("Drag started"),
         {{QStringLiteral("source"), QStringLiteral("mac")}, {QStringLiteral("fileCount"), 3}}},
        {LogLevel::debug, QStringLiteral("Drag ended"), {{QStringLiteral("operation"), operation}}},
    };
    QCOMPARE(screen.log.lines, expected);
}

void TestDraggableFileList::pressOnUnselectedRowDragsThatRow()
{
    ListOnScreen screen;
    QVERIFY(QTest::qWaitForWindowExposed(&screen.list));
    screen.list.core().setSelectedIds({u"/home/me/a.txt"_qs});
    screen.paneSelection = {u"/home/me/a.txt"_qs};

    // The window transfers the pane's selection when the drop lands, so by
    // the time the drag runs the pane must hold the row under the pointer.
    QSet<QString> paneSelectionDuringDrag;
    screen.list.core().dragSource().setExecutor([&](QDrag *, Qt::DropActions) {
        paneSelectionDuringDrag = screen.paneSelection;
        return Qt::IgnoreAction;
    });
    screen.drag(3);

    QCOMPARE(paneSelectionDuringDrag, QSet<QString>{u"/home/me/c.txt"_qs});
    QVERIFY(!screen.log.lines.isEmpty());
    QCOMPARE(screen.log.lines.first().context.value(QStringLiteral("fileCount")).toInt(), 1);
}

void TestDraggableFileList::rowLayout_data()
{
    QTest::addColumn<FileListItem>("item");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("shortened");

    const QString longName =
        QStringLiteral("Holiday in the mountains with the whole family, day three, evening.jpg");
    const FileListItem longFile = file(longName, QStringLiteral("123.4 MB"));
    QTest::newRow("short file, wide row")
        << file(QStringLiteral("a.txt"), QStringLiteral("1 KB")) << 400 << false;
    QTest::newRow("long file, wide row") << longFile << 800 << false;
    QTest::newRow("long file, narrow row") << longFile << 300 << true;
    QTest::newRow("long file, very narrow row") << longFile << 140 << true;
    QTest::newRow("long folder, narrow row") << folder(longName) << 300 << true;
}

void TestDraggableFileList::rowLayout()
{
    QFETCH(FileListItem, item);
    QFETCH(int, width);
    QFETCH(bool, shortened);
    const QFontMetrics metrics(Style::font(FileRowDelegate::fontPixelSize));
    const QRect row(0, 48, width, FileRowDelegate::rowHeight);
    const FileRowLayout layout = layoutFileRow(row, item, metrics);

    QCOMPARE(layout.iconRect, QRect(8, 48 + 3, 20, 18));
    QCOMPARE(layout.symbolSize, item.iconIsFolder ? 15 : 14);
    QCOMPARE(layout.nameRect.left(), 8 + 20 + 8);
    QCOMPARE(layout.nameRect.center().y(), row.center().y());

    if (item.isDirectory) {
        // A folder: the chevron at the end, no size text.
        QVERIFY(layout.detailRect.isEmpty());
        QVERIFY(layout.detailText.isEmpty());
        QCOMPARE(layout.chevronRect.right(), width - 1 - 8);
        QCOMPARE(layout.chevronRect.size(), QSize(11, 11));
        QVERIFY(layout.nameRect.right() < layout.chevronRect.left());
    } else {
        // A file: the whole size text at the end, the name never over it.
        QVERIFY(layout.chevronRect.isEmpty());
        QCOMPARE(layout.detailText, item.detail);
        QVERIFY(layout.detailRect.width() >= metrics.horizontalAdvance(item.detail));
        QCOMPARE(layout.detailRect.right(), width - 1 - 8);
        QVERIFY(layout.nameRect.right() + 8 <= layout.detailRect.left());
    }

    QVERIFY(metrics.horizontalAdvance(layout.nameText) <= layout.nameRect.width());
    if (shortened) {
        const QString ellipsis(QChar(0x2026));
        QVERIFY2(layout.nameText.contains(ellipsis), qPrintable(layout.nameText));
        if (layout.nameText != ellipsis) {
            // In the middle: the beginning and the end of the name stay.
            const qsizetype cut = layout.nameText.indexOf(ellipsis);
            QVERIFY(cut > 0);
            QVERIFY(item.name.startsWith(layout.nameText.left(cut)));
            QVERIFY(item.name.endsWith(layout.nameText.mid(cut + 1)));
        }
    } else {
        QCOMPARE(layout.nameText, item.name);
    }
}

void TestDraggableFileList::longNameIsShortenedInTheMiddleOnScreen()
{
    const FileListItem longFile =
        file(QStringLiteral("A very long report name that cannot fit in a narrow pane.pdf"),
             QStringLiteral("1,234.57 GB"));
    ListOnScreen screen({longFile});
    screen.list.resize(260, 80);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.list));
    const QImage image = screen.list.viewport()->grab().toImage();

    const QRect row = screen.list.visualRect(screen.model.index(0));
    const FileRowLayout layout =
        layoutFileRow(row, longFile, QFontMetrics(Style::font(FileRowDelegate::fontPixelSize)));
    // Inside the row's end margin, where nothing is painted on the row.
    const QColor background = image.pixelColor(row.right() - 3, row.center().y());
    // Both texts are painted where the layout puts them, and the gap between
    // them stays empty: the name was shortened, not painted over the size.
    QVERIFY(inkIn(image, layout.nameRect, background) > 20);
    QVERIFY(inkIn(image, layout.detailRect, background) > 20);
    const QRect gap(layout.nameRect.right() + 2, layout.nameRect.top(),
                    layout.detailRect.left() - layout.nameRect.right() - 3,
                    layout.nameRect.height());
    QVERIFY(gap.width() > 0);
    QCOMPARE(inkIn(image, gap, background), 0);
    // The last pixels of the row beyond the size text are empty too: the size
    // text was not pushed out.
    QCOMPARE(inkIn(image,
                   QRect(layout.detailRect.right() + 2, layout.detailRect.top(), 5,
                         layout.detailRect.height()),
                   background),
             0);
}

// More rows than one layout batch: typing finds a row of the last batch at
// once, and End, the selection of all and the screen reach the last row.
void TestDraggableFileList::largeFolderReachesEveryRow()
{
    const int count = 3 * DraggableFileList::layoutBatch + 7;
    ListOnScreen screen(numberedFiles(count));
    QVERIFY(QTest::qWaitForWindowExposed(&screen.list));
    const int last = count - 1;

    // Before the batches get there: the row is reached and shown at once.
    screen.list.keyboardSearch(screen.model.itemAt(last - 1).name);
    QCOMPARE(screen.list.currentIndex().row(), last - 1);
    QVERIFY(screen.list.viewport()->rect().contains(screen.rowCentre(last - 1)));
    screen.list.setCurrentIndex(screen.model.index(0));
    screen.model.setItems(numberedFiles(count));
    QTest::keyClick(&screen.list, Qt::Key_End);
    QCOMPARE(screen.list.currentIndex().row(), last);
    QVERIFY(screen.list.viewport()->rect().contains(screen.rowCentre(last)));

    QTRY_VERIFY(screen.list.visualRect(screen.model.index(last)).isValid());
    QTest::keyClick(&screen.list, Qt::Key_End);
    QCOMPARE(screen.list.currentIndex().row(), last);
    QCOMPARE(screen.paneSelection, QSet<QString>{screen.model.itemAt(last).id});
    QVERIFY(screen.list.viewport()->rect().contains(screen.rowCentre(last)));

    QTest::keyClick(&screen.list, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(screen.paneSelection.size(), count);

    // A shorter listing while the one before is still being laid out: the
    // rows end up in one column, 24 px apart, down to the new last row.
    screen.model.setItems(numberedFiles(count + 1));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const int shorter = 2 * DraggableFileList::layoutBatch + 3;
    screen.model.setItems(numberedFiles(shorter));
    QTRY_VERIFY(screen.list.visualRect(screen.model.index(shorter - 1)).isValid());
    const QRect first = screen.list.visualRect(screen.model.index(0));
    for (const int row : {1, DraggableFileList::layoutBatch, shorter - 1}) {
        const QRect rect = screen.list.visualRect(screen.model.index(row));
        QCOMPARE(rect.top() - first.top(), row * FileRowDelegate::rowHeight);
        QCOMPARE(rect.left(), first.left());
    }
}

void TestDraggableFileList::pageKeysMoveByTheViewportsHeight_data()
{
    // 200 px of 24 px rows: a page is 8 rows and a third.
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("to");
    QTest::newRow("page down") << 0 << QList<int>{Qt::Key_PageDown} << 8;
    QTest::newRow("twice") << 0 << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown} << 16;
    QTest::newRow("page up") << 16 << QList<int>{Qt::Key_PageUp} << 7;
    QTest::newRow("up past the first row") << 3 << QList<int>{Qt::Key_PageUp} << 0;
    QTest::newRow("down past the last row") << 95 << QList<int>{Qt::Key_PageDown} << 99;
}

void TestDraggableFileList::pageKeysMoveByTheViewportsHeight()
{
    QFETCH(int, from);
    QFETCH(QList<int>, keys);
    QFETCH(int, to);
    ListOnScreen screen(numberedFiles(100));
    screen.list.resize(320, 200);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.list));
    QCOMPARE(screen.list.viewport()->height(), 200);
    screen.list.setCurrentIndex(screen.model.index(from));
    for (const int key : keys)
        QTest::keyClick(&screen.list, Qt::Key(key));
    QCOMPARE(screen.list.currentIndex().row(), to);
    QCOMPARE(screen.paneSelection, QSet<QString>{screen.model.itemAt(to).id});
}

PD_TEST_GUI_MAIN(TestDraggableFileList)
#include "tst_draggablefilelist.moc"
