/*
 * Translates key presses into pane commands and divides them between a view and its pane. Both
 * viewKeyPress and handle classify the event through commandFor, so they agree on what counts as a
 * command. A view keeps open for itself and ignores the other commands; Qt then offers the ignored
 * event to the parent widget, where handle can run the matching action.
 */
#include "panes/views/panekeys.h"

#include <QKeyEvent>

namespace PaneKeys {

std::optional<Command> commandFor(const QKeyEvent &event)
{
    // Enter on the keypad carries the keypad flag; it is the same key here.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    // The modifiers are compared as a whole, so an extra one fails the match. Ctrl with keypad 1
    // arrives as Control plus Keypad, loses the keypad flag above and still gives listView.
    if (modifiers == Qt::NoModifier) {
        switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return Command::open;
        case Qt::Key_Backspace:
            return Command::back;
        case Qt::Key_F2:
            return Command::rename;
        case Qt::Key_F5:
            return Command::refresh;
        default:
            return std::nullopt;
        }
    }
    if (modifiers == Qt::ControlModifier) {
        switch (event.key()) {
        case Qt::Key_1:
            return Command::listView;
        case Qt::Key_2:
            return Command::gridView;
        default:
            return std::nullopt;
        }
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_N)
        return Command::newFolder;
    if (modifiers == Qt::AltModifier) {
        switch (event.key()) {
        case Qt::Key_Left:
            return Command::back;
        case Qt::Key_Right:
            return Command::forward;
        case Qt::Key_Up:
            return Command::up;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Gives one sequence per command even where commandFor accepts several: back answers Alt+Left, not
// Backspace. The two mappings are separate, so a changed key must be changed in both.
QKeySequence keysFor(Command command)
{
    switch (command) {
    case Command::open:
        return QKeySequence(Qt::Key_Return);
    case Command::back:
        return QKeySequence(Qt::ALT | Qt::Key_Left);
    case Command::forward:
        return QKeySequence(Qt::ALT | Qt::Key_Right);
    case Command::up:
        return QKeySequence(Qt::ALT | Qt::Key_Up);
    case Command::rename:
        return QKeySequence(Qt::Key_F2);
    case Command::refresh:
        return QKeySequence(Qt::Key_F5);
    case Command::newFolder:
        return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
    case Command::listView:
        return QKeySequence(Qt::CTRL | Qt::Key_1);
    case Command::gridView:
        return QKeySequence(Qt::CTRL | Qt::Key_2);
    }
    return {};
}

QString withKeys(const QString &name, const QKeySequence &keys)
{
    return name + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + u')';
}

bool viewKeyPress(QKeyEvent &event, const std::function<void()> &own)
{
    const std::optional<Command> command = commandFor(event);
    if (!command) {
        own();
        return false;
    }
    if (*command != Command::open) {
        // Key events arrive accepted, so without this call Qt would not pass the event on to the
        // parent widget.
        event.ignore();
        return false;
    }
    event.accept();
    return true;
}

// The chosen member is called without a test, and an empty std::function throws, so the caller
// must fill in each action.
bool handle(QKeyEvent &event, const Actions &actions)
{
    const std::optional<Command> command = commandFor(event);
    if (!command || *command == Command::open)
        return false;
    event.accept();
    switch (*command) {
    // Already returned above; listed so that the switch names each command.
    case Command::open:
        break;
    case Command::back:
        actions.back();
        break;
    case Command::forward:
        actions.forward();
        break;
    case Command::up:
        actions.up();
        break;
    case Command::rename:
        actions.rename();
        break;
    case Command::refresh:
        actions.refresh();
        break;
    case Command::newFolder:
        actions.newFolder();
        break;
    case Command::listView:
        actions.listView();
        break;
    case Command::gridView:
        actions.gridView();
        break;
    }
    return true;
}

} // namespace PaneKeys
