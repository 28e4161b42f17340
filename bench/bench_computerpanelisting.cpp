// A computer folder of 20,000 entries shown by the computer pane: how long
// the listing takes, and whether the main thread keeps turning meanwhile.
//
//     bench_computerpanelisting [--quick] [--entries N]
//
// Measurements, each with a 10 ms ticker on the main thread whose longest
// gap is reported (and the same sleeper on an idle thread of its own, for
// the machine's own noise):
//   first:   the folder shown for the first time, from the new destination to
//            the listing applied (probe, read, a stat per entry, sort);
//   refresh: the window's refresh request for the same folder;
//   items:   the view's rows built from the listing on the main thread
//            (ComputerPaneModel::listItems, size texts included), for contrast.
// The goal: no main-thread gap of a listing over 50 ms. The last line holds
// every figure as key=value pairs.
//
// --quick: 2,000 entries; checks that every entry arrives in order and that
// every figure is there, and asserts no figure.

#include "benchfolders.h"
#include "gapmeter.h"
#include "panes/computer/computerpanemodel.h"
#include "panes/views/thumbnailcache.h"
#include "ui/filenames.h"
#include "window/windowstate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Whether the listing holds every entry, folders first, each part in name
// order.
QString checkListing(const QList<ComputerPaneModel::LocalFileItem> &files, int entries)
{
    if (files.size() != entries)
        return QStringLiteral("%1 entries instead of %2").arg(files.size()).arg(entries);
    const FileNames::NameOrder order;
    for (qsizetype i = 1; i < files.size(); ++i) {
        const auto &before = files.at(i - 1);
        const auto &after = files.at(i);
        if (!before.isDirectory && after.isDirectory)
            return QStringLiteral("file %1 before folder %2").arg(before.name, after.name);
        if (before.isDirectory == after.isDirectory && order.lessThan(after.name, before.name))
            return QStringLiteral("%1 before %2").arg(before.name, after.name);
    }
    return {};
}

struct Figures
{
    double seconds = 0;
    double gapMs = 0;
    double controlGapMs = 0;
};

// Starts a listing with `start` and runs the event loop until it is applied.
Figures measureListing(ComputerPaneModel &model, const std::function<void()> &start)
{
    Figures figures;
    QEventLoop loop;
    const QMetaObject::Connection done =
        QObject::connect(&model, &ComputerPaneModel::isLoadingChanged, &loop, [&loop](bool loading) {
            if (!loading)
                loop.quit();
        });
    Bench::GapMeter meter;
    QElapsedTimer clock;
    QTimer::singleShot(20, &loop, [&] {
        clock.start();
        start();
    });
    loop.exec();
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    meter.stop();
    QObject::disconnect(done);
    figures.gapMs = meter.gapMs();
    figures.controlGapMs = meter.controlGapMs();
    return figures;
}

void print(const char *label, const Figures &f)
{
    std::printf("%-8s %8.3f s   longest main-thread gap %7.1f ms (idle thread %5.1f ms)\n", label,
                f.seconds, f.gapMs, f.controlGapMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    int entries = quick ? 2000 : 20000;
    const qsizetype entriesAt = arguments.indexOf(QStringLiteral("--entries"));
    if (entriesAt > 0) {
        bool ok = false;
        entries = arguments.value(entriesAt + 1).toInt(&ok);
        if (!ok || entries <= 0) {
            std::fprintf(stderr, "--entries: a positive number\n");
            return 2;
        }
    }

    QTemporaryDir folder;
    if (!folder.isValid() || !Bench::makeFolder(folder.path(), entries)) {
        std::fprintf(stderr, "could not make the test folder\n");
        return 1;
    }
    std::printf("folder of %d entries\n", entries);

    WindowState state;
    ThumbnailCache thumbnails;
    ComputerPaneModel::Options options;
    options.thumbnails = &thumbnails;
    options.volumes = [] { return QStringList(); };
    options.log = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    ComputerPaneModel model(&state, options);
    QStringList failures;

    const Figures first = measureListing(model, [&] { state.setDestination(folder.path()); });
    if (const QString problem = checkListing(model.localFiles(), entries); !problem.isEmpty())
        failures.append(QStringLiteral("first: ") + problem);

    const Figures refresh = measureListing(model, [&] { state.requestComputerRefresh(); });
    if (const QString problem = checkListing(model.localFiles(), entries); !problem.isEmpty())
        failures.append(QStringLiteral("refresh: ") + problem);

    Figures items;
    {
        QElapsedTimer clock;
        clock.start();
        const QList<FileListItem> rows = model.listItems();
        items.seconds = double(clock.nsecsElapsed()) / 1e9;
        if (rows.size() != entries)
            failures.append(QStringLiteral("items: %1 rows").arg(rows.size()));
    }

    print("first", first);
    print("refresh", refresh);
    std::printf("%-8s %8.3f s   (the view's rows, on the main thread)\n", "items", items.seconds);
    const bool goalMet = first.gapMs <= 50 && refresh.gapMs <= 50;
    std::printf("goal (no main-thread gap of a listing over 50 ms): %s\n",
                goalMet ? "met" : "not met");
    for (const QString &failure : failures)
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(failure));
    std::printf("entries=%d first_s=%.3f first_gap_ms=%.1f refresh_s=%.3f refresh_gap_ms=%.1f "
                "items_s=%.3f control_gap_ms=%.1f\n",
                entries, first.seconds, first.gapMs, refresh.seconds, refresh.gapMs, items.seconds,
                qMax(first.controlGapMs, refresh.controlGapMs));
    if (!failures.isEmpty())
        return 1;
    // The quick mode checks the run, not the machine.
    return quick || goalMet ? 0 : 3;
}
