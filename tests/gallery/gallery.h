#pragma once

#include <QImage>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// The gallery: every component of the window in its named states, rendered
// to PNG files under a light and a dark palette, so that a reviewer sees the
// interface without running the program.
//
// A scene builds its widget for a palette; the gallery shows it offscreen at
// the scene's size, lets pending work (thumbnails, layouts) settle, grabs it
// and writes "<scene>-<light|dark>.png".
namespace Gallery {

struct Scene
{
    QString name; // lower case, words joined by "-": "list-long-names"
    QSize size;
    std::function<std::unique_ptr<QWidget>()> build;
};

// Scenes register themselves from their own files (GALLERY_SCENE).
void add(Scene scene);
const std::vector<Scene> &scenes();

// A look that every picture showing a certain part must have: given the
// shown widget and its picture, what is wrong there (nothing when the scene
// has no such part). The gallery fails when any check finds a fault, so the
// test command catches what a reviewer would see.
using Check = std::function<QStringList(QWidget *shown, const QImage &picture)>;
void addCheck(Check check);
const std::vector<Check> &checks();

QPalette lightPalette();
QPalette darkPalette();

} // namespace Gallery

// Registers a scene at start-up: GALLERY_SCENE(name, width, height) { return widget; }
#define GALLERY_SCENE_CAT2(a, b) a##b
#define GALLERY_SCENE_CAT(a, b) GALLERY_SCENE_CAT2(a, b)
#define GALLERY_SCENE(name, width, height)                                                         \
    static std::unique_ptr<QWidget> GALLERY_SCENE_CAT(galleryBuild, __LINE__)();                  \
    static const bool GALLERY_SCENE_CAT(galleryAdded, __LINE__) = [] {                             \
        Gallery::add({QStringLiteral(name), QSize(width, height),                                  \
                      &GALLERY_SCENE_CAT(galleryBuild, __LINE__)});                                \
        return true;                                                                               \
    }();                                                                                           \
    static std::unique_ptr<QWidget> GALLERY_SCENE_CAT(galleryBuild, __LINE__)()

// Registers a check at start-up: GALLERY_CHECK(shown, picture) { return problems; }
#define GALLERY_CHECK(shown, picture)                                                              \
    static QStringList GALLERY_SCENE_CAT(galleryCheck, __LINE__)(QWidget *, const QImage &);       \
    static const bool GALLERY_SCENE_CAT(galleryCheckAdded, __LINE__) = [] {                        \
        Gallery::addCheck(&GALLERY_SCENE_CAT(galleryCheck, __LINE__));                             \
        return true;                                                                               \
    }();                                                                                           \
    static QStringList GALLERY_SCENE_CAT(galleryCheck, __LINE__)(QWidget * shown,                  \
                                                                 const QImage &picture)
