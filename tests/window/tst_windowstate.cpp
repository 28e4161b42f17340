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
    std::function<void(WindowState &, int)> set;
    QMetaMethod signal;
    int values = 3;
};

template <typename Signal> QMetaMethod method(Signal signal)
{
    return QMetaMethod::fromSignal(signal);
}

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
                    if (n > 0)
                        files.append({QStringLiteral("a"), QStringLiteral("/a"), n, {}, 0, false});
                    s.setPhoneFiles(files);
                },
                method(&WindowState::phoneFilesChanged)};
    return {};
}

} // namespace

class TestWindowState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settersSignalOnlyRealChanges_data();
    void settersSignalOnlyRealChanges();
    void requestsReachTheirSideEachTime();
};

void TestWindowState::settersSignalOnlyRealChanges_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"computerSelectedPaths", "destination", "phoneSelectedPaths", "phoneCurrentPath",
          "phoneFiles"})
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
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            spies.append({meta.method(i), std::make_shared<QSignalSpy>(&state, meta.method(i))});
    }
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
    for (int n = 1; n < p.values; ++n) {
        p.set(state, n);
        QCOMPARE(counts(), (std::pair{++expected, 0}));
        p.set(state, n);
        QCOMPARE(counts(), (std::pair{expected, 0}));
    }
    p.set(state, 0);
    QCOMPARE(counts(), (std::pair{++expected, 0}));
}

// A request is an event, not a value: each one is heard, and only by the
// side it names; asking twice asks twice.
void TestWindowState::requestsReachTheirSideEachTime()
{
    WindowState state;
    QSignalSpy computerRefresh(&state, &WindowState::computerRefreshRequested);
    QSignalSpy phoneRefresh(&state, &WindowState::phoneRefreshRequested);
    QSignalSpy computerDelete(&state, &WindowState::computerDeleteRequested);
    QSignalSpy phoneDelete(&state, &WindowState::phoneDeleteRequested);
    const auto counts = [&] {
        return QList<qsizetype>{computerRefresh.size(), phoneRefresh.size(),
                                computerDelete.size(), phoneDelete.size()};
    };
    state.requestComputerRefresh();
    state.requestComputerRefresh();
    QCOMPARE(counts(), (QList<qsizetype>{2, 0, 0, 0}));
    state.requestPhoneRefresh();
    QCOMPARE(counts(), (QList<qsizetype>{2, 1, 0, 0}));
    state.requestPhoneDelete();
    state.requestPhoneDelete();
    QCOMPARE(counts(), (QList<qsizetype>{2, 1, 0, 2}));
    state.requestComputerDelete();
    QCOMPARE(counts(), (QList<qsizetype>{2, 1, 1, 2}));
}

PD_TEST_MAIN(TestWindowState)
#include "tst_windowstate.moc"
