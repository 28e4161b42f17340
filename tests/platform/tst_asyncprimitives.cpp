/*
 * Pins down when the coroutine primitives wake their waiters: one-shot answers, sleeps, task
 * handles and cancellation callbacks. Calling a coroutine runs it up to its first suspension; the
 * test then acts on the primitive, and the event loop, driven by runTask or a QTRY wait, finishes
 * the coroutine. In most tests coroutines and test steps append to one log that is compared whole,
 * so a waiter resumed inside a step shows up as a wrong order. Coroutines hold the log through a
 * shared pointer, which keeps it alive across their suspensions.
 */
#include "platform/async/cancellation.h"
#include "platform/async/oneshot.h"
#include "platform/async/sleep.h"
#include "platform/async/taskhandle.h"

#include "corotest.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Events in the order they happened; compared whole.
using EventLog = std::shared_ptr<QStringList>;

// Token and log are taken by value so that the coroutine frame owns them while it is suspended.
// `shot` is a bare pointer and must be valid until the wait has begun.
QCoro::Task<> awaitAnswer(OneShot<int> *shot, CancellationToken token, EventLog log)
{
    log->append(QStringLiteral("waiting"));
    // `shot` is not touched after the wait: it may be gone by then.
    const std::optional<int> answer = co_await shot->wait(token);
    // An empty optional covers every way of ending without an answer: a cancelled shot, a
    // cancelled token, a destroyed shot or a second waiter.
    log->append(answer ? QStringLiteral("got %1").arg(*answer) : QStringLiteral("cancelled"));
}

// sleepFor gives true when the full duration has passed and false when the token ended the sleep.
QCoro::Task<> sleepAndLog(std::chrono::milliseconds duration, CancellationToken token, EventLog log)
{
    log->append(QStringLiteral("sleeping"));
    const bool full = co_await sleepFor(duration, token);
    log->append(full ? QStringLiteral("woke full") : QStringLiteral("woke cancelled"));
}

// Finishes without suspending or logging, so as a replacement task it adds nothing to the log
// under test.
QCoro::Task<> finishAtOnce()
{
    co_return;
}

} // namespace

