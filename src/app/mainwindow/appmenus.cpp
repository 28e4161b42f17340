/*
 * Describes the menu bar as a table and turns that table into Qt menus and actions. Each action
 * hands its command to the one callback given to install(), so what a command does is decided by
 * the caller.
 */
#include "app/mainwindow/appmenus.h"

#include "app/mainwindow/maintenancecommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace AppMenus {

QList<Menu> table()
{
    // Leaving out the shortcut gives an empty key sequence, which means no shortcut.
    const auto item = [](const QString &title, Command command, QKeySequence shortcut = {}) {
        return Item{title, command, shortcut};
    };
    // An Item{} has an empty title, and that alone makes it a separator. Menu titles carry their
    // own "&" for the Alt key, while item titles are escaped in install().
    return {
        {QStringLiteral("&Pelicandrop"),
         {
             item(QStringLiteral("About Pelicandrop"), Command::about),
             item(QStringLiteral("New Window"), Command::newWindow,
                  QKeySequence(Qt::CTRL | Qt::Key_N)),
             Item{},
             item(QStringLiteral("Quit"), Command::quit, QKeySequence(Qt::CTRL | Qt::Key_Q)),
         }},
        {QStringLiteral("&Help"),
         {
             item(QStringLiteral("About Pelicandrop"), Command::about),
             item(MaintenanceCommands::checkForUpdatesText(), Command::checkForUpdates),
             Item{},
             item(MaintenanceCommands::exportDiagnosticReportText(),
                  Command::exportDiagnostics),
             item(QStringLiteral("Open Log File"), Command::openLogFile),
             item(QStringLiteral("Open Log Folder"), Command::openLogFolder),
         }},
    };
}

void install(QMenuBar *bar, const std::function<void(Command)> &run)
{
    for (const Menu &menu : table()) {
        QMenu *shown = bar->addMenu(menu.title);
        for (const Item &item : menu.items) {
            if (item.isSeparator()) {
                shown->addSeparator();
                continue;
            }
            // Titles are ours, never outside text, but "&" must stay a letter.
            QString title = item.title;
            title.replace(u'&', QStringLiteral("&&"));
            QAction *action = shown->addAction(title);
            action->setShortcut(item.shortcut);
            action->setData(int(item.command));
            // The table is a temporary that dies after the loop, so the lambda keeps its own copy
            // of the command and of the callback.
            const Command command = item.command;
            QObject::connect(action, &QAction::triggered, bar, [run, command] { run(command); });
        }
    }
}

} // namespace AppMenus
