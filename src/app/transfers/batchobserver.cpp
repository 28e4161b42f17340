/*
 * Turns changes of the transfer batch and the connection into follow-up work: list refreshes,
 * launcher progress, an automatic retry and a closing notification. Handlers note what changed at
 * once, while the work itself runs later from the event loop, outside the emitter's own change.
 * During a transfer two coroutine loops run beside this, one for refreshes and one for progress. A
 * loop ends when its task is cancelled, when a newer generation replaces it, or when the observer
 * is destroyed.
 */
#include "app/transfers/batchobserver.h"

#include "app/transfers/batchprogress.h"
#include "app/transfers/notificationservice.h"
#include "session/client/transferclient.h"
#include "session/connection/connectionstate.h"
#include "ui/seams.h"
#include "window/windowstate.h"

using Direction = DirectTransferService::TransferDirection;

BatchObserver::BatchObserver(DirectTransferService *service, ConnectionState *connection,
                             WindowState *window, QObject *parent)
    : BatchObserver(service, connection, window, Options(), parent)
{
}

BatchObserver::BatchObserver(DirectTransferService *service, ConnectionState *connection,
                             WindowState *window, Options options, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_connection(connection)
    , m_window(window)
    , m_options(std::move(options))
{
    // Filled in here when not supplied, so logUi and logTransfer can call the functions without a
    // check.
    if (!m_options.uiLog)
        m_options.uiLog = logFunction(AppLogger::ui());
    if (!m_options.transferLog)
        m_options.transferLog = logFunction(AppLogger::transfer());

    // Starting from the present counts means a batch that had already finished is not reported as
    // news. The service and the connection must not be null here.
    m_lastCompleted = service->batch().completedCount();
    m_lastAllFinished = service->batch().allItemsFinished();
    followBatch();
    // A new batch's counts are news as any change of counts.
    connect(service, &DirectTransferService::batchChanged, this, [this] {
        followBatch();
        countsChanged();
    });
    // Delivered from the event loop, never inside the engine's own change.
    connect(service, &DirectTransferService::isTransferringChanged, this,
            &BatchObserver::transferringChanged, Qt::QueuedConnection);
    connect(&connection->heartbeat(), &Heartbeat::isReconnectingChanged, this,
            &BatchObserver::reconnectingChanged);
}

BatchObserver::~BatchObserver()
{
    // The loops wake from their waits at once (from the event loop) and end:
    // none stays suspended after its window.
    m_lifetime.cancel();
}

QString BatchObserver::directionText(Direction direction)
{
    switch (direction) {
    case Direction::toComputer:
        return QStringLiteral("from phone to computer");
    case Direction::toPhone:
        return QStringLiteral("from computer to phone");
    }
    return {};
}

double BatchObserver::progressFraction(const QList<TransferItem> &items)
{
    return BatchProgress::fraction(BatchProgress::of(items));
}

void BatchObserver::windowDisappeared()
{
    notifications().clearLauncherProgress();
    // The loop does not wake at once, as its wait follows another token. When the wait is over it
    // finds this one cancelled and ends without setting the progress again.
    m_launcherProgressTask.cancel();
}

// --- the changes, as they are emitted ---

void BatchObserver::followBatch()
{
    // The service can swap its batch for another, so the old connection is dropped before the new
    // batch is followed. On the first call there is nothing to drop, which is harmless.
    disconnect(m_batchCounts);
    m_batchCounts = connect(&m_service->batch(), &TransferBatch::countsChanged, this,
                            &BatchObserver::countsChanged);
}

// Reacts to differences from the remembered values, so a repeated signal with the same counts does
// nothing.
void BatchObserver::countsChanged()
{
    const qint64 completed = m_service->batch().completedCount();
    if (completed != m_lastCompleted) {
        m_lastCompleted = completed;
        // Read now and carried by value: by the time the queued call runs, the service may be
        // working in the other direction.
        const Direction direction = m_service->direction();
        QMetaObject::invokeMethod(
            this, [this, direction] { bumpDestinationRefresh(direction); }, Qt::QueuedConnection);
    }
    const bool finished = m_service->batch().allItemsFinished();
    if (finished != m_lastAllFinished) {
        // Stored for both directions of the change, but just the step to finished is reported. If
        // a retry turns it back to false, the next finish is reported again.
        m_lastAllFinished = finished;
        if (finished) {
            // A snapshot for the queued call, as a new batch could have replaced this one before
            // it runs.
            const Outcome outcome{m_service->direction(), m_service->isCancelled(),
                                  m_service->batch().completedCount(),
                                  m_service->batch().failedCount()};
            QMetaObject::invokeMethod(
                this, [this, outcome] { transferFinished(outcome); }, Qt::QueuedConnection);
        }
    }
}

void BatchObserver::reconnectingChanged()
{
    if (m_connection->heartbeat().isReconnecting()) {
        // Remembers which client was lost, so that reconnectingEnded can tell a recovered
        // connection from a new one.
        m_reconnectingClient = m_connection->transferClient();
        return;
    }
    // Reconnecting also ends when the connection is given up or replaced;
    // which of these it was shows once the change is complete.
    QMetaObject::invokeMethod(
        this, [this, lost = m_reconnectingClient] { reconnectingEnded(lost); },
        Qt::QueuedConnection);
    // The queued call already holds its own copy, so the member can be emptied for the next loss.
    m_reconnectingClient.reset();
}

// --- the work, from the event loop ---

void BatchObserver::bumpDestinationRefresh(Direction direction)
{
    // The side that receives the files is the one whose listing is out of date.
    bump(direction == Direction::toPhone);
}

void BatchObserver::transferringChanged(bool running)
{
    if (m_connection)
        m_connection->heartbeat().setTransferActive(running);
    if (running) {
        startRefreshTimer();
        startLauncherProgress();
    } else {
        // Asked for after any run, successful or not; retryIsDue sorts out whether there is
        // something to retry.
        autoRetry();
    }
}

void BatchObserver::reconnectingEnded(std::weak_ptr<TransferClient> lostClient)
{
    // The retry goes ahead if the very client that was lost is connected again. If it is gone, or
    // another has taken its place, this returns.
    const std::shared_ptr<TransferClient> client = lostClient.lock();
    if (!m_connection || !client || !m_connection->isConnected() ||
        m_connection->transferClient() != client)
        return;
    autoRetry();
}

// Checked twice, before the phone is asked and again after its answer, because the state can
// change during the wait.
bool BatchObserver::retryIsDue() const
{
    if (!m_service || !m_connection)
        return false;
    if (m_connection->heartbeat().isReconnecting() || m_service->isTransferring() ||
        m_service->isCancelled() || !m_service->batch().hasFailedWithError() ||
        m_service->didAutoRetry())
        return false;
    // Without a connection there is nothing to retry against, and the
    // batch's one retry is not spent on that.
    return m_connection->isConnected() && m_connection->transferClient();
}

void BatchObserver::autoRetry()
{
    if (!retryIsDue())
        return;
    std::shared_ptr<TransferClient> client = m_connection->transferClient();
    m_retryCheckTask = TaskHandle::start([this, client](CancellationToken token) {
        return retryIfThePhoneAnswers(client, std::move(token));
    });
}

// The client is passed by value, so the coroutine's own shared pointer keeps it alive across the
// wait.
QCoro::Task<> BatchObserver::retryIfThePhoneAnswers(std::shared_ptr<TransferClient> client,
                                                    CancellationToken token)
{
    QPointer<BatchObserver> self(this);
    const auto answer = co_await client->heartbeat(token);
    // `self` has to be tested first: the remaining conditions read members, which are gone if the
    // observer was destroyed during the wait. The last one catches a client replaced in the
    // meantime.
    if (!self || token.isCancelled() || !retryIsDue() || m_connection->transferClient() != client)
        co_return;
    // didAutoRetry is still unset here, so a later recovery can try again.
    if (!answer.ok()) {
        logTransfer(LogLevel::info,
                    QStringLiteral("Auto-retry waits — the phone does not answer"));
        co_return;
    }
    logTransfer(LogLevel::info, QStringLiteral("Connection recovered — auto-retrying failed items"));
    // Set before the retry starts, so that a second failure finds the flag and does not lead to
    // another automatic run.
    m_service->setDidAutoRetry(true);
    m_service->retryFailed();
}

// The refresh and the clearing of the launcher happen for any outcome; the checks after them
// decide just about the notification.
void BatchObserver::transferFinished(const Outcome &outcome)
{
    bumpDestinationRefresh(outcome.direction);
    notifications().clearLauncherProgress();
    m_launcherProgressTask = TaskHandle();
    if (outcome.isCancelled) {
        logTransfer(LogLevel::debug,
                    QStringLiteral("Transfer ended via user cancel — notification suppressed"));
        return;
    }
    // Every file skipped at the user's own answer: there is nothing to tell,
    // and "0 files transferred" would read like a fault.
    if (outcome.completed == 0 && outcome.failed == 0) {
        logTransfer(LogLevel::debug,
                    QStringLiteral("Transfer ended with nothing transferred — notification "
                                   "suppressed"));
        return;
    }
    // Without a windowIsActive function the window counts as inactive and the notification is
    // sent.
    if (m_options.windowIsActive && m_options.windowIsActive()) {
        logTransfer(
            LogLevel::debug,
            QStringLiteral("Transfer ended in the active window — notification suppressed"));
        return;
    }
    const QString direction = directionText(outcome.direction);
    // A single failure makes the batch incomplete: 3 completed and 1 failed is reported as
    // incomplete with both numbers, 4 and 0 as complete.
    if (outcome.failed > 0)
        notifications().notifyTransferIncomplete(outcome.completed, outcome.failed, direction,
                                                 true);
    else
        notifications().notifyTransferComplete(outcome.completed, direction, true);
}

// --- the loops ---

void BatchObserver::startRefreshTimer()
{
    m_refreshTask.cancel();
    // The old loop may still be in its wait when the new one starts. The higher number tells it on
    // waking that it has been replaced, so two loops do not refresh side by side.
    const qint64 generation = ++m_refreshGeneration;
    // Fixed for the whole loop, including the refreshes after the batch has ended.
    const bool toPhone = m_service && m_service->direction() == Direction::toPhone;
    logUi(LogLevel::info, QStringLiteral("Refresh timer started"),
          {{QStringLiteral("direction"),
            toPhone ? QStringLiteral("toPhone") : QStringLiteral("toMac")}});
    m_refreshTask = TaskHandle::start([this, generation, toPhone](CancellationToken token) {
        return refreshLoop(generation, toPhone, std::move(token));
    });
}

QCoro::Task<> BatchObserver::refreshLoop(qint64 generation, bool toPhone,
                                         CancellationToken token)
{
    QPointer<BatchObserver> self(this);
    // Read before any wait: after one, members are touched only while the
    // observer lives.
    const int postBatchRefreshes = m_options.postBatchRefreshes;
    const std::chrono::milliseconds interval = m_options.refreshInterval;
    const CancellationToken observerGone = m_lifetime.token();
    // `self` comes first, as m_refreshGeneration may be read only while the observer exists. The
    // code calls this after each wait, before it touches members again.
    const auto current = [&] {
        return self && !token.isCancelled() && m_refreshGeneration == generation;
    };
    const auto reconnecting = [&] {
        return m_connection && m_connection->heartbeat().isReconnecting();
    };

    // The end of the batch is seen at the first wake-up after it.
    while (current() && m_service && m_service->isTransferring()) {
        // The wait follows the observer's token and not the task's. Destroying the observer wakes
        // it early, while a cancelled or replaced loop sleeps out its interval and notices then.
        co_await sleep(interval, observerGone);
        if (!current())
            break;
        if (reconnecting()) {
            logUi(LogLevel::debug, QStringLiteral("Refresh tick skipped — reconnecting"));
        } else {
            bump(toPhone);
            logUi(LogLevel::debug, QStringLiteral("Refresh tick (during transfer)"));
        }
    }
    // A few more refreshes follow the end of the transfer, one interval apart. A tick skipped for
    // reconnecting still counts, so the loop ends after a fixed number of waits.
    for (int tick = 1; tick <= postBatchRefreshes; ++tick) {
        if (!current())
            break;
        co_await sleep(interval, observerGone);
        if (!current())
            break;
        const QString prefix = QStringLiteral("Post-transfer refresh ") + QString::number(tick);
        if (reconnecting()) {
            logUi(LogLevel::debug, prefix + QStringLiteral("/3 skipped — reconnecting"));
        } else {
            bump(toPhone);
            logUi(LogLevel::debug, prefix + QStringLiteral("/3"));
        }
    }
    // Also when the loop was cancelled or replaced; not once the window is
    // gone.
    if (self)
        logUi(LogLevel::info, QStringLiteral("Refresh timer done"));
}

void BatchObserver::startLauncherProgress()
{
    m_launcherProgressTask.cancel();
    // Works as in startRefreshTimer: an older loop sees the changed number after its wait and
    // stops.
    const qint64 generation = ++m_launcherProgressGeneration;
    m_launcherProgressTask = TaskHandle::start([this, generation](CancellationToken token) {
        return launcherProgressLoop(generation, std::move(token));
    });
}

QCoro::Task<> BatchObserver::launcherProgressLoop(qint64 generation, CancellationToken token)
{
    QPointer<BatchObserver> self(this);
    const std::chrono::milliseconds interval = m_options.progressInterval;
    const CancellationToken observerGone = m_lifetime.token();
    const auto current = [&] {
        return self && !token.isCancelled() && m_launcherProgressGeneration == generation;
    };
    while (current() && m_service && m_service->isTransferring()) {
        // The first update comes before the first wait, so progress appears as soon as the loop
        // starts. The fraction is worked out from the batch's items on each pass.
        notifications().updateLauncherProgress(progressFraction(m_service->batch().items()));
        co_await sleep(interval, observerGone);
    }
}

QCoro::Task<> BatchObserver::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    Sleeper &sleeper = m_options.sleeper ? *m_options.sleeper : Sleeper::shared();
    // Only the call touches the observer; the wait may outlast it.
    QCoro::Task<> wait = sleeper.sleep(duration, std::move(token));
    co_await wait;
}

void BatchObserver::bump(bool toPhone)
{
    // The window may be gone before the observer; the refresh is then dropped.
    if (!m_window)
        return;
    if (toPhone)
        m_window->requestPhoneRefresh();
    else
        m_window->requestComputerRefresh();
}

NotificationService &BatchObserver::notifications()
{
    return m_options.notifications ? *m_options.notifications : NotificationService::shared();
}

void BatchObserver::logUi(LogLevel level, const QString &message, const LogContext &context) const
{
    m_options.uiLog(level, message, context);
}

void BatchObserver::logTransfer(LogLevel level, const QString &message) const
{
    m_options.transferLog(level, message, std::nullopt);
}
