/*
 * Turns the state of the transfer engine into the text, icon, colour roles and flags of the status
 * line, and into the list of failed files, without touching a widget. Snapshot::of() copies what
 * is needed from the service and the connection into plain values, and line() decides from that
 * copy alone. Its tests run in a fixed order: a preparation first, then the idle state, then a
 * batch, whose text comes from the first branch that matches. The order therefore carries meaning,
 * and moving a branch changes which message wins.
 */
#include "app/transfers/statusline.h"

#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "ui/bytecount.h"
#include "ui/outsidetext.h"

namespace StatusLine {

namespace {

// Counts are plain decimal integers, without grouping.
QString number(qint64 value)
{
    return QString::number(value);
}

// Only a count of exactly 1 stays singular, so 0 gives "0 files". The plural is a bare "s": pass
// nouns that form it that way.
QString plural(qint64 count, const QString &noun)
{
    return number(count) + u' ' + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

Snapshot Snapshot::of(const DirectTransferService &service, const ConnectionState *connection)
{
    Snapshot state;
    state.isPreparing = service.isPreparing();
    state.preparingCount = service.preparingCount();
    state.isTransferring = service.isTransferring();
    state.allItemsFinished = service.batch().allItemsFinished();
    state.itemCount = service.batch().items().size();
    state.completedCount = service.batch().completedCount();
    state.failedCount = service.batch().failedCount();
    state.cancelledCount = service.batch().cancelledCount();
    state.skippedCount = service.batch().skippedCount();
    // Summed here with saturation rather than taken from the engine's
    // running totals: the sizes are the phone's word.
    state.bytes = BatchProgress::of(service.batch().items());
    // Stays empty when no item is in progress; line() then goes on to the outcome texts.
    if (const std::optional<TransferItem> current = service.batch().currentItem())
        state.currentFileName = current->fileName;
    state.bytesPerSecond = service.batch().bytesPerSecond();
    state.lostConnection = service.batch().lostConnection();
    // Without a connection the default, true, stands.
    if (connection)
        state.phoneReachable =
            connection->isConnected() && !connection->heartbeat().isReconnecting();
    state.specialFilesLeftOut = service.batch().specialFilesLeftOut();
    state.linksLeftOut = service.batch().linksLeftOut();
    return state;
}

QString leftOutText(qint64 specialFiles, qint64 links)
{
    QStringList parts;
    // A kind whose count is zero or less is dropped, so " and " appears only when both are
    // present.
    if (specialFiles > 0)
        parts.append(plural(specialFiles, QStringLiteral("special file")));
    if (links > 0)
        parts.append(plural(links, QStringLiteral("link")));
    if (parts.isEmpty())
        return {};
    return parts.join(QStringLiteral(" and ")) + QStringLiteral(" left out");
}

QString preparingText(qint64 count)
{
    if (count <= 0)
        return QStringLiteral("Preparing…");
    return QStringLiteral("Preparing ") + plural(count, QStringLiteral("item")) + u'…';
}

Line line(const Snapshot &state)
{
    Line line;
    if (state.isPreparing) {
        // Wins even while a batch runs.
        line.form = Form::preparing;
        line.icon = Icon::spinner;
        line.text = preparingText(state.preparingCount);
        line.textTone = Tone::secondary;
        line.showsCancel = true;
        return line;
    }
    // Neither running nor finished: there is no outcome to show, so the line stays without icon,
    // progress bar or dismiss control.
    if (!state.isTransferring && !state.allItemsFinished) {
        line.form = Form::ready;
        line.text = QStringLiteral("Ready");
        line.textTone = Tone::tertiary;
        return line;
    }

    // The icon is chosen by severity: a running batch shows the spinner whatever its counts, and
    // afterwards one failure outranks any number of cancelled items.
    line.form = Form::batch;
    if (state.isTransferring)
        line.icon = Icon::spinner;
    else if (state.failedCount > 0)
        line.icon = Icon::failed;
    else if (state.cancelledCount > 0)
        line.icon = Icon::cancelled;
    else
        line.icon = Icon::done;

    // Without a known total there is nothing to measure against, so no bar shows. The tint follows
    // failures even during the run: the bar turns orange at the first failed file while the icon
    // is still the spinner.
    if (state.bytes.total > 0) {
        line.showsProgress = true;
        line.progress = BatchProgress::fraction(state.bytes);
        if (state.failedCount > 0)
            line.progressTone = Tone::orange;
        else if (state.cancelledCount > 0)
            line.progressTone = Tone::secondary;
        else if (state.allItemsFinished)
            line.progressTone = Tone::green;
        else
            line.progressTone = Tone::blue;
    }

    if (state.currentFileName) {
        // The position is the completed count plus one, and the percentage is of bytes, not of
        // files: with 3 of 10 items completed and 40 percent of the bytes moved, the text reads
        // "4/10", the name, then "40%".
        line.text = number(state.completedCount + 1) + u'/' + number(state.itemCount) + u' ' +
                    OutsideText::isolated(*state.currentFileName) + QStringLiteral(" — ") +
                    number(BatchProgress::percent(state.bytes)) + u'%';
        line.textTone = Tone::primary;
    } else if (state.allItemsFinished && state.cancelledCount > 0 && state.failedCount == 0) {
        // Only a batch without failures gets this text; one that has both cancelled and failed
        // items falls through to the branches below.
        line.text = QStringLiteral("Cancelled — ") + number(state.completedCount) + u'/' +
                    number(state.itemCount) + QStringLiteral(" done");
        line.textTone = Tone::secondary;
    } else if (state.allItemsFinished && state.lostConnection && state.failedCount > 0) {
        // The files did not fail one by one: the phone went, and the line
        // says so, with the way to send them again once it is back.
        line.text = QStringLiteral("Phone disconnected — ") +
                    plural(state.failedCount, QStringLiteral("file")) +
                    QStringLiteral(" not copied");
        line.textTone = Tone::red;
        // This branch comes before the one for "Failed", so a lost phone is named even when no
        // file arrived. The button shows once the run has stopped, and stays disabled until the
        // phone can be reached.
        line.showsRetry = !state.isTransferring;
        line.retryEnabled = line.showsRetry && state.phoneReachable;
    } else if (state.allItemsFinished && state.completedCount == 0 && state.failedCount > 0) {
        // Nothing arrived: no "Done" and no green.
        line.text = QStringLiteral("Failed — ") + plural(state.failedCount, QStringLiteral("file")) +
                    QStringLiteral(" not copied");
        // The line offers no "Retry" of its own here. The red tone together with the failed icon
        // is what lets the status bar open the list of failed files from the text.
        line.textTone = Tone::red;
    } else if (state.allItemsFinished && state.completedCount == 0 && state.failedCount == 0 &&
               state.skippedCount > 0) {
        // The user kept every file that was there: nothing was copied, and
        // nothing went wrong either.
        line.text =
            QStringLiteral("Done — ") + number(state.skippedCount) + QStringLiteral(" skipped");
        line.textTone = Tone::primary;
    } else if (state.allItemsFinished) {
        // Partly failed batches end here too: 3 completed and 2 failed give "Done — 3 files" in
        // green, while the icon chosen above still stands for the failures.
        line.text = QStringLiteral("Done — ") + plural(state.completedCount, QStringLiteral("file"));
        line.textTone = Tone::green;
    }

    // What the batch does not send, for as long as it shows.
    if (const QString leftOut = leftOutText(state.specialFilesLeftOut, state.linksLeftOut);
        !leftOut.isEmpty() && !line.text.isEmpty())
        line.text += QStringLiteral(" (") + leftOut + u')';

    // A speed still held after the run is not shown.
    if (state.isTransferring && state.bytesPerSecond > 0)
        line.speed = ByteCount::speed(state.bytesPerSecond);
    line.showsDismiss = state.allItemsFinished;
    return line;
}

FailedList failedList(const QList<TransferItem> &items, bool phoneReachable)
{
    FailedList list;
    list.retryEnabled = phoneReachable;
    if (!phoneReachable)
        list.retryToolTip = QStringLiteral("The phone is not connected.");
    qint64 failed = 0;
    for (const TransferItem &item : items) {
        if (item.status != TransferItem::Status::failed)
            continue;
        // Counted before the row limit is tested, so the heading and the last line cover the
        // failures that get no row: 7 failed items give 5 rows and a remainder of 2.
        ++failed;
        if (list.rows.size() < maxFailedRows) {
            // The name (and an error text the phone wrote) as they stand,
            // with nothing in them that could reorder or hide the row.
            QString row = QStringLiteral("• ") + OutsideText::isolated(item.fileName);
            if (item.error)
                row += QStringLiteral(" — ") + OutsideText::isolated(*item.error);
            list.rows.append(row);
        }
    }
    list.heading = plural(failed, QStringLiteral("file")) + QStringLiteral(" failed");
    if (failed > maxFailedRows)
        list.more = QStringLiteral("…and ") + number(failed - maxFailedRows) + QStringLiteral(" more");
    return list;
}

} // namespace StatusLine
