#pragma once

#include <QMainWindow>
#include <QPointer>

class AppState;

// The one window of the application. Its content (status panel, the phone
// pane and the computer pane) is filled in by the window's views. Its first
// appearance starts discovery.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(AppState *appState, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPointer<AppState> m_appState;
    bool m_shownBefore = false;
};
