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

} // namespace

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
        QStringLiteral("root"),    QStringLiteral("tbf"),
        QStringLiteral("rate"),    QString::number(megabitsPerSecond) + QStringLiteral("mbit"),
        QStringLiteral("burst"),   QStringLiteral("128kb"),
        QStringLiteral("latency"), QStringLiteral("10ms")};
    const QStringList ip = {QStringLiteral("ip")};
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
            m_clientSide.stop();
            return failed(QStringLiteral("`%1` failed").arg(step.join(u' ')));
        }
    }
    return true;
}
