/*
 * Builds a rate-limited veth link between this process's network namespace and a child's by
 * running ip, tc, unshare and nsenter as commands. setUp() has to come first, because the
 * client-side commands enter the namespace through the pid of the child it starts. startLoss()
 * then hangs a second queue under the token bucket at each end, and stopLoss() reads that queue's
 * drop counters and removes it. The handle 10: ties the two together: the queue is added, found
 * and deleted by it.
 */
#include "benchlink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace {

const QString serverEnd = QStringLiteral("pdlink0");
const QString clientEnd = QStringLiteral("pdlink1");

QByteArray namespaceOf(const QString &process)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(process)).toLatin1();
}

// The queue that replaces the token bucket's own while packets are lost,
// under the bucket's one class.
const QStringList lossQueue = {QStringLiteral("parent"), QStringLiteral("1:1"),
                               QStringLiteral("handle"), QStringLiteral("10:")};

// Only builds the arguments, so the same command can run on this side as it is or on the client's
// wrapped by inClient().
QStringList tc(const QString &verb, const QString &device, const QStringList &rest = {})
{
    return QStringList{QStringLiteral("tc"), QStringLiteral("qdisc"), verb, QStringLiteral("dev"),
                       device} +
           rest;
}

// The drops `tc -s qdisc show` reports for the queue made by startLoss().
qint64 lossQueueDrops(const QByteArray &statistics)
{
    const QList<QByteArray> lines = statistics.split('\n');
    // A queue's counters stand on the line after its heading, so the loop stops one short of the
    // last line.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("qdisc ") || !lines[i].contains(" 10: "))
            continue;
        const QByteArray sent = lines[i + 1];
        const qsizetype at = sent.indexOf("dropped ");
        if (at < 0)
            return -1;
        bool ok = false;
        // With "(dropped 12, overlimits 0 requeues 0)" the text after "dropped " is cut at the
        // comma and gives 12. Text that is no number gives -1, which keeps it apart from a real
        // count of 0.
        const qint64 dropped = sent.mid(at + 8).split(',').value(0).toLongLong(&ok);
        return ok ? dropped : -1;
    }
    return -1;
}

} // namespace

// nsenter finds the namespace by the child's pid, so the child must still be running when the
// command is. The -- keeps options in argv from being taken for nsenter's own.
QStringList HomeLink::inClient(const QStringList &argv) const
{
    return QStringList{QStringLiteral("nsenter"),
                       QStringLiteral("--net=/proc/%1/ns/net").arg(m_clientSide.pid()),
                       QStringLiteral("--")} +
           argv;
}

