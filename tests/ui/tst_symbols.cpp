/*
 * Renders symbols by name into pixmaps and images and judges them by their pixels: how many are
 * inked, in which colour, and where. Symbols::pixmap() makes the picture and inkOf() reduces it to
 * a pixel count and a colour verdict, which the tests hold against bounds. Whether the built-in
 * drawing or an icon theme supplies the picture depends on process-wide settings, so init() and
 * cleanup() reset them around each test. The theme tests write a small theme to a temporary folder
 * and must switch theme icons on themselves.
 */
#include "ui/symbols.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {

// How many pixels show ink, and whether every inked pixel is `color`
// (antialiased edges may be lighter, never another hue).
struct Ink
{
    int pixels = 0;
    // Starts out true, so a blank picture also reports true. It means something only together with
    // a check that `pixels` is above zero.
    bool onlyColor = true;
};

Ink inkOf(const QPixmap &pixmap, const QColor &color)
{
    Ink ink;
    // ARGB32 is not premultiplied: a half-transparent edge pixel keeps its full colour values
    // here. Premultiplied values would be darkened by the alpha and fail the comparison below.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            ++ink.pixels;
            // The colour is judged only above alpha 128, since rounding distorts the channels of
            // faint pixels; those still count as ink. Each channel may be off by 2, so for a red
            // of 97 the values 95 to 99 pass.
            if (qAlpha(pixel) > 128 &&
                (qAbs(qRed(pixel) - color.red()) > 2 || qAbs(qGreen(pixel) - color.green()) > 2 ||
                 qAbs(qBlue(pixel) - color.blue()) > 2))
                ink.onlyColor = false;
        }
    }
    return ink;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs a slot ending in _data to fill
// the rows of its namesake. As the class is declared in a .cpp file, the .moc include at the end
// is needed.
class TestSymbols : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void everySymbolIsDrawn_data();
    void everySymbolIsDrawn();
    void unknownPaintsNothing();
    void whiteInTheDrawingIsAHole();
    void sharpOnDenseScreens();
    void themeIconTakesTheColour();
    void themeWithoutTheIconFallsBack();
};

void TestSymbols::init()
{
    Symbols::setUseThemeIcons(false);
}

// Runs even after a failed check. A failing QVERIFY returns from the test at once, so a reset at
// the end of a test body would be skipped and the theme would leak into the next test.
void TestSymbols::cleanup()
{
    Symbols::setUseThemeIcons(false);
    QIcon::setThemeName(QString());
}

void TestSymbols::everySymbolIsDrawn_data()
{
    // The names are written out as well as asked for, so a name that drops out of knownNames()
    // keeps its row and fails there at isKnown().
    QTest::addColumn<QString>("symbol");
    // The names the panes and the window use, and every name we know.
    QStringList names{"folder.fill",
                      "folder",
                      "doc",
                      "photo",
                      "film",
                      "music.note",
                      "doc.richtext",
                      "archivebox",
                      "chevron.right",
                      "chevron.left",
                      "list.bullet",
                      "square.grid.2x2",
                      "folder.badge.plus",
                      "trash",
                      "pencil",
                      "arrow.left",
                      "arrow.right",
                      "xmark",
                      "arrow.clockwise",
                      "exclamationmark.triangle",
                      "exclamationmark.triangle.fill",
                      "checkmark.circle.fill",
                      "xmark.circle.fill",
                      "iphone",
                      "desktopcomputer",
                      "laptopcomputer",
                      "wifi",
                      "wifi.slash",
                      "lock.fill",
                      "sidebar.left",
                      "house",
                      "externaldrive",
                      "arrow.up.circle",
                      "info.circle",
                      "hourglass",
                      "magnifyingglass",
                      "ellipsis",
                      "folder.badge.gearshape",
                      "arrow.down.to.line",
                      "iphone.slash",
                      "doc.on.doc",
                      "externaldrive.badge.questionmark",
                      "questionmark.folder",
                      "minus.circle.fill",
                      "checkmark",
                      "checkmark.circle",
                      "lock.shield",
                      "iphone.and.arrow.forward",
                      "arrow.left.arrow.right",
                      "arrow.triangle.2.circlepath",
                      "arrow.down.circle.fill"};
    const QStringList known = Symbols::knownNames();
    for (const QString &name : known) {
        // Names already listed are skipped, so a symbol in both lists is not tested twice under
        // the same row name.
        if (!names.contains(name))
            names.append(name);
    }
    for (const QString &name : std::as_const(names))
        QTest::newRow(qPrintable(name)) << name;
}

