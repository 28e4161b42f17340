#pragma once

#include "foundation/applogger.h"
#include "platform/async/taskhandle.h"
#include "transfer/directtransferservice.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class ConnectionState;
class NotificationService;
class Sleeper;
class TransferClient;
class WindowState;

// Keeps the window in step with the batch its transfer engine runs: the pane
// that receives the files lists its folder again after every finished file,
// every 2 s while the batch runs and three more times after it; the launcher
// entry shows the progress; the connection knows a batch is running (so that
// missed heartbeats are not counted); failed files are retried once per
// batch; and the end of a batch refreshes the pane, clears the progress and
// posts a notification, unless the user cancelled, nothing was transferred
// or failed (every file skipped by the user's own answer), or the window is
// the active one: as with the desktop's other programs, the window in front
// tells the outcome itself.
//
// Strategy: the engine's and the connection's change signals are only
// noted where they are emitted; the work they cause runs later from the
// event loop, with the values of the moment of the change. So nothing here
// runs inside the engine's own change (a retry started there would start a
// run in the middle of the end of another). The two loops are coroutines on
// the main thread, each with a generation number: starting a loop cancels
// the previous one, which stops at its next wake-up. The observer's end
// cuts every wait short, so the loops end with it rather than sleep on after
// it.
//
// The automatic retry needs the connection that the batch lost to be back:
// when reconnecting ends because the connection was given up (or replaced),
// nothing is retried and the retry is not spent. A batch can also end
// failed before any heartbeat has missed (the phone went away mid-file), so
// the phone is asked first; when it does not answer, the retry is kept for
// the end of the reconnecting that the missed heartbeats start.
class BatchObserver : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Unset: the shared sleeper, notification service and loggers. The
        // shared notification service is first touched when it is needed.
        Sleeper *sleeper = nullptr;
        NotificationService *notifications = nullptr;
        LogFunction uiLog;
        LogFunction transferLog;
        // Whether the batch's window is the active one as the batch ends
        // (unset: never, so every end is told).
        std::function<bool()> windowIsActive;
        std::chrono::milliseconds refreshInterval{2000};
        std::chrono::milliseconds progressInterval{500};
        int postBatchRefreshes = 3;
    };

    BatchObserver(DirectTransferService *service, ConnectionState *connection,
                  WindowState *window, QObject *parent = nullptr);
    BatchObserver(DirectTransferService *service, ConnectionState *connection,
                  WindowState *window, Options options, QObject *parent = nullptr);
    ~BatchObserver() override;

    // The window's content is going away: the progress is cleared and its
    // loop stopped; the batch and the refresh loop go on.
    void windowDisappeared();

    // "from phone to computer", "from computer to phone".
    static QString directionText(DirectTransferService::TransferDirection direction);
    // The progress of the launcher entry: completed sizes plus the bytes of
    // the items in progress, over all sizes, in [0, 1].
    static double progressFraction(const QList<TransferItem> &items);

private:
    // What the end of a batch reports, as it was when the last item finished.
    struct Outcome
    {
        DirectTransferService::TransferDirection direction{};
        bool isCancelled = false;
        qint64 completed = 0;
        qint64 failed = 0;
    };

    // Listens to the service's current batch (another one after every start).
    void followBatch();
    void countsChanged();
    void reconnectingChanged();

    void bumpDestinationRefresh(DirectTransferService::TransferDirection direction);
    void transferringChanged(bool running);
    void reconnectingEnded(std::weak_ptr<TransferClient> lostClient);
    void autoRetry();
    QCoro::Task<> retryIfThePhoneAnswers(std::shared_ptr<TransferClient> client,
                                         CancellationToken token);
    bool retryIsDue() const;
    void transferFinished(const Outcome &outcome);

    void startRefreshTimer();
    void startLauncherProgress();
    QCoro::Task<> refreshLoop(qint64 generation, bool toPhone, CancellationToken token);
    QCoro::Task<> launcherProgressLoop(qint64 generation, CancellationToken token);
    void bump(bool toPhone);
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token);

    NotificationService &notifications();
    void logUi(LogLevel level, const QString &message, const LogContext &context = {}) const;
    void logTransfer(LogLevel level, const QString &message) const;

    QPointer<DirectTransferService> m_service;
    QPointer<ConnectionState> m_connection;
    QPointer<WindowState> m_window;
    Options m_options;

    QMetaObject::Connection m_batchCounts;
    // The engine's values as last seen, to tell their changes.
    qint64 m_lastCompleted = 0;
    bool m_lastAllFinished = false;
    // The client of the connection when reconnecting began.
    std::weak_ptr<TransferClient> m_reconnectingClient;

    // Cancelled when the observer goes: wakes the loops' waits.
    CancellationSource m_lifetime;
    TaskHandle m_refreshTask;
    TaskHandle m_retryCheckTask;
    qint64 m_refreshGeneration = 0;
    TaskHandle m_launcherProgressTask;
    qint64 m_launcherProgressGeneration = 0;
};
