// Scenes of the computer pane: a folder as a list and as a grid, the empty
// state, the access banner, a drag hovering, a batch running, the root folder
// and the tooltips of its controls.

#include "gallery.h"

#include "panes/computer/computerpanemodel.h"
#include "panes/computer/computerpaneside.h"
#include "panes/paneframe.h"
#include "panes/paneview.h"
#include "window/windowstate.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// Owns a folder of sample files, the window state and the pane's model, and
// shows the pane.
class ComputerPaneScene : public QWidget
{
public:
    // The scenes set a few fields through designated initializers, which C++ requires in
    // declaration order. Moving a field here can therefore break a call below, such as {.grid =
    // true, .selected = 1}.
    struct Setup
    {
        bool withFiles = true;
        bool denied = false;
        bool missing = false; // the folder shown is not there
        bool grid = false;
        bool atRoot = false; // the root folder "/" shown
        int selected = 0;
        bool focused = false;
        bool dropTargeted = false;
        bool transferring = false;
        DirectTransferService::TransferDirection direction =
            DirectTransferService::TransferDirection::toPhone;
    };

    explicit ComputerPaneScene(const Setup &setup)
    {
        const QString folder = m_dir.path() + QStringLiteral("/Downloads");
        // A missing folder is not created, yet it still becomes the destination below. Such a
        // setup also needs withFiles = false, because fill() writes into the folder and neither
        // QImage::save nor QFile::open creates parent folders.
        if (!setup.missing)
            QDir().mkpath(folder);
        if (setup.withFiles)
            fill(folder);

        ComputerPaneModel::Options options;
        // These options keep the machine running the gallery out of the picture: an empty volume
        // list, a log that drops its records, and the temporary folder as home.
        options.volumes = [] { return QStringList(); };
        options.log = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
        options.processHome = m_dir.path();
        // The refusal is simulated: the probe answers denied for whatever path it is given, so the
        // sample files stay readable and no permissions change on disk.
        if (setup.denied)
            options.probe = [](const QString &) { return FolderAccessState::denied(); };
        m_model = new ComputerPaneModel(&m_state, std::move(options), this);
        if (setup.grid)
            m_model->setViewMode(FileViewMode::grid);

        auto layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        m_view = new PaneView(new ComputerPaneSide(m_model), this);
        layout->addWidget(m_view);
        m_view->setCopyLabel(QStringLiteral("Copy to Phone"));
        // Follows the requested number, not the paths picked further down, so selected = 0 turns
        // copying off.
        m_view->setCanCopy(setup.selected > 0);
        m_view->setTransferState(setup.transferring, setup.direction);
        m_view->setPaneFocused(setup.focused);
        m_view->frame()->setDropTargeted(setup.dropTargeted);

        // With atRoot the pane is pointed at the real root of the machine. The sample folder is
        // still made, but it is not the one shown.
        m_state.setDestination(setup.atRoot ? QStringLiteral("/") : folder);
        QSet<QString> selected;
        // Folders are left out and names sort by character code, capitals first:
        // IMG_20261203_101544.jpg, the Quarterly report, archive.zip, beach.png, notes.txt,
        // song.mp3. So selected = 2 picks the image and the report.
        const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        // The second bound matters when the folder is empty or missing: names is then empty and
        // nothing is selected, whatever number was asked for.
        for (int i = 0; i < setup.selected && i < names.size(); ++i)
            selected.insert(folder + u'/' + names.at(i));
        m_state.setComputerSelectedPaths(selected);
    }

private:
    // Draws a diagonal gradient with a translucent disc. The suffix of path decides the file
    // format, so the same code yields a JPEG and a PNG.
    static void writeImage(const QString &path, const QColor &from, const QColor &to)
    {
        QImage image(320, 240, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 320, 240);
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        painter.fillRect(image.rect(), gradient);
        painter.setBrush(QColor(255, 255, 255, 160));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(220, 80), 40, 40);
        // Painting has to end before the image is saved, so that the painter no longer holds it.
        painter.end();
        image.save(path);
    }

    // Expects folder to exist. Only the two images get real content; the other files have just a
    // name and a length.
    static void fill(const QString &folder)
    {
        for (const char *name : {"Holiday 2026", "Scans", "Receipts"})
            QDir(folder).mkdir(QString::fromUtf8(name));
        writeImage(folder + QStringLiteral("/IMG_20261203_101544.jpg"), QColor(30, 90, 160),
                   QColor(240, 170, 60));
        writeImage(folder + QStringLiteral("/beach.png"), QColor(20, 140, 150),
                   QColor(250, 230, 180));
        const QList<std::pair<QString, qint64>> files = {
            {QStringLiteral("Quarterly report — final, reviewed and signed by everyone.pdf"),
             1'482'113},
            {QStringLiteral("notes.txt"), 2'310},
            {QStringLiteral("song.mp3"), 4'870'223},
            {QStringLiteral("archive.zip"), 73'100'441},
        };
        for (const auto &[name, size] : files) {
            QFile file(folder + u'/' + name);
            // Resizing sets the length without writing the bytes one by one, so archive.zip
            // reports 73,100,441 bytes at little cost. A file that cannot be opened is simply left
            // out.
            if (file.open(QIODevice::WriteOnly))
                file.resize(size);
        }
    }

    // Deletes the sample folder when the scene is destroyed. Being declared first, it goes last
    // among the members.
    QTemporaryDir m_dir;
    WindowState m_state;
    ComputerPaneModel *m_model = nullptr;
    PaneView *m_view = nullptr;
};

