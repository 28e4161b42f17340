#pragma once

#include "app/mainwindow/panecommands.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// The keyboard and mouse commands of one main window: Ctrl+C and Ctrl+V copy
// and paste between the panes, Delete asks the focused pane to delete its
// selection, and a press of either mouse button in a pane focuses it, as
// does the keyboard focus when Tab or Shift+Tab moves it into a pane.
//
// Strategy: the filter watches the application's events (as the window's
// widgets would see them first) but acts only on events meant for a widget of
// its own window; it is a child of that window, so it goes with it and a
// second window has its own. A key it takes is swallowed, so neither a view's
// own copy nor the system clipboard is involved. It lets keys through while
// a modal dialog is up, while the window asks a question of its own (the
// pairing code, the resume question), and while an editable text field has
// the keyboard focus, where these keys edit text. Mouse presses always go on.
class PaneKeyFilter final : public QObject
{
    Q_OBJECT
public:
    // `window` is the main window; the filter becomes its child and installs
    // itself on the application.
    PaneKeyFilter(QWidget *window, PaneCommands *commands);
    ~PaneKeyFilter() override;

    // The widgets that cover each pane (a pane that is not shown: nullptr).
    void setPaneWidget(FocusedPane pane, QWidget *widget);
    // The window asks something that the keys must reach (default: nothing).
    void setQuestionShowing(std::function<bool()> showing)
    {
        m_questionShowing = std::move(showing);
    }

    // The pane under a point in global coordinates.
    std::optional<FocusedPane> paneAt(const QPoint &globalPosition) const;

    // Whether a text field of this kind takes the keys (editable text).
    static bool isEditableText(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool belongsToWindow(QObject *watched) const;
    std::optional<FocusedPane> paneHolding(const QWidget *widget) const;
    bool handleKey(QKeyEvent *event);

    QPointer<QWidget> m_window;
    QPointer<PaneCommands> m_commands;
    QPointer<QWidget> m_phoneWidget;
    QPointer<QWidget> m_computerWidget;
    std::function<bool()> m_questionShowing;
};
