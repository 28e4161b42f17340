#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QMenuBar;

// The window's menu bar as data: the "Pelicandrop" menu (there is no
// application menu on Linux) and the Help menu. Every window builds the same
// bar from this table; the commands are the application's, not a window's.
namespace AppMenus {

enum class Command {
    about,
    newWindow,
    quit,
    checkForUpdates,
    exportDiagnostics,
    openLogFile,
    openLogFolder,
};

struct Item
{
    QString title; // empty for a separator
    Command command = Command::about;
    QKeySequence shortcut; // empty: none
    bool isSeparator() const { return title.isEmpty(); }
};

struct Menu
{
    QString title;
    QList<Item> items;
};

// The menus from left to right, each item from top to bottom.
QList<Menu> table();

// Fills `bar` from the table; every item runs `run` with its command.
void install(QMenuBar *bar, const std::function<void(Command)> &run);

} // namespace AppMenus
