/*
 * Checks the menus twice, as the data from AppMenus::table() and as a live QMenuBar filled by
 * AppMenus::install(), whose actions pass their command to a single callback. It then runs the two
 * log commands on a temporary folder that gains its files step by step. A recording workspace
 * stands in for the desktop, so the test sees what would be opened without opening it.
 */
#include "app/diagnostics/logfilecommands.h"
#include "app/mainwindow/appmenus.h"
#include "ui/seams.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

// The window's menus and the log commands of its Help menu.

namespace {

// Notes each request in opened and reports success, so a false from LogFileCommands comes from its
// own check and not from the workspace.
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
    void reveal(const QString &path) override { opened.append(u"reveal " + path); }
    QStringList opened;
};

QString describe(const AppMenus::Item &item)
{
    if (item.isSeparator())
        return QStringLiteral("---");
    QString text = item.title;
    // Portable text keeps "Ctrl+N" the same on every platform and in every language, so the
    // expected strings can be fixed.
    if (!item.shortcut.isEmpty())
        text += u" [" + item.shortcut.toString(QKeySequence::PortableText) + u']';
    return text;
}

} // namespace

class TestAppMenus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void menuTable()
    {
        const QList<AppMenus::Menu> menus = AppMenus::table();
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
        AppMenus::install(&bar, [&](AppMenus::Command command) { ran.append(command); });
        const QList<QAction *> menus = bar.actions();
        QCOMPARE(menus.size(), 2);
        QStringList titles;
        for (QAction *action : menus[1]->menu()->actions()) {
            titles.append(action->isSeparator() ? u"---"_qs : action->text());
            // A disabled action ignores trigger(), so its command would be missing from ran. Six
            // titles, one of them a separator, leave five commands.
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
        // The Logs folder does not exist yet, so neither command may reach the workspace.
        QVERIFY(!LogFileCommands::openLogFile(workspace, logs));
        QVERIFY(!LogFileCommands::openLogFolder(workspace, logs));
        QVERIFY(workspace.opened.isEmpty());

        // Now the folder is there but holds only another file: the folder command succeeds while
        // the file command still refuses.
        folder.write(QStringLiteral("Logs/other.txt"), "x");
        QVERIFY(!LogFileCommands::openLogFile(workspace, logs));
        QVERIFY(LogFileCommands::openLogFolder(workspace, logs));
        folder.write(QStringLiteral("Logs/pelicandrop.jsonl"), "{}\n");
        QVERIFY(LogFileCommands::openLogFile(workspace, logs));
        // Five calls leave two entries, in the order they succeeded: the folder, then the file.
        // The refused calls left none.
        QCOMPARE(workspace.opened, QStringList({logs, logs + u"/pelicandrop.jsonl"}));
    }
};

PD_TEST_GUI_MAIN(TestAppMenus)
#include "tst_appmenus.moc"
