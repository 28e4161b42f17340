// Scenes of the window's bottom status line in each state, the failed-files
// popover, and the progress drawn over the application icon.

#include "gallery.h"

#include "app/transfers/statusline.h"
#include "app/transfers/tileprogress.h"
#include "app/transfers/transferstatusbar.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The bar as the window's bottom row holds it: 20 before, 10 after, a thin
// line above.
std::unique_ptr<QWidget> bar(const StatusLine::Snapshot &state)
{
    auto row = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(row.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *line = new QFrame(row.get());
    line->setFrameShape(QFrame::HLine);
    // One unit of height for the line leaves 36 of a scene's 37 for the bar.
    line->setFixedHeight(1);
    layout->addWidget(line);
    auto *padded = new QHBoxLayout;
    padded->setContentsMargins(20, 0, 10, 0);
    // Built with a null first argument: the bar gets its content from the display() call below.
    auto *status = new TransferStatusBar(nullptr, row.get());
    // The snapshot goes through StatusLine::line, so text and colours are those the program would
    // choose for these counts, not ones written here.
    status->display(StatusLine::line(state));
    padded->addWidget(status);
    layout->addLayout(padded);
    layout->addStretch(1);
    return row;
}

// The counts are taken as given and needn't add up to `items`: finished(3, 0, 0, 0) leaves three
// files open, which the skipped scene then accounts for.
StatusLine::Snapshot finished(qint64 items, qint64 completed, qint64 failed, qint64 cancelled)
{
    StatusLine::Snapshot state;
    state.itemCount = items;
    state.completedCount = completed;
    state.failedCount = failed;
    state.cancelledCount = cancelled;
    state.allItemsFinished = true;
    // The total first, then the part done, at 1000 bytes per item: finished(4, 2, 1, 1) gives 4000
    // and 2000.
    state.bytes = {items * 1000, completed * 1000};
    return state;
}

// A batch in its third file of ten. 13.1 of 48 million bytes are about 27 percent, and the other
// 34.9 million take a little over 8 seconds at this speed. Without a name, the batch is between
// two files.
StatusLine::Snapshot running(const std::optional<QString> &current)
{
    StatusLine::Snapshot state;
    state.isTransferring = true;
    state.itemCount = 10;
    state.completedCount = 2;
    state.currentFileName = current;
    state.bytes = {48'000'000, 13'100'000};
    state.bytesPerSecond = 4'200'000;
    return state;
}

// A missing `error` stands for a failure with no reason given, which the list has to cope with as
// well.
TransferItem failedItem(const QString &name, const std::optional<QString> &error)
{
    TransferItem item;
    item.fileName = name;
    item.status = TransferItem::Status::failed;
    item.error = error;
    return item;
}

std::unique_ptr<QWidget> popover(const QList<TransferItem> &items, bool phoneReachable = true)
{
    auto holder = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(holder.get());
    layout->setContentsMargins(12, 12, 12, 12);
    auto *shown = new FailedFilesPopover(holder.get());
    // The items pass through failedList as in the program, so the limits and wording it applies
    // show up in the picture.
    shown->setList(StatusLine::failedList(items, phoneReachable));
    // The alignment keeps the popover at its own size in the corner; without it the layout would
    // stretch it over the scene.
    layout->addWidget(shown, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    return holder;
}

// A stand-in for the application icon: a rounded square with a symbol.
QImage standInIcon()
{
    QImage icon(128, 128, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the corners outside the rounded square have to be
    // cleared first.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(8, 8, 112, 112), 24, 24);
    painter.fillPath(square, QColor(0x2F, 0x7D, 0xD1));
    // Centred from side to side (32 on each) but set a little high, with 24 above and 40 below.
    Symbols::paint(&painter, QRectF(32, 24, 64, 64), QStringLiteral("iphone.and.arrow.forward"),
                   Qt::white);
    return icon;
}

} // namespace

GALLERY_SCENE("statusbar-ready", 640, 37)
{
    return bar(StatusLine::Snapshot());
}

GALLERY_SCENE("statusbar-preparing", 640, 37)
{
    StatusLine::Snapshot state;
    state.isPreparing = true;
    state.preparingCount = 3;
    return bar(state);
}

GALLERY_SCENE("statusbar-running", 640, 37)
{
    return bar(running(QStringLiteral("IMG_20240612_183455.jpg")));
}

GALLERY_SCENE("statusbar-running-narrow-long-name", 420, 37)
{
    return bar(running(QStringLiteral(
        "birthday party — the whole evening, uncut and unedited (final version).mp4")));
}

// A name in a right-to-left script keeps the count before it and the
// percentage after it; an override shows as a visible mark.
GALLERY_SCENE("statusbar-running-hostile-names", 640, 75)
{
    auto both = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(both.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString hebrew =
        QStringLiteral("\u05EA\u05DE\u05D5\u05E0\u05D4 \u05DE\u05D4\u05D7\u05D5\u05E3");
    // The layout makes `both` the parent of the bar, which then deletes it. release() gives up the
    // pointer's ownership, or the bar would be destroyed at the end of this line.
    column->addWidget(bar(running(hebrew)).release());
    column->addWidget(bar(running(QStringLiteral("\u202Egnp.exe\t<b>bold</b>"))).release());
    return both;
}

GALLERY_SCENE("statusbar-between-files", 640, 37)
{
    return bar(running(std::nullopt));
}

GALLERY_SCENE("statusbar-done", 640, 37)
{
    return bar(finished(12, 12, 0, 0));
}

GALLERY_SCENE("statusbar-done-left-out", 640, 37)
{
    StatusLine::Snapshot state = finished(12, 12, 0, 0);
    // Left-out files are counted beside the items: all 12 of 12 are done, and these three come on
    // top.
    state.specialFilesLeftOut = 1;
    state.linksLeftOut = 2;
    return bar(state);
}

GALLERY_SCENE("statusbar-cancelled", 640, 37)
{
    return bar(finished(3, 2, 0, 1));
}

// The user skipped every file: said in the normal colour, not as a success.
GALLERY_SCENE("statusbar-all-skipped", 640, 37)
{
    StatusLine::Snapshot state = finished(3, 0, 0, 0);
    state.skippedCount = 3;
    return bar(state);
}

GALLERY_SCENE("statusbar-failed", 640, 37)
{
    // Two done, one failed and one cancelled make up the four, so the line has to deal with three
    // outcomes at once.
    return bar(finished(4, 2, 1, 1));
}

// The phone stopped answering: nothing was copied, and "Retry" waits for
// the phone to answer again.
GALLERY_SCENE("statusbar-phone-disconnected", 640, 37)
{
    StatusLine::Snapshot state = finished(3, 0, 3, 0);
    state.lostConnection = true;
    state.phoneReachable = false;
    return bar(state);
}

GALLERY_SCENE("popover-failed-seven", 340, 230)
{
    QList<TransferItem> items;
    // Mixes a long name, a long reason and a file with no reason at all into otherwise equal rows.
    items << failedItem(QStringLiteral("IMG_0001.jpg"), QStringLiteral("Connection lost"))
          << failedItem(QStringLiteral("holiday video from the beach at sunset (4K).mov"),
                        QStringLiteral("The phone refused the file (HTTP 500)"))
          << failedItem(QStringLiteral("notes.txt"), std::nullopt)
          << failedItem(QStringLiteral("IMG_0004.jpg"), QStringLiteral("Connection lost"))
          << failedItem(QStringLiteral("IMG_0005.jpg"), QStringLiteral("Connection lost"))
          << failedItem(QStringLiteral("IMG_0006.jpg"), QStringLiteral("Connection lost"))
          << failedItem(QStringLiteral("IMG_0007.jpg"), QStringLiteral("Connection lost"));
    return popover(items);
}

GALLERY_SCENE("popover-failed-one", 340, 120)
{
    return popover({failedItem(QStringLiteral("report.pdf"),
                               QStringLiteral("No space left on the device"))});
}

// No phone to retry with: "Retry" is off (its tooltip says why).
GALLERY_SCENE("popover-failed-phone-away", 340, 120)
{
    return popover({failedItem(QStringLiteral("report.pdf"), QStringLiteral("HTTP error 500"))},
                   false);
}

GALLERY_SCENE("popover-failed-hostile-names", 340, 150)
{
    // Names and reasons both come from outside, so each carries markup here. The line break tests
    // that a row stays a row, and the last name is 4004 characters long.
    return popover({failedItem(QStringLiteral("\u202Egnp.exe"), QStringLiteral("Connection lost")),
                    failedItem(QStringLiteral("<b>bold</b>\nsecond line.txt"),
                               QStringLiteral("<i>phone's own words</i>")),
                    failedItem(QStringLiteral("\u05EA\u05DE\u05D5\u05E0\u05D4.jpg"),
                               QStringLiteral("HTTP 500")),
                    failedItem(QString(4000, u'n') + QStringLiteral(".jpg"), std::nullopt)});
}

GALLERY_SCENE("tile-progress", 600, 160)
{
    auto row = std::make_unique<QWidget>();
    auto *layout = new QHBoxLayout(row.get());
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(16);
    const QImage icon = standInIcon();
    const QColor accent = Style::accent(QGuiApplication::palette());
    // Not begun, barely begun, half done, and a value past the end, which shows what the drawing
    // does with a fraction above 1.
    for (const double fraction : {0.0, 0.01, 0.5, 1.5}) {
        auto *label = new QLabel(row.get());
        label->setPixmap(QPixmap::fromImage(TileProgress::draw(icon, fraction, accent)));
        layout->addWidget(label);
    }
    layout->addStretch(1);
    return row;
}
