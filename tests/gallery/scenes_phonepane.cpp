// Scenes of the phone pane: loading, an error, a listing, the grid with
// thumbnails, a delete under way and one the phone refused, a connection
// being restored, the conflict question and the transfer control during a
// batch.

#include "gallery.h"

#include "panes/fileoperationerror.h"
#include "panes/filesheets.h"
#include "panes/paneview.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepaneside.h"
#include "panes/views/filegridview.h"
#include "session/client/transferclient.h"
#include "window/windowstate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QTcpServer>
#include <QVBoxLayout>

#include <functional>
#include <limits>

namespace {

// The scenes build their paths on this folder, apart from the SD card one. It also goes to
// applyListing as the first argument where the folder shown lies below it; which folder that is
// comes from the navigate call before.
const QString root = QStringLiteral("/storage/emulated/0");

// Stands in for both logs of the test client, so that requests which hang or fail on purpose write
// nothing.
void quiet(LogLevel, const QString &, const std::optional<LogContext> &) {}

// Joins folder and name with one slash, so `folder` must not end in one. The name goes in
// unchanged: control characters and markup reach the pane just as a scene wrote them.
PhoneApi::FileEntry entry(const QString &folder, const QString &name, qint64 size,
                          bool isFolder = false)
{
    PhoneApi::FileEntry e;
    e.name = name;
    e.path = folder + u'/' + name;
    e.size = size;
    e.isDirectory = isFolder;
    return e;
}

// The order matters: the deleting scene picks its files by index, 1 and 2 being the first two
// photos and 0 the folder. Other scenes repeat single names from here as text, so a renamed entry
// has to be renamed there too.
QList<PhoneApi::FileEntry> cameraFolder()
{
    const QString folder = root + QStringLiteral("/DCIM/Camera");
    return {entry(folder, QStringLiteral("Bursts"), 0, true),
            entry(folder, QStringLiteral("IMG_20240612_183455.jpg"), 3'412'004),
            entry(folder, QStringLiteral("IMG_20240613_091210.jpg"), 2'980'113),
            entry(folder, QStringLiteral("IMG_20240614_201533.heic"), 1'804'561),
            entry(folder, QStringLiteral("PXL_20240615_164502117.mp4"), 184'772'501),
            entry(folder,
                  QStringLiteral("VID_20240616_birthday party — the whole evening, uncut.mp4"),
                  1'734'882'112),
            entry(folder, QStringLiteral("notes from the trip.txt"), 1'812)};
}

// Paints a picture whose colours depend on the seed alone, so files with different names can be
// told apart in the grid and one name gives the same picture at each lookup.
QImage samplePhoto(const QString &seed)
{
    QImage image(240, 180, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // The remainder is taken before the cast: the hash is unsigned and may not fit an int, while 0
    // to 359 does and is the hue range fromHsv accepts.
    const int hue = int(qHash(seed) % 360);
    QLinearGradient sky(0, 0, 0, 180);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    // The sum wraps round the colour circle: a hue of 340 becomes 10 here and 180 at the last
    // stop.
    sky.setColorAt(0.6, QColor::fromHsv((hue + 30) % 360, 160, 220));
    sky.setColorAt(1, QColor::fromHsv((hue + 200) % 360, 180, 120));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(255, 230, 150));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(170, 70), 28, 28);
    return image;
}

// A client of a phone on 127.0.0.1 that never sends a byte (the server
// takes connections and says nothing), or, with `refuse`, of a port where
// nothing listens.
std::shared_ptr<TransferClient> quietClient(QObject *owner, bool refuse)
{
    // Owned by the scene, because the port has to stay open after this function returns, for as
    // long as the client may try it.
    auto server = new QTcpServer(owner);
    // Port 0 lets the system pick a free one, so scenes and parallel runs don't compete for a
    // fixed number.
    server->listen(QHostAddress::LocalHost, 0);
    // Read while the server listens; after close() it would be 0.
    const quint16 port = server->serverPort();
    // Closing gives back a port that was free a moment ago, so a connection to it is refused at
    // once instead of left waiting.
    if (refuse)
        server->close();
    TransferClient::Options options;
    options.identity = [] { return std::optional<Ssl::TlsIdentity>(); };
    options.networkLog = quiet;
    options.securityLog = quiet;
    return std::make_shared<TransferClient>(QStringLiteral("https://127.0.0.1:") +
                                                QString::number(port),
                                            QStringLiteral("AA:BB:CC:DD"), options);
}

// Only the description of a phone that the link is given. The test client is built with its own
// loopback address and takes nothing from here.
PhoneLink::Device phone()
{
    PhoneLink::Device device;
    device.alias = QStringLiteral("Ann's Pixel");
    device.deviceModel = QStringLiteral("Pixel 8 Pro");
    device.address = QStringLiteral("192.0.2.10");
    device.port = 53317;
    return device;
}

// The pane over its own window state and link, as the window builds it.
class PhoneScene : public QWidget
{
public:
    enum class Client { none, silent, refused };

    // Device and client are put into the link before the model is built on it, so the model starts
    // out with the connection the scene asked for. Window state, link, model and view are children
    // of the scene and go with it.
    explicit PhoneScene(Client client = Client::none, bool connected = true)
    {
        window = new WindowState(this);
        link = new PhoneLink(this);
        if (connected)
            link->setDevice(phone());
        if (client != Client::none)
            link->setClient(quietClient(this, client == Client::refused));
        model = new PhonePaneModel(window, link, nullptr, this);
        view = new PaneView(new PhonePaneSide(model), this);
        // Nothing else in the scene supplies the other side of a copy, so its label and its
        // enabled state are set by hand.
        view->setCopyLabel(QStringLiteral("Copy to ann-laptop"));
        view->setCanCopy(true);
        auto layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(view);
    }

    // Hands the entries straight to the model, so a scene needs no client to show a full folder.
    // The folder is opened first and its listing applied after, as the entries' paths lie inside
    // it.
    void showCamera(bool grid = false)
    {
        model->navigate(root + QStringLiteral("/DCIM/Camera"));
        model->applyListing(root, cameraFolder());
        model->setViewMode(grid ? FileViewMode::grid : FileViewMode::list);
    }

    // Lets the event loop run until `done` holds (at most three seconds).
    static void waitFor(const std::function<bool()> &done)
    {
        // The condition is tested before the first round, so one that already holds costs no time.
        // Running out of time is not reported: the scene is then drawn in whatever state it has
        // reached. The 20 milliseconds limit a single round, so both tests are soon made again.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Plain pointers to children of this widget. They are open to the scenes, which drive the
    // window state, link, model and view directly.
    WindowState *window = nullptr;
    PhoneLink *link = nullptr;
    PhonePaneModel *model = nullptr;
    PaneView *view = nullptr;
};

} // namespace

GALLERY_SCENE("phonepane-loading", 520, 440)
{
    // The connection is taken but never answered, so the load started below is still pending when
    // the picture is made.
    auto scene = std::make_unique<PhoneScene>(PhoneScene::Client::silent);
    scene->model->loadFiles();
    return scene;
}

GALLERY_SCENE("phonepane-error", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>(PhoneScene::Client::refused);
    scene->model->loadFiles();
    // The refusal arrives through the event loop. Returning without this wait would show the
    // loading state instead of the error.
    PhoneScene::waitFor([&scene] { return scene->model->errorMessage().has_value(); });
    return scene;
}

GALLERY_SCENE("phonepane-listing", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    scene->showCamera();
    // The selection is kept as full paths, so this text must equal the path that entry() builds
    // for the photo, character for character.
    scene->window->setPhoneSelectedPaths(
        {root + QStringLiteral("/DCIM/Camera/IMG_20240613_091210.jpg")});
    scene->view->setPaneFocused(true);
    return scene;
}

// The same listing as the scene before with 160 less in width, which leaves the long video name
// far less room.
GALLERY_SCENE("phonepane-listing-narrow", 360, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    scene->showCamera();
    return scene;
}

GALLERY_SCENE("phonepane-grid-thumbnails", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    scene->showCamera(true);
    // A null image means there is no thumbnail: the folder, the .heic photo and the text file get
    // one, so the grid shows items with and without pictures side by side.
    scene->view->gridView()->setThumbnailLookup([](const FileListItem &item) {
        return item.name.endsWith(u".jpg") || item.name.endsWith(u".mp4") ? samplePhoto(item.name)
                                                                          : QImage();
    });
    return scene;
}

GALLERY_SCENE("phonepane-root-empty", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    scene->model->applyListing(root, {});
    return scene;
}

GALLERY_SCENE("phonepane-sdcard-hostile-names", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    // A folder outside the internal storage, so it is passed to applyListing itself in place of
    // `root`. The unclosed tag puts markup into the path as well as into a file name.
    const QString card = QStringLiteral("/storage/1A2B-3C4D/DCIM/<b>Trip");
    scene->model->navigate(card);
    scene->model->applyListing(card, {entry(card, QStringLiteral("<i>not italic</i>.jpg"), 4'096),
                                      entry(card, QStringLiteral("\u202Egnp.exe"), 88'000)});
    return scene;
}

// Every kind of name a phone could send to mislead or break the list, and
// the largest size it could claim.
GALLERY_SCENE("phonepane-hostile-names", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    const QString folder = root + QStringLiteral("/Download");
    scene->model->navigate(folder);
    // The first name holds a right-to-left override, which makes "gnp.exe" read as "exe.png" where
    // it is obeyed. The long one has 3996 + 4 = 4000 characters. The last size is the top of its
    // type, so adding anything to it would overflow.
    scene->model->applyListing(
        root, {entry(folder, QStringLiteral("\u202Egnp.exe"), 88'000),
               entry(folder, QStringLiteral("line\nbreak\tand\u0001control.txt"), 1),
               entry(folder, QStringLiteral("<b>bold</b> <img src=x>.html"), 2'048),
               entry(folder, QString(3996, u'n') + QStringLiteral(".jpg"), 2'500'000),
               entry(folder, QStringLiteral("\u05EA\u05DE\u05D5\u05E0\u05D4 (2).jpg"), 640'000),
               entry(folder, QStringLiteral("huge.bin"), std::numeric_limits<qint64>::max())});
    scene->window->setPhoneSelectedPaths({folder + QStringLiteral("/\u202Egnp.exe")});
    return scene;
}

GALLERY_SCENE("phonepane-deleting", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>(PhoneScene::Client::silent);
    scene->showCamera();
    const QList<PhoneApi::FileEntry> files = cameraFolder();
    // Set before the delete call, which works on the selected items. The paths come from a second
    // cameraFolder() and match the listed ones because both are built the same way.
    scene->window->setPhoneSelectedPaths({files[1].path, files[2].path});
    // The silent client leaves the request unanswered, so the pane stays in the middle of the
    // delete.
    scene->model->deleteSelectedItems();
    return scene;
}

GALLERY_SCENE("phonepane-reconnecting", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    scene->showCamera();
    // Set after the listing, so the picture shows the files together with the reconnecting state.
    scene->link->setReconnecting(true);
    return scene;
}

GALLERY_SCENE("phonepane-not-connected", 520, 440)
{
    // No device and no client, and no listing is applied either.
    return std::make_unique<PhoneScene>(PhoneScene::Client::none, false);
}

GALLERY_SCENE("phonepane-conflict-sheet", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    scene->showCamera();
    scene->view->setTransferState(true, DirectTransferService::TransferDirection::toComputer);
    // The sheet is a window of its own; here it is drawn where it opens.
    auto sheet = new ConflictSheet(QStringLiteral("IMG_20240612_183455.jpg"), false, scene.get());
    // Dropping the window type turns the sheet into an ordinary child, placed in the scene's
    // coordinates and part of its picture. Changing the flags hides a widget, hence the show()
    // below.
    sheet->setWindowFlags(Qt::Widget);
    // A child is see-through by default; without this the file list would show between the sheet's
    // controls.
    sheet->setAutoFillBackground(true);
    sheet->adjustSize();
    // Centres the sheet, with 520 being the scene's width from its declaration: change both
    // together. A sheet 380 wide would start at 70.
    sheet->move((520 - sheet->width()) / 2, 40);
    sheet->show();
    return scene;
}

// The phone kept two of the items the user deleted: the alert the pane opens,
// drawn where it opens.
GALLERY_SCENE("phonepane-delete-failed-alert", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    scene->showCamera();
    const FileOperationError told = FileOperationError::deletion(
        {QStringLiteral("IMG_20240613_091210.jpg"),
         QStringLiteral("VID_20240616_birthday party — the whole evening, uncut.mp4")},
        {QStringLiteral("HTTP error 500"), QStringLiteral("HTTP error 404")});
    // Raising the model's signal lets the pane's own handler build the alert, so the picture shows
    // the real one and not a copy made here.
    Q_EMIT scene->model->operationFailed(told.title, told.message);
    // The alert must exist, as a descendant of the scene, once the signal has returned. If none is
    // found, the scene shows only the listing.
    if (auto *alert = scene->findChild<QMessageBox *>()) {
        alert->setWindowFlags(Qt::Widget);
        alert->setAutoFillBackground(true);
        alert->adjustSize();
        alert->move((520 - alert->width()) / 2, 40);
        alert->show();
    }
    return scene;
}

GALLERY_SCENE("phonepane-download-running", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    scene->showCamera();
    // The state is set on the view alone; no transfer runs behind it.
    scene->view->setTransferState(true, DirectTransferService::TransferDirection::toComputer);
    return scene;
}

GALLERY_SCENE("phonepane-upload-running", 520, 440)
{
    auto scene = std::make_unique<PhoneScene>();
    scene->showCamera();
    scene->view->setTransferState(true, DirectTransferService::TransferDirection::toPhone);
    return scene;
}
