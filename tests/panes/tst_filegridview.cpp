/*
 * Puts the file grid in a real window, sends it mouse events and checks tile rectangles, painted
 * pixels, signals and log lines. The window tests build a GridOnScreen, which ties a model, a grid
 * and a recorded log together, and wait for the window to be exposed before they rely on painting
 * or input. Events go to the viewport, in the coordinates of visualRect, and come out as signals
 * of the grid's core or as a call to the drag executor. Name wrapping and picture fitting are
 * tested as plain functions.
 */
#include "panes/dragdrop/panedrag.h"
#include "panes/views/filegridview.h"
#include "panes/views/filetiledelegate.h"
#include "panes/views/fileviewcore.h"
#include "recordedlog.h"
#include "testenvironment.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QApplication>
#include <QDrag>
#include <QSignalSpy>
#include <QTest>

// The grid of a pane: the tile's place and look, double-clicks reported by
// the grid that got them, thumbnails asked for the visible tiles only and
// once per version, and the drag it starts.
class TestFileGridView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void tilesSitOnTheGrid();
    void eachGridReportsItsOwnDoubleClicks();
    void clicksThatAreNoDoubleClickOnATile_data();
    void clicksThatAreNoDoubleClickOnATile();
    void thumbnailsAskedForVisibleTilesOncePerVersion();
    void tileShowsThumbnailOrSymbol();
    void selectedTileIsOnTheAccent();
    void dragOfTwoTiles();
    void tileNameLines_data();
    void tileNameLines();
    void fittedRect_data();
    void fittedRect();
};

namespace {

QList<FileListItem> itemsNamed(const QString &prefix, int count)
{
    QList<FileListItem> items;
    for (int i = 0; i < count; ++i) {
        const QString name = prefix + QString::number(i) + u".jpg";
        items.append({u"/p/"_qs + name, name, QStringLiteral("photo"), false,
                      QStringLiteral("1 KB"), false});
    }
    return items;
}

// Members are destroyed in the reverse order of their declaration, so the model outlives the grid
// that was given its address. Keep model above grid.
struct GridOnScreen
{
    FileItemModel model;
    FileGridView grid;
    RecordedLog log;

    explicit GridOnScreen(const QList<FileListItem> &items, QSize size = QSize(480, 300))
    {
        model.setItems(items);
        // A model without a pane id hands out no drag data, so dragOfTwoTiles depends on this
        // line.
        model.setDragPaneId(PaneDrag::phonePane());
        grid.core().setFileModel(&model);
        grid.core().dragSource().setLog(log.function());
        grid.resize(size);
        grid.show();
    }

    QPoint tileCentre(int row) const { return grid.visualRect(model.index(row)).center(); }

    // A tile cut off by the viewport's edge counts as visible, since any overlap is enough.
    QList<int> visibleRows() const
    {
        QList<int> rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (grid.visualRect(model.index(row)).intersects(grid.viewport()->rect()))
                rows.append(row);
        }
        return rows;
    }
};

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Adds up the differences of the three channels: 10, 10 and 9 make 29 and still match, 10 each do
// not. Alpha is ignored.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           30;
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

void TestFileGridView::initTestCase()
{
    // Qt Test runs this once before the other tests. tileShowsThumbnailOrSymbol counts the pixels
    // of a painted symbol, which should not hang on the icon theme of the desktop.
    Symbols::setUseThemeIcons(false);
}

void TestFileGridView::tilesSitOnTheGrid()
{
    GridOnScreen screen(itemsNamed(QStringLiteral("f"), 6));
    QVERIFY(QTest::qWaitForWindowExposed(&screen.grid));
    // visualRect counts from the viewport, while the margins are measured from the grid's own
    // edge, so the viewport's offset inside the grid has to be added.
    const QPoint origin = screen.grid.viewport()->pos();
    const auto tile = [&](int row) {
        return screen.grid.visualRect(screen.model.index(row)).translated(origin);
    };
    // 6 px from the edges, 4 px between tiles, 110 x 120 each.
    QCOMPARE(tile(0), QRect(6, 6, 110, 120));
    // The next tile starts at 6 + 110 + 4 = 120. Four tiles with gaps and margins take 4 * 110 + 3
    // * 4 + 2 * 6 = 464 px, and a fifth would need 578.
    QCOMPARE(tile(1).topLeft(), QPoint(6 + 110 + 4, 6));
    // 480 px hold four tiles a row; the fifth starts the next.
    QCOMPARE(tile(4).topLeft(), QPoint(6, 6 + 120 + 4));
}

