#include "transfer/batch/progressgate.h"

#include "testenvironment.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <thread>

using namespace std::chrono_literals;

// The reports of a run reach the main thread gathered, at most once an
// interval, the latest count of each item winning.
class TestProgressGate : public QObject
{
    Q_OBJECT

    struct Recorder
    {
        QList<QList<ProgressGate::Report>> deliveries;
        bool offMainThread = false;

        ProgressGate::Deliver deliver()
        {
            return [this](const QList<ProgressGate::Report> &reports) {
                if (QThread::currentThread() != QCoreApplication::instance()->thread())
                    offMainThread = true;
                deliveries.append(reports);
            };
        }
    };

    static QStringList described(const QList<ProgressGate::Report> &reports)
    {
        QStringList lines;
        for (const ProgressGate::Report &report : reports)
            lines.append(QString::number(report.index) + u'=' + QString::number(report.bytes));
        return lines;
    }

private Q_SLOTS:
    void reportsWithinAnIntervalArriveTogether()
    {
        Recorder recorder;
        const auto gate = ProgressGate::create(recorder.deliver(), 200ms);
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();
        const QUuid c = QUuid::createUuid();

        // The first report of a quiet gate goes with the next queued calls,
        // never inside the call that reports it.
        gate->report(0, a, 10);
        QVERIFY(recorder.deliveries.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(recorder.deliveries.size(), 1);
        QCOMPARE(described(recorder.deliveries.at(0)), QStringList{"0=10"});

        // Those that follow within the interval wait for it, item after item.
        gate->report(0, a, 20);
        gate->report(1, b, 5);
        gate->report(1, b, 7);
        gate->report(2, c, 3);
        QCoreApplication::processEvents();
        QCOMPARE(recorder.deliveries.size(), 1);
        QTRY_COMPARE(recorder.deliveries.size(), 2);
        QCOMPARE(described(recorder.deliveries.at(1)), (QStringList{"0=20", "1=7", "2=3"}));
    }

    void reportsFromAnotherThreadAreDeliveredOnTheMainThread()
    {
        Recorder recorder;
        const auto gate = ProgressGate::create(recorder.deliver(), 50ms);
        const QUuid a = QUuid::createUuid();
        std::thread([&gate, a] {
            gate->report(0, a, 1);
            gate->report(0, a, 2);
        }).join();
        QTRY_COMPARE(recorder.deliveries.size(), 1);
        std::thread([&gate, a] { gate->report(0, a, 3); }).join();
        QTRY_COMPARE(recorder.deliveries.size(), 2);
        QVERIFY(!recorder.offMainThread);
        QCOMPARE(described(recorder.deliveries.at(0)), QStringList{"0=2"});
        QCOMPARE(described(recorder.deliveries.at(1)), QStringList{"0=3"});
    }

    // A gate whose run has ended still delivers what it holds.
    void aGateOutlivesItsRunUntilDelivered()
    {
        Recorder recorder;
        auto gate = ProgressGate::create(recorder.deliver(), 50ms);
        const QUuid a = QUuid::createUuid();
        gate->report(0, a, 1);
        QCoreApplication::processEvents();
        gate->report(0, a, 9);
        gate.reset();
        QTRY_COMPARE(recorder.deliveries.size(), 2);
        QCOMPARE(described(recorder.deliveries.at(1)), QStringList{"0=9"});
    }
};

PD_TEST_MAIN(TestProgressGate)
#include "tst_progressgate.moc"
