/*
 * Turns the finished measurements of a link benchmark, held as series of runs, into a printed
 * report and a yes-or-no on their completeness. print() lists the series as rates and CPU seconds,
 * compares them run against run, judges one speed goal and ends with a line of key=value figures.
 * Both methods only read the report object, so its series, counts and labels have to be filled in
 * before either is called. Differences pair runs by position, so the n-th samples of two series
 * should come from comparable runs. A missed speed goal is printed but has no effect on
 * allFiguresPresent(), which looks only at whether runs exist and succeeded.
 */
#include "benchwifireport.h"

#include <cmath>
#include <cstdio>

namespace {

// The caller chooses the unit of the rate by the amount it passed to rates(), and the heading
// printed above the rows has to name that same unit.
void row(const char *name, const Spread &rate, int decimals, const Spread &cpu,
         const QByteArray &extra = {})
{
    // The widths are minimums: a name longer than 46 characters is printed whole and pushes the
    // later columns right. The byte arrays returned by text() are temporaries that live until
    // printf returns, which is long enough for their constData() pointers.
    std::printf("  %-46s %-26s %-20s %s\n", name, rate.text(decimals).constData(),
                cpu.text(2).constData(), extra.constData());
}

// A speed above 1 means the first side was faster, while a CPU figure above 1 means it used more
// processor time. Callers with no CPU comparison leave the default, an empty Spread.
void ratio(const QString &name, const Spread &speed, const Spread &cpu = {})
{
    std::printf("  %-56s speed %-22s CPU %s\n", qPrintable(name), speed.text(2).constData(),
                cpu.text(2).constData());
}

// Whole seconds a run waits beyond another's, per run.
QList<double> difference(const Series &a, const Series &b)
{
    // Fractions and signs are kept: 12.5 s against 11.9 s gives 0.6, and a faster first run gives
    // a negative number.
    QList<double> out;
    // Stops at the shorter series, so runs without a partner are left out.
    for (qsizetype i = 0; i < qMin(a.samples.size(), b.samples.size()); ++i) {
        const Sample &x = a.samples[i];
        const Sample &y = b.samples[i];
        // A pair with a failed run yields NaN instead of being dropped, so the entries after it
        // keep their run's position.
        out.append(x.ok && y.ok ? x.seconds - y.seconds : std::nan(""));
    }
    return out;
}

} // namespace