void TestSymbols::everySymbolIsDrawn()
{
    QFETCH(QString, symbol);
    QVERIFY(Symbols::isKnown(symbol));
    // White is asked for as well because white inside a drawing stands for a hole: a symbol
    // painted in white must still come out as ink.
    for (const QColor &color : {QColor(0x61, 0xAB, 0xFC), QColor(Qt::white)}) {
        const QPixmap pixmap = Symbols::pixmap(symbol, 28, color);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), QSize(28, 28));
        // The square has 784 pixels and 784 / 20 is 39 in whole numbers, so 40 to 783 inked pixels
        // pass.
        const Ink ink = inkOf(pixmap, color);
        // A visible picture, not a blot: some ink, and not the whole square.
        QVERIFY2(ink.pixels > 28 * 28 / 20, qPrintable(QString::number(ink.pixels)));
        QVERIFY2(ink.pixels < 28 * 28, qPrintable(QString::number(ink.pixels)));
        QVERIFY(ink.onlyColor);
    }
}

void TestSymbols::unknownPaintsNothing()
{
    QVERIFY(!Symbols::isKnown(QStringLiteral("no.such.symbol")));
    QVERIFY(Symbols::themeName(QStringLiteral("no.such.symbol")).isEmpty());
    QVERIFY(Symbols::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::black).isNull());
    // "doc" is a known name, so here the size of 0 alone has to give the null pixmap.
    QVERIFY(Symbols::pixmap(QStringLiteral("doc"), 0, Qt::black).isNull());

    QImage canvas(32, 32, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The inner scope destroys the painter, which ends the painting before the canvas is
        // compared.
        QPainter painter(&canvas);
        Symbols::paint(&painter, QRectF(0, 0, 32, 32), QStringLiteral("no.such.symbol"), Qt::black);
    }
    // A new QImage has undefined pixels, so the reference needs the same clearing as the canvas
    // for the two to be comparable.
    QImage empty(32, 32, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    QCOMPARE(canvas, empty);
}

void TestSymbols::whiteInTheDrawingIsAHole()
{
    // The check mark of a filled circle is cut out: the check shows the
    // ground, while the disc around it carries the colour.
    const QImage image = Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), 64, Qt::red)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    // Both sample points belong to the 64 pixel size: this one lies just right of the centre, the
    // next one 24 pixels above it. Another size needs other points.
    const QPoint onCheck(36, 32);
    QVERIFY2(qAlpha(image.pixel(onCheck)) == 0, "the check mark is painted over, not cut out");
    const QPoint onDisc(32, 8);
    // Alpha is checked by itself because QColor built from a QRgb drops it: a half-transparent red
    // would pass the colour comparison below.
    QCOMPARE(qAlpha(image.pixel(onDisc)), 255);
    QCOMPARE(QColor(image.pixel(onDisc)), QColor(Qt::red));
}

