#pragma once

#include "transfer/batch/sizesum.h"
#include "transfer/batch/transferitem.h"
#include "transfer/batch/uploadleftout.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <deque>
#include <optional>

class Clock;

// The items of one transfer batch, their counters and the speed: the list
// that the status bar, the panes and the records read.
//
// Strategy: every change of the list goes through one of the writes below,
// which keep the counters (per status, bytes, failures with a text) up to
// date, so reading them is cheap however large the batch. Observers get one
// itemChanged(index) per changed item and itemsReset() when the whole list
// is replaced, so a progress tick in a batch of thousands of files costs one
// small notification. The engine writes; everybody else reads. Main thread
// only.
class TransferBatch final : public QObject
{
    Q_OBJECT

public:
    using Status = TransferItem::Status;

    explicit TransferBatch(const Clock &clock, QObject *parent = nullptr);

    const QList<TransferItem> &items() const { return m_items; }
    // The position the batch works on.
    qint64 currentIndex() const { return m_currentIndex; }
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }
    // The pipes, sockets and devices in the chosen folders that the current
    // upload batch left out (only regular files are sent), and the symbolic
    // links; set before the batch's itemsReset().
    qint64 specialFilesLeftOut() const { return m_leftOut.specialFiles; }
    qint64 linksLeftOut() const { return m_leftOut.links; }
    // The current or last run stopped because its phone could no longer be
    // reached: its unfinished files failed as "Connection lost". Cleared by
    // every start, retry and reset.
    bool lostConnection() const { return m_lostConnection; }

    // Computed from the items.
    bool hasFailedWithError() const { return m_failedWithErrorCount > 0; }
    qint64 countOf(Status status) const { return m_statusCounts[int(status)]; }
    qint64 cancelledCount() const { return countOf(Status::cancelled); }
    qint64 completedCount() const { return countOf(Status::completed); }
    qint64 failedCount() const { return countOf(Status::failed); }
    qint64 skippedCount() const { return countOf(Status::skipped); }
    // The sizes of all items. Sizes are the phone's word: a negative one
    // counts as 0, and the sum stops at the largest qint64 (SizeSum).
    qint64 totalBytes() const { return m_totalBytes.value(); }
    // Sizes of the completed items plus the bytes of the items in progress,
    // summed the same way and never more than totalBytes(), so that a
    // fraction made of the two lies in [0, 1].
    qint64 transferredBytes() const;
    // The first item in progress.
    std::optional<TransferItem> currentItem() const;
    // At least one item, and none pending or in progress.
    bool allItemsFinished() const;
    // Every item completed or skipped.
    bool allCompletedOrSkipped() const;
    // The position of the item with `id`, trying `hint` first; -1 when gone.
    int indexOfItem(const QUuid &id, qsizetype hint) const;

    // --- the engine's writes ---
    // A new list, with no lost connection yet.
    void setItems(QList<TransferItem> items, UploadLeftOut leftOut = {});
    // An empty list, with no lost connection.
    void clear();
    void setItemStatus(int index, Status status);
    void setItemBytes(int index, qint64 bytes);
    void setItemError(int index, std::optional<QString> error);
    // Status and error in one change (a failure, a cancel mark).
    void finishItem(int index, Status status, std::optional<QString> error);
    // Replaces an item with a new one at the same position (keep both).
    void replaceItem(int index, TransferItem item);
    // From position `from`: every pending or in-progress item gets `status`
    // and the text `why`.
    void finishUnfinished(qsizetype from, Status status, const QString &why);
    // From position `from`: every pending or in-progress item gets `status`
    // and "Cancelled" (a stop before an item).
    void markStopped(qsizetype from, Status status);
    // From position `from`: items fail with "Connection lost"; with
    // `keepFinished`, completed and skipped items keep their state.
    void failRemaining(qsizetype from, bool keepFinished);
    // From position `from`: only the items still waiting fail with
    // "Connection lost".
    void failPending(qsizetype from);
    // Every unfinished item fails with "Connection lost".
    void failUnfinishedForLostPhone();
    // Failed items become pending again, without bytes or error (a retry).
    void makeFailedPending();
    void setCurrentIndex(qint64 index);

    // The speed: a new sample of transferredBytes() now, over the last five
    // seconds.
    void updateSpeed();
    // Speed 0 and no samples: a run starts.
    void restartSpeed();
    // Speed 0: a run ended.
    void stopSpeed();

Q_SIGNALS:
    // The whole list was replaced (a start or a reset).
    void itemsReset();
    // One item's status, bytes or error changed, or it was replaced.
    void itemChanged(int index);
    // The number of items in some status changed (finished, failed...).
    void countsChanged();
    void currentIndexChanged(qint64 index);
    void bytesPerSecondChanged(qint64 bytesPerSecond);

private:
    // Counter upkeep around one item write.
    void uncount(const TransferItem &item);
    void count(const TransferItem &item);
    void recount();

    const Clock &m_clock;

    QList<TransferItem> m_items;
    qint64 m_currentIndex = 0;
    qint64 m_bytesPerSecond = 0;
    UploadLeftOut m_leftOut;
    bool m_lostConnection = false;

    struct SpeedSample
    {
        double seconds = 0;
        qint64 bytes = 0;
    };
    std::deque<SpeedSample> m_speedSamples;

    // Kept with every item write.
    qint64 m_statusCounts[TransferItem::statusCount] = {};
    qint64 m_failedWithErrorCount = 0;
    RunningSizeSum m_totalBytes;
    RunningSizeSum m_completedBytes;
    RunningSizeSum m_inProgressBytes;
};