void TestFileGridView::eachGridReportsItsOwnDoubleClicks()
{
    // Both panes in grid mode at once, with different folders.
    GridOnScreen left(itemsNamed(QStringLiteral("left"), 5));
    GridOnScreen right(itemsNamed(QStringLiteral("right"), 5));
    QVERIFY(QTest::qWaitForWindowExposed(&left.grid));
    QVERIFY(QTest::qWaitForWindowExposed(&right.grid));
    QSignalSpy leftOpened(&left.grid.core(), &FileViewCore::itemDoubleClicked);
    QSignalSpy rightOpened(&right.grid.core(), &FileViewCore::itemDoubleClicked);

    platformDoubleClick(left.grid.viewport(), Qt::LeftButton, {}, left.tileCentre(3));
    QCOMPARE(leftOpened.count(), 1);
    QCOMPARE(leftOpened.at(0).at(0).value<FileListItem>().name, QStringLiteral("left3.jpg"));
    QCOMPARE(rightOpened.count(), 0);

    platformDoubleClick(right.grid.viewport(), Qt::LeftButton, {}, right.tileCentre(1));
    QCOMPARE(rightOpened.count(), 1);
    QCOMPARE(rightOpened.at(0).at(0).value<FileListItem>().name, QStringLiteral("right1.jpg"));
    QCOMPARE(leftOpened.count(), 1);
}

void TestFileGridView::clicksThatAreNoDoubleClickOnATile_data()
{
    QTest::addColumn<bool>("onTile");
    QTest::addColumn<bool>("twice");
    QTest::newRow("single click on a tile") << true << false;
    QTest::newRow("double-click past the last tile") << false << true;
}

