#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>
#include <optional>

class QKeyEvent;

// The keys of a pane, as the desktop's file managers have them: Return or
// Enter opens the current item, Backspace and Alt+Left go back, Alt+Right
// forward, Alt+Up to the folder above, F2 renames the selected item, F5
// lists the folder again, Ctrl+Shift+N makes a new folder, and Ctrl+1 and
// Ctrl+2 show the list and the grid. Ctrl+A (select all) is the views' own;
// Delete, Ctrl+C and Ctrl+V are the window's (they act on the pane it
// counts as focused).
//
// The list and the grid take Return themselves (they know the current item)
// and let the other keys go on to their pane, which also hears them while an
// empty folder, a banner or a path bar control has the focus. The toolbar's
// buttons take no keyboard focus: each of them has its key here, named in
// its tooltip.
namespace PaneKeys {

enum class Command { open, back, forward, up, rename, refresh, newFolder, listView, gridView };

// The window's keys for the focused pane.
inline const QKeySequence deleteKeys{Qt::Key_Delete};
inline const QKeySequence copyKeys{Qt::CTRL | Qt::Key_C};
inline const QKeySequence pasteKeys{Qt::CTRL | Qt::Key_V};

// The command a key press stands for, if any. A key with other modifiers
// than the ones named above is no command (Shift+Backspace, Ctrl+F5…).
std::optional<Command> commandFor(const QKeyEvent &event);

// The key a tooltip names for a command (Alt+Left for back).
QKeySequence keysFor(Command command);
// "Name (keys)", the keys as the desktop prints them ("Back (Alt+Left)").
QString withKeys(const QString &name, const QKeySequence &keys);

// How a list or grid takes a key press: one of its own (arrows, Ctrl+A…)
// goes to `own`; a pane command is ignored, so that Alt+arrows do not move
// the current item on their way to the pane; Return is accepted and answers
// true, for the view to open its current item.
bool viewKeyPress(QKeyEvent &event, const std::function<void()> &own);

// What a pane does for each command it hears (Return stays with the views).
struct Actions
{
    std::function<void()> back;
    std::function<void()> forward;
    std::function<void()> up;
    std::function<void()> rename;
    std::function<void()> refresh;
    std::function<void()> newFolder;
    std::function<void()> listView;
    std::function<void()> gridView;
};

// Runs the pane's action for a key press and accepts the event; false for a
// key that is no pane command, which the caller passes on.
bool handle(QKeyEvent &event, const Actions &actions);

} // namespace PaneKeys
