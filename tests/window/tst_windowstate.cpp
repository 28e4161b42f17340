/*
 * Checks that WindowState reports real changes and nothing else. A table of property names drives
 * the main test: propertyNamed turns a name into a setter over numbered values and the signal
 * expected for it, and after each call the test counts that signal against the other signals of
 * the class. Two further tests cover the delete flags, whose signals carry the new value, and the
 * refresh triggers, which count up with each request.
 */
#include "window/windowstate.h"

#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// One value property of the state: `set(state, n)` stores the n-th of three
// distinct values, and `signal` is the one that must report it.
struct Property
{
    // Empty for an unknown name, which the test checks before it calls it.
    std::function<void(WindowState &, int)> set;
    QMetaMethod signal;
    // The flags use 2. With 3, number 2 would store false again, and the closing return to 0 would
    // then be no change and miss its signal.
    int values = 3;
};

// Pointers to signals differ in type; as QMetaMethod they fit one field and compare with methods
// found by index.
template <typename Signal> QMetaMethod method(Signal signal)
{
    return QMetaMethod::fromSignal(signal);
}

// Number 0 must be the value a fresh WindowState holds, because the test stores it first and
// expects silence.
Property propertyNamed(const QString &name)
{
    const auto paths = [](int n) {
        return n == 0 ? QSet<QString>() : n == 1 ? QSet<QString>{"/a"} : QSet<QString>{"/a", "/b"};
    };
    if (name == u"computerSelectedPaths")
        return {[paths](WindowState &s, int n) { s.setComputerSelectedPaths(paths(n)); },
                method(&WindowState::computerSelectedPathsChanged)};
    if (name == u"destination")
        return {[](WindowState &s, int n) {
                    s.setDestination(n == 0 ? QString() : QStringLiteral("/f%1").arg(n));
                },
                method(&WindowState::destinationChanged)};
    if (name == u"computerDeleteRequested")
        return {[](WindowState &s, int n) { s.setComputerDeleteRequested(n == 1); },
                method(&WindowState::computerDeleteRequestedChanged), 2};
    if (name == u"phoneSelectedPaths")
        return {[paths](WindowState &s, int n) { s.setPhoneSelectedPaths(paths(n)); },
                method(&WindowState::phoneSelectedPathsChanged)};
    if (name == u"phoneCurrentPath")
        // No folder yet and the empty path are two different values.
        return {[](WindowState &s, int n) {
                    s.setPhoneCurrentPath(n == 0   ? std::nullopt
                                          : n == 1 ? std::optional<QString>(QString())
                                                   : std::optional<QString>(QStringLiteral("/sd")));
                },
                method(&WindowState::phoneCurrentPathChanged)};
    if (name == u"phoneFiles")
        return {[](WindowState &s, int n) {
                    QList<PhoneApi::FileEntry> files;
                    // The lists for 1 and 2 share name and path and differ in the third field
                    // alone, so a setter that compared paths only would miss the change.
                    if (n > 0)
                        files.append({QStringLiteral("a"), QStringLiteral("/a"), n, {}, 0, false});
                    s.setPhoneFiles(files);
                },
                method(&WindowState::phoneFilesChanged)};
    if (name == u"phoneDeleteRequested")
        return {[](WindowState &s, int n) { s.setPhoneDeleteRequested(n == 1); },
                method(&WindowState::phoneDeleteRequestedChanged), 2};
    return {};
}

} // namespace

class TestWindowState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settersSignalOnlyRealChanges_data();
    void settersSignalOnlyRealChanges();
    void deleteRequestsCarryTheirValue();
    void refreshRequestsAlwaysCount();
};

void TestWindowState::settersSignalOnlyRealChanges_data()
{
    // A name added below needs a branch in propertyNamed too, or its row fails at QVERIFY(p.set).
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"computerSelectedPaths", "destination", "computerDeleteRequested", "phoneSelectedPaths",
          "phoneCurrentPath", "phoneFiles", "phoneDeleteRequested"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestWindowState::settersSignalOnlyRealChanges()
{
    QFETCH(QString, name);
    const Property p = propertyNamed(name);
    QVERIFY(p.set);
    WindowState state;
    // Every signal of the state, so that a setter that reports another
    // property's change is caught too.
    QList<std::pair<QMetaMethod, std::shared_ptr<QSignalSpy>>> spies;
    const QMetaObject &meta = WindowState::staticMetaObject;
    // Starting at methodOffset leaves out what QObject declares, such as destroyed.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            spies.append({meta.method(i), std::make_shared<QSignalSpy>(&state, meta.method(i))});
    }
    // Both numbers are running totals since the spies were made, so `expected` grows and is never
    // reset.
    const auto counts = [&] {
        int own = 0, others = 0;
        for (const auto &[signal, spy] : spies)
            (signal == p.signal ? own : others) += int(spy->size());
        return std::pair{own, others};
    };

    // The initial value again is no change.
    p.set(state, 0);
    QCOMPARE(counts(), (std::pair{0, 0}));
    int expected = 0;
    // With three values the own total runs 1, 1, 2, 2 and ends at 3 with the return to 0; with a
    // flag it runs 1, 1, 2.
    for (int n = 1; n < p.values; ++n) {
        p.set(state, n);
        QCOMPARE(counts(), (std::pair{++expected, 0}));
        p.set(state, n);
        QCOMPARE(counts(), (std::pair{expected, 0}));
    }
    p.set(state, 0);
    QCOMPARE(counts(), (std::pair{++expected, 0}));
}

void TestWindowState::deleteRequestsCarryTheirValue()
{
    WindowState state;
    QSignalSpy mac(&state, &WindowState::computerDeleteRequestedChanged);
    QSignalSpy phone(&state, &WindowState::phoneDeleteRequestedChanged);
    state.setComputerDeleteRequested(true);
    QVERIFY(state.computerDeleteRequested());
    QVERIFY(!state.phoneDeleteRequested());
    // Raised between the two computer changes, so a flag or signal shared by both sides would show
    // in the counts and in the last check.
    state.setPhoneDeleteRequested(true);
    state.setComputerDeleteRequested(false);
    QCOMPARE(mac.size(), 2);
    QCOMPARE(mac.at(0).at(0).toBool(), true);
    QCOMPARE(mac.at(1).at(0).toBool(), false);
    QCOMPARE(phone.size(), 1);
    QCOMPARE(phone.at(0).at(0).toBool(), true);
    QVERIFY(state.phoneDeleteRequested());
}

// A refresh request is an event, not a value: each one counts, and each side
// counts on its own.
void TestWindowState::refreshRequestsAlwaysCount()
{
    WindowState state;
    QSignalSpy mac(&state, &WindowState::computerRefreshTriggerChanged);
    QSignalSpy phone(&state, &WindowState::phoneRefreshTriggerChanged);
    state.requestComputerRefresh();
    state.requestComputerRefresh();
    // The second request is not swallowed the way an equal value is by the setters.
    QCOMPARE(state.computerRefreshTrigger(), 2);
    QCOMPARE(mac.size(), 2);
    QCOMPARE(state.phoneRefreshTrigger(), 0);
    QCOMPARE(phone.size(), 0);
    state.requestPhoneRefresh();
    QCOMPARE(state.phoneRefreshTrigger(), 1);
    QCOMPARE(phone.size(), 1);
    QCOMPARE(state.computerRefreshTrigger(), 2);
}

PD_TEST_MAIN(TestWindowState)
#include "tst_windowstate.moc"
