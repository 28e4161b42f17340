/*
 * Holds the items of a batch and keeps counts and byte sums in step with them, so that totals are
 * read without walking the list. A write takes the item out of the counters with uncount(),
 * changes it, puts it back with count() and only then emits signals, so receivers see counters
 * that match the items. Replacing the whole list goes through recount() instead. The bulk
 * operations for lost connections, stops and retries are built on the single-item writes. The
 * speed comes from samples of transferredBytes() over the last few seconds.
 */
#include "transfer/batch/transferbatch.h"

#include "platform/async/clock.h"
#include "platform/publish.h"

#include <algorithm>
#include <utility>

namespace {

QString cancelledText()
{
    return QStringLiteral("Cancelled");
}

QString connectionLostText()
{
    return QStringLiteral("Connection lost");
}

} // namespace

TransferBatch::TransferBatch(const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

// --- computed values ---

std::optional<TransferItem> TransferBatch::currentItem() const
{
    if (countOf(Status::transferring) == 0)
        return std::nullopt;
    // The batch's own position is almost always the one in progress.
    if (m_currentIndex >= 0 && m_currentIndex < m_items.size()) {
        // The answer is the first transferring item in list order, so the shortcut holds only if
        // none comes before it. With the position at 3 and item 1 also transferring, the full scan
        // below returns item 1.
        bool earlier = false;
        for (qsizetype i = 0; i < m_currentIndex && !earlier; ++i)
            earlier = m_items[i].status == Status::transferring;
        if (!earlier && m_items[m_currentIndex].status == Status::transferring)
            return m_items[m_currentIndex];
    }
    for (const TransferItem &item : m_items) {
        if (item.status == Status::transferring)
            return item;
    }
    return std::nullopt;
}

// For example, a completed item of 100 and one listed at 150 that reports 160 add up to 260, and
// the result is the total of 250.
qint64 TransferBatch::transferredBytes() const
{
    // An item can report more bytes than its listed size (a file that grew
    // since it was listed): the batch still shows no more than its total.
    return std::min(SizeSum::add(m_completedBytes.value(), m_inProgressBytes.value()),
                    totalBytes());
}

bool TransferBatch::allItemsFinished() const
{
    // An empty batch does not count as finished, whereas allCompletedOrSkipped() is true for it,
    // since 0 + 0 equals its size of 0.
    return !m_items.isEmpty() && countOf(Status::pending) == 0 && countOf(Status::transferring) == 0;
}

bool TransferBatch::allCompletedOrSkipped() const
{
    return countOf(Status::completed) + countOf(Status::skipped) == m_items.size();
}

int TransferBatch::indexOfItem(const QUuid &id, qsizetype hint) const
{
    // The hint is believed only if the id there matches; a stale or out-of-range one costs a scan
    // of the list.
    if (hint >= 0 && hint < m_items.size() && m_items[hint].id == id)
        return int(hint);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id)
            return int(i);
    }
    return -1;
}

// --- counters ---

void TransferBatch::uncount(const TransferItem &item)
{
    // Must run before any field of the item changes: it takes out exactly what count() put in,
    // judged by the item's present status, size, bytes and error. Called after a change, it would
    // correct the wrong counter.
    --m_statusCounts[int(item.status)];
    m_totalBytes.remove(item.size);
    switch (item.status) {
    case Status::completed:
        m_completedBytes.remove(item.size);
        break;
    case Status::transferring:
        m_inProgressBytes.remove(item.bytesTransferred);
        break;
    case Status::failed:
        if (item.error)
            --m_failedWithErrorCount;
        break;
    case Status::pending:
    case Status::skipped:
    case Status::cancelled:
        break;
    }
}

void TransferBatch::count(const TransferItem &item)
{
    ++m_statusCounts[int(item.status)];
    m_totalBytes.add(item.size);
    switch (item.status) {
    case Status::completed:
        // A completed item counts with its listed size, not its reported bytes. When an item of
        // 100 with 90 reported completes, 90 leave the sum in progress and 100 enter the completed
        // one.
        m_completedBytes.add(item.size);
        break;
    case Status::transferring:
        m_inProgressBytes.add(item.bytesTransferred);
        break;
    case Status::failed:
        if (item.error)
            ++m_failedWithErrorCount;
        break;
    case Status::pending:
    case Status::skipped:
    case Status::cancelled:
        break;
    }
}

void TransferBatch::recount()
{
    std::fill(std::begin(m_statusCounts), std::end(m_statusCounts), 0);
    m_failedWithErrorCount = 0;
    m_totalBytes.clear();
    m_completedBytes.clear();
    m_inProgressBytes.clear();
    for (const TransferItem &item : std::as_const(m_items))
        count(item);
}

// --- item writes: every change of the list goes through these ---

void TransferBatch::setItems(QList<TransferItem> items, UploadLeftOut leftOut)
{
    m_leftOut = leftOut;
    m_lostConnection = false;
    m_items = std::move(items);
    // The counters are rebuilt before the signals, so a receiver that reads totals at once gets
    // those of the new list.
    recount();
    Q_EMIT itemsReset();
    Q_EMIT countsChanged();
}

void TransferBatch::clear()
{
    m_lostConnection = false;
    m_items = {};
    recount();
    Q_EMIT itemsReset();
    Q_EMIT countsChanged();
}

void TransferBatch::setItemStatus(int index, Status status)
{
    if (index < 0 || index >= m_items.size() || m_items[index].status == status)
        return;
    TransferItem &item = m_items[index];
    uncount(item);
    item.status = status;
    count(item);
    Q_EMIT itemChanged(index);
    Q_EMIT countsChanged();
}

