#include "gallery.h"

#include "testenvironment.h"

#include "ui/symbols.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>

#include <cstdio>
#include <memory>

namespace Gallery {

namespace {

std::vector<Scene> &registry()
{
    static std::vector<Scene> all;
    return all;
}

} // namespace

void add(Scene scene)
{
    registry().push_back(std::move(scene));
}

const std::vector<Scene> &scenes()
{
    return registry();
}

QPalette lightPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2d);
    const QColor base(0x1f, 0x1f, 0x21);
    const QColor text(0xe8, 0xe8, 0xea);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x27, 0x27, 0x29));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x3f, 0x3f, 0x41));
    p.setColor(QPalette::Mid, QColor(0x2f, 0x2f, 0x31));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x40, 0x9c, 0xff));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x73));
    return p;
}

} // namespace Gallery

// gallery [OUTPUT_FOLDER] [SCENE_PREFIX]: writes every scene (or those whose
// name starts with the prefix) in both palettes; exits non-zero when a
// picture could not be made or came out empty.
int main(int argc, char **argv)
{
    // Scenes build real stores and loggers: keep them off the user's folders.
    TestEnvironment::isolate();
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    Symbols::setUseThemeIcons(false);
    const QStringList arguments = app.arguments();
    const QString folder = arguments.value(1, QStringLiteral("gallery"));
    const QString prefix = arguments.value(2);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "gallery: cannot make %s\n", qPrintable(folder));
        return 1;
    }
    int failures = 0;
    int written = 0;
    for (const Gallery::Scene &scene : Gallery::scenes()) {
        if (!scene.name.startsWith(prefix))
            continue;
        for (const bool dark : {false, true}) {
            const QPalette palette = dark ? Gallery::darkPalette() : Gallery::lightPalette();
            QApplication::setPalette(palette);
            std::unique_ptr<QWidget> widget = scene.build();
            widget->setPalette(palette);
            widget->resize(scene.size);
            widget->show();
            // Lets queued work (layouts, thumbnails decoded on a worker) land.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 150)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QImage image = widget->grab().toImage();
            const QString path = folder + u'/' + scene.name + (dark ? u"-dark.png" : u"-light.png");
            // An empty state may be one colour; anything else must show something.
            bool blank = !scene.name.contains(u"empty");
            for (int y = 0; y < image.height() && blank; y += 4) {
                for (int x = 1; x < image.width() && blank; x += 4)
                    blank = image.pixel(x, y) == image.pixel(0, 0);
            }
            if (image.isNull() || blank || !image.save(path)) {
                std::fprintf(stderr, "gallery: %s came out empty or unsaved\n", qPrintable(path));
                ++failures;
                continue;
            }
            ++written;
        }
    }
    std::printf("gallery: %d pictures in %s\n", written, qPrintable(folder));
    return failures == 0 && written > 0 ? 0 : 1;
}
