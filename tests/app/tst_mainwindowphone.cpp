#include "app/applicationshell.h"
#include "app/mainwindow/maintenancecommands.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/panecommands.h"
#include "app/statuspanel/nodevicepanel.h"
#include "app/statuspanel/statuspanehandle.h"
#include "app/statuspanel/statuspanel.h"
#include "app/transfers/transferstatusbar.h"
#include "app/updates/updatercontroller.h"
#include "app/updates/updatestatusbadge.h"
#include "panes/computer/computerpanemodel.h"
#include "panes/computer/computerpaneside.h"
#include "panes/filesheets.h"
#include "panes/paneview.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepaneside.h"
#include "panes/toolbar/toolbarcontrols.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/fileitemmodel.h"
#include "platform/system/hostinfo.h"
#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "window/windowstate.h"
#include "window/windowtransfercommands.h"

#include "../session/tst_connectionstaterig.h"
#include "stalledlisting.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <algorithm>

// The main window put together, against the fake phone on 127.0.0.1: the
// phone pane in place of the placeholder while a phone is connected, the
// copy buttons of both panes, the status panel's three ways of hiding, the
// bottom bar, closing while a batch runs, and the Help menu. The windows get
// no application state of their own (so discovery never starts); each
// connection is linked to the rig's state by hand.

namespace {

constexpr int waitMs = 15000;

// Every width a widget is given, in order.
class WidthLog final : public QObject
{
public:
    explicit WidthLog(QWidget *widget)
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            seen.append(static_cast<QWidget *>(watched)->width());
        return false;
    }
    QString text() const
    {
        QStringList all;
        for (int width : seen)
            all.append(QString::number(width));
        return all.join(u' ');
    }
    QList<int> seen;
};

ToolbarTransferButton *transferButton(QWidget *pane)
{
    return pane->findChild<ToolbarTransferButton *>();
}