void TestFileGridView::clicksThatAreNoDoubleClickOnATile()
{
    QFETCH(bool, onTile);
    QFETCH(bool, twice);
    GridOnScreen screen(itemsNamed(QStringLiteral("f"), 2));
    QVERIFY(QTest::qWaitForWindowExposed(&screen.grid));
    QSignalSpy opened(&screen.grid.core(), &FileViewCore::itemDoubleClicked);
    // Row 1 spans x 120 to 229 in the grid, with its centre at about 174. Adding 200 gives 374, to
    // the right of the last tile yet still inside the 480 px.
    const QPoint at = onTile ? screen.tileCentre(1) : screen.tileCentre(1) + QPoint(200, 0);
    if (twice)
        platformDoubleClick(screen.grid.viewport(), Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(screen.grid.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(opened.count(), 0);
}

void TestFileGridView::thumbnailsAskedForVisibleTilesOncePerVersion()
{
    // At most three tiles fit in a row, as four need 464 px. With rows 124 px apart, a height of
    // 300 px touches no more than three of them, so at most 9 of the 300 tiles are visible at the
    // top.
    GridOnScreen screen(itemsNamed(QStringLiteral("f"), 300), QSize(360, 300));
    QList<int> asked;
    // The null image is an answer too. As this lookup never finds a picture, the counts below also
    // show that a miss is not asked for again.
    screen.grid.setThumbnailLookup([&](const FileListItem &item) {
        asked.append(screen.model.items().indexOf(item));
        return QImage();
    });
    QVERIFY(QTest::qWaitForWindowExposed(&screen.grid));
    screen.grid.viewport()->repaint();

    const QList<int> visible = screen.visibleRows();
    QVERIFY(!visible.isEmpty());
    QVERIFY(visible.size() < 20);
    // std::unique removes only neighbouring duplicates, so the sort has to come first. Dropping
    // them hides a tile asked for twice, which is why the raw sizes are compared as well.
    auto sorted = [](QList<int> rows) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        return rows;
    };
    QCOMPARE(sorted(asked), visible);
    // Every tile once, however often it was painted.
    QCOMPARE(asked.size(), visible.size());

    // Repaints and an unchanged version ask nothing.
    asked.clear();
    screen.grid.setThumbnailVersion(screen.grid.thumbnailVersion());
    screen.grid.viewport()->repaint();
    QCOMPARE(asked.size(), 0);

    // A new version asks again, for the visible tiles alone.
    screen.grid.setThumbnailVersion(screen.grid.thumbnailVersion() + 1);
    screen.grid.viewport()->repaint();
    QCOMPARE(sorted(asked), visible);
    QCOMPARE(asked.size(), visible.size());
}

void TestFileGridView::tileShowsThumbnailOrSymbol()
{
    GridOnScreen screen(itemsNamed(QStringLiteral("f"), 2));
    // A wide picture for the first tile, none for the second.
    screen.grid.setThumbnailLookup([](const FileListItem &item) {
        return item.name == u"f0.jpg"_qs ? solid(QSize(200, 100), Qt::red) : QImage();
    });
    QVERIFY(QTest::qWaitForWindowExposed(&screen.grid));
    const QImage image = screen.grid.viewport()->grab().toImage();
    const QFont font = Style::font(FileTileDelegate::fontPixelSize);

    const QRect firstTile = screen.grid.visualRect(screen.model.index(0));
    const QRect box = layoutFileTile(firstTile, screen.model.itemAt(0), font).thumbnailRect;
    // Fitted into 80 x 80: 80 x 40, centred, with empty bands above and below.
    QVERIFY(near(image.pixelColor(box.center()), Qt::red));
    QVERIFY(near(image.pixelColor(box.left() + 10, box.center().y()), Qt::red));
    const QColor base = screen.grid.palette().color(QPalette::Base);
    // The scale is 80 / 200 = 0.4 and the height 100 * 0.4 = 40, which leaves 20 px above: 5 px
    // down is background, 20 px down is the picture's first row.
    QVERIFY(near(image.pixelColor(box.center().x(), box.top() + 5), base));
    // Rounded corners: the very corner of the picture is not painted.
    QVERIFY(!near(image.pixelColor(box.left(), box.top() + 20), Qt::red));

    const QRect secondTile = screen.grid.visualRect(screen.model.index(1));
    const QRect symbolBox = layoutFileTile(secondTile, screen.model.itemAt(1), font).thumbnailRect;
    int red = 0;
    int symbolInk = 0;
    for (int y = symbolBox.top(); y <= symbolBox.bottom(); ++y) {
        for (int x = symbolBox.left(); x <= symbolBox.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += near(c, Qt::red);
            symbolInk += !near(c, base);
        }
    }
    QCOMPARE(red, 0);
    QVERIFY(symbolInk > 20);
}

void TestFileGridView::selectedTileIsOnTheAccent()
{
    GridOnScreen screen(itemsNamed(QStringLiteral("f"), 2));
    QVERIFY(QTest::qWaitForWindowExposed(&screen.grid));
    const QRect tile = screen.grid.visualRect(screen.model.index(1));
    // The first check below finds the base colour here while nothing is selected, so a later
    // change of colour at this spot comes from the selection.
    const QPoint inside = tile.topLeft() + QPoint(10, 60);
    // With the rounding centred at (8, 8), this pixel's middle at (1.5, 1.5) is about 9.2 px away,
    // more than the radius of 8.
    const QPoint corner = tile.topLeft() + QPoint(1, 1);
    const QColor accent = Style::accentFill(screen.grid.palette());
    const QColor base = screen.grid.palette().color(QPalette::Base);

    QVERIFY(near(screen.grid.viewport()->grab().toImage().pixelColor(inside), base));
    screen.grid.core().setSelectedIds({screen.model.itemAt(1).id});
    QImage image = screen.grid.viewport()->grab().toImage();
    QVERIFY(near(image.pixelColor(inside), accent));
    // Radius 8: the outermost corner stays clear.
    QVERIFY(!near(image.pixelColor(corner), accent));

    screen.grid.core().setSelectedIds({});
    image = screen.grid.viewport()->grab().toImage();
    QVERIFY(near(image.pixelColor(inside), base));
}

void TestFileGridView::dragOfTwoTiles()
{
    GridOnScreen screen(itemsNamed(QStringLiteral("f"), 4));
    QVERIFY(QTest::qWaitForWindowExposed(&screen.grid));
    // Rows 0 and 2 leave a gap at 1: taking the whole range would log a fileCount of 3, taking
    // just the pressed tile a fileCount of 1.
    const QSet<QString> two{screen.model.itemAt(0).id, screen.model.itemAt(2).id};
    screen.grid.core().setSelectedIds(two);
    std::optional<QString> source;
    // Takes the place of running the drag, which would wait for a drop that never comes. If it is
    // not called, source stays empty and the comparison below fails.
    screen.grid.core().dragSource().setExecutor([&](QDrag *drag, Qt::DropActions) {
        source = PaneDrag::sourcePane(drag->mimeData());
        return Qt::CopyAction;
    });

    QWidget *viewport = screen.grid.viewport();
    const QPoint start = screen.tileCentre(2);
    // Both moves end beyond the drag distance: with a distance of 10 they go 12 and 24 px to the
    // right, still on the pressed tile.
    const int distance = QApplication::startDragDistance() + 2;
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(distance, 0));
    QTest::mouseMove(viewport, start + QPoint(2 * distance, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + QPoint(2 * distance, 0));

    QCOMPARE(source, std::optional(PaneDrag::phonePane()));
    // The grid logs the start only.
    const QList<RecordedLog::Line> expected{
        {LogLevel::info,
         QStringLiteral("Grid drag started"),
         {{QStringLiteral("source"), QStringLiteral("phone")}, {QStringLiteral("fileCount"), 2}}},
    };
    QCOMPARE(screen.log.lines, expected);
    // Pressing on a tile that is already selected must not shrink the selection to that tile.
    QCOMPARE(screen.grid.core().selectedIds(), two);
}

void TestFileGridView::tileNameLines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<bool>("shortened");
    QTest::newRow("short") << QStringLiteral("a.jpg") << 1 << false;
    QTest::newRow("two words") << QStringLiteral("Summer at the lake.jpg") << 2 << false;
    QTest::newRow("no spaces") << QStringLiteral("IMG_20240612_183355.jpg") << 2 << false;
    QTest::newRow("too long")
        << QStringLiteral("A very long name of a document that runs on and on well beyond two "
                          "lines of a tile.pdf")
        << 2 << true;
    QTest::newRow("empty") << QString() << 0 << false;
}

