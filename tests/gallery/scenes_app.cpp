// Scenes of the application shell: the About window and the phone side
// while no phone is connected.

#include "gallery.h"

#include "app/mainwindow/aboutwindow.h"
#include "app/statuspanel/nodevicepanel.h"

#include <QVBoxLayout>

namespace {

// A window background with the content centred in it.
std::unique_ptr<QWidget> framed(QWidget *content)
{
    auto frame = std::make_unique<QWidget>();
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 0, Qt::AlignCenter);
    return frame;
}

std::unique_ptr<QWidget> noDevice(bool statusPaneShown)
{
    auto frame = std::make_unique<QWidget>();
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(6, 6, 6, 6);
    auto *panel = new NoDevicePanel(frame.get());
    panel->setStatusPaneShown(statusPaneShown);
    layout->addWidget(panel);
    return frame;
}

} // namespace

GALLERY_SCENE("about-window", 340, 500)
{
    return framed(new AboutView);
}

GALLERY_SCENE("no-device", 420, 480)
{
    return noDevice(true);
}

GALLERY_SCENE("no-device-panel-hidden", 420, 480)
{
    return noDevice(false);
}
