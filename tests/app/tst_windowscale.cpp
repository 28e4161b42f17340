#include "app/mainwindow/mainwindow.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include "testenvironment.h"
#include "windowfit.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTest>
#include <QToolButton>

// The main window at a scale factor of 2 on a 1920 x 1080 screen (960 x 540
// logical pixels), on one whose desktop panel leaves 1920 x 960 of it
// (960 x 480), and on a 1366 x 768 one (683 x 384): less than the window's
// default size, on the second less than its usual minimum height, on the
// third too narrow for the status panel beside the panes. The first size, a
// restored size and the minimum size fit the screen's available area,
// nothing is cut at the minimum, and the toolbar's status panel toggle is
// drawn for the screen's device pixels.

namespace {

QRect area(const QWidget &window)
{
    return window.screen()->availableGeometry();
}

// Puts a window that is not shown yet on the `index`th screen.
void placeOn(QWidget &window, int index)
{
    QScreen *screen = QGuiApplication::screens().at(index);
    window.setScreen(screen);
    window.move(screen->availableGeometry().topLeft());
}

void addScreens()
{
    QTest::addColumn<int>("screen");
    QTest::newRow("1920 x 1080") << 0;
    QTest::newRow("1920 x 960 beside a panel") << 1;
    QTest::newRow("1366 x 768") << 2;
}

QString describe(const QWidget &window)
{
    QString text;
    QDebug(&text) << "frame" << window.frameGeometry() << "minimum" << window.minimumSize()
                  << "area" << area(window);
    return text;
}

// The window's frame lies on the screen's available area, and so would its
// minimum size.
bool fitsTheScreen(const QWidget &window)
{
    const QSize frame = window.frameGeometry().size() - window.size();
    return area(window).contains(window.frameGeometry()) &&
           window.minimumWidth() + frame.width() <= area(window).width() &&
           window.minimumHeight() + frame.height() <= area(window).height();
}

} // namespace

class TestWindowScale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        const QList<QScreen *> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 3);
        QCOMPARE(screens.at(0)->availableGeometry().size(), QSize(960, 540));
        QCOMPARE(screens.at(1)->availableGeometry().size(), QSize(960, 480));
        QCOMPARE(screens.at(2)->availableGeometry().size(), QSize(683, 384));
    }

    void firstAndLeastSizesFit_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("statusPanel");
        QTest::addColumn<bool>("dark");
        for (const int screen : {0, 1}) {
            const char *name = screen == 0 ? "1920 x 1080" : "1920 x 960";
            QTest::addRow("%s: no phone", name) << screen << false << true << false;
            QTest::addRow("%s: no phone, no panel", name) << screen << false << false << false;
            QTest::addRow("%s: phone", name) << screen << true << true << false;
            QTest::addRow("%s, dark: phone", name) << screen << true << true << true;
        }
    }

    void firstAndLeastSizesFit()
    {
        QFETCH(int, screen);
        QFETCH(bool, phone);
        QFETCH(bool, statusPanel);
        QFETCH(bool, dark);
        WindowRig rig(phone);
        if (dark)
            rig.window.setPalette(Style::darkPalette());
        rig.window.setStatusPaneShown(statusPanel);
        placeOn(rig.window, screen);
        rig.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        QCOMPARE(rig.window.screen(), QGuiApplication::screens().at(screen));
        if (phone)
            QVERIFY(rig.connected());
        // The phone pane's parts have arrived and settled.
        QTRY_VERIFY2(fitsTheScreen(rig.window), qPrintable(describe(rig.window)));
        QVERIFY(rig.window.width() > area(rig.window).width() * 9 / 10);
        // There is room for the panel beside the panes.
        QCOMPARE(rig.window.divider().isShown(), statusPanel);

        rig.window.resize(1, 1);
        QTRY_COMPARE(rig.window.size(), rig.window.minimumSize());
        QVERIFY2(fitsTheScreen(rig.window), qPrintable(describe(rig.window)));
        QTRY_VERIFY2(cutParts(&rig.window).isEmpty(),
                     qPrintable(cutParts(&rig.window).join(u'\n')));
    }

    // Too narrow for the status panel beside the panes: the window opens
    // without it, and the toolbar's button still brings it back.
    void panelGivesWayOnANarrowScreen()
    {
        WindowRig rig(true);
        placeOn(rig.window, 2);
        rig.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        QVERIFY(rig.connected());
        QVERIFY(!rig.window.divider().isShown());
        QTRY_VERIFY2(fitsTheScreen(rig.window), qPrintable(describe(rig.window)));
        rig.window.resize(1, 1);
        QTRY_COMPARE(rig.window.size(), rig.window.minimumSize());
        QVERIFY2(fitsTheScreen(rig.window), qPrintable(describe(rig.window)));
        QTRY_VERIFY2(cutParts(&rig.window).isEmpty(),
                     qPrintable(cutParts(&rig.window).join(u'\n')));

        QTest::mouseClick(rig.window.statusPaneButton(), Qt::LeftButton);
        QVERIFY(rig.window.divider().isShown());
    }

    // A geometry saved on a larger screen, and the size a maximised window
    // returns to.
    void restoredSizesFit_data() { addScreens(); }

    void restoredSizesFit()
    {
        QFETCH(int, screen);
        QByteArray saved;
        {
            MainWindow large(nullptr);
            large.setGeometry(0, 0, 1800, 1000);
            saved = large.saveGeometry();
        }
        MainWindow window(nullptr);
        QVERIFY(window.restoreGeometry(saved));
        placeOn(window, screen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY2(fitsTheScreen(window), qPrintable(describe(window)));

        window.showMaximized();
        QTRY_VERIFY(window.isMaximized());
        window.showNormal();
        QTRY_VERIFY(!window.isMaximized());
        QTRY_VERIFY2(fitsTheScreen(window), qPrintable(describe(window)));
    }

    // Drawn at the screen's resolution, not a smaller picture enlarged.
    void sidebarToggleIsSharp()
    {
        MainWindow window(nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QToolButton *toggle = window.statusPaneButton();
        const QSize size = toggle->iconSize();
        const QPixmap shown = toggle->icon().pixmap(size, 2.0);
        QCOMPARE(shown.devicePixelRatio(), 2.0);
        QCOMPARE(shown.size(), size * 2);

        const QImage symbol = Symbols::pixmap(u"sidebar.left"_qs, 15,
                                              window.palette().color(QPalette::ButtonText), 2.0)
                                  .toImage()
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(symbol.size(), QSize(30, 30));
        const QImage drawn = shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QPoint at((drawn.width() - 30) / 2, (drawn.height() - 30) / 2);
        QCOMPARE(drawn.copy(QRect(at, symbol.size())), symbol);
    }
};

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    // Three screens side by side, in device pixels.
    const QString screens = TestEnvironment::root() + u"/scaled-screens.json"_qs;
    QFile file(screens);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"screens": [)"
               R"({"name": "full", "x": 0, "y": 0, "width": 1920, "height": 1080},)"
               R"({"name": "panel", "x": 1920, "y": 0, "width": 1920, "height": 960},)"
               R"({"name": "small", "x": 3840, "y": 0, "width": 1366, "height": 768}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(screens));
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestWindowScale test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowscale.moc"
