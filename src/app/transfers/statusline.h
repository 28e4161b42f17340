#pragma once

#include "app/transfers/batchprogress.h"
#include "transfer/batch/transferitem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class ConnectionState;
class DirectTransferService;

// What the window's bottom status line shows, as a pure function of the
// transfer engine's state: "Ready", the preparation of a download, a batch
// running (spinner, progress, the current file, the speed) or the outcome of
// the last batch. The widget (TransferStatusBar) only paints this.
namespace StatusLine {

// The engine's state at one moment, as the line reads it.
struct Snapshot
{
    bool isPreparing = false;
    qint64 preparingCount = 0;
    bool isTransferring = false;
    bool allItemsFinished = false;
    qint64 itemCount = 0;
    qint64 completedCount = 0;
    qint64 failedCount = 0;
    qint64 cancelledCount = 0;
    qint64 skippedCount = 0;
    BatchProgress::Bytes bytes;
    // The file of the first item in progress.
    std::optional<QString> currentFileName;
    qint64 bytesPerSecond = 0;
    // The batch stopped because its phone could no longer be reached.
    bool lostConnection = false;
    // The phone is connected and answers (not reconnecting).
    bool phoneReachable = true;
    // Pipes, sockets and devices in the chosen folders that were not sent,
    // and the symbolic links.
    qint64 specialFilesLeftOut = 0;
    qint64 linksLeftOut = 0;

    // Without a connection the phone counts as reachable.
    static Snapshot of(const DirectTransferService &service,
                       const ConnectionState *connection = nullptr);
};

enum class Form { ready, preparing, batch };
// The state icon: the spinner while something runs, else the outcome.
enum class Icon { none, spinner, failed, cancelled, done };
// Palette roles of a text, and the tints of the progress bar.
enum class Tone { primary, secondary, tertiary, orange, green, blue, red };

struct Line
{
    Form form = Form::ready;
    Icon icon = Icon::none;
    // The progress bar, with its value in [0, 1], and its tint.
    bool showsProgress = false;
    double progress = 0.0;
    Tone progressTone = Tone::blue;
    QString text;
    Tone textTone = Tone::primary;
    // The speed ("4.2 MB/s"); empty: none shown.
    QString speed;
    // The preparation's "Cancel" and the outcome's dismiss control.
    bool showsCancel = false;
    bool showsDismiss = false;
    // "Retry" of a batch that lost its phone; enabled once the phone is back.
    bool showsRetry = false;
    bool retryEnabled = false;

    friend bool operator==(const Line &, const Line &) = default;
};

Line line(const Snapshot &state);

// "2 special files left out", "1 link left out", "1 special file and 2
// links left out"; empty when nothing was.
QString leftOutText(qint64 specialFiles, qint64 links);

// "Preparing 3 items…", "Preparing 1 item…", "Preparing…".
QString preparingText(qint64 count);

// The failed-files popover: a heading, a row for each of the first five
// failed items, a last line for the rest, and its "Retry".
struct FailedList
{
    QString heading;
    QStringList rows;
    // "…and 2 more"; empty when five or fewer failed.
    QString more;
    // "Retry" needs the phone: without it the button is off and its tooltip
    // says why.
    bool retryEnabled = true;
    QString retryToolTip;

    friend bool operator==(const FailedList &, const FailedList &) = default;
};

inline constexpr int maxFailedRows = 5;

// `phoneReachable` as in Snapshot.
FailedList failedList(const QList<TransferItem> &items, bool phoneReachable = true);

} // namespace StatusLine
