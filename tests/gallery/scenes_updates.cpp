// Scenes of the update status badge in each state and the found-update dialog.

#include "gallery.h"

#include "app/updates/updatedialog.h"
#include "app/updates/updatercontroller.h"
#include "app/updates/updatestatusbadge.h"
#include "app/updates/updatetexts.h"
#include "ui/plainalert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

// Logging goes nowhere and the clock stands at noon on 1 May 2026, so a rendered scene does not
// depend on when it runs. The controller becomes a child of `parent`, and the caller keeps no
// pointer it would have to delete.
UpdaterController *quietController(QObject *parent)
{
    UpdaterController::Options options;
    options.log = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    options.now = [] { return QDateTime(QDate(2026, 5, 1), QTime(12, 0)); };
    options.feedUrl = [] { return QUrl(QStringLiteral("https://example.org/appcast.xml")); };
    return new UpdaterController(options, parent);
}

// The feed callback gives an empty optional rather than an empty URL: "no source" is the absence
// of a value. No clock is set here, so `now` keeps whatever default the options have.
UpdaterController *controllerWithoutSource(QObject *parent)
{
    UpdaterController::Options options;
    options.log = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    options.feedUrl = [] { return std::optional<QUrl>(); };
    return new UpdaterController(options, parent);
}

// A strip like the window's bottom bar with the badge at its trailing end.
std::unique_ptr<QWidget> bar(const std::function<void(UpdaterController *)> &reach,
                             bool withSource = true)
{
    auto widget = std::make_unique<QWidget>();
    UpdaterController *controller =
        withSource ? quietController(widget.get()) : controllerWithoutSource(widget.get());
    // The state is reached before the badge exists. The badge therefore has to read it from the
    // controller when it is built, as it cannot have heard a change signalled earlier.
    reach(controller);
    auto *layout = new QHBoxLayout(widget.get());
    layout->setContentsMargins(12, 6, 12, 6);
    auto *caption = new QLabel(QStringLiteral("3 of 12 files \u2014 4.2 MB/s"), widget.get());
    layout->addWidget(caption);
    layout->addStretch(1);
    // The badge's own clock reads 12:12 while the controller's reads 12:00, so the time since a
    // check made by `quietController` comes to twelve minutes in any run.
    layout->addWidget(new UpdateStatusBadge(
        controller, widget.get(), [] { return QDateTime(QDate(2026, 5, 1), QTime(12, 12)); }));
    return widget;
}

} // namespace

GALLERY_SCENE("update-badge-checking", 420, 36)
{
    // Nothing is done to the controller, so this draws the badge for the state a new controller
    // with a source starts in.
    return bar([](UpdaterController *) {});
}

GALLERY_SCENE("update-badge-available", 420, 36)
{
    // The outcome is handed straight to the controller, so the scene needs no feed and no waiting.
    return bar([](UpdaterController *c) { c->handleValidUpdate(QStringLiteral("1.2.0")); });
}

GALLERY_SCENE("update-badge-latest", 420, 36)
{
    return bar([](UpdaterController *c) { c->handleNoUpdateFound(); });
}

GALLERY_SCENE("update-badge-unreachable", 420, 36)
{
    return bar([](UpdaterController *c) { c->handleCheckAborted(); });
}

// The default: no update source is set, so the bar shows no badge.
GALLERY_SCENE("update-badge-no-source", 420, 36)
{
    // `false` picks the controller without a feed. The launch check is really asked for here, so
    // the scene also covers that such a check leaves the bar as it was.
    return bar([](UpdaterController *c) { c->runLaunchCheck(); }, false);
}

GALLERY_SCENE("update-dialog", 520, 400)
{
    auto dialog = std::make_unique<UpdateDialog>();
    // The notes mix a blank line, bullets and a literal `<b>` tag. A view that took them for rich
    // text would swallow the tags and draw the word bold, which shows at once in the picture.
    dialog->setUpdate({QStringLiteral("1.2.0"), QStringLiteral("Pelicandrop 1.2.0"),
                       QUrl(QStringLiteral("https://example.org/releases/1.2.0")),
                       QStringLiteral("What's new:\n\n"
                                      "\u2022 Transfers resume after the phone sleeps.\n"
                                      "\u2022 Folders with thousands of photos open faster.\n"
                                      "\u2022 <b>Markup</b> in notes shows as it was written.\n"
                                      "\u2022 Fixes a crash when a phone left mid-transfer.")},
                      QStringLiteral("1.1.4"));
    return dialog;
}

GALLERY_SCENE("update-dialog-no-notes", 520, 180)
{
    auto dialog = std::make_unique<UpdateDialog>();
    // The second and fourth values, title and notes, are empty, so the dialog has to manage with a
    // version and a link alone. The scene is 180 high instead of 400 to match.
    dialog->setUpdate(
        {QStringLiteral("2.0"), {}, QUrl(QStringLiteral("https://example.org/2.0")), {}},
        QStringLiteral("1.1.4"));
    return dialog;
}

// An alert that only informs: the information icon, not the warning sign.
GALLERY_SCENE("update-alert-up-to-date", 420, 160)
{
    // With no parent widget, the returned pointer is the alert's only owner.
    return std::unique_ptr<QWidget>(PlainAlert::make(nullptr, UpdateTexts::upToDateTitle(),
                                                     UpdateTexts::upToDateText(QStringLiteral("1.0.0")),
                                                     PlainAlert::Kind::information));
}