void TestSymbols::sharpOnDenseScreens()
{
    // 14 logical pixels at a ratio of 2.0 make 28 device pixels. size() counts device pixels,
    // deviceIndependentSize() divides them by the ratio again.
    const QPixmap pixmap = Symbols::pixmap(QStringLiteral("trash"), 14, Qt::black, 2.0);
    QCOMPARE(pixmap.size(), QSize(28, 28));
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(14, 14));

    // Painted on a 2x canvas, the symbol lands at its logical place and size.
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2.0);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        Symbols::paint(&painter, QRectF(3, 3, 14, 14), QStringLiteral("square.grid.2x2"),
                       Qt::black);
    }
    // Starting values that any inked column replaces. On a blank canvas they stay at 40 and -1,
    // and the width check at the end fails with -41.
    int left = canvas.width(), right = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            if (qAlpha(canvas.pixel(x, y)) > 0) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    }
    // The target runs from 3 to 17 in logical pixels, which is 6 to 34 on the 2x canvas, so 33 is
    // the last column allowed.
    QVERIFY(left >= 6 && right < 34);
    // Rules out a symbol drawn at 14 device pixels, whose outer columns would be at most 13 apart.
    QVERIFY(right - left > 20);
}

void TestSymbols::themeIconTakesTheColour()
{
    // A theme of our own whose trash icon fills its whole square in grey: the
    // symbol shows the theme's picture, painted in the asked colour.
    QTemporaryDir themes;
    QVERIFY(themes.isValid());
    const QString themeFolder = themes.filePath(QStringLiteral("PdTest"));
    QVERIFY(QDir().mkpath(themeFolder + QStringLiteral("/scalable/places")));
    QFile index(themeFolder + QStringLiteral("/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=PdTest\nDirectories=scalable/places\n\n"
                "[scalable/places]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    // Closing writes the buffered text to disk, where the icon loader has to find it.
    index.close();
    // The file is named by what themeName() returns, so the test follows the mapping instead of
    // repeating the theme's icon name.
    QFile icon(themeFolder + QStringLiteral("/scalable/places/") +
               Symbols::themeName(QStringLiteral("trash")) + QStringLiteral(".svg"));
    QVERIFY(icon.open(QIODevice::WriteOnly));
    icon.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
               "<rect width=\"16\" height=\"16\" fill=\"#2e3436\"/></svg>");
    icon.close();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("PdTest"));
    Symbols::setUseThemeIcons(true);

    const QColor blue(0x20, 0x60, 0xD0);
    const QPixmap themed = Symbols::pixmap(QStringLiteral("trash"), 16, blue);
    const Ink ink = inkOf(themed, blue);
    // Only the theme's full square can ink all 256 pixels; the last check of this test shows that
    // our own drawing leaves some free.
    QCOMPARE(ink.pixels, 16 * 16);
    // Shows that the picture was recoloured: the red of the SVG is 46 and that of the asked blue
    // 32, far beyond the tolerance of 2.
    QVERIFY(ink.onlyColor);

    // Switched off (tests, the gallery), our drawing shows again.
    Symbols::setUseThemeIcons(false);
    // Same name, size and colour as before, with the theme still set. A themed picture remembered
    // from the first call would again show 256 pixels and fail.
    QVERIFY(inkOf(Symbols::pixmap(QStringLiteral("trash"), 16, blue), blue).pixels < 16 * 16);
}

void TestSymbols::themeWithoutTheIconFallsBack()
{
    // The theme has none of our names, and a symbol without a freedesktop
    // name never looks there: both show our drawing.
    QTemporaryDir themes;
    const QString themeFolder = themes.filePath(QStringLiteral("Empty"));
    QVERIFY(QDir().mkpath(themeFolder));
    QFile index(themeFolder + QStringLiteral("/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Empty\nDirectories=\n");
    index.close();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("Empty"));
    Symbols::setUseThemeIcons(true);

    for (const QString &symbol : {QStringLiteral("photo"), QStringLiteral("iphone.slash")}) {
        const QPixmap pixmap = Symbols::pixmap(symbol, 20, Qt::darkGreen);
        QVERIFY(!pixmap.isNull());
        // At least 21 of the 400 pixels must be inked, as a pixmap that is not null could still be
        // blank.
        QVERIFY(inkOf(pixmap, Qt::darkGreen).pixels > 20);
    }
}

PD_TEST_GUI_MAIN(TestSymbols)
#include "tst_symbols.moc"
