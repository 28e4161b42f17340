/*
 * Tracks which pane has the focus and turns copy, paste and delete into work on that pane. Focus
 * requests from selection changes, pane callbacks and outside callers meet in setFocus(), the one
 * place that changes the focused pane after construction. Copying stores the source pane with its
 * paths; a later paste compares that source with the pane focused by then and picks the upload or
 * the download hook. Deleting skips the clipboard and hands the request to the window state.
 */
#include "app/mainwindow/panecommands.h"

#include "window/windowstate.h"

QString focusedPaneText(FocusedPane pane)
{
    switch (pane) {
    case FocusedPane::phone:
        return QStringLiteral("phone");
    case FocusedPane::computer:
        return QStringLiteral("mac");
    }
    return {};
}

// Accepts exactly the two texts focusedPaneText() returns, case included. Other input, an empty
// text too, gives nullopt.
std::optional<FocusedPane> focusedPaneFromText(const QString &text)
{
    if (text == u"phone")
        return FocusedPane::phone;
    if (text == u"mac")
        return FocusedPane::computer;
    return std::nullopt;
}

PaneCommands::PaneCommands(WindowState *state, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_hooks(std::move(hooks))
{
    // log() calls this hook without testing it, and calling an empty std::function throws, so it
    // must be filled before the first message.
    if (!m_hooks.log)
        m_hooks.log = logFunction(AppLogger::ui());
    connect(m_state, &WindowState::phoneSelectedPathsChanged, this,
            [this] { focusFromSelection(FocusedPane::phone, m_state->phoneSelectedPaths()); });
    connect(m_state, &WindowState::computerSelectedPathsChanged, this,
            [this] { focusFromSelection(FocusedPane::computer, m_state->computerSelectedPaths()); });
}

void PaneCommands::setFocus(FocusedPane pane, const QString &source)
{
    // Stops repeats: a second click in the same pane neither logs nor emits focusedPaneChanged().
    if (m_focusedPane == pane)
        return;
    // Set before the signal, so a slot that asks focusedPane() gets the new pane.
    m_focusedPane = pane;
    log(LogLevel::debug, QStringLiteral("Focus changed"),
        {{QStringLiteral("pane"), focusedPaneText(pane)}, {QStringLiteral("source"), source}});
    Q_EMIT focusedPaneChanged(pane);
}

void PaneCommands::focusFromSelection(FocusedPane pane, const QSet<QString> &selection)
{
    // Clearing a selection also fires the change signal; the focus then stays where it was.
    if (!selection.isEmpty())
        setFocus(pane, QStringLiteral("selection"));
}

void PaneCommands::focusFromPane(FocusedPane pane)
{
    setFocus(pane, QStringLiteral("pane-callback"));
}

void PaneCommands::copySelection()
{
    const bool computer = m_focusedPane == FocusedPane::computer;
    const QSet<QString> &selection =
        computer ? m_state->computerSelectedPaths() : m_state->phoneSelectedPaths();
    const QString pane = focusedPaneText(m_focusedPane);
    if (selection.isEmpty()) {
        log(LogLevel::debug,
            QStringLiteral("Ctrl+C ignored: no ") + pane + QStringLiteral(" selection"));
        // A copy with nothing selected also drops the earlier copy, so the next paste finds an
        // empty clipboard instead of old paths.
        m_clipboard.reset();
        return;
    }
    // The paths are a snapshot: selecting other files afterwards does not change what a paste
    // transfers.
    m_clipboard = PaneClipboard{m_focusedPane, selection};
    log(LogLevel::info, QStringLiteral("Copied from ") + pane,
        {{QStringLiteral("count"), qint64(selection.size())}});
}

void PaneCommands::pasteClipboard()
{
    if (!m_clipboard) {
        log(LogLevel::debug, QStringLiteral("Ctrl+V ignored: clipboard empty"));
        return;
    }
    // A missing hook counts as "no transfer" here but as "not connected" in the next test, so a
    // paste needs isConnected to be set.
    if (m_hooks.isTransferring && m_hooks.isTransferring()) {
        log(LogLevel::debug, QStringLiteral("Ctrl+V ignored: transfer in progress"));
        return;
    }
    if (!m_hooks.isConnected || !m_hooks.isConnected()) {
        log(LogLevel::debug, QStringLiteral("Ctrl+V ignored: not connected"));
        return;
    }
    // After a copy in the phone pane, a paste does nothing until the computer pane has the focus.
    if (m_focusedPane == m_clipboard->source) {
        log(LogLevel::debug, QStringLiteral("Ctrl+V ignored: same pane"),
            {{QStringLiteral("source"), focusedPaneText(m_clipboard->source)},
             {QStringLiteral("target"), focusedPaneText(m_focusedPane)}});
        return;
    }
    // Copied: the command may change the clipboard's owner state meanwhile.
    const PaneClipboard clipboard = *m_clipboard;
    const LogContext files{{QStringLiteral("files"), qint64(clipboard.paths.size())}};
    if (clipboard.source == FocusedPane::computer) {
        log(LogLevel::info, QStringLiteral("Paste: mac \u2192 phone"), files);
        if (m_hooks.uploadToPhone)
            m_hooks.uploadToPhone(clipboard.paths);
    } else {
        log(LogLevel::info, QStringLiteral("Paste: phone \u2192 mac"), files);
        if (m_hooks.downloadToComputer)
            m_hooks.downloadToComputer(clipboard.paths);
    }
}

void PaneCommands::requestDelete()
{
    if (m_hooks.isTransferring && m_hooks.isTransferring()) {
        log(LogLevel::debug, QStringLiteral("Delete ignored: transfer in progress"));
        return;
    }
    const bool computer = m_focusedPane == FocusedPane::computer;
    const QString pane = focusedPaneText(m_focusedPane);
    // Counts the selection as it is now; what was copied earlier plays no part in a delete.
    const qsizetype count =
        computer ? m_state->computerSelectedPaths().size() : m_state->phoneSelectedPaths().size();
    if (count == 0) {
        log(LogLevel::debug,
            QStringLiteral("Delete ignored: no ") + pane + QStringLiteral(" selection"));
        return;
    }
    log(LogLevel::info, QStringLiteral("Delete requested: ") + pane,
        {{QStringLiteral("count"), qint64(count)}});
    if (computer)
        m_state->requestComputerDelete();
    else
        m_state->requestPhoneDelete();
}

void PaneCommands::log(LogLevel level, const QString &message, const LogContext &context) const
{
    // An empty context is passed on as nullopt, not as an empty set of fields.
    m_hooks.log(level, message, context.isEmpty() ? std::nullopt : std::optional(context));
}
