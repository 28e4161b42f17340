#include "app/applicationshell.h"
#include "app/mainwindow/aboutwindow.h"
#include "app/mainwindow/frontwindow.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/panecommands.h"
#include "app/mainwindow/panekeyfilter.h"
#include "app/statuspanel/nodevicepanel.h"
#include "foundation/applogger.h"
#include "panes/computer/computerpaneside.h"
#include "panes/paneview.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/fileitemmodel.h"
#include "session/connection/connectionstate.h"
#include "window/windowstate.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QDialog>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

// The main window as a whole, without an application state (so without
// discovery): its menus, the status panel's place and minimum width, the
// phone side's placeholder, the keys on the real computer pane, when a window
// is in front, the About text, and windows that each keep their own state.

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void menusAndPlaceholder()
    {
        MainWindow window(nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList menus;
        for (QAction *action : window.menuBar()->actions())
            menus.append(action->text());
        QCOMPARE(menus, QStringList({u"&Pelicandrop"_qs, u"&Help"_qs}));

        QVERIFY(window.noDevicePanel()->isVisible());
        QVERIFY(!window.noDevicePanel()->showStatusPanelButton()->isVisible());
        QCOMPARE(window.centralWidget()->minimumWidth(), 880);
        window.toggleStatusPane();
        // Once the panel has slid away.
        QTRY_COMPARE(window.centralWidget()->minimumWidth(), 680);
        QVERIFY(window.noDevicePanel()->showStatusPanelButton()->isVisible());
        QTest::mouseClick(window.noDevicePanel()->showStatusPanelButton(), Qt::LeftButton);
        QVERIFY(window.divider().isShown());
        QVERIFY(!window.noDevicePanel()->showStatusPanelButton()->isVisible());
    }

    void keysReachTheComputerPane()
    {
        TempFolder folder;
        folder.write(u"a.txt"_qs, "a");
        MainWindow window(nullptr);
        window.windowState().setDestination(folder.path());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.windowState().setComputerSelectedPaths({folder.filePath(u"a.txt"_qs)});
        QTest::keyClick(window.computerPane()->listView(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY(window.paneCommands().clipboard());
        QCOMPARE(window.paneCommands().clipboard()->source, FocusedPane::computer);
        // Without a phone there is nothing to paste into.
        QVERIFY(!window.connection().isConnected());
    }

    // A window counts as in front while it or a dialog of its own is the
    // active window, not while another window is.
    void frontWindow()
    {
        QWidget window;
        window.resize(300, 200);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(FrontWindow::isInFront(&window));

        auto *sheet = new QDialog(&window);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QVERIFY(FrontWindow::isInFront(&window));
        sheet->reject();

        QWidget other;
        other.resize(300, 200);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!FrontWindow::isInFront(&window));
        QVERIFY(FrontWindow::isInFront(&other));
        QVERIFY(!FrontWindow::isInFront(nullptr));
    }

    void aboutNamesTheWindowShownLast()
    {
        ApplicationShell shell(nullptr);
        MainWindow *first = shell.openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        QCOMPARE(AboutWindowController::shared().versionInfo(), first->aboutCopyText());
        QCOMPARE(first->aboutCopyText(), u"Computer: "_qs + buildTag());

        shell.runCommand(AppMenus::Command::newWindow);
        QCOMPARE(shell.windows().size(), 2);
        MainWindow *second = shell.windows().last();
        QVERIFY(second != first);
        // Each window has its own connection, engine and state.
        QVERIFY(&second->connection() != &first->connection());
        QVERIFY(&second->transferService() != &first->transferService());
        QVERIFY(&second->windowState() != &first->windowState());

        shell.runCommand(AppMenus::Command::about);
        QVERIFY(AboutWindowController::shared().window()->isVisible());
        AboutWindowController::shared().close();

        QPointer<MainWindow> closing = second;
        second->close();
        QTRY_VERIFY(closing.isNull());
        QCOMPARE(shell.windows().size(), 1);
        // A window gone leaves a text that does not reach into it.
        QCOMPARE(AboutWindowController::shared().versionInfo(),
                 AboutWindowController::defaultVersionInfo());
    }
};

PD_TEST_GUI_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
