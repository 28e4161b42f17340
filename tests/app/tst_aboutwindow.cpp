/*
 * Drives the About window as a user would, with key presses and clicks, and checks visibility,
 * window identity and clipboard text. Each test builds its own controller or view, so none depends
 * on another's state; the clipboard is shared by the whole application, so the copy test
 * overwrites it first.
 */
#include "app/mainwindow/aboutwindow.h"
#include "foundation/applogger.h"
#include "window/windowrules.h"

#include "testenvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

// The About window: one window, shown again after closing, and the version
// text that "Copy & Close" puts on the clipboard.

class TestAboutWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneWindowShownAgain()
    {
        AboutWindowController controller;
        QVERIFY(!controller.window());
        controller.show();
        // The QPointer turns null if the window is deleted, so the checks through it also prove
        // that closing keeps the object alive.
        QPointer<AboutWindow> first = controller.window();
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->windowTitle(), u"About Pelicandrop"_qs);
        // Showing it while it is already visible must not create a second window.
        controller.show();
        QCOMPARE(controller.window(), first.data());

        // Escape only hides it; the same window comes back.
        QVERIFY(QTest::qWaitForWindowExposed(first));
        QTest::keyClick(first->view()->closeButton(), Qt::Key_Escape);
        QVERIFY(!first->isVisible());
        controller.show();
        QCOMPARE(controller.window(), first.data());
        QVERIFY(first->isVisible());
        QTest::mouseClick(first->view()->closeButton(), Qt::LeftButton);
        QVERIFY(!first->isVisible());
        QVERIFY(first);
        // No resizing.
        QCOMPARE(first->minimumSize(), first->maximumSize());
    }

    void copyTakesTheInstalledText()
    {
        AboutWindowController controller;
        QCOMPARE(controller.versionInfo(), u"Computer: "_qs + buildTag());
        controller.show();
        // A known old text makes the comparison below fail if the button copies nothing.
        QGuiApplication::clipboard()->setText(u"old"_qs);
        QTest::mouseClick(controller.window()->view()->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Computer: "_qs + buildTag());
        QVERIFY(!controller.window()->isVisible());

        // The window shown last installs its provider; Return presses "Copy & Close".
        controller.setVersionInfoProvider(
            [] { return WindowRules::aboutCopyText(buildTag(), u"Pixel 8"_qs, u"1.4.0"_qs); });
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        QTest::keyClick(controller.window(), Qt::Key_Return);
        // The provider's phone name and version form the second line, with a v put before 1.4.0.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 u"Computer: "_qs + buildTag() + u"\nPixel 8: v1.4.0"_qs);
        QVERIFY(!controller.window()->isVisible());

        // An empty provider brings the default text back.
        controller.setVersionInfoProvider({});
        QCOMPARE(controller.versionInfo(), AboutWindowController::defaultVersionInfo());
    }

    void buttons()
    {
        AboutView view;
        QCOMPARE(view.closeButton()->text(), u"Close"_qs);
        // In button text a doubled ampersand shows as one; a single one would mark a shortcut key.
        QCOMPARE(view.copyButton()->text(), u"Copy && Close"_qs);
        QVERIFY(view.copyButton()->isDefault());
        // An autoDefault button in a dialog can take over Return when it has the focus, which
        // would close the window without copying.
        QVERIFY(!view.closeButton()->autoDefault());
    }
};

PD_TEST_GUI_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
