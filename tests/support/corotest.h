#pragma once

// Helpers for testing coroutines with QtTest.
//
// QVERIFY and QCOMPARE end a test function with a plain `return`, which is not
// allowed inside a coroutine. The CO_ variants below `co_return` instead.
// runTask() drives the event loop until a task finishes and fails the test
// when it does not finish in time.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

#define CO_VERIFY(statement)                                                                       \
    do {                                                                                           \
        if (!QTest::qVerify(static_cast<bool>(statement), #statement, "", __FILE__, __LINE__))     \
            co_return;                                                                             \
    } while (false)

#define CO_VERIFY2(statement, description)                                                         \
    do {                                                                                           \
        if (!QTest::qVerify(static_cast<bool>(statement), #statement, (description), __FILE__,     \
                            __LINE__))                                                             \
            co_return;                                                                             \
    } while (false)

#define CO_COMPARE(actual, expected)                                                               \
    do {                                                                                           \
        if (!QTest::qCompare(actual, expected, #actual, #expected, __FILE__, __LINE__))            \
            co_return;                                                                             \
    } while (false)

#define CO_FAIL(message)                                                                           \
    do {                                                                                           \
        QTest::qFail(message, __FILE__, __LINE__);                                                 \
        co_return;                                                                                 \
    } while (false)

namespace TestSupport {

namespace detail {
template<typename T>
struct TaskOutcome
{
    bool done = false;
    std::optional<T> value;
};
template<>
struct TaskOutcome<void>
{
    bool done = false;
};
} // namespace detail

// Runs the event loop until `task` finishes. Returns its value (or true for a
// task of void); std::nullopt / false when it did not finish within timeoutMs.
// A task that times out is abandoned, never resumed into a dead stack frame.
template<typename T>
auto runTask(QCoro::Task<T> &&task, int timeoutMs = 20000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    auto *context = new QObject;
    QEventLoop loop;
    QPointer<QEventLoop> loopGuard(&loop);
    if constexpr (std::is_void_v<T>) {
        QCoro::connect(std::move(task), context, [outcome, loopGuard]() {
            outcome->done = true;
            if (loopGuard)
                loopGuard->quit();
        });
    } else {
        QCoro::connect(std::move(task), context, [outcome, loopGuard](T &&value) {
            outcome->done = true;
            outcome->value.emplace(std::move(value));
            if (loopGuard)
                loopGuard->quit();
        });
    }
    if (!outcome->done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    delete context;
    if constexpr (std::is_void_v<T>) {
        return outcome->done;
    } else {
        return std::move(outcome->value);
    }
}

} // namespace TestSupport