class TestAsyncPrimitives : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each step is "await", "set:<n>", "cancel", "token" (cancel the waiter's
    // token) or "destroy" (the OneShot); the log shows each step once it has
    // returned, so a waiter resumed inside a step would show up before it.
    void oneShotResolution_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("answer while waiting")
            << QStringList{"await", "set:7"} << QStringList{"waiting", "set 7 true", "got 7"};
        QTest::newRow("answer before waiting")
            << QStringList{"set:7", "await"} << QStringList{"set 7 true", "waiting", "got 7"};
        QTest::newRow("first answer wins")
            << QStringList{"await", "set:7", "set:8"}
            << QStringList{"waiting", "set 7 true", "set 8 false", "got 7"};
        QTest::newRow("cancel while waiting")
            << QStringList{"await", "cancel"} << QStringList{"waiting", "cancel true", "cancelled"};
        // Cancelling resolves the shot, so a later set returns false and its value is lost.
        QTest::newRow("answer after cancel is dropped")
            << QStringList{"await", "cancel", "set:7"}
            << QStringList{"waiting", "cancel true", "set 7 false", "cancelled"};
        QTest::newRow("token cancelled while waiting")
            << QStringList{"await", "token"} << QStringList{"waiting", "token", "cancelled"};
        // A cancelled token outranks a stored answer: the 7 is accepted, yet the waiter reports
        // cancelled.
        QTest::newRow("token cancelled before waiting")
            << QStringList{"token", "set:7", "await"}
            << QStringList{"token", "set 7 true", "waiting", "cancelled"};
        // set only schedules the wake-up. The token is looked at again when the waiter resumes, so
        // a cancel in between still wins over the 7.
        QTest::newRow("token cancelled between answer and wake-up")
            << QStringList{"await", "set:7", "token"}
            << QStringList{"waiting", "set 7 true", "token", "cancelled"};
        QTest::newRow("destroyed while waiting")
            << QStringList{"await", "destroy"} << QStringList{"waiting", "destroy", "cancelled"};
        // Here the 7 survives, unlike in the token row above: once accepted, the answer must be
        // reachable without the OneShot object.
        QTest::newRow("destroyed between answer and wake-up")
            << QStringList{"await", "set:7", "destroy"}
            << QStringList{"waiting", "set 7 true", "destroy", "got 7"};
    }

    void oneShotResolution()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        auto log = std::make_shared<QStringList>();
        auto shot = std::make_unique<OneShot<int>>();
        CancellationSource source;
        // Empty until the "await" step, which can come first or after other steps; the coroutine
        // starts running inside emplace.
        std::optional<QCoro::Task<>> waiter;
        for (const QString &step : std::as_const(steps)) {
            if (step == u"await") {
                waiter.emplace(awaitAnswer(shot.get(), source.token(), log));
            } else if (step.startsWith(u"set:")) {
                // Skips the four characters of "set:", so "set:7" gives 7.
                const int value = step.mid(4).toInt();
                const bool accepted = shot->set(value);
                log->append(
                    QStringLiteral("set %1 %2").arg(value).arg(accepted ? "true" : "false"));
            } else if (step == u"cancel") {
                log->append(shot->cancel() ? QStringLiteral("cancel true")
                                           : QStringLiteral("cancel false"));
            } else if (step == u"token") {
                source.cancel();
                log->append(QStringLiteral("token"));
            } else if (step == u"destroy") {
                shot.reset();
                log->append(QStringLiteral("destroy"));
            }
        }
        QVERIFY(waiter);
        // The event loop gets its turn only here, after the last step, which is why a waiter that
        // had to suspend logs its outcome at the end.
        QVERIFY(TestSupport::runTask(std::move(*waiter), 5000));
        QCOMPARE(*log, expected);
    }

    void oneShotServesOneWaiter()
    {
        auto firstLog = std::make_shared<QStringList>();
        auto secondLog = std::make_shared<QStringList>();
        OneShot<int> shot;
        auto first = awaitAnswer(&shot, {}, firstLog);
        QVERIFY(shot.isWaiting());
        auto second = awaitAnswer(&shot, {}, secondLog);
        // The second waiter is turned away without suspending: its log is complete before any
        // event has been processed. The first one keeps waiting and still gets the 3 below.
        QCOMPARE(*secondLog, (QStringList{"waiting", "cancelled"}));

        QVERIFY(shot.set(3));
        QVERIFY(TestSupport::runTask(std::move(first), 5000));
        QCOMPARE(*firstLog, (QStringList{"waiting", "got 3"}));
        // Delivering the answer ends the waiting state, but the shot stays resolved.
        QVERIFY(!shot.isWaiting());
        QVERIFY(shot.isResolved());
    }

    // "before" cancels ahead of the wait, "during" right after it began.
    void sleep_data()
    {
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<QString>("cancelAt");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("sleeps fully") << 1 << "never" << QStringList{"sleeping", "woke full"};
        QTest::newRow("zero is a yield") << 0 << "never" << QStringList{"sleeping", "woke full"};
        // 600000 ms is ten minutes, far beyond what the test waits, so these rows can pass only if
        // the cancel ends the sleep.
        QTest::newRow("cancelled before")
            << 600000 << "before" << QStringList{"cancel", "sleeping", "woke cancelled"};
        QTest::newRow("cancelled while sleeping wakes at once")
            << 600000 << "during" << QStringList{"sleeping", "cancel", "woke cancelled"};
        // Even a zero-length sleep suspends once. If it finished inline, "woke full" would be
        // logged before "cancel".
        QTest::newRow("cancelled yield")
            << 0 << "during" << QStringList{"sleeping", "cancel", "woke cancelled"};
    }

    void sleep()
    {
        QFETCH(int, durationMs);
        QFETCH(QString, cancelAt);
        QFETCH(QStringList, expected);

        auto log = std::make_shared<QStringList>();
        CancellationSource source;
        // Logs after source.cancel() has returned, so a sleeper resumed inside that call would put
        // its own line ahead of "cancel".
        const auto cancel = [&] {
            source.cancel();
            log->append(QStringLiteral("cancel"));
        };
        if (cancelAt == u"before")
            cancel();
        auto task = sleepAndLog(std::chrono::milliseconds(durationMs), source.token(), log);
        if (cancelAt == u"during")
            cancel();
        QVERIFY(TestSupport::runTask(std::move(task), 5000));
        QCOMPARE(*log, expected);
    }

    void yieldLetsQueuedCallsRunFirst()
    {
        auto log = std::make_shared<QStringList>();
        // The log is a parameter, not a capture: parameters are copied into the coroutine frame,
        // while captures live in the lambda object, which is gone by the end of this statement.
        auto task = [](EventLog log) -> QCoro::Task<> {
            QMetaObject::invokeMethod(
                qApp, [log] { log->append(QStringLiteral("queued call")); }, Qt::QueuedConnection);
            co_await yieldToEventLoop();
            log->append(QStringLiteral("after yield"));
        }(log);
        // By now the task has posted its call and suspended; nothing may have run before the event
        // loop turns.
        QVERIFY(log->isEmpty());
        QVERIFY(TestSupport::runTask(std::move(task), 5000));
        QCOMPARE(*log, (QStringList{"queued call", "after yield"}));
    }

    // However the owner lets go of a task, the task wakes from its wait
    // cancelled, and only after the owner's call has returned.
    void taskHandleCancels_data()
    {
        QTest::addColumn<QString>("release");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("handle dropped") << "drop";
        QTest::newRow("another task assigned") << "replace";
    }

    void taskHandleCancels()
    {
        QFETCH(QString, release);

        auto log = std::make_shared<QStringList>();
        auto handle = std::make_unique<TaskHandle>(TaskHandle::start(
            [log](CancellationToken token) { return sleepAndLog(600s, token, log); }));
        QVERIFY(handle->isRunning());
        QVERIFY(!handle->isCancellationRequested());

        // Taken before the release, because afterwards the handle may be null ("drop") or refer to
        // the new task ("replace").
        const CancellationToken token = handle->token();
        if (release == u"cancel")
            handle->cancel();
        else if (release == u"drop")
            handle.reset();
        else
            *handle = TaskHandle::start([](CancellationToken) { return finishAtOnce(); });
        log->append(QStringLiteral("released"));
        QVERIFY(token.isCancelled());

        // The sleep lasts 600 s, so a third entry within 5 s can come only from the cancellation.
        // No task object is awaited here; the wait itself keeps the event loop turning.
        QTRY_COMPARE_WITH_TIMEOUT(log->size(), 3, 5000);
        QCOMPARE(*log, (QStringList{"sleeping", "released", "woke cancelled"}));
        // Only in this case does the handle still refer to the cancelled task; after "drop" it is
        // null.
        if (release == u"cancel") {
            QVERIFY(handle->isCancellationRequested());
            QVERIFY(!handle->isRunning());
        }
    }

    void cancellationCallbacks()
    {
        CancellationSource source;
        QStringList calls;
        auto first = source.token().onCancelled([&] { calls.append(QStringLiteral("first")); });
        // Declared ahead of the remover, whose lambda refers to it, but registered after it, so
        // that it is still pending when the remover runs.
        CancellationRegistration second;
        // A callback that unregisters a later one: that one must not run.
        auto remover = source.token().onCancelled([&] {
            calls.append(QStringLiteral("remover"));
            second.reset();
        });
        second = source.token().onCancelled([&] { calls.append(QStringLiteral("second")); });
        auto dropped = source.token().onCancelled([&] { calls.append(QStringLiteral("dropped")); });
        dropped.reset();

        source.cancel();
        // A repeated cancel does nothing; otherwise "first" and "remover" would each appear twice.
        source.cancel();
        QCOMPARE(calls, (QStringList{"first", "remover"}));

        // Registering on a source that is already cancelled runs the callback at once, inside
        // onCancelled.
        auto late = source.token().onCancelled([&] { calls.append(QStringLiteral("late")); });
        QCOMPARE(calls.last(), QStringLiteral("late"));
        // A default-made token starts out not cancelled, which is why `{}` serves above as a token
        // for waits that nobody cancels.
        QVERIFY(!CancellationToken().isCancelled());
    }
};

PD_TEST_MAIN(TestAsyncPrimitives)
#include "tst_asyncprimitives.moc"