// The sections share values computed on the way down: the goal and the closing line reuse the
// ratios worked out after the tables, so a changed pairing shows up in all of them.
void LinkReport::print() const
{
    // rates() is given the amount one run transfers. Megabytes yield MB/s and a file count yields
    // files/s from the same kind of series.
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
    // Held in a named variable so that the pointer handed to row() stays valid for the call.
    const QByteArray pieced = "ours (batch, " + pieceLabel.toLatin1() + " Range pieces)";
    row(pieced.constData(), Spread::of(oursDown.rates(mb)), 1, Spread::of(oursDown.cpu()));
    row("ours (same HTTP layer, one request)", Spread::of(oursOneRequest.rates(mb)), 1,
        Spread::of(oursOneRequest.cpu()));
    const QByteArray layerPieces = "ours (same HTTP layer, " + pieceLabel.toLatin1() + " pieces)";
    row(layerPieces.constData(), Spread::of(oursHttpPieces.rates(mb)), 1,
        Spread::of(oursHttpPieces.cpu()));
    row("curl, one request", Spread::of(curlDown.rates(mb)), 1, Spread::of(curlDown.cpu()));
    // Writes to /dev/null, so its fair partner is the ceiling row below, which also stores
    // nothing, and not the plain curl download.
    const QByteArray curlPieced = "curl, " + pieceLabel.toLatin1() + " pieces into /dev/null";
    row(curlPieced.constData(), Spread::of(curlPieces.rates(mb)), 1, Spread::of(curlPieces.cpu()));
    row("server ceiling: curl into /dev/null, link", Spread::of(ceilingLink.rates(mb)), 1,
        Spread::of(ceilingLink.cpu()));
    row("server ceiling: curl into /dev/null, loopback", Spread::of(ceilingLoopback.rates(mb)), 1,
        Spread::of(ceilingLoopback.cpu()));
    std::printf(" computer -> phone (fake phone)\n");
    row("ours (batch)", Spread::of(oursUp.rates(mb)), 1, Spread::of(oursUp.cpu()));
    row("curl, one request", Spread::of(curlUp.rates(mb)), 1, Spread::of(curlUp.cpu()));

    std::printf("\nLink, small files %-34s %-26s %-20s %s\n", qPrintable(smallLabel), "files/s",
                "CPU s", "MB/s");
    // Reuses the timings of a small-file series with the total megabytes instead of the file
    // count, so files/s and MB/s in a row describe the same runs.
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
    row("curl -K, check-files + admission + upload per file", Spread::of(smallCurlUp.rates(files)), 1,
        Spread::of(smallCurlUp.cpu()), megabytes(smallCurlUp));

    std::printf("\nLink losing packets, upload %-23s %-26s %-20s %s\n", qPrintable(lossyLabel),
                "MB/s", "CPU s", "packets lost");
    std::printf(" %s\n", qPrintable(lossKind));
    // Builds one entry per run, separated by spaces, with a negative count shown as unknown: 3,
    // -1, 0 becomes "3 ? 0".
    QByteArray drops;
    for (const qint64 dropped : lossyDrops)
        drops += (drops.isEmpty() ? "" : " ") + (dropped < 0 ? "?" : QByteArray::number(dropped));
    row("ours (batch), completes", Spread::of(lossyOursUp.rates(lossyMegabytes)), 1,
        Spread::of(lossyOursUp.cpu()), drops);

    // Ratios are formed per run and summarised afterwards, so the spread shows how much the
    // comparison itself varies, which dividing two medians would hide.
    const Spread downSpeed = Spread::of(pairRatios(oursDown.rates(mb), curlDown.rates(mb)));
    const Spread downCpu = Spread::of(pairRatios(oursDown.cpu(), curlDown.cpu()));
    // The ceiling is curl discarding the same download over the link, so these two ratios tell how
    // much of what the server delivers there each client reaches.
    const Spread downCeiling = Spread::of(pairRatios(oursDown.rates(mb), ceilingLink.rates(mb)));
    const Spread curlCeiling = Spread::of(pairRatios(curlDown.rates(mb), ceilingLink.rates(mb)));
    const Spread piecesSpeed = Spread::of(pairRatios(oursDown.rates(mb), oursOneRequest.rates(mb)));
    // The cost of pieces is taken as extra seconds, not as a ratio, because it is later divided by
    // the number of pieces.
    const Spread piecesSeconds = Spread::of(difference(oursDown, oursOneRequest));
    const Spread layerPiecesSeconds = Spread::of(difference(oursHttpPieces, oursOneRequest));
    // Subtracts the /dev/null ceiling and not curlDown: with both sides discarding the data, the
    // cost of writing a file does not mix into the cost of the pieces.
    const Spread curlPiecesSeconds = Spread::of(difference(curlPieces, ceilingLink));
    const Spread piecesOverCurl = Spread::of(pairRatios(oursDown.rates(mb), curlPieces.rates(mb)));
    const Spread piecesOverCurlCpu = Spread::of(pairRatios(oursDown.cpu(), curlPieces.cpu()));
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
    ratio(QStringLiteral("download %1: ours / curl making the same pieces").arg(largeLabel),
          piecesOverCurl, piecesOverCurlCpu);
    // A lower bound that counts one round trip per piece and no server time: 250 pieces at 4 ms
    // give 250 * 4 / 1000 = 1.00 s.
    const double leastSeconds = pieces * roundTripMs / 1000;
    // Spreads the median extra seconds over the pieces, in milliseconds: 0.5 s over 250 pieces is
    // 2.0 ms. Without a figure it gives "-" and leaves the median unread.
    const auto perPiece = [this](const Spread &seconds) {
        return seconds.present ? QByteArray::number(seconds.median * 1000 / pieces, 'f', 1)
                               : QByteArray("-");
    };
    std::printf("\n  What the %s pieces cost: %d pieces, each waiting at least the %.1f ms "
                "round trip = %.2f s\n",
                qPrintable(pieceLabel), pieces, roundTripMs, leastSeconds);
    const auto cost = [&perPiece](const char *name, const Spread &seconds) {
        std::printf("    %-54s %-26s %s ms a piece\n", name,
                    QByteArray(seconds.text(2) + " s").constData(), perPiece(seconds).constData());
    };
    cost("our batch, over the same HTTP layer's one request", piecesSeconds);
    cost("our HTTP layer alone, pieces over one request", layerPiecesSeconds);
    cost("curl, pieces over one request (into /dev/null)", curlPiecesSeconds);
    ratio(QStringLiteral("upload %1: ours / curl").arg(largeLabel), upSpeed, upCpu);
    ratio(QStringLiteral("%1 down: ours / curl -K").arg(smallLabel), smallDownSpeed, smallDownCpu);
    ratio(QStringLiteral("%1 up: ours / curl -K check + admission + upload").arg(smallLabel), smallUpSpeed,
          smallUpCpu);

    // The limit is inclusive and is tested on the unrounded median, so 0.948 misses even where two
    // decimals show 0.95. A missing figure also makes this false, which is why the output below
    // tests presence first and prints "no figure" instead of "MISSED".
    const bool met = downSpeed.present && downSpeed.median >= 0.95;
    std::printf("\nLink goals (judged by the median of the per-run ratios)\n");
    std::printf("  %-56s %-22s %s\n",
                qPrintable(QStringLiteral("download %1: speed >= 0.95x curl").arg(largeLabel)),
                downSpeed.text(2).constData(),
                !downSpeed.present ? "no figure"
                : met              ? "met"
                                   : "MISSED");
    // Only the numbers here come from the run; the sentences around them are fixed and must be
    // edited by hand if the way pieces are requested changes. The last number is the data in
    // flight: Mbit/s divided by 8 is MB/s, and MB/s times milliseconds is KB, so 400 Mbit/s at 4
    // ms gives 50 * 4 = 200 KB.
    if (downSpeed.present && !met) {
        // Where the time goes, from this run's own figures.
        std::printf(
            "    where the time goes: curl makes one request, our protocol asks in %d pieces of\n"
            "    %s, one request at a time; each piece waits the round trip and the server's\n"
            "    answer (%s ms a piece here), which one request never pays. Without the pieces\n"
            "    our HTTP layer makes %s of curl's single request; curl making the same pieces\n"
            "    makes %s of its own single request (both into /dev/null), and our batch\n"
            "    makes %s of curl making the same pieces.\n"
            "    Tried: what the protocol allows does not close this: it asks one request at a\n"
            "    time, so the next piece cannot be asked for while one is coming; the\n"
            "    connection is kept alive between pieces (no handshake per piece); and socket\n"
            "    buffers are no limit here (the link's rate x round trip is %.0f KB).\n",
            pieces, qPrintable(pieceLabel), perPiece(piecesSeconds).constData(),
            Spread::of(pairRatios(oursOneRequest.rates(mb), curlDown.rates(mb)))
                .text(2)
                .constData(),
            Spread::of(pairRatios(curlPieces.rates(mb), ceilingLink.rates(mb))).text(2).constData(),
            piecesOverCurl.text(2).constData(), megabits / 8.0 * roundTripMs);
    }

    // Pairs each key with its figure, and the order here is the order printed. Keys carry their
    // unit or kind in the suffix, so a new entry should pass the matching amount to rates().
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
        {"link_down_curl_pieces_seconds", curlPiecesSeconds},
        {"link_down_vs_curl_pieces_ratio", piecesOverCurl},
        {"link_up_ours_mbps", Spread::of(oursUp.rates(mb))},
        {"link_up_speed_ratio", upSpeed},
        {"link_small_down_fps", Spread::of(smallOursDown.rates(files))},
        {"link_small_down_speed_ratio", smallDownSpeed},
        {"link_small_up_fps", Spread::of(smallOursUp.rates(files))},
        {"link_small_up_speed_ratio", smallUpSpeed},
        {"link_lossy_up_mbps", Spread::of(lossyOursUp.rates(lossyMegabytes))},
    };
    QByteArray last;
    for (const auto &figure : closing) {
        // A missing figure stays in the line as "nan", so the set of keys is the same for every
        // report.
        const double value = figure.value.present ? figure.value.median : std::nan("");
        // Small values get three decimals, since ratios differ in the second or third, and larger
        // ones get one: 0.9534 prints as 0.953 and 47.26 as 47.3. fabs() applies the same rule to
        // negative second differences.
        last += QByteArray(figure.key) + '=' +
                QByteArray::number(value, 'f', std::fabs(value) < 10 ? 3 : 1) + ' ';
    }
    // trimmed() removes the space that the loop leaves after the last figure.
    std::printf("\n%s\n", last.trimmed().constData());
    // Output to a pipe or file is normally buffered, so the flush hands the report over now
    // instead of at exit.
    std::fflush(stdout);
}

// One failed run among several is enough for false, even if the other runs still give a median to
// print. Unknown packet-drop counts are not considered.
bool LinkReport::allFiguresPresent() const
{
    // The list is kept by hand, as pointers so that no series is copied. A series added to the
    // report has to be added here too, or its failures go unnoticed.
    for (const Series *series :
         {&oursDown, &oursOneRequest, &oursHttpPieces, &curlDown, &curlPieces, &ceilingLink,
          &ceilingLoopback, &oursUp, &curlUp, &smallOursDown, &smallCurlDown, &smallOursUp,
          &smallCurlUp, &lossyOursUp}) {
        // Needs its own test, because the loop below would pass over an empty series without
        // finding a failure.
        if (series->isEmpty())
            return false;
        for (const Sample &sample : series->samples) {
            if (!sample.ok)
                return false;
        }
    }
    return true;
}