std::unique_ptr<QWidget> scene(const ComputerPaneScene::Setup &setup)
{
    return std::make_unique<ComputerPaneScene>(setup);
}

// The pane, and below it the tooltip of each of its buttons drawn as the
// desktop draws one (a tooltip is a window of its own, which a grab of the
// pane would leave out).
class TooltipsScene : public QWidget
{
public:
    TooltipsScene()
    {
        auto layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 8);
        auto pane = new ComputerPaneScene({.selected = 1});
        // The stretch of 1 hands the spare height to the pane, and the tooltips below keep their
        // natural height. Adding the pane to the layout also makes this widget its owner.
        layout->addWidget(pane, 1);
        auto tips = new QGridLayout;
        tips->setContentsMargins(16, 0, 16, 0);
        tips->setSpacing(6);
        int shown = 0;
        for (QAbstractButton *button : pane->findChildren<QAbstractButton *>()) {
            // Nothing is on screen while the scene is being built, so isVisible() would be false
            // for every button. isHidden() singles out those that were hidden on purpose.
            if (button->isHidden() || button->toolTip().isEmpty())
                continue;
            auto tip = new QLabel(button->toolTip(), this);
            tip->setFont(QToolTip::font());
            tip->setAutoFillBackground(true);
            tip->setFrameShape(QFrame::Box);
            tip->setMargin(3);
            QPalette colours = tip->palette();
            // A label paints itself with the Window and WindowText roles, so the tooltip colours
            // are copied into those. They come from the palette in force at build time, which the
            // gallery sets before it builds the scene.
            colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
            colours.setColor(QPalette::WindowText, colours.color(QPalette::ToolTipText));
            tip->setPalette(colours);
            // Fills two columns row by row: the third tooltip has shown = 2 and lands in row 1,
            // column 0. Skipped buttons do not advance the count, so they leave no gap.
            tips->addWidget(tip, shown / 2, shown % 2, Qt::AlignLeft);
            ++shown;
        }
        layout->addLayout(tips);
    }
};

} // namespace

GALLERY_SCENE("computerpane-list", 560, 460)
{
    return scene({.selected = 2, .focused = true});
}

GALLERY_SCENE("computerpane-grid", 560, 460)
{
    return scene({.grid = true, .selected = 1});
}

GALLERY_SCENE("computerpane-empty", 560, 400)
{
    // The folder exists but holds nothing. The word "empty" in the scene name also matters: it
    // lets the gallery accept a picture of a single colour.
    return scene({.withFiles = false});
}

GALLERY_SCENE("computerpane-denied", 560, 560)
{
    // The sample files are written here too; only the probe's answer differs from an ordinary
    // folder.
    return scene({.denied = true});
}

GALLERY_SCENE("computerpane-missing", 560, 400)
{
    return scene({.withFiles = false, .missing = true});
}

GALLERY_SCENE("computerpane-drop-targeted", 560, 400)
{
    return scene({.focused = true, .dropTargeted = true});
}

GALLERY_SCENE("computerpane-uploading", 560, 400)
{
    // The direction stays at its default, toPhone. Three selected files also leave copying
    // switched on in the setup, next to the running transfer.
    return scene({.selected = 3, .transferring = true});
}

GALLERY_SCENE("computerpane-downloading-narrow", 380, 400)
{
    return scene({.transferring = true,
                  .direction = DirectTransferService::TransferDirection::toComputer});
}

GALLERY_SCENE("computerpane-root", 560, 400)
{
    return scene({.atRoot = true});
}

GALLERY_SCENE("computerpane-tooltips", 560, 680)
{
    return std::make_unique<TooltipsScene>();
}
