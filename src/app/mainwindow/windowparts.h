#pragma once

class ConnectionState;
class DirectTransferService;
class PaneCommands;
class WindowState;
class WindowTransferCommands;

// What one main window's panes read and drive: the shared pane state, the
// connection, the transfer engine, the pane commands and the copy commands.
// All belong to the window and outlive its panes.
struct WindowParts
{
    WindowState *state = nullptr;
    ConnectionState *connection = nullptr;
    DirectTransferService *transferService = nullptr;
    PaneCommands *paneCommands = nullptr;
    WindowTransferCommands *transferCommands = nullptr;
};
