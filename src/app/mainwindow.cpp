#include "app/mainwindow.h"

#include <QLabel>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Pelicandrop"));
    setMinimumSize(700, 500);
    resize(1000, 640);
    auto *placeholder = new QLabel(tr("No device connected"), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}