void TestFileGridView::tileNameLines()
{
    QFETCH(QString, name);
    QFETCH(int, lineCount);
    QFETCH(bool, shortened);
    const QFont font = Style::font(FileTileDelegate::fontPixelSize);
    const int width = FileTileDelegate::tileSize.width() - 4;
    // The leading :: is needed because the test method of the same name hides the free function.
    const QStringList lines = ::tileNameLines(name, font, width);
    QCOMPARE(lines.size(), lineCount);
    const QFontMetrics metrics(font);
    for (const QString &line : lines)
        QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
    // first and last below must not be called on an empty list.
    if (lineCount == 0)
        return;
    // Shortened at the tail: the name's beginning stays on the first line.
    QVERIFY(name.startsWith(lines.first()));
    QCOMPARE(lines.last().endsWith(QChar(0x2026)), shortened);
    // Breaking at a space may drop it, so spaces are left out on both sides: the lines of the lake
    // example must join to Summeratthelake.jpg.
    if (!shortened)
        QCOMPARE(QString(lines.join(QString())).remove(u' '), QString(name).remove(u' '));
}

void TestFileGridView::fittedRect_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRect>("fitted");
    const QRect box(10, 6, 80, 80);
    // The smaller of the two ratios sets the scale. Wide: 80 / 200 = 0.4 gives 80 x 40 at y 6 + 20
    // = 26. Tall: 80 / 128 = 0.625 gives 40 x 80 at x 10 + 20 = 30.
    QTest::newRow("wide") << QSize(200, 100) << QRect(10, 26, 80, 40);
    QTest::newRow("tall") << QSize(64, 128) << QRect(30, 6, 40, 80);
    QTest::newRow("small is scaled up") << QSize(20, 20) << box;
    QTest::newRow("huge") << QSize(4000, 4000) << box;
    // A default QSize is invalid, -1 x -1, and must give a null rectangle, not a scaled one.
    QTest::newRow("none") << QSize() << QRect();
}

void TestFileGridView::fittedRect()
{
    QFETCH(QSize, image);
    QFETCH(QRect, fitted);
    QCOMPARE(::fittedRect(image, QRect(10, 6, 80, 80)), fitted);
}

PD_TEST_GUI_MAIN(TestFileGridView)
#include "tst_filegridview.moc"
