#pragma once

#include <QMainWindow>

// The one window of the application. Its content (status panel, the phone
// pane and the computer pane) is filled in by the window's views.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};