bool HomeLink::setUp(int megabitsPerSecond, QString *error)
{
    const auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // unshare replaces itself with cat, so the pid stays that of the process holding the
    // namespace. cat without arguments lasts until its input ends.
    if (!m_clientSide.start(
            {QStringLiteral("unshare"), QStringLiteral("-n"), QStringLiteral("cat")}))
        return failed(QStringLiteral("unshare -n cannot be started"));
    // The veth's far end may only be moved once the child has its own namespace.
    const QString child = QString::number(m_clientSide.pid());
    QElapsedTimer timer;
    timer.start();
    while (namespaceOf(child) == namespaceOf(QStringLiteral("self"))) {
        if (timer.elapsed() > 5000)
            return failed(QStringLiteral("the client's namespace did not appear"));
        QThread::msleep(5);
    }
    // A token bucket as deep as a burst of full-sized segments (the veth
    // hands over segments of up to 64 KiB), with a queue of 10 ms at the
    // rate behind it, as a home router's is.
    const QStringList shaping = {
        QStringLiteral("root"),    QStringLiteral("handle"),
        QStringLiteral("1:"),      QStringLiteral("tbf"),
        QStringLiteral("rate"),    QString::number(megabitsPerSecond) + QStringLiteral("mbit"),
        QStringLiteral("burst"),   QStringLiteral("128kb"),
        QStringLiteral("latency"), QStringLiteral("10ms")};
    const QStringList ip = {QStringLiteral("ip")};
    // The order matters: the veth must exist before its ends get addresses and queues. Its peer is
    // created directly in the child's namespace, which is why the later steps for that end go
    // through inClient(). A /30 has just two host addresses, .1 and .2, so each end reaches the
    // other with no route added.
    const QList<QStringList> steps = {
        ip + QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                         QStringLiteral("up")},
        ip + QStringList{QStringLiteral("link"), QStringLiteral("add"), serverEnd,
                         QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                         QStringLiteral("name"), clientEnd, QStringLiteral("netns"), child},
        ip + QStringList{QStringLiteral("addr"), QStringLiteral("add"),
                         QLatin1String(serverAddress) + QStringLiteral("/30"),
                         QStringLiteral("dev"), serverEnd},
        ip + QStringList{QStringLiteral("link"), QStringLiteral("set"), serverEnd,
                         QStringLiteral("up")},
        QStringList{QStringLiteral("tc"), QStringLiteral("qdisc"), QStringLiteral("add"),
                    QStringLiteral("dev"), serverEnd} +
            shaping,
        inClient(ip + QStringList{QStringLiteral("link"), QStringLiteral("set"),
                                  QStringLiteral("lo"), QStringLiteral("up")}),
        inClient(ip + QStringList{QStringLiteral("addr"), QStringLiteral("add"),
                                  QLatin1String(clientAddress) + QStringLiteral("/30"),
                                  QStringLiteral("dev"), clientEnd}),
        inClient(ip + QStringList{QStringLiteral("link"), QStringLiteral("set"), clientEnd,
                                  QStringLiteral("up")}),
        inClient(QStringList{QStringLiteral("tc"), QStringLiteral("qdisc"), QStringLiteral("add"),
                             QStringLiteral("dev"), clientEnd} +
                 shaping),
    };
    for (const QStringList &step : steps) {
        if (!Bench::runChild(step, true).exitedCleanly) {
            // Once the child is gone its namespace goes too, and the kernel removes both ends of a
            // veth together, so the earlier steps need no undoing one by one.
            m_clientSide.stop();
            return failed(QStringLiteral("`%1` failed").arg(step.join(u' ')));
        }
    }
    return true;
}

// Each kind is tried at the server's end first, which shows whether it can be had here. kind is
// written only on success and must not be null, unlike the error of setUp().
bool HomeLink::startLoss(double percent, QString *kind)
{
    const QList<std::pair<QString, QStringList>> kinds = {
        {QStringLiteral("%1% of the packets lost at random (netem)").arg(percent),
         lossQueue + QStringList{QStringLiteral("netem"), QStringLiteral("loss"),
                                 QString::number(percent) + u'%'}},
        // Two of the veth's segments (up to 64 KiB each): about 3.5 ms at
        // 300 Mbit/s, where the bucket's own queue holds 10. A 50 MiB
        // upload loses about a thousand packets there.
        {QStringLiteral("no netem here: a queue of 128 KiB at each end, overrun by TCP"),
         lossQueue + QStringList{QStringLiteral("bfifo"), QStringLiteral("limit"),
                                 QStringLiteral("131072")}},
    };
    for (const auto &[name, queue] : kinds) {
        if (!Bench::runChild(tc(QStringLiteral("add"), serverEnd, queue), true).exitedCleanly)
            continue;
        // The server's end has the queue by now. If the client's end refuses it, it is taken off
        // again so that the two ends do not differ, and no further kind is tried.
        if (!Bench::runChild(inClient(tc(QStringLiteral("add"), clientEnd, queue)), true)
                 .exitedCleanly) {
            Bench::runChild(tc(QStringLiteral("del"), serverEnd, lossQueue), true);
            return false;
        }
        *kind = name;
        return true;
    }
    return false;
}

qint64 HomeLink::stopLoss()
{
    const auto statistics = [](const QString &device) {
        return QStringList{QStringLiteral("tc"),   QStringLiteral("-s"),  QStringLiteral("qdisc"),
                           QStringLiteral("show"), QStringLiteral("dev"), device};
    };
    // The counters vanish with the queue, so both ends are read before either queue is deleted.
    const qint64 server = lossQueueDrops(Bench::runChild(statistics(serverEnd), true).output);
    const qint64 client =
        lossQueueDrops(Bench::runChild(inClient(statistics(clientEnd)), true).output);
    Bench::runChild(tc(QStringLiteral("del"), serverEnd, lossQueue), true);
    Bench::runChild(inClient(tc(QStringLiteral("del"), clientEnd, lossQueue)), true);
    // One unreadable end makes the total unknown: 400 and 600 give 1000, but 400 and -1 give -1.
    return server < 0 || client < 0 ? -1 : server + client;
}
