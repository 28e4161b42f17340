#include "app/statuspanel/statuspanel.h"
#include "app/transfers/transferstatusbar.h"
#include "app/updates/updatercontroller.h"
#include "app/updates/updatestatusbadge.h"
#include "app/window/mainwindow.h"
#include "panes/computerpanemodel.h"
#include "panes/computerpaneside.h"
#include "panes/draggablefilelist.h"
#include "panes/fileitemmodel.h"
#include "panes/filesheets.h"
#include "panes/paneview.h"
#include "panes/phonelink.h"
#include "panes/phonepanemodel.h"
#include "panes/phonepaneside.h"
#include "panes/toolbarcontrols.h"
#include "platform/hostinfo.h"
#include "session/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "window/windowstate.h"
#include "window/windowtransfercommands.h"

#include "../session/tst_connectionstaterig.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

// The main window as the keyboard and a screen reader meet it, against the
// fake phone on 127.0.0.1: every button that shows no text of its own says
// what it does (tooltip and accessible name) in each state of the window,
// Tab walks the window's parts in reading order and Shift+Tab walks back,
// and the failed-files popover opens and answers from the keyboard. The
// window gets no application state of its own (discovery never starts).

namespace {

constexpr int waitMs = 15000;

// A window linked to the rig's application state, its computer folder a
// scratch folder with one file.
struct WindowRig
{
    WindowRig()
    {
        local.write(u"notes.txt"_qs, "n");
        window.windowState().setDestination(local.path());
        window.connection().setAppState(rig.appState.get());
        rig.trustPhone(rig.phone.fingerprint());
        rig.storage.write(u"Trip/a.jpg"_qs, "a");
        rig.storage.write(u"b.txt"_qs, "bb");
    }
    ~WindowRig() { window.connection().disconnect(); }

    bool show()
    {
        window.show();
        return QTest::qWaitForWindowActive(&window);
    }

    bool connect()
    {
        window.connection().connect(rig.device());
        return QTest::qWaitForWindowActive(&window) &&
               QTest::qWaitFor(
                   [this] {
                       return window.phonePane() && window.phonePane()->isVisible() &&
                              window.phonePane()->model<PhonePaneModel>()->files().size() == 2;
                   },
                   waitMs);
    }

    // A download of both phone files that the phone answers with errors,
    // in the batch and in the one retry the window makes by itself.
    bool failBatch()
    {
        rig.api->answerNext(u"/api/v2/download/*"_qs, 500, 4);
        window.windowState().setPhoneSelectedPaths(
            {rig.api->phonePath(u"b.txt"_qs), rig.api->phonePath(u"Trip"_qs)});
        window.transferCommands().downloadToComputer();
        return QTest::qWaitFor(
            [this] {
                return window.transferService().didAutoRetry() &&
                       !window.transferService().isTransferring() &&
                       window.transferStatusBar()->line().icon == StatusLine::Icon::failed;
            },
            waitMs);
    }

    ConnectionRig rig;
    TempFolder local;
    MainWindow window{nullptr};
};

// A control as the test names it: its accessible name, else its own text,
// else its class.
QString nameOf(const QWidget *widget)
{
    if (!widget)
        return u"(none)"_qs;
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget);
        button && !button->text().isEmpty())
        return button->text();
    return QString::fromLatin1(widget->metaObject()->className());
}

QString placeOf(const QWidget *widget)
{
    QStringList chain;
    for (const QWidget *w = widget; w; w = w->parentWidget())
        chain.prepend(QString::fromLatin1(w->metaObject()->className()));
    return chain.join(u" > "_qs);
}

