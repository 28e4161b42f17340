#include "benchwifireport.h"

#include <cmath>
#include <cstdio>

namespace {

void row(const char *name, const Spread &rate, int decimals, const Spread &cpu,
         const QByteArray &extra = {})
{
    std::printf("  %-46s %-26s %-20s %s\n", name, rate.text(decimals).constData(),
                cpu.text(2).constData(), extra.constData());
}

void ratio(const QString &name, const Spread &speed, const Spread &cpu = {})
{
    std::printf("  %-56s speed %-22s CPU %s\n", qPrintable(name), speed.text(2).constData(),
                cpu.text(2).constData());
}

// Whole seconds a run waits beyond another's, per run.
QList<double> difference(const Series &a, const Series &b)
{
    QList<double> out;
    for (qsizetype i = 0; i < qMin(a.samples.size(), b.samples.size()); ++i) {
        const Sample &x = a.samples[i];
        const Sample &y = b.samples[i];
        out.append(x.ok && y.ok ? x.seconds - y.seconds : std::nan(""));
    }
    return out;
}

} // namespace

void LinkReport::print() const
{
    const double mb = largeMegabytes;
    const double files = smallCount;
    const QByteArray large = largeLabel.toLatin1();
    std::printf("\nHome-Wi-Fi-like link: %d Mbit/s each way (a token bucket on both ends of a "
                "veth pair),\n%.1f ms round trip added by the bench's relay (%.1f ms each way); "
                "client and server in network\nnamespaces of their own. Every figure: median "
                "[smallest..largest] of %d run(s), each client\ntimed from process start to "
                "exit, CPU = user + system of its process; every file compared.\n",
                megabits, roundTripMs, roundTripMs / 2, runs);

    std::printf("\nLink, large file %-35s %-26s %-20s\n", large.constData(), "MB/s", "CPU s");
    std::printf(" phone -> computer (nginx)\n");
    const QByteArray pieced = "ours (batch, " + pieceLabel.toLatin1() + " Range pieces)";
    row(pieced.constData(), Spread::of(oursDown.rates(mb)), 1, Spread::of(oursDown.cpu()));
    row("ours (same HTTP layer, one request)", Spread::of(oursOneRequest.rates(mb)), 1,
        Spread::of(oursOneRequest.cpu()));
    row("curl, one request", Spread::of(curlDown.rates(mb)), 1, Spread::of(curlDown.cpu()));
    row("server ceiling: curl into /dev/null, link", Spread::of(ceilingLink.rates(mb)), 1,
        Spread::of(ceilingLink.cpu()));
    row("server ceiling: curl into /dev/null, loopback", Spread::of(ceilingLoopback.rates(mb)), 1,
        Spread::of(ceilingLoopback.cpu()));
    std::printf(" computer -> phone (fake phone)\n");
    row("ours (batch)", Spread::of(oursUp.rates(mb)), 1, Spread::of(oursUp.cpu()));
    row("curl, one request", Spread::of(curlUp.rates(mb)), 1, Spread::of(curlUp.cpu()));

    std::printf("\nLink, small files %-34s %-26s %-20s %s\n", qPrintable(smallLabel), "files/s",
                "CPU s", "MB/s");
    const auto megabytes = [this](const Series &series) {
        return Spread::of(series.rates(smallMegabytes)).text(1);
    };
    std::printf(" phone -> computer (nginx)\n");
    row("ours (batch)", Spread::of(smallOursDown.rates(files)), 1, Spread::of(smallOursDown.cpu()),
        megabytes(smallOursDown));
    row("curl -K, one connection", Spread::of(smallCurlDown.rates(files)), 1,
        Spread::of(smallCurlDown.cpu()), megabytes(smallCurlDown));
    std::printf(" computer -> phone (fake phone)\n");
    row("ours (batch)", Spread::of(smallOursUp.rates(files)), 1, Spread::of(smallOursUp.cpu()),
        megabytes(smallOursUp));
    row("curl -K, check-files + upload per file", Spread::of(smallCurlUp.rates(files)), 1,
        Spread::of(smallCurlUp.cpu()), megabytes(smallCurlUp));

    const Spread downSpeed = Spread::of(pairRatios(oursDown.rates(mb), curlDown.rates(mb)));
    const Spread downCpu = Spread::of(pairRatios(oursDown.cpu(), curlDown.cpu()));
    const Spread downCeiling = Spread::of(pairRatios(oursDown.rates(mb), ceilingLink.rates(mb)));
    const Spread curlCeiling = Spread::of(pairRatios(curlDown.rates(mb), ceilingLink.rates(mb)));
    const Spread piecesSpeed = Spread::of(pairRatios(oursDown.rates(mb), oursOneRequest.rates(mb)));
    const Spread piecesSeconds = Spread::of(difference(oursDown, oursOneRequest));
    const Spread upSpeed = Spread::of(pairRatios(oursUp.rates(mb), curlUp.rates(mb)));
    const Spread upCpu = Spread::of(pairRatios(oursUp.cpu(), curlUp.cpu()));
    const Spread smallDownSpeed =
        Spread::of(pairRatios(smallOursDown.rates(files), smallCurlDown.rates(files)));
    const Spread smallDownCpu = Spread::of(pairRatios(smallOursDown.cpu(), smallCurlDown.cpu()));
    const Spread smallUpSpeed =
        Spread::of(pairRatios(smallOursUp.rates(files), smallCurlUp.rates(files)));
    const Spread smallUpCpu = Spread::of(pairRatios(smallOursUp.cpu(), smallCurlUp.cpu()));

    std::printf("\nLink ratios, run by run (ours / theirs)\n");
    ratio(QStringLiteral("download %1: ours / curl").arg(largeLabel), downSpeed, downCpu);
    ratio(QStringLiteral("download %1: ours / server ceiling on the link").arg(largeLabel),
          downCeiling);
    ratio(QStringLiteral("download %1: curl / server ceiling on the link").arg(largeLabel),
          curlCeiling);
    ratio(QStringLiteral("download %1: pieces / one request").arg(largeLabel), piecesSpeed);
    const double expected = pieces * roundTripMs / 1000;
    std::printf("  %-56s %s s more than one request (%d pieces x %.1f ms round trip = %.2f s)\n",
                "what the pieces cost", piecesSeconds.text(2).constData(), pieces, roundTripMs,
                expected);
    ratio(QStringLiteral("upload %1: ours / curl").arg(largeLabel), upSpeed, upCpu);
    ratio(QStringLiteral("%1 down: ours / curl -K").arg(smallLabel), smallDownSpeed, smallDownCpu);
    ratio(QStringLiteral("%1 up: ours / curl -K check + upload").arg(smallLabel), smallUpSpeed,
          smallUpCpu);

    const bool met = downSpeed.present && downSpeed.median >= 0.95;
    std::printf("\nLink goals (judged by the median of the per-run ratios)\n");
    std::printf("  %-56s %-22s %s\n",
                qPrintable(QStringLiteral("download %1: speed >= 0.95x curl").arg(largeLabel)),
                downSpeed.text(2).constData(),
                !downSpeed.present ? "no figure"
                : met              ? "met"
                                   : "MISSED");

    const struct
    {
        const char *key;
        Spread value;
    } closing[] = {
        {"link_down_ours_mbps", Spread::of(oursDown.rates(mb))},
        {"link_down_curl_mbps", Spread::of(curlDown.rates(mb))},
        {"link_down_speed_ratio", downSpeed},
        {"link_down_cpu_ratio", downCpu},
        {"link_down_ceiling_mbps", Spread::of(ceilingLink.rates(mb))},
        {"loopback_ceiling_mbps", Spread::of(ceilingLoopback.rates(mb))},
        {"link_down_pieces_ratio", piecesSpeed},
        {"link_down_pieces_seconds", piecesSeconds},
        {"link_up_ours_mbps", Spread::of(oursUp.rates(mb))},
        {"link_up_speed_ratio", upSpeed},
        {"link_small_down_fps", Spread::of(smallOursDown.rates(files))},
        {"link_small_down_speed_ratio", smallDownSpeed},
        {"link_small_up_fps", Spread::of(smallOursUp.rates(files))},
        {"link_small_up_speed_ratio", smallUpSpeed},
    };
    QByteArray last;
    for (const auto &figure : closing) {
        const double value = figure.value.present ? figure.value.median : std::nan("");
        last += QByteArray(figure.key) + '=' +
                QByteArray::number(value, 'f', std::fabs(value) < 10 ? 3 : 1) + ' ';
    }
    std::printf("\n%s\n", last.trimmed().constData());
    std::fflush(stdout);
}

bool LinkReport::allFiguresPresent() const
{
    for (const Series *series :
         {&oursDown, &oursOneRequest, &curlDown, &ceilingLink, &ceilingLoopback, &oursUp, &curlUp,
          &smallOursDown, &smallCurlDown, &smallOursUp, &smallCurlUp}) {
        if (series->isEmpty())
            return false;
        for (const Sample &sample : series->samples) {
            if (!sample.ok)
                return false;
        }
    }
    return true;
}
