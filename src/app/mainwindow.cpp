/*
 * Sets up a window around a centred placeholder label and starts the application state when first
 * shown.
 */
#include "app/mainwindow.h"

#include "devices/appstate.h"

#include <QLabel>
#include <QShowEvent>

MainWindow::MainWindow(AppState *appState, QWidget *parent)
    : QMainWindow(parent)
    , m_appState(appState)
{
    setWindowTitle(QStringLiteral("Pelicandrop"));
    setMinimumSize(700, 500);
    resize(1000, 640);
    auto *placeholder = new QLabel(tr("No device connected"), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Show events come again after hiding, so the flag lets start() run once per window.
    if (m_shownBefore)
        return;
    m_shownBefore = true;
    if (m_appState)
        m_appState->start();
}
