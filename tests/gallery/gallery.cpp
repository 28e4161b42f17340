#include "gallery.h"

#include "testenvironment.h"

#include "ui/style.h"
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

namespace {

std::vector<Check> &checkRegistry()
{
    static std::vector<Check> all;
    return all;
}

} // namespace

void addCheck(Check check)
{
    checkRegistry().push_back(std::move(check));
}

const std::vector<Check> &checks()
{
    return checkRegistry();
}

QPalette lightPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

QPalette darkPalette()
{
    return Style::darkPalette();
}

} // namespace Gallery

// gallery [OUTPUT_FOLDER] [SCENE_PREFIX]: writes every scene (or those whose
// name starts with the prefix) in both palettes; exits non-zero when a
// picture could not be made, came out empty or fails a check.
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
            for (const Gallery::Check &check : Gallery::checks()) {
                const QStringList problems = check(widget.get(), image);
                for (const QString &problem : problems)
                    std::fprintf(stderr, "gallery: %s: %s\n", qPrintable(path), qPrintable(problem));
                failures += int(problems.size());
            }
        }
    }
    std::printf("gallery: %d pictures in %s\n", written, qPrintable(folder));
    return failures == 0 && written > 0 ? 0 : 1;
}
