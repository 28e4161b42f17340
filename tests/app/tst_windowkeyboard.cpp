#include "app/mainwindow/mainwindow.h"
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
#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "window/windowstate.h"
#include "window/windowtransfercommands.h"

#include "../session/tst_connectionstaterig.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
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
    // pane (path bar, then its files), the computer pane (the same) and the
    // bottom bar, and round to the start; Shift+Tab goes the same way back.
    // The panes' toolbar buttons are no stops: each has its key.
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
                u"Storage Locations"_qs, // the phone pane's path bar
                u"Refresh"_qs,
                u"Phone Files"_qs,
                u"Open in File Manager"_qs, // the computer pane's header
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

    // Tab and Shift+Tab between each pane's path bar and its files, press by
    // press, with the focus after each.
    void tabBetweenPathBarsAndFiles_data()
    {
        QTest::addColumn<QString>("computerFolder"); // "/" or "below /"
        QTest::addColumn<QString>("phoneFolder");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("stops");

        const QString tab = u"Tab"_qs;
        const QString back = u"Shift+Tab"_qs;
        QTest::newRow("from the phone's files to the computer's")
            << u"/"_qs << QString() << u"Phone Files"_qs << QStringList{tab, tab, tab, tab}
            << QStringList{u"Open in File Manager"_qs, u"Locations"_qs, u"Refresh"_qs,
                           u"Computer Files"_qs};
        QTest::newRow("and back") << u"/"_qs << QString() << u"Computer Files"_qs
                                  << QStringList{back, back, back, back}
                                  << QStringList{u"Refresh"_qs, u"Locations"_qs,
                                                 u"Open in File Manager"_qs, u"Phone Files"_qs};
        QTest::newRow("the root's crumb")
            << u"below /"_qs << QString() << u"Open in File Manager"_qs
            << QStringList{tab, tab, tab, tab}
            << QStringList{u"/"_qs, u"Locations"_qs, u"Refresh"_qs, u"Computer Files"_qs};
        QTest::newRow("the phone's path bar and files")
            << u"/"_qs << QString() << u"Storage Locations"_qs << QStringList{tab, tab, back, back}
            << QStringList{u"Refresh"_qs, u"Phone Files"_qs, u"Refresh"_qs,
                           u"Storage Locations"_qs};
        QTest::newRow("a phone folder's way to the top")
            << u"/"_qs << u"Trip"_qs << u"Phone Files"_qs << QStringList{back, back, back}
            << QStringList{u"Refresh"_qs, u"Storage Locations"_qs, u"Internal Storage"_qs};
    }

    void tabBetweenPathBarsAndFiles()
    {
        QFETCH(QString, computerFolder);
        QFETCH(QString, phoneFolder);
        QFETCH(QString, start);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, stops);

        WindowRig w;
        QVERIFY(w.rig.started);
        QVERIFY(w.show());
        QVERIFY(w.connect());
        ComputerPaneModel *computer = w.window.computerPane()->model<ComputerPaneModel>();
        // "/", or the folder of the root that holds the temporary folders.
        computer->navigate(computerFolder == u"/"
                               ? u"/"_qs
                               : u'/' + QDir::cleanPath(QDir::tempPath()).section(u'/', 1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(!computer->isLoading() && !computer->localFiles().isEmpty(),
                                 waitMs);
        if (!phoneFolder.isEmpty()) {
            PhonePaneModel *phone = w.window.phonePane()->model<PhonePaneModel>();
            phone->navigate(w.rig.api->phonePath(phoneFolder));
            QTRY_VERIFY_WITH_TIMEOUT(!phone->isLoading() && phone->files().size() == 1, waitMs);
        }

        QWidget *first = nullptr;
        for (QWidget *widget : w.window.tabChain()) {
            if (!first && nameOf(widget) == start)
                first = widget;
        }
        QVERIFY2(first, qPrintable(start));
        first->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), first);

        QStringList reached;
        for (const QString &key : std::as_const(keys)) {
            if (key == u"Tab")
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            else
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            reached.append(nameOf(QApplication::focusWidget()));
        }
        QCOMPARE(reached, stops);
    }

    // Each toolbar command by its key, with the focus in the pane's files:
    // the tooltip names the key as the desktop prints it, and the key does
    // what the button does.
    void toolbarKeys_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("button"); // its accessible name; "copy": the copy button
        QTest::addColumn<QString>("tip");    // "<label>": the copy button's label
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("outcome");

        for (const QString &pane : {u"phone"_qs, u"computer"_qs}) {
            const auto row = [&](const QString &button, const QString &tip, const QString &keys,
                                 const QString &outcome) {
                QTest::addRow("%s: %s", qPrintable(pane), qPrintable(keys))
                    << pane << button << tip << keys << outcome;
            };
            const QString trash = pane == u"phone" ? u"Delete"_qs : u"Move to Trash"_qs;
            row(u"Back"_qs, u"Back (Alt+Left)"_qs, u"Alt+Left"_qs, u"back"_qs);
            row(u"Forward"_qs, u"Forward (Alt+Right)"_qs, u"Alt+Right"_qs, u"forward"_qs);
            row(u"New Folder"_qs, u"New Folder (Ctrl+Shift+N)"_qs, u"Ctrl+Shift+N"_qs,
                u"new folder sheet"_qs);
            row(u"Rename"_qs, u"Rename (F2)"_qs, u"F2"_qs, u"rename sheet"_qs);
            row(trash, trash + u" (Del)"_qs, u"Del"_qs, u"delete question"_qs);
            row(u"List View"_qs, u"List View (Ctrl+1)"_qs, u"Ctrl+1"_qs, u"list"_qs);
            row(u"Grid View"_qs, u"Grid View (Ctrl+2)"_qs, u"Ctrl+2"_qs, u"grid"_qs);
            row(u"copy"_qs, u"<label> (Ctrl+C, then Ctrl+V in the other pane)"_qs, u"Ctrl+C"_qs,
                u"copied"_qs);
        }
    }

    void toolbarKeys()
    {
        QFETCH(QString, pane);
        QFETCH(QString, button);
        QFETCH(QString, tip);
        QFETCH(QString, keys);
        QFETCH(QString, outcome);

        WindowRig w;
        QVERIFY(w.rig.started);
        w.local.write(u"Sub/inner.txt"_qs, "i");
        QVERIFY(w.show());
        QVERIFY(w.connect());
        const bool phone = pane == u"phone";
        PaneView *view = phone ? w.window.phonePane() : w.window.computerPane();
        PaneView *other = phone ? w.window.computerPane() : w.window.phonePane();
        PaneSource *source = view->source();
        QTRY_VERIFY_WITH_TIMEOUT(!source->isLoading() && !source->listItems().isEmpty(), waitMs);
        const auto idOf = [&](const QString &name) {
            for (const FileListItem &item : source->listItems()) {
                if (item.name == name)
                    return item.id;
            }
            return QString();
        };
        const QString folder = phone ? u"Trip"_qs : u"Sub"_qs;
        const QString file = phone ? u"b.txt"_qs : u"notes.txt"_qs;
        const QString top = source->shownFolder();
        const auto shows = [&](const QString &shown) {
            return source->shownFolder() == shown && !source->isLoading() &&
                   !source->listItems().isEmpty();
        };

        // The button and its tooltip.
        ToolbarButtonBase *found = nullptr;
        for (ToolbarButtonBase *candidate : view->findChildren<ToolbarButtonBase *>()) {
            const auto *transfer = qobject_cast<ToolbarTransferButton *>(candidate);
            const bool wanted = button == u"copy" ? transfer && transfer->isVisible() &&
                                                        transfer->label().startsWith(u"Copy to ")
                                                  : candidate->accessibleName() == button;
            if (wanted)
                found = candidate;
        }
        QVERIFY2(found, qPrintable(button));
        QCOMPARE(found->focusPolicy(), Qt::NoFocus);
        if (const auto *transfer = qobject_cast<ToolbarTransferButton *>(found))
            tip.replace(u"<label>"_qs, transfer->label());
        QCOMPARE(QTextDocumentFragment::fromHtml(found->toolTip()).toPlainText(), tip);

        // What the window is in before the key.
        // The computer's folder may have been listed before "Sub" was made.
        source->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!idOf(folder).isEmpty() && !source->isLoading(), waitMs);
        const QString into = idOf(folder);
        if (outcome == u"back" || outcome == u"forward") {
            source->navigate(into);
            QTRY_VERIFY_WITH_TIMEOUT(shows(into), waitMs);
            if (outcome == u"forward") {
                source->goBack();
                QTRY_VERIFY_WITH_TIMEOUT(shows(top), waitMs);
            }
        }
        if (outcome == u"list")
            source->setViewMode(FileViewMode::grid);
        if (outcome == u"rename sheet" || outcome == u"delete question" || outcome == u"copied")
            source->setSelectedIds({idOf(file)});
        QWidget *files = view->keyboardTarget();
        files->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), files);

        QTest::keySequence(files, QKeySequence::fromString(keys));

        if (outcome == u"back") {
            QTRY_VERIFY_WITH_TIMEOUT(shows(top), waitMs);
        } else if (outcome == u"forward") {
            QTRY_VERIFY_WITH_TIMEOUT(shows(into), waitMs);
        } else if (outcome == u"new folder sheet" || outcome == u"rename sheet") {
            NameSheet *sheet = nullptr;
            QTRY_VERIFY((sheet = view->findChild<NameSheet *>()) && sheet->isVisible());
            QCOMPARE(sheet->kind(), outcome == u"rename sheet" ? NameSheet::Kind::rename
                                                               : NameSheet::Kind::newFolder);
            sheet->reject();
        } else if (outcome == u"delete question") {
            QMessageBox *question = nullptr;
            QTRY_VERIFY((question = view->findChild<QMessageBox *>()) && question->isVisible());
            question->reject();
        } else if (outcome == u"list" || outcome == u"grid") {
            QCOMPARE(source->viewMode(),
                     outcome == u"list" ? FileViewMode::list : FileViewMode::grid);
        } else if (outcome == u"copied") {
            // On to the other pane's files by keyboard, and paste there.
            QWidget *target = other->keyboardTarget();
            for (int i = 0; i < 20 && QApplication::focusWidget() != target; ++i)
                QTest::keyClick(QApplication::focusWidget(), phone ? Qt::Key_Tab : Qt::Key_Backtab,
                                phone ? Qt::NoModifier : Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), target);
            QTest::keySequence(target, QKeySequence::fromString(u"Ctrl+V"_qs));
            QTRY_VERIFY_WITH_TIMEOUT(w.window.transferService().batch().allItemsFinished() &&
                                         !w.window.transferService().isTransferring(),
                                     waitMs);
            if (phone)
                QCOMPARE(w.local.read(file), QByteArray("bb"));
            else
                QCOMPARE(w.rig.storage.read(file), QByteArray("n"));
        } else {
            QFAIL("unknown outcome");
        }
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