void TransferBatch::setItemBytes(int index, qint64 bytes)
{
    // An unchanged count returns without a signal. A changed one emits only itemChanged, because
    // bytes do not alter how many items have each status.
    if (index < 0 || index >= m_items.size() || m_items[index].bytesTransferred == bytes)
        return;
    TransferItem &item = m_items[index];
    uncount(item);
    item.bytesTransferred = bytes;
    count(item);
    Q_EMIT itemChanged(index);
}

void TransferBatch::setItemError(int index, std::optional<QString> error)
{
    if (index < 0 || index >= m_items.size() || m_items[index].error == error)
        return;
    TransferItem &item = m_items[index];
    uncount(item);
    // Worked out before the error is moved in, while the old one can still be compared. Only
    // gaining or losing a text on a failed item alters a count; swapping one text for another does
    // not.
    const bool countChanges =
        item.status == Status::failed && item.error.has_value() != error.has_value();
    item.error = std::move(error);
    count(item);
    Q_EMIT itemChanged(index);
    if (countChanges)
        Q_EMIT countsChanged();
}

void TransferBatch::finishItem(int index, Status status, std::optional<QString> error)
{
    if (index < 0 || index >= m_items.size())
        return;
    TransferItem &item = m_items[index];
    if (item.status == status && item.error == error)
        return;
    // Status and error change between one uncount() and one count(), so receivers get a single
    // itemChanged and do not see a failed item still waiting for its text.
    uncount(item);
    item.status = status;
    item.error = std::move(error);
    count(item);
    Q_EMIT itemChanged(index);
    Q_EMIT countsChanged();
}

void TransferBatch::replaceItem(int index, TransferItem item)
{
    if (index < 0 || index >= m_items.size())
        return;
    uncount(m_items[index]);
    m_items[index] = std::move(item);
    count(m_items[index]);
    Q_EMIT itemChanged(index);
    Q_EMIT countsChanged();
}

void TransferBatch::finishUnfinished(qsizetype from, Status status, const QString &why)
{
    // A negative start is taken as 0, and a start past the end changes nothing, so callers may
    // pass index + 1 for the last item.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < m_items.size(); ++i) {
        const Status current = m_items[i].status;
        if (current == Status::pending || current == Status::transferring)
            finishItem(int(i), status, why);
    }
}

void TransferBatch::markStopped(qsizetype from, Status status)
{
    finishUnfinished(from, status, cancelledText());
}

void TransferBatch::failPending(qsizetype from)
{
    m_lostConnection = true;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < m_items.size(); ++i) {
        // Only pending items fail here; unlike finishUnfinished(), this leaves a transferring item
        // as it is.
        if (m_items[i].status == Status::pending)
            finishItem(int(i), Status::failed, connectionLostText());
    }
}

void TransferBatch::failRemaining(qsizetype from, bool keepFinished)
{
    m_lostConnection = true;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < m_items.size(); ++i) {
        const Status current = m_items[i].status;
        // Without keepFinished even completed and skipped items become failed, and cancelled ones
        // do so in either case.
        if (keepFinished && (current == Status::completed || current == Status::skipped))
            continue;
        finishItem(int(i), Status::failed, connectionLostText());
    }
}

void TransferBatch::failUnfinishedForLostPhone()
{
    m_lostConnection = true;
    finishUnfinished(0, Status::failed, connectionLostText());
}

void TransferBatch::makeFailedPending()
{
    m_lostConnection = false;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].status != Status::failed)
            continue;
        // The status goes first: once the item is pending, clearing its error no longer touches
        // the count of failures with a text, so countsChanged is emitted once per item and not
        // twice.
        setItemStatus(int(i), Status::pending);
        setItemBytes(int(i), 0);
        setItemError(int(i), std::nullopt);
    }
}

void TransferBatch::setCurrentIndex(qint64 index)
{
    publish(this, m_currentIndex, index, &TransferBatch::currentIndexChanged);
}

// --- speed ---

void TransferBatch::updateSpeed()
{
    const double now = m_clock.nowSeconds();
    const qint64 bytes = transferredBytes();
    m_speedSamples.push_back(SpeedSample{now, bytes});
    // The newest sample has an age of 0 and stays, so the list is not empty afterwards.
    while (!m_speedSamples.empty() && now - m_speedSamples.front().seconds > 5.0)
        m_speedSamples.pop_front();
    if (m_speedSamples.size() < 2)
        return;
    const SpeedSample &oldest = m_speedSamples.front();
    const double span = now - oldest.seconds;
    // Over so short a span a single report would swing the result, so the speed published before
    // stays. With 1,000,000 bytes at second 10 and 5,000,000 at second 12, the span is 2 and the
    // speed 2,000,000 bytes per second.
    if (span <= 0.5)
        return;
    publish(this, m_bytesPerSecond, qint64(double(bytes - oldest.bytes) / span),
            &TransferBatch::bytesPerSecondChanged);
}

void TransferBatch::restartSpeed()
{
    // stopSpeed() only sets the shown speed to 0 and keeps the samples. Dropping them here as well
    // keeps bytes from before the restart out of the next measurement.
    stopSpeed();
    m_speedSamples.clear();
}

void TransferBatch::stopSpeed()
{
    publish(this, m_bytesPerSecond, qint64(0), &TransferBatch::bytesPerSecondChanged);
}
