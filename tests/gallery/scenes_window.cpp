// Scenes of the whole main window: at its default size and at its minimum
// (with and without the status panel, with and without a phone), and at
// 960 px, half of a 1920 px screen, where both copy buttons shorten the
// phone's or the computer's name and keep their verb.

#include "gallery.h"

#include "app/mainwindow/mainwindow.h"
#include "panes/filesheets.h"
#include "panes/paneview.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepaneside.h"
#include "session/connection/connectionstate.h"

#include "../session/tst_connectionstaterig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

namespace {

std::unique_ptr<QWidget> window(bool statusPaneShown = true)
{
    auto shown = std::make_unique<MainWindow>(nullptr);
    shown->setStatusPaneShown(statusPaneShown);
    return shown;
}

// A window connected to a fake phone on 127.0.0.1 that lists a few files;
// the phone outlives the window.
class PhoneWindow final : public QWidget
{
public:
    explicit PhoneWindow(bool statusPaneShown)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        window = new MainWindow(nullptr, {}, this);
        window->setWindowFlags(Qt::Widget);
        layout->addWidget(window);
        window->setStatusPaneShown(statusPaneShown);
        rig.storage.write(QStringLiteral("DCIM/IMG_0001.jpg"), "a");
        rig.storage.write(QStringLiteral("notes from the trip.txt"), "bb");
        rig.trustPhone(rig.phone.fingerprint(), alias);
        window->connection().setAppState(rig.appState.get());
        window->connection().connect(rig.device(alias));
        QElapsedTimer waited;
        waited.start();
        const auto listed = [&] {
            const PaneView *pane = window->phonePane();
            const PhonePaneModel *model = pane ? pane->model<PhonePaneModel>() : nullptr;
            return model && !model->files().isEmpty();
        };
        while (waited.elapsed() < 5000 && !listed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ~PhoneWindow() override
    {
        window->connection().disconnect();
        delete window;
    }

    static inline const QString alias = QStringLiteral("Ann's Pixel 8 Pro");
    ConnectionRig rig;
    MainWindow *window = nullptr;
};

} // namespace

GALLERY_SCENE("window-default", MainWindow::defaultWidth, MainWindow::defaultHeight)
{
    return window();
}

// A size of 1 x 1 gives the window its minimum.
GALLERY_SCENE("window-minimum", 1, 1)
{
    return window();
}

GALLERY_SCENE("window-minimum-no-panel", 1, 1)
{
    return window(false);
}

GALLERY_SCENE("window-minimum-phone", 1, 1)
{
    return std::make_unique<PhoneWindow>(true);
}

GALLERY_SCENE("window-minimum-phone-no-panel", 1, 1)
{
    return std::make_unique<PhoneWindow>(false);
}

GALLERY_SCENE("window-half-screen-phone", 960, 640)
{
    return std::make_unique<PhoneWindow>(true);
}