QAbstractButton *questionButton(MainWindow &window, const QString &text)
{
    if (!window.closeQuestion())
        return nullptr;
    for (QAbstractButton *button : window.closeQuestion()->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A drag on the divider from its middle by `dx` pixels, as the mouse does it.
void dragHandle(QWidget *handle, int dx)
{
    const QPointF from(handle->width() / 2.0, handle->height() / 2.0);
    const auto send = [handle](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
        QMouseEvent event(type, local, handle->mapToGlobal(local), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send(QEvent::MouseMove, from + QPointF(dx * step / 4.0, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPointF(dx, 0), Qt::NoButton);
}

// A window linked to the rig's application state, its computer folder a
// scratch folder; connect() connects it to the rig's phone.
struct WindowRig
{
    WindowRig()
    {
        window.windowState().setDestination(local.path());
        window.connection().setAppState(rig.appState.get());
        rig.trustPhone(rig.phone.fingerprint());
    }
    ~WindowRig()
    {
        if (owned)
            window.connection().disconnect();
    }

    bool connect()
    {
        window.connection().connect(rig.device());
        return QTest::qWaitFor(
            [this] { return window.phonePane() && window.phonePane()->isVisible(); }, waitMs);
    }

    // Lets the window go on its own when it closes.
    void deleteOnClose()
    {
        window.setAttribute(Qt::WA_DeleteOnClose);
        (void)owned.release();
    }

    ConnectionRig rig;
    TempFolder local;
    std::unique_ptr<MainWindow> owned = std::make_unique<MainWindow>(nullptr);
    MainWindow &window = *owned;
};

} // namespace

class TestMainWindowPhone : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void phoneSideFollowsTheConnection()
    {
        WindowRig w;
        QVERIFY(w.rig.started);
        w.rig.storage.write(u"Trip/a.jpg"_qs, "a");
        w.rig.storage.write(u"b.txt"_qs, "bb");
        const QString computerFile = w.local.write(u"c.txt"_qs, "c");
        MainWindow &window = w.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // No phone: the placeholder, and nothing to copy to.
        QVERIFY(!window.phonePane());
        QVERIFY(window.noDevicePanel()->isVisible());
        window.windowState().setComputerSelectedPaths({computerFile});
        QCOMPARE(transferButton(window.computerPane())->label(), u"Copy to Phone"_qs);
        QVERIFY(!transferButton(window.computerPane())->isEnabled());

        QVERIFY(w.connect());
        QPointer<PaneView> first = window.phonePane();
        QVERIFY(!window.noDevicePanel()->isVisible());
        QCOMPARE(transferButton(window.computerPane())->label(), u"Copy to Test Phone"_qs);
        QVERIFY(transferButton(window.computerPane())->isEnabled());
        QCOMPARE(first->transferControlText(), u"Copy to "_qs + HostInfo::shownComputerName());
        QTRY_COMPARE_WITH_TIMEOUT(first->model<PhonePaneModel>()->files().size(), 2, waitMs);
        QVERIFY(!first->isTransferControlEnabled());
        window.windowState().setPhoneSelectedPaths({w.rig.api->phonePath(u"b.txt"_qs)});
        QVERIFY(first->isTransferControlEnabled());
        QVERIFY(window.phonePaneCanCopy());

        // The pane's own state: a folder opened, with its history.
        first->model<PhonePaneModel>()->navigate(w.rig.api->phonePath(u"Trip"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(first->model<PhonePaneModel>()->files().size(), 1, waitMs);
        QVERIFY(!first->model<PhonePaneModel>()->pathHistory().isEmpty());

        // Gone: the placeholder again, and the pane with it.
        window.connection().disconnect();
        QTRY_VERIFY(first.isNull());
        QVERIFY(!window.phonePane());
        QVERIFY(window.noDevicePanel()->isVisible());
        QCOMPARE(transferButton(window.computerPane())->label(), u"Copy to Phone"_qs);
        QVERIFY(!transferButton(window.computerPane())->isEnabled());

        // Back: a new pane, without the old one's history.
        QVERIFY(w.connect());
        PaneView *second = window.phonePane();
        QVERIFY(second->model<PhonePaneModel>()->pathHistory().isEmpty());
        QVERIFY(second->model<PhonePaneModel>()->forwardHistory().isEmpty());
        QCOMPARE(second->transferControlText(), u"Copy to "_qs + HostInfo::shownComputerName());
    }

    // The phone pane's copy button and the window's keys reach the commands.
    void phonePaneCopiesToTheComputer()
    {
        WindowRig w;
        QVERIFY(w.rig.started);
        w.rig.storage.write(u"b.txt"_qs, "bb");
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QVERIFY(w.connect());
        PaneView *pane = w.window.phonePane();
        QTRY_COMPARE_WITH_TIMEOUT(pane->model<PhonePaneModel>()->files().size(), 1, waitMs);
        w.window.windowState().setPhoneSelectedPaths({w.rig.api->phonePath(u"b.txt"_qs)});
        QTest::keyClick(pane->listView(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY(w.window.paneCommands().clipboard());
        QCOMPARE(w.window.paneCommands().clipboard()->source, FocusedPane::phone);
        QVERIFY(pane->isPaneFocused());
        QVERIFY(!w.window.computerPane()->isPaneFocused());

        QTest::mouseClick(transferButton(pane), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.local.exists(u"b.txt"_qs) &&
                                     !w.window.transferService().isTransferring(),
                                 waitMs);
        QCOMPARE(w.local.read(u"b.txt"_qs), QByteArray("bb"));
    }

    // The computer pane shows the Downloads folder as soon as the window
    // opens; without one, the home folder rather than a folder that is not
    // there.
    void computerPaneListsDownloadsAtOnce_data()
    {
        QTest::addColumn<bool>("downloadsThere");
        QTest::newRow("Downloads") << true;
        QTest::newRow("no Downloads") << false;
    }

    void computerPaneListsDownloadsAtOnce()
    {
        QFETCH(bool, downloadsThere);
        const QString downloads =
            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(QDir(downloads).removeRecursively());
        const QString shown = downloadsThere ? downloads : QDir::homePath();
        QVERIFY(QDir().mkpath(shown));
        QFile file(shown + u"/ready.txt"_qs);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        MainWindow window(nullptr);
        QCOMPARE(window.windowState().destination(), shown);
        QTRY_VERIFY(!window.computerPane()->model<ComputerPaneModel>()->localFiles().isEmpty());
        QVERIFY(window.computerPane()->model<ComputerPaneModel>()->folderAccess() ==
                FolderAccessState::accessible());
        QVERIFY(file.remove());
    }

    void statusPanelHidesAndShows()
    {
        MainWindow window(nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.statusPanel());
        QVERIFY(window.statusPanel()->isVisible());

        // The toolbar button.
        // The panel slides: it has gone once its slide has ended.
        window.statusPaneButton()->click();
        QTRY_VERIFY(!window.statusPanel()->isVisible());
        QCOMPARE(window.centralWidget()->minimumWidth(), 680);
        window.statusPaneButton()->click();
        QVERIFY(window.statusPanel()->isVisible());
        QCOMPARE(window.centralWidget()->minimumWidth(), 880);
        QTRY_COMPARE(window.statusPanel()->width(), 200);

        // The panel's own close button.
        window.statusPanel()->closeButton()->click();
        QTRY_VERIFY(!window.statusPanel()->isVisible());
        QVERIFY(window.noDevicePanel()->showStatusPanelButton()->isVisible());
        window.noDevicePanel()->showStatusPanelButton()->click();
        QVERIFY(window.statusPanel()->isVisible());
        QTRY_COMPARE(window.statusPanel()->width(), 200);

        // The divider: wider up to its limit, then narrower than 80 hides it.
        dragHandle(window.statusPaneHandle(), 300);
        QCOMPARE(window.statusPanel()->width(), 300);
        dragHandle(window.statusPaneHandle(), -250);
        QTRY_VERIFY(!window.statusPanel()->isVisible());
        QVERIFY(!window.statusPaneHandle()->isVisible());
        window.statusPaneButton()->click();
        QTRY_COMPARE(window.statusPanel()->width(), 200);
    }

    // Showing and hiding, the panel eases its width in and out rather than
    // jumping: every step lies between the ends, in order.
    void statusPanelSlides()
    {
        MainWindow window(nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        WidthLog widths(window.statusPanel()->parentWidget());

        window.statusPaneButton()->click();
        QVERIFY(window.statusPanel()->isVisible());
        QTRY_VERIFY(!window.statusPanel()->isVisible());
        QVERIFY2(widths.seen.size() >= 3, qPrintable(widths.text()));
        QVERIFY2(std::is_sorted(widths.seen.crbegin(), widths.seen.crend()), qPrintable(widths.text()));

        widths.seen.clear();
        window.statusPaneButton()->click();
        QTRY_COMPARE(window.statusPanel()->parentWidget()->width(), 200);
        QVERIFY2(widths.seen.size() >= 3, qPrintable(widths.text()));
        QVERIFY2(std::is_sorted(widths.seen.cbegin(), widths.seen.cend()), qPrintable(widths.text()));
        QVERIFY(widths.seen.first() < 200);
    }

    // The bottom bar: the batch's status line, then the update badge once
    // there is an update source (none is set by default, and then there is
    // no badge); at the default size both copy buttons show their whole
    // titles.
    void bottomBarAndDefaultSize()
    {
        WindowRig w;
        QVERIFY(w.rig.started);
        MainWindow &window = w.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
        QVERIFY(window.transferStatusBar()->isVisible());
        QVERIFY(!window.updateBadge()->isVisible());
        QCOMPARE(window.transferStatusBar()->parentWidget()->height(),
                 TransferStatusBar::barHeight);
        // A verdict, as a check of a set source gives one.
        UpdaterController::shared().handleNoUpdateFound();
        QVERIFY(window.updateBadge()->isVisible());
        QTRY_VERIFY(window.updateBadge()->geometry().left() >
                    window.transferStatusBar()->geometry().right());

        // A long phone name still fits.
        QVERIFY(w.connect());
        for (QWidget *pane : {static_cast<QWidget *>(window.computerPane()),
                              static_cast<QWidget *>(window.phonePane())}) {
            ToolbarTransferButton *button = transferButton(pane);
            QTRY_COMPARE(button->shownText(), button->label());
        }
    }

    void closingDuringABatchAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("input");
        QTest::newRow("keep") << u"Keep Copying"_qs << u"click"_qs;
        QTest::newRow("stop") << u"Stop and Close"_qs << u"click"_qs;
        // From the keyboard: Return and Escape keep copying; Tab reaches "Stop and Close".
        QTest::newRow("Return keeps copying") << u"Keep Copying"_qs << u"Return"_qs;
        QTest::newRow("Escape keeps copying") << u"Keep Copying"_qs << u"Escape"_qs;
        QTest::newRow("Tab and Space stop") << u"Stop and Close"_qs << u"Tab Space"_qs;
    }

    void closingDuringABatchAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(QString, input);
        WindowRig w;
        QVERIFY(w.rig.started);
        w.rig.storage.write(u"big.bin"_qs, QByteArray(256 * 1024, 'x'));
        FakePhoneFault slow;
        slow.trickleBytes = 256;
        slow.trickleDelayMs = 50;
        w.rig.api->addFault(u"/api/v2/download/*"_qs, slow, -1);
        MainWindow &window = w.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(w.connect());
        QTRY_COMPARE_WITH_TIMEOUT(window.phonePane()->model<PhonePaneModel>()->files().size(), 1, waitMs);
        window.windowState().setPhoneSelectedPaths({w.rig.api->phonePath(u"big.bin"_qs)});
        window.transferCommands().downloadToComputer();
        QTRY_VERIFY_WITH_TIMEOUT(window.transferService().isTransferring(), waitMs);
        // The connection knows, and does not count missed heartbeats meanwhile.
        QTRY_VERIFY(window.connection().heartbeat().isTransferActive());

        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QAbstractButton *button = nullptr;
        QTRY_VERIFY((button = questionButton(window, answer)));
        if (input == u"click") {
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (input == u"Return" || input == u"Escape") {
            QTest::keyClick(window.closeQuestion(),
                            input == u"Return" ? Qt::Key_Return : Qt::Key_Escape);
        } else {
            // The window manager gives the question the keyboard.
            window.closeQuestion()->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), window.closeQuestion());
            for (int i = 0; i < 4 && QApplication::focusWidget() != button; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), button);
            QTest::keyClick(button, Qt::Key_Space);
        }
        QTRY_VERIFY(!window.closeQuestion());
        if (answer == u"Keep Copying") {
            QVERIFY(window.transferService().isTransferring());
            QTest::qWait(50);
            QVERIFY(window.isVisible());
            window.transferService().cancelTransfer();
            return;
        }
        QVERIFY(!window.transferService().isTransferring());
        QVERIFY(window.transferService().isCancelled());
        QTRY_VERIFY(!window.isVisible());
    }

    // A window that goes while its batch and loops run leaves nothing that
    // wakes up into it.
    void closingEndsTheWindowsWork()
    {
        WindowRig w;
        QVERIFY(w.rig.started);
        w.rig.storage.write(u"big.bin"_qs, QByteArray(256 * 1024, 'x'));
        FakePhoneFault slow;
        slow.trickleBytes = 256;
        slow.trickleDelayMs = 50;
        w.rig.api->addFault(u"/api/v2/download/*"_qs, slow, -1);
        w.deleteOnClose();
        QPointer<MainWindow> window = &w.window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(w.connect());
        QTRY_COMPARE_WITH_TIMEOUT(window->phonePane()->model<PhonePaneModel>()->files().size(), 1, waitMs);
        window->windowState().setPhoneSelectedPaths({w.rig.api->phonePath(u"big.bin"_qs)});
        window->transferCommands().downloadToComputer();
        QTRY_VERIFY_WITH_TIMEOUT(window->transferService().isTransferring(), waitMs);
        QVERIFY(!window->close());
        QAbstractButton *stop = nullptr;
        QTRY_VERIFY((stop = questionButton(*window, u"Stop and Close"_qs)));
        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_VERIFY(window.isNull());
        // The refresh loop's and the engine's wake-ups pass without a window.
        QTest::qWait(2500);
    }

    // The phone stops answering while a batch waits on a conflict question:
    // the question goes (nobody can act on it), the bar says that the phone
    // went and what was not copied, no new batch can start while the phone
    // is away, and its return brings the files.
    void phoneGoneWhileAQuestionWaits()
    {
        WindowRig w;
        QVERIFY(w.rig.started);
        w.rig.storage.write(u"a.txt"_qs, "aaaa");
        w.rig.storage.write(u"b.txt"_qs, "bbbbbbbb");
        w.local.write(u"a.txt"_qs, "older");
        const QString computerFile = w.local.write(u"c.txt"_qs, "c");
        MainWindow &window = w.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(w.connect());
        PaneView *pane = window.phonePane();
        QTRY_COMPARE_WITH_TIMEOUT(pane->model<PhonePaneModel>()->files().size(), 2, waitMs);
        auto *bar = window.findChild<TransferStatusBar *>();
        QVERIFY(bar);

        window.windowState().setPhoneSelectedPaths(
            {w.rig.api->phonePath(u"a.txt"_qs), w.rig.api->phonePath(u"b.txt"_qs)});
        QTest::mouseClick(transferButton(pane), Qt::LeftButton);
        QPointer<ConflictSheet> sheet;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = window.findChild<ConflictSheet *>()) &&
                                     sheet->isVisible(),
                                 waitMs);

        w.rig.api->answerNext(u"/api/v2/info"_qs, 500, -1);
        QTRY_VERIFY_WITH_TIMEOUT(window.connection().heartbeat().isReconnecting(), waitMs);
        QTRY_VERIFY(sheet.isNull() || !sheet->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!window.transferService().isTransferring(), waitMs);
        QTRY_COMPARE(bar->line().text, u"Phone disconnected — 2 files not copied"_qs);
        QCOMPARE(bar->line().textTone, StatusLine::Tone::red);
        QTRY_VERIFY(bar->retryButton()->isVisible());
        QVERIFY(!bar->retryButton()->isEnabled());
        QCOMPARE(w.local.read(u"a.txt"_qs), QByteArray("older"));

        // Nothing new starts towards a phone that does not answer.
        window.windowState().setComputerSelectedPaths({computerFile});
        window.windowState().setPhoneSelectedPaths({w.rig.api->phonePath(u"b.txt"_qs)});
        QVERIFY(!transferButton(window.computerPane())->isEnabled());
        QVERIFY(!window.phonePaneCanCopy());
        QVERIFY(!window.phonePane()->isTransferControlEnabled());

        // Back: the files come without a question, the old one kept.
        w.rig.api->clearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!window.connection().heartbeat().isReconnecting(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->line().text, u"Done — 2 files"_qs, waitMs);
        QCOMPARE(w.local.read(u"b.txt"_qs), QByteArray("bbbbbbbb"));
        QCOMPARE(w.local.read(u"a.txt"_qs), QByteArray("older"));
        QTRY_VERIFY(transferButton(window.computerPane())->isEnabled());
    }

    // A phone that refuses the pair request itself: no sheet opens, so the
    // window says why, in the phone's own words, and does not claim that the
    // phone cannot be reached.
    void refusedPairRequestIsShown_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("locked out")
            << 200
            << QJsonObject{{u"status"_qs, u"locked_out"_qs},
                           {u"message"_qs, u"Try again in 5 minutes"_qs}};
        QTest::newRow("too many requests")
            << 429 << QJsonObject{{u"error"_qs, u"Too many attempts. Try again in 5 minutes"_qs}};
    }

    void refusedPairRequestIsShown()
    {
        QFETCH(int, httpStatus);
        QFETCH(QJsonObject, reply);
        ConnectionRig rig;
        QVERIFY(rig.started);
        MainWindow window(nullptr);
        window.connection().setAppState(rig.appState.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        rig.api->pairing().queueRequestReply(httpStatus, reply);
        window.connection().pairing().pair(rig.device());
        QTRY_VERIFY_WITH_TIMEOUT(window.pairingFailedAlert(), waitMs);
        QVERIFY(!window.connection().pairing().isShowingCode());
        QVERIFY(!window.connection().connectionError());
        QVERIFY(window.pairingFailedAlert()->text().contains(u"Try again in 5 minutes"_qs));
        QCOMPARE(window.pairingFailedAlert()->textFormat(), Qt::PlainText);
        QPointer<QMessageBox> alert = window.pairingFailedAlert();
        QTest::keyClick(alert, Qt::Key_Return);
        QTRY_VERIFY(alert.isNull());
    }

    // Quit closes the windows as the user would: a busy one asks and stays.
    void quitAsksABusyWindow()
    {
        ApplicationShell shell(nullptr);
        MainWindow *idle = shell.openWindow();
        shell.runCommand(AppMenus::Command::newWindow);
        MainWindow *busy = shell.windows().last();
        QVERIFY(busy != idle);
        QPointer<MainWindow> watchedIdle = idle;
        // Busy listing the folders of a download, which the phone does not answer.
        ConnectionRig rig;
        QVERIFY(rig.started);
        rig.make();
        QVERIFY(rig.connectTrusted());
        startStalledListing(busy->transferService(), *rig.api, rig.state->transferClient());
        QVERIFY(busy->transferService().isPreparing());
        shell.runCommand(AppMenus::Command::quit);
        QVERIFY(busy->closeQuestion());
        QVERIFY(busy->isVisible());
        QTRY_VERIFY(watchedIdle.isNull());
        QCOMPARE(shell.windows(), QList<MainWindow *>{busy});
        busy->closeQuestion()->reject();
        QVERIFY(busy->isVisible());
        busy->transferService().cancelPreparation();
    }

    void helpMenuRunsTheMaintenanceCommands_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("ran");
        QTest::newRow("updates") << MaintenanceCommands::checkForUpdatesText() << u"updates"_qs;
        QTest::newRow("report") << MaintenanceCommands::exportDiagnosticReportText()
                                << u"report"_qs;
    }

    void helpMenuRunsTheMaintenanceCommands()
    {
        QFETCH(QString, title);
        QFETCH(QString, ran);
        ApplicationShell shell(nullptr);
        QStringList calls;
        shell.checkForUpdates = [&calls] { calls.append(u"updates"_qs); };
        shell.exportDiagnostics = [&calls] { calls.append(u"report"_qs); };
        MainWindow *window = shell.openWindow();
        QAction *help = window->menuBar()->actions().last();
        QCOMPARE(help->text(), u"&Help"_qs);
        QAction *item = nullptr;
        for (QAction *action : help->menu()->actions()) {
            if (action->text() == title)
                item = action;
        }
        QVERIFY(item);
        item->trigger();
        QCOMPARE(calls, QStringList{ran});
    }
};

PD_TEST_GUI_MAIN(TestMainWindowPhone)
#include "tst_mainwindowphone.moc"
