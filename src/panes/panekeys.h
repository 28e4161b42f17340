#pragma once

#include <functional>
#include <optional>

class QKeyEvent;

// The keys of a pane, as the desktop's file managers have them: Return or
// Enter opens the current item, Backspace and Alt+Left go back, Alt+Right
// forward, Alt+Up to the folder above, F2 renames the selected item and F5
// lists the folder again. Ctrl+A (select all) is the views' own.
//
// The list and the grid take Return themselves (they know the current item)
// and let the other keys go on to their pane, which also hears them while an
// empty folder, a banner or a toolbar control has the focus.
namespace PaneKeys {

enum class Command { open, back, forward, up, rename, refresh };

// The command a key press stands for, if any. A key with other modifiers
// than the ones named above is no command (Shift+Backspace, Ctrl+F5…).
std::optional<Command> commandFor(const QKeyEvent &event);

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
};

// Runs the pane's action for a key press and accepts the event; false for a
// key that is no pane command, which the caller passes on.
bool handle(QKeyEvent &event, const Actions &actions);

} // namespace PaneKeys
