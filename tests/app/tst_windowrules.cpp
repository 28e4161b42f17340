/*
 * Qt Test cases that call the rules directly with plain values and compare the results with
 * literal texts, numbers and flags. The menu checks read the command table first, then install it
 * in a real menu bar and trigger its entries to see which commands come out. Drag, connection and
 * copy checks are data-driven: a slot ending in _data fills a table, and the slot of the same name
 * runs once per row, fetching inputs and expected values by column name. Each test builds its own
 * objects, so no state passes from one test or row to the next.
 */
#include "app/diagnostics/logfilecommands.h"
#include "app/mainwindow/appmenus.h"
#include "app/statuspanel/statuspanedivider.h"
#include "ui/seams.h"
#include "window/windowrules.h"
#include "wire/transfermanifest.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

// The window's rules that need no window: the menus, the status panel's
// divider, what the phone side and the copy buttons show, and the texts of
// the resume question and the About copy.

namespace {

// Stands in for the desktop: nothing is really opened, and each request is appended to one list in
// call order. Both open calls report success, so a false result in the log test comes from the
// command itself and not from here.
class RecordingWorkspace final : public Workspace
{
public:
    bool openFile(const QString &path) override
    {
        opened.append(path);
        return true;
    }
    bool openUrl(const QUrl &url) override
    {
        opened.append(url.toString());
        return true;
    }
    // The prefix keeps a reveal distinguishable from an open of the same path, since both land in
    // the same list.
    void reveal(const QString &path) override { opened.append(u"reveal " + path); }
    QStringList opened;
};

// Flattens a menu entry to one string so that a whole menu can be compared as a list, order and
// separators included. An entry with a shortcut reads like "Quit [Ctrl+Q]", one without is just
// its title.
QString describe(const AppMenus::Item &item)
{
    if (item.isSeparator())
        return QStringLiteral("---");
    QString text = item.title;
    // PortableText gives the same spelling on every platform and in every locale; the native form
    // would vary and break the literal comparison.
    if (!item.shortcut.isEmpty())
        text += u" [" + item.shortcut.toString(QKeySequence::PortableText) + u']';
    return text;
}

} // namespace

class TestWindowRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void menuTable()
    {
        const QList<AppMenus::Menu> menus = AppMenus::table();
        // A failed QCOMPARE returns from the test, so the size check also guards the indexing
        // below it.
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0].title, QStringLiteral("&Pelicandrop"));
        QCOMPARE(menus[1].title, QStringLiteral("&Help"));
        QStringList first;
        for (const AppMenus::Item &item : menus[0].items)
            first.append(describe(item));
        QCOMPARE(first, QStringList({u"About Pelicandrop"_qs, u"New Window [Ctrl+N]"_qs, u"---"_qs,
                                     u"Quit [Ctrl+Q]"_qs}));
        QStringList help;
        for (const AppMenus::Item &item : menus[1].items)
            help.append(describe(item));
        // The ellipsis is the one character U+2026; no Help item has a shortcut.
        QCOMPARE(help, QStringList({u"About Pelicandrop"_qs, u"Check for Updates\u2026"_qs,
                                    u"---"_qs, u"Export Diagnostic Report\u2026"_qs,
                                    u"Open Log File"_qs, u"Open Log Folder"_qs}));
        QVERIFY(!menus[1].items[1].title.contains(u"..."));
        // Both About items run the same command.
        QCOMPARE(menus[0].items[0].command, AppMenus::Command::about);
        QCOMPARE(menus[1].items[0].command, AppMenus::Command::about);
    }

    void menuBarRunsCommands()
    {
        QMenuBar bar;
        QList<AppMenus::Command> ran;
        // The callback only records, so triggering an entry has no effect beyond this list.
        AppMenus::install(&bar, [&](AppMenus::Command command) { ran.append(command); });
        const QList<QAction *> menus = bar.actions();
        QCOMPARE(menus.size(), 2);
        QStringList titles;
        // Only the second menu is triggered. Its six entries include one separator, which runs
        // nothing, hence five commands in the order of the menu.
        for (QAction *action : menus[1]->menu()->actions()) {
            titles.append(action->isSeparator() ? u"---"_qs : action->text());
            if (!action->isSeparator())
                action->trigger();
        }
        QCOMPARE(titles.size(), 6);
        QCOMPARE(ran, QList<AppMenus::Command>(
                          {AppMenus::Command::about, AppMenus::Command::checkForUpdates,
                           AppMenus::Command::exportDiagnostics, AppMenus::Command::openLogFile,
                           AppMenus::Command::openLogFolder}));
        // Nothing is disabled.
        for (QAction *menu : menus) {
            for (QAction *action : menu->menu()->actions())
                QVERIFY(action->isEnabled());
        }
    }

    void logCommandsOpenOnlyWhatExists()
    {
        TempFolder folder;
        const QString logs = folder.filePath(QStringLiteral("Logs"));
        RecordingWorkspace workspace;
        // The Logs folder has not been created yet, so both commands must refuse and leave the
        // workspace untouched.
        QVERIFY(!LogFileCommands::openLogFile(workspace, logs));
        QVERIFY(!LogFileCommands::openLogFolder(workspace, logs));
        QVERIFY(workspace.opened.isEmpty());

        // Writing another file brings the folder into being without the log file: now the folder
        // opens and the log file still does not.
        folder.write(QStringLiteral("Logs/other.txt"), "x");
        QVERIFY(!LogFileCommands::openLogFile(workspace, logs));
        QVERIFY(LogFileCommands::openLogFolder(workspace, logs));
        folder.write(QStringLiteral("Logs/pelicandrop.jsonl"), "{}\n");
        QVERIFY(LogFileCommands::openLogFile(workspace, logs));
        // Exactly two entries show that the refused calls never reached the workspace.
        QCOMPARE(workspace.opened, QStringList({logs, logs + u"/pelicandrop.jsonl"}));
    }

    void dividerDrag_data()
    {
        // Each step is an absolute position, not a distance. The expected width is 200 + (x -
        // 500), held between 140 and 300: 540 gives 240, 700 would give 400 and stops at 300, 390
        // would give 90 and rises to 140.
        QTest::addColumn<QList<double>>("moves"); // current x of each step, from x = 500
        QTest::addColumn<bool>("shown");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("dragging");

        QTest::newRow("wider") << QList<double>{540} << true << 240.0 << true;
        QTest::newRow("clamped above 300") << QList<double>{700} << true << 300.0 << true;
        QTest::newRow("80 to 140 gives 140") << QList<double>{390} << true << 140.0 << true;
        QTest::newRow("exactly 80 stays") << QList<double>{380} << true << 140.0 << true;
        // 379 gives 79, just under the limit of 80. Hiding ends the drag at once and resets the
        // width to 200, ready for the next showing.
        QTest::newRow("under 80 hides, back at 200")
            << QList<double>{379} << false << 200.0 << false;
        // Only the last position counts: 520 is 20 past the start, so 220. Adding up the steps
        // would give 60 + 100 + 20 and end at the upper limit of 300.
        QTest::newRow("measured from the drag's start")
            << QList<double>{560, 600, 520} << true << 220.0 << true;
    }

    void dividerDrag()
    {
        QFETCH(QList<double>, moves);
        StatusPaneDivider divider;
        for (double x : moves)
            divider.dragChanged(500, x);
        QTEST(divider.isShown(), "shown");
        QTEST(divider.width(), "width");
        QTEST(divider.isDragging(), "dragging");
        divider.dragEnded();
        QVERIFY(!divider.isDragging());
    }

    // Ending a drag makes the current width the base of the next one; without dragEnded the second
    // drag would not start from 250.
    void dividerNextDragStartsFromTheNewWidth()
    {
        StatusPaneDivider divider;
        divider.dragChanged(100, 150); // 250
        divider.dragEnded();
        divider.dragChanged(400, 380); // 250 - 20
        QCOMPARE(divider.width(), 230.0);
        // A hidden panel comes back by the toolbar at its usual width.
        divider.dragChanged(0, -500);
        // A move of -500 lands far below 80 from either 250 or 230. The width after toggling is
        // then 200, not the 230 last dragged to.
        QVERIFY(!divider.isShown());
        divider.toggle();
        QVERIFY(divider.isShown());
        QCOMPARE(divider.width(), 200.0);
    }

    // The same two floors that the window test applies at its smallest size, with the status panel
    // shown and hidden.
    void minimumWidth()
    {
        QCOMPARE(WindowRules::minimumContentWidth(true), 880);
        QCOMPARE(WindowRules::minimumContentWidth(false), 680);
    }

    // Connected takes both a device and a client; either alone counts as nothing connected. The
    // button that shows the panel appears only when there is no connection and the panel is
    // hidden, so a connected window with a hidden panel does not get it.
    void phoneSide_data()
    {
        QTest::addColumn<bool>("hasDevice");
        QTest::addColumn<bool>("hasClient");
        QTest::addColumn<bool>("panelShown");
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<bool>("showPanelButton");

        QTest::newRow("connected") << true << true << true << false << false;
        QTest::newRow("connected, panel hidden") << true << true << false << false << false;
        QTest::newRow("nothing") << false << false << true << true << false;
        QTest::newRow("nothing, panel hidden") << false << false << false << true << true;
        QTest::newRow("record without client") << true << false << true << true << false;
        QTest::newRow("client without record") << false << true << false << true << true;
    }

    void phoneSide()
    {
        QFETCH(bool, hasDevice);
        QFETCH(bool, hasClient);
        QFETCH(bool, panelShown);
        const bool connected = WindowRules::isConnected(hasDevice, hasClient);
        QTEST(WindowRules::showsNoDevicePanel(connected), "placeholder");
        QTEST(WindowRules::showsShowStatusPanelButton(connected, panelShown), "showPanelButton");
    }

    // An empty selection, a running batch, preparation and reconnecting each block both directions
    // on their own. In the reconnecting row connected is still true, so that flag cannot replace
    // the separate check.
    void canCopy_data()
    {
        QTest::addColumn<bool>("selectionEmpty");
        QTest::addColumn<bool>("transferring");
        QTest::addColumn<bool>("preparing");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("reconnecting");
        QTest::addColumn<bool>("phoneCan");
        QTest::addColumn<bool>("computerCan");

        QTest::newRow("ready") << false << false << false << true << false << true << true;
        QTest::newRow("empty selection") << true << false << false << true << false << false << false;
        QTest::newRow("batch running") << false << true << false << true << false << false << false;
        QTest::newRow("preparing") << false << false << true << true << false << false << false;
        // The phone pane only exists while connected; the computer pane's
        // button needs the phone.
        QTest::newRow("not connected") << false << false << false << false << false << true << false;
        // A phone that stopped answering takes no new batch either way.
        QTest::newRow("reconnecting") << false << false << false << true << true << false << false;
    }

    void canCopy()
    {
        QFETCH(bool, selectionEmpty);
        QFETCH(bool, transferring);
        QFETCH(bool, preparing);
        QFETCH(bool, connected);
        QFETCH(bool, reconnecting);
        // The phone's rule takes no connected argument, which is why the "not connected" row
        // expects true for it and false for the computer.
        QTEST(WindowRules::phoneCanCopy(selectionEmpty, transferring, preparing, reconnecting),
              "phoneCan");
        QTEST(WindowRules::computerCanCopy(selectionEmpty, transferring, preparing, connected,
                                           reconnecting),
              "computerCan");
    }

    void copyLabels()
    {
        QCOMPARE(WindowRules::phoneCopyLabel(u"Studio PC"_qs), u"Copy to Studio PC"_qs);
        // With no phone name the label falls back to the word "Phone", the same fallback that
        // phoneName gives.
        QCOMPARE(WindowRules::computerCopyLabel(std::nullopt), u"Copy to Phone"_qs);
        QCOMPARE(WindowRules::computerCopyLabel(u"Ana's Pixel"_qs), u"Copy to Ana's Pixel"_qs);
        QCOMPARE(WindowRules::phoneName(std::nullopt), u"Phone"_qs);
    }

    void resumeMessage()
    {
        // No manifest means no question at all, an empty optional rather than an empty text.
        QCOMPARE(WindowRules::resumeMessage(std::nullopt), std::optional<QString>());
        TransferManifest manifest;
        // The quoted name is the last part of the source path, and the trailing slash must not
        // turn it into an empty one. The pending file counts towards the total of 2 but not as
        // completed or skipped.
        manifest.sourcePath = QStringLiteral("/home/ana/Trip/");
        manifest.files = {{u"Trip/a.jpg"_qs, 1, TransferManifest::FileStatus::completed},
                          {u"Trip/b.jpg"_qs, 1, TransferManifest::FileStatus::pending}};
        QCOMPARE(WindowRules::resumeMessage(manifest),
                 std::optional<QString>(u"Send 'Trip' (1 of 2 files completed, 0 skipped)\n\n"
                                        u"Would you like to resume where it left off?"_qs));
        // The phone that "Resume" goes to.
        QCOMPARE(WindowRules::resumeMessage(manifest, u"Pixel 8"_qs),
                 std::optional<QString>(u"Send 'Trip' (1 of 2 files completed, 0 skipped)\n"
                                        u"Phone: Pixel 8\n\n"
                                        u"Would you like to resume where it left off?"_qs));
    }

    void aboutCopyText()
    {
        // Without a phone name the phone line is left out, even though a version "3" is passed.
        // The computer's text is used as given, while the phone's version gets a "v" in front,
        // which stays even when the version is empty.
        QCOMPARE(WindowRules::aboutCopyText(u"v1.2.0-4721189-direct"_qs, std::nullopt, u"3"_qs),
                 u"Computer: v1.2.0-4721189-direct"_qs);
        QCOMPARE(WindowRules::aboutCopyText(u"v1.2.0-4721189-direct"_qs, u"Pixel"_qs, u"2.1"_qs),
                 u"Computer: v1.2.0-4721189-direct\nPixel: v2.1"_qs);
        QCOMPARE(WindowRules::aboutCopyText(u"t"_qs, u"Pixel"_qs, QString()),
                 u"Computer: t\nPixel: v"_qs);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included below, after
// the class it refers to.
PD_TEST_GUI_MAIN(TestWindowRules)
#include "tst_windowrules.moc"
