#pragma once

#include "foundation/applogger.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class WindowState;

// Which of the window's two panes receives the keyboard commands. The texts
// are the pane ids of the drag data and the log lines.
enum class FocusedPane { phone, computer };

QString focusedPaneText(FocusedPane pane);
std::optional<FocusedPane> focusedPaneFromText(const QString &text);

// The in-app clipboard of Ctrl+C: the pane copied from and its selected paths
// (phone paths, or file paths of this computer). The system clipboard is
// never involved.
struct PaneClipboard
{
    FocusedPane source = FocusedPane::computer;
    QSet<QString> paths;

    friend bool operator==(const PaneClipboard &, const PaneClipboard &) = default;
};

// The focus of one window and its three keyboard commands: copy the focused
// pane's selection into the in-app clipboard, paste it into the other pane
// (a download or an upload through the window's transfer commands), and ask
// the focused pane to delete its selection. The focus follows a non-empty
// selection and the panes' own focus calls. Refusals only log a debug line.
// Main thread only.
class PaneCommands final : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<bool()> isTransferring;
        std::function<bool()> isConnected;
        // The window's transfer commands, given the clipboard's paths.
        std::function<void(const QSet<QString> &)> downloadToComputer;
        std::function<void(const QSet<QString> &)> uploadToPhone;
        // Default: the shared "ui" logger.
        LogFunction log;
    };

    PaneCommands(WindowState *state, Hooks hooks, QObject *parent = nullptr);

    FocusedPane focusedPane() const { return m_focusedPane; }
    const std::optional<PaneClipboard> &clipboard() const { return m_clipboard; }

    // `source` is "selection", "pane-callback" or "mouse".
    void setFocus(FocusedPane pane, const QString &source);
    void focusFromSelection(FocusedPane pane, const QSet<QString> &selection);
    void focusFromPane(FocusedPane pane);

    void copySelection();
    void pasteClipboard();
    void requestDelete();

Q_SIGNALS:
    void focusedPaneChanged(FocusedPane pane);

private:
    void log(LogLevel level, const QString &message, const LogContext &context = {}) const;

    WindowState *m_state;
    Hooks m_hooks;
    FocusedPane m_focusedPane = FocusedPane::computer;
    std::optional<PaneClipboard> m_clipboard;
};