// The shown buttons of every open window that a screen reader could not
// name, or whose purpose a pointer resting on them would not tell.
QStringList unnamedButtons()
{
    QStringList misses;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        QList<QAbstractButton *> buttons = top->findChildren<QAbstractButton *>();
        if (auto *own = qobject_cast<QAbstractButton *>(top))
            buttons.append(own);
        for (QAbstractButton *button : std::as_const(buttons)) {
            if (!button->isVisible())
                continue;
            // The toolbar's copy and cancel buttons paint their label.
            const auto *labelled = qobject_cast<ToolbarTransferButton *>(button);
            const bool showsText =
                !button->text().isEmpty() || (labelled && !labelled->label().isEmpty());
            if (button->accessibleName().isEmpty() && button->text().isEmpty())
                misses.append(u"no accessible name: "_qs + placeOf(button));
            if (!showsText && button->toolTip().isEmpty())
                misses.append(u"no tooltip: "_qs + nameOf(button) + u" in "_qs + placeOf(button));
        }
    }
    return misses;
}

enum class WindowShape { noPhone, noPhoneNoPanel, phone, phoneFolder, phoneGrid, failedBatch };

} // namespace

Q_DECLARE_METATYPE(WindowShape)

class TestWindowKeyboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyIconButtonIsNamed_data()
    {
        QTest::addColumn<WindowShape>("shape");
        QTest::newRow("no phone") << WindowShape::noPhone;
        QTest::newRow("no phone, status panel hidden") << WindowShape::noPhoneNoPanel;
        QTest::newRow("phone connected") << WindowShape::phone;
        QTest::newRow("phone folder opened") << WindowShape::phoneFolder;
        QTest::newRow("phone grid") << WindowShape::phoneGrid;
        QTest::newRow("failed batch, popover open") << WindowShape::failedBatch;
    }

    void everyIconButtonIsNamed()
    {
        QFETCH(WindowShape, shape);
        WindowRig w;
        QVERIFY(w.rig.started);
        QVERIFY(w.show());
        switch (shape) {
        case WindowShape::noPhone:
            break;
        case WindowShape::noPhoneNoPanel:
            w.window.setStatusPaneShown(false);
            break;
        case WindowShape::phone:
            QVERIFY(w.connect());
            break;
        case WindowShape::phoneFolder:
            QVERIFY(w.connect());
            w.window.phonePane()->model<PhonePaneModel>()->navigate(w.rig.api->phonePath(u"Trip"_qs));
            QTRY_COMPARE_WITH_TIMEOUT(w.window.phonePane()->model<PhonePaneModel>()->files().size(), 1, waitMs);
            break;
        case WindowShape::phoneGrid:
            QVERIFY(w.connect());
            w.window.phonePane()->model<PhonePaneModel>()->setViewMode(FileViewMode::grid);
            break;
        case WindowShape::failedBatch:
            QVERIFY(w.connect());
            QVERIFY(w.failBatch());
            w.window.transferStatusBar()->openFailedPopover();
            QTRY_VERIFY(w.window.transferStatusBar()->failedPopover());
            break;
        }
        QCOMPARE(unnamedButtons(), QStringList());
    }

    // From the window's toolbar Tab goes through the status panel, the phone
    // pane (toolbar, then its files), the computer pane (the same) and the
    // bottom bar, and round to the start; Shift+Tab goes the same way back.
    void tabWalksTheWindowInReadingOrder()
    {
        // The update badge shows once a check of a set source gave a verdict.
        UpdaterController::shared().handleNoUpdateFound();
        WindowRig w;
        QVERIFY(w.rig.started);
        QVERIFY(w.show());
        QVERIFY(w.connect());
        QVERIFY(w.failBatch());
        QTRY_VERIFY(!w.window.computerPane()->model<ComputerPaneModel>()->localFiles().isEmpty());

        QWidget *start = w.window.statusPaneButton();
        start->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), start);
        // There and back by keyboard, as a user who starts with Tab.
        QTest::keyClick(start, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), start);
        // Each stop looks different while it has the focus.
        QStringList forward{nameOf(start)};
        QStringList unmarked;
        for (int i = 0; i < 60; ++i) {
            QWidget *focused = QApplication::focusWidget();
            const QImage marked = focused->grab().toImage();
            QTest::keyClick(focused, Qt::Key_Tab);
            if (focused->grab().toImage() == marked)
                unmarked.append(nameOf(focused));
            if (QApplication::focusWidget() == start)
                break;
            forward.append(nameOf(QApplication::focusWidget()));
        }
        // The computer pane's path: a link for each folder above its own.
        QStringList crumbLinks;
        for (const ComputerPaneModel::Crumb &crumb : w.window.computerPane()->model<ComputerPaneModel>()->crumbs()) {
            if (!crumb.isLast)
                crumbLinks.append(crumb.text);
        }
        const QStringList expected =
            QStringList{
                u"Hide Status Panel"_qs, // the window's toolbar
                u"Hide Status Panel"_qs, // the status panel's own
                u"New Folder"_qs,        // the phone pane's toolbar
                u"Rename"_qs,
                u"Delete"_qs,
                u"List View"_qs,
                u"Grid View"_qs,
                u"Copy to "_qs + HostInfo::shownComputerName(),
                u"Storage Locations"_qs, // its path bar
                u"Refresh"_qs,
                u"Phone Files"_qs,
                u"Open in File Manager"_qs, // the computer pane
                u"New Folder"_qs,
                u"Rename"_qs,
                u"Move to Trash"_qs,
                u"List View"_qs,
                u"Grid View"_qs,
            } +
            crumbLinks +
            QStringList{
                u"Locations"_qs,      u"Refresh"_qs,
                u"Computer Files"_qs,
                u"Failed Files"_qs, // the bottom bar
                u"Dismiss"_qs,        w.window.updateBadge()->accessibleName(),
            };
        QCOMPARE(forward, expected);
        QCOMPARE(unmarked, QStringList());

        QStringList backward;
        for (int i = 1; i < forward.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            backward.prepend(nameOf(QApplication::focusWidget()));
        }
        backward.prepend(nameOf(start));
        QCOMPARE(backward, forward);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), start);
    }

    // The failed files from the keyboard alone: Space on the warning icon
    // opens the popover with the keyboard on "Retry", Escape closes it
    // again, and Return in it runs the failed files again.
    void failedFilesFromTheKeyboard()
    {
        WindowRig w;
        QVERIFY(w.rig.started);
        QVERIFY(w.show());
        QVERIFY(w.connect());
        QVERIFY(w.failBatch());
        TransferStatusBar *bar = w.window.transferStatusBar();
        QWidget *icon = bar->stateIcon();
        QCOMPARE(icon->focusPolicy(), Qt::TabFocus);
        icon->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(icon->hasFocus());

        QTest::keyClick(icon, Qt::Key_Space);
        QTRY_VERIFY(bar->failedPopover());
        FailedFilesPopover *popover = bar->failedPopover();
        QTRY_COMPARE(QApplication::focusWidget(), popover->retryButton());
        QTest::keyClick(popover->retryButton(), Qt::Key_Escape);
        QTRY_VERIFY(!bar->failedPopover());
        QVERIFY(!w.window.transferService().isTransferring());
        QCOMPARE(w.window.transferService().batch().failedCount(), 2);

        QTRY_VERIFY(icon->hasFocus());
        QTest::keyClick(icon, Qt::Key_Return);
        QTRY_VERIFY(bar->failedPopover());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(bar->line().icon == StatusLine::Icon::done, waitMs);
        QCOMPARE(w.local.read(u"b.txt"_qs), QByteArray("bb"));
        QCOMPARE(w.local.read(u"Trip/a.jpg"_qs), QByteArray("a"));
        // Nothing failed any more: the icon leaves the Tab chain.
        QCOMPARE(icon->focusPolicy(), Qt::NoFocus);
    }
};

PD_TEST_GUI_MAIN(TestWindowKeyboard)
#include "tst_windowkeyboard.moc"
