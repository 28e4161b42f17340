// Scenes of the whole main window while no phone is connected: at its
// default size and at its minimum width.

#include "gallery.h"

#include "app/mainwindow.h"

namespace {

std::unique_ptr<QWidget> window()
{
    return std::make_unique<MainWindow>(nullptr);
}

} // namespace

GALLERY_SCENE("window-default", MainWindow::defaultWidth, MainWindow::defaultHeight)
{
    return window();
}

GALLERY_SCENE("window-minimum", 880, 560)
{
    return window();
}
