/*
 * Turns the samples measured by the benchmark into printed tables, ratios, goal verdicts and one
 * closing line of figures. Each Series yields plain lists with one number per run, in run order,
 * where NaN marks a run without a usable figure. Those lists are scaled, added or divided position
 * by position, and only at the end does Spread::of drop the NaNs and reduce a list to median,
 * smallest and largest. Dropping them any earlier would shift the positions and pair a run of ours
 * with the wrong run of the other client. Nothing here measures or changes the report; a caller
 * fills its fields first, then prints it and asks whether it is complete.
 */
#include "benchreport.h"

#include <QByteArray>
#include <QPair>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Stands for "no figure" inside the lists. NaN passes through sums and products by itself and
// fails every ordered comparison, so tests such as value > 0 reject it without a separate check.
const double missing = std::nan("");

// Takes the list by value because it sorts it, so the caller's run order survives. The list must
// not be empty, or the index middle - 1 would be -1, and must hold no NaN, which would break the
// ordering std::sort relies on; Spread::of ensures both.
double medianOf(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    // An odd count has one middle value, an even count takes the mean of the two: {3, 1, 2} gives
    // 2, {1, 2, 4, 9} gives 3.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Adds run i of one list to run i of the other and stops at the shorter list. A NaN on either side
// makes that run's sum NaN, so the run stays marked as missing.
QList<double> sum(const QList<double> &a, const QList<double> &b)
{
    QList<double> out;
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i)
        out.append(a[i] + b[i]);
    return out;
}

// Changes the unit of each run's figure, as from bytes to megabytes with 1e-6; length and order
// stay as they were, and NaN stays NaN.
QList<double> scaled(const QList<double> &values, double factor)
{
    QList<double> out;
    for (const double value : values)
        out.append(value * factor);
    return out;
}

// Turns a rate into the time an amount takes: 1e9 bytes at 2e9 bytes per second give 0.5 s. A rate
// of zero, below zero or NaN yields a missing entry rather than an infinity, and the entry keeps
// its place in the list.
QList<double> inverse(const QList<double> &values, double numerator)
{
    QList<double> out;
    for (const double value : values)
        out.append(value > 0 ? numerator / value : missing);
    return out;
}

// "366.0 [350.1..380.2]", or "-" without a figure; one run: the figure alone.
QByteArray spreadText(const Spread &spread, int decimals)
{
    if (!spread.present)
        return "-";
    const QByteArray middle = QByteArray::number(spread.median, 'f', decimals);
    // A range of zero width says nothing, so it is left out. That is the case for a single run,
    // but also for several runs that gave the same number.
    if (spread.min == spread.max)
        return middle;
    return middle + " [" + QByteArray::number(spread.min, 'f', decimals) + ".." +
           QByteArray::number(spread.max, 'f', decimals) + ']';
}

// For figures that are one number rather than a spread. Zero prints as "-", since the fields of
// Sample start at 0 and the maxima of an empty Series are 0 too: a zero here means that nothing
// was measured.
QByteArray plain(double value, int decimals)
{
    return std::isfinite(value) && value > 0 ? QByteArray::number(value, 'f', decimals) : "-";
}

// The blank line before the text separates each group of rows from the one above it.
void heading(const char *text)
{
    std::printf("\n%s\n", text);
}

// A row of the tables: name, rate, CPU and the extra columns given.
void row(const QByteArray &name, const Spread &rate, int rateDecimals, const Spread &cpu,
         const QList<QByteArray> &extra = {})
{
    // The widths must match those of the header lines in Report::print, or the columns no longer
    // stand under their titles. The byte arrays behind constData() are temporaries that live until
    // this printf call is finished, so the pointers must not be kept beyond it.
    std::printf("  %-38s %-26s %-20s", name.constData(), spreadText(rate, rateDecimals).constData(),
                spreadText(cpu, 2).constData());
    for (const QByteArray &column : extra)
        std::printf(" %10s", column.constData());
    std::printf("\n");
}

// One key=value pair of the closing line; of the spread only the median is printed there.
struct Figure
{
    QByteArray key;
    Spread value;
};

// One line of the goals list: the text shown to the reader and, apart from it, the comparison
// really made. Text and bound are not tied together, so a change to one needs the same change to
// the other.
struct Goal
{
    QByteArray text;
    Spread value;
    double bound;
    bool atLeast; // the figure must be at least the bound (else at most)
};

} // namespace

Spread Spread::of(const QList<double> &values)
{
    QList<double> finite;
    // Infinite values are dropped along with NaN, so a failed run shrinks the sample instead of
    // spoiling the median: {300, NaN, 340} becomes a median of 320 over 300..340.
    for (const double value : values) {
        if (std::isfinite(value))
            finite.append(value);
    }
    // A default Spread has present == false, which later prints as "-" and as "no figure". It also
    // keeps medianOf and the two dereferences below away from an empty list.
    if (finite.isEmpty())
        return {};
    return {medianOf(finite), *std::min_element(finite.cbegin(), finite.cend()),
            *std::max_element(finite.cbegin(), finite.cend()), true};
}

QByteArray Spread::text(int decimals) const
{
    return spreadText(*this, decimals);
}

// Gives exactly one entry per sample, failed or not, which is what lets pairRatios match two
// series by index. With units = 1000, a run of 4 s gives 250 per second.
QList<double> Series::rates(double units) const
{
    QList<double> out;
    for (const Sample &sample : samples)
        out.append(sample.ok && sample.seconds > 0 ? units / sample.seconds : missing);
    return out;
}

QList<double> Series::cpu() const
{
    QList<double> out;
    for (const Sample &sample : samples)
        out.append(sample.ok ? sample.cpu : missing);
    return out;
}

// Near 1 means the batch kept its pace to the end; 400 files per second at first and 300 at last
// give 0.75. A first-tenth rate of 0 means it was not measured, so the ratio is missing instead of
// a division by zero.
QList<double> Series::tailRatios() const
{
    QList<double> out;
    for (const Sample &sample : samples)
        out.append(sample.ok && sample.firstTenthFps > 0
                       ? sample.lastTenthFps / sample.firstTenthFps
                       : missing);
    return out;
}

// Unlike the per-run lists, the three maxima do not look at Sample::ok, so a failed run counts
// with whatever it recorded. An empty series gives 0.
double Series::maxGapMs() const
{
    double most = 0;
    for (const Sample &sample : samples)
        most = qMax(most, sample.gapMs);
    return most;
}

double Series::maxControlGapMs() const
{
    double most = 0;
    for (const Sample &sample : samples)
        most = qMax(most, sample.controlGapMs);
    return most;
}

double Series::maxRssMiB() const
{
    double most = 0;
    for (const Sample &sample : samples)
        most = qMax(most, sample.rssMiB);
    return most;
}

// Keeps one entry per pair up to the shorter list. A zero in `a` is a valid 0 ratio, while a zero
// or negative `b` gives a missing one.
QList<double> pairRatios(const QList<double> &a, const QList<double> &b)
{
    QList<double> out;
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i)
        out.append(std::isfinite(a[i]) && std::isfinite(b[i]) && b[i] > 0 ? a[i] / b[i] : missing);
    return out;
}

void Report::print() const
{
    // Megabytes are 10^6 bytes throughout, which is why the cipher's byte rates are scaled by 1e-6
    // and 1e6 below, whereas memory is in MiB. The amount per run is the same for each client, so
    // rates can be compared directly.
    const double mb = largeMegabytes;
    const double files = smallCount;
    const auto gap = [](const Series &series) { return plain(series.maxGapMs(), 1); };
    const auto rss = [](const Series &series) { return plain(series.maxRssMiB(), 1); };
    const auto tail = [](const Series &series) {
        return spreadText(Spread::of(series.tailRatios()), 2);
    };

    std::printf("\nEvery figure: median [smallest..largest] of %d run(s); each client timed from "
                "process start to exit,\nCPU = user + system of its process; every file "
                "compared with its source.\n",
                runs);

    // The header is built to line up with row(): "Large file " takes 11 characters and the label
    // 29, together the 40 that row() spends on its two spaces and the 38-wide name. The small-file
    // header does the same with 12 and 28.
    std::printf("\nLarge file %-29s %-26s %-20s %10s %10s\n", qPrintable(largeLabel), "MB/s",
                "CPU s", "peak MiB", "gap ms");
    heading(" phone -> computer");
    // Without nginx its series have no place in the tables, so the rows are left out rather than
    // printed full of "-".
    if (withNginx) {
        row("ours (batch), nginx", Spread::of(oursNginx.rates(mb)), 1, Spread::of(oursNginx.cpu()),
            {rss(oursNginx), gap(oursNginx)});
        row("curl, nginx", Spread::of(curlNginx.rates(mb)), 1, Spread::of(curlNginx.cpu()),
            {rss(curlNginx)});
        row("server ceiling, nginx -> /dev/null", Spread::of(ceilingNginx.rates(mb)), 1,
            Spread::of(ceilingNginx.cpu()), {rss(ceilingNginx)});
    }
    row("ours (batch), fake phone", Spread::of(oursPhone.rates(mb)), 1, Spread::of(oursPhone.cpu()),
        {rss(oursPhone), gap(oursPhone)});
    row("curl, fake phone", Spread::of(curlPhone.rates(mb)), 1, Spread::of(curlPhone.cpu()),
        {rss(curlPhone)});
    heading(" computer -> phone (fake phone: nginx has no handler for the phone's upload)");
    row("ours (batch), fake phone", Spread::of(oursUp.rates(mb)), 1, Spread::of(oursUp.cpu()),
        {rss(oursUp), gap(oursUp)});
    row("curl, fake phone", Spread::of(curlUp.rates(mb)), 1, Spread::of(curlUp.cpu()),
        {rss(curlUp)});
    heading(" physical references");
    row("loopback TCP into a file", Spread::of(loopback.rates(mb)), 1, Spread::of(loopback.cpu()));
    const QByteArray cipherName =
        cipher.toLatin1() + ", one core, " + QByteArray::number(cipherBlock / 1024) + " KiB blocks";
    // Both columns come from the same list: at 2e9 bytes per CPU second, a file of 1000 MB shows
    // 2000.0 MB/s and 0.50 CPU seconds.
    row(cipherName, Spread::of(scaled(cipherRates, 1e-6)), 1,
        Spread::of(inverse(cipherRates, mb * 1e6)));
    std::printf("  (its CPU s: what decrypting %s costs one core)\n", qPrintable(largeLabel));

    std::printf("\nSmall files %-28s %-26s %-20s %10s %10s %10s\n", qPrintable(smallLabel),
                "files/s", "CPU s", "peak MiB", "gap ms", "last/first");
    heading(" phone -> computer");
    if (withNginx) {
        row("ours (batch), nginx", Spread::of(smallOursNginx.rates(files)), 1,
            Spread::of(smallOursNginx.cpu()),
            {rss(smallOursNginx), gap(smallOursNginx), tail(smallOursNginx)});
        row("curl -K, one connection, nginx", Spread::of(smallCurlNginx.rates(files)), 1,
            Spread::of(smallCurlNginx.cpu()), {rss(smallCurlNginx)});
    }
    row("ours (batch), fake phone", Spread::of(smallOursPhone.rates(files)), 1,
        Spread::of(smallOursPhone.cpu()),
        {rss(smallOursPhone), gap(smallOursPhone), tail(smallOursPhone)});
    // The client loop runs against the server that the ratios use, so its label follows withNginx
    // instead of the row being printed once per server.
    row(withNginx ? "ours (client loop, no batch), nginx" : "ours (client loop, no batch), phone",
        Spread::of(smallLoop.rates(files)), 1, Spread::of(smallLoop.cpu()),
        {rss(smallLoop), gap(smallLoop), tail(smallLoop)});
    row("curl -K, one connection, fake phone", Spread::of(smallCurlPhone.rates(files)), 1,
        Spread::of(smallCurlPhone.cpu()), {rss(smallCurlPhone)});
    heading(" computer -> phone (fake phone)");
    row("ours (batch), fake phone", Spread::of(smallOursUp.rates(files)), 1,
        Spread::of(smallOursUp.cpu()), {rss(smallOursUp), gap(smallOursUp), tail(smallOursUp)});
    row("curl -K, one connection, fake phone", Spread::of(smallCurlUp.rates(files)), 1,
        Spread::of(smallCurlUp.cpu()), {rss(smallCurlUp)});
    row("curl -K, check-files + admission + upload per file", Spread::of(smallCurlCheckUp.rates(files)), 1,
        Spread::of(smallCurlCheckUp.cpu()), {rss(smallCurlCheckUp)});

    // Laid out sideways, one column per memory line and one row per direction. The three loops
    // must go through `memory` in the same order, with the same column width, for the values to
    // stand under their labels.
    std::printf("\nPeak memory (VmHWM) of our batch process, MiB\n%-22s", "");
    for (const MemoryLine &line : memory)
        std::printf(" %10s", qPrintable(line.label));
    std::printf("\n%-22s", "  phone -> computer");
    for (const MemoryLine &line : memory)
        std::printf(" %10.1f", line.downMiB);
    std::printf("\n%-22s", "  computer -> phone");
    for (const MemoryLine &line : memory)
        std::printf(" %10.1f", line.upMiB);
    std::printf("\n");

    // Ratios run by run: run i of ours against run i of the other.
    const Series &down = withNginx ? oursNginx : oursPhone;
    // These references follow the same choice as `down`, so both sides of a ratio were measured
    // against the same server.
    const Series &curlDown = withNginx ? curlNginx : curlPhone;
    const Series &smallDown = withNginx ? smallOursNginx : smallOursPhone;
    const Series &smallCurlDown = withNginx ? smallCurlNginx : smallCurlPhone;
    const QList<double> cipherCpu = inverse(cipherRates, mb * 1e6);
    // Dividing run by run and then taking the median is not the same as dividing the medians. Ours
    // at 100, 200, 300 against 100, 100, 200 gives ratios 1, 2 and 1.5, so a median of 1.5, where
    // the medians alone would give 2.
    const Spread downSpeed = Spread::of(pairRatios(down.rates(mb), curlDown.rates(mb)));
    const Spread downCpu = Spread::of(pairRatios(down.cpu(), curlDown.cpu()));
    const Spread downPhysical = Spread::of(pairRatios(down.rates(mb), loopback.rates(mb)));
    // Sets our CPU time against the least the job needs here: moving the bytes over loopback into
    // a file plus decrypting them on one core. With 1.5 s of ours against 0.4 s + 0.6 s the figure
    // is 1.50. Run i counts only when all three lists have a figure at i.
    const Spread downFloor = Spread::of(pairRatios(down.cpu(), sum(loopback.cpu(), cipherCpu)));
    const Spread phoneSpeed = Spread::of(pairRatios(oursPhone.rates(mb), curlPhone.rates(mb)));
    const Spread phoneCpu = Spread::of(pairRatios(oursPhone.cpu(), curlPhone.cpu()));
    const Spread upSpeed = Spread::of(pairRatios(oursUp.rates(mb), curlUp.rates(mb)));
    const Spread upCpu = Spread::of(pairRatios(oursUp.cpu(), curlUp.cpu()));
    const Spread smallDownSpeed =
        Spread::of(pairRatios(smallDown.rates(files), smallCurlDown.rates(files)));
    const Spread smallDownCpu = Spread::of(pairRatios(smallDown.cpu(), smallCurlDown.cpu()));
    const Spread smallUpSpeed =
        Spread::of(pairRatios(smallOursUp.rates(files), smallCurlUp.rates(files)));
    const Spread smallUpCpu = Spread::of(pairRatios(smallOursUp.cpu(), smallCurlUp.cpu()));
    const Spread smallUpCheckSpeed =
        Spread::of(pairRatios(smallOursUp.rates(files), smallCurlCheckUp.rates(files)));
    const Spread smallUpCheckCpu =
        Spread::of(pairRatios(smallOursUp.cpu(), smallCurlCheckUp.cpu()));
    // Here the divisor is our own client without the batch, so the ratio shows what the batch
    // costs or gains: 450 files per second against 500 gives 0.90.
    const Spread smallLoopSpeed =
        Spread::of(pairRatios(smallDown.rates(files), smallLoop.rates(files)));
    const Spread smallLoopCpu = Spread::of(pairRatios(smallDown.cpu(), smallLoop.cpu()));
    const Spread smallDownTail = Spread::of(smallDown.tailRatios());
    const Spread smallUpTail = Spread::of(smallOursUp.tailRatios());
    const char *server = withNginx ? "nginx" : "fake phone";

    double longestGap = 0;
    double idleGap = 0;
    double peak = 0;
    // Only batch series are looked at; the client loop and curl stay out of the worst-case
    // figures. An empty series adds 0 and so leaves the maxima alone.
    for (const Series *series :
         {&oursNginx, &oursPhone, &oursUp, &smallOursNginx, &smallOursPhone, &smallOursUp}) {
        longestGap = qMax(longestGap, series->maxGapMs());
        idleGap = qMax(idleGap, series->maxControlGapMs());
        peak = qMax(peak, series->maxRssMiB());
    }
    // The memory runs are batches too, so their gaps and peaks count towards the same maxima.
    for (const MemoryLine &line : memory) {
        longestGap = qMax(longestGap, line.gapMs);
        idleGap = qMax(idleGap, line.controlGapMs);
        peak = qMax(peak, qMax(line.downMiB, line.upMiB));
    }
    // Wraps the single worst value in a Spread so that it fits the goal and closing lists.
    // Smallest and largest are equal, so it prints without a range.
    const Spread gapFigure = Spread::of({longestGap});
    const Spread peakFigure = Spread::of({peak});

    std::printf("\nRatios, run by run (ours / theirs)\n");
    // Prints before it returns, so the temporary strings that the calls below pass through
    // qPrintable are still alive when they are read.
    const auto ratio = [](const char *name, const Spread &speed, const Spread &cpu) {
        std::printf("  %-48s speed %-22s CPU %s\n", name, spreadText(speed, 2).constData(),
                    spreadText(cpu, 2).constData());
    };
    ratio(qPrintable(QStringLiteral("download %1, %2: ours / curl").arg(largeLabel, server)),
          downSpeed, downCpu);
    ratio(qPrintable(QStringLiteral("download %1, fake phone: ours / curl").arg(largeLabel)),
          phoneSpeed, phoneCpu);
    ratio(qPrintable(QStringLiteral("upload %1, fake phone: ours / curl").arg(largeLabel)), upSpeed,
          upCpu);
    ratio(qPrintable(QStringLiteral("download %1, %2: ours / physical").arg(largeLabel, server)),
          downPhysical, downFloor);
    std::printf("  %-48s (physical CPU: loopback TCP into a file + %s)\n", "", qPrintable(cipher));
    ratio(qPrintable(QStringLiteral("%1 down, %2: ours / curl -K").arg(smallLabel, server)),
          smallDownSpeed, smallDownCpu);
    ratio(qPrintable(QStringLiteral("%1 up, fake phone: ours / curl -K").arg(smallLabel)),
          smallUpSpeed, smallUpCpu);
    ratio(qPrintable(QStringLiteral("%1 up: ours / curl -K check + admission + upload").arg(smallLabel)),
          smallUpCheckSpeed, smallUpCheckCpu);
    ratio(qPrintable(QStringLiteral("%1 down, %2: batch / client loop").arg(smallLabel, server)),
          smallLoopSpeed, smallLoopCpu);
    std::printf("  %-48s down %s, up %s\n", "small batch, last tenth / first tenth",
                spreadText(smallDownTail, 2).constData(), spreadText(smallUpTail, 2).constData());
    // The idle thread's gap is printed beside ours as a yardstick: a long gap on both points to
    // the machine's scheduler rather than to work on the main thread.
    std::printf("  %-48s %.1f ms (a 10 ms sleeper on an idle thread: %.1f ms)\n",
                "longest main-thread gap, every batch", longestGap, idleGap);
    std::printf("  %-48s %.1f MiB\n", "highest peak memory (VmHWM), every batch", peak);

    const QByteArray large = largeLabel.toLatin1();
    const QList<Goal> goals = {
        {"download " + large + ": speed >= 1.2x curl", downSpeed, 1.2, true},
        {"download " + large + ": CPU <= 0.8x curl", downCpu, 0.8, false},
        {"download " + large + ": speed >= 0.5x physical", downPhysical, 0.5, true},
        {"upload " + large + ": speed >= 1.1x curl", upSpeed, 1.1, true},
        {"upload " + large + ": CPU <= 0.9x curl", upCpu, 0.9, false},
        // Each small file costs the batch the checks that keep the user's
        // files safe (the folder still the kept one, the conflict lookup, the
        // marked and locked partial file, the check before the rename), which
        // curl does not make: hence the bounds below curl's own figures.
        {"small files down: speed >= 0.8x curl -K", smallDownSpeed, 0.8, true},
        {"small files down: CPU <= 1.3x curl -K", smallDownCpu, 1.3, false},
        {"small files down: speed >= 0.9x client loop", smallLoopSpeed, 0.9, true},
        {"small files up: speed >= 0.9x curl check + admission + upload", smallUpCheckSpeed, 0.9, true},
        {"small files up: CPU <= 1.3x curl check + admission + upload", smallUpCheckCpu, 1.3, false},
        {"small files down: last tenth >= 0.8x first", smallDownTail, 0.8, true},
        {"small files up: last tenth >= 0.8x first", smallUpTail, 0.8, true},
        {"longest main-thread gap <= 20 ms", gapFigure, 20, false},
        {"peak memory < 64 MiB", peakFigure, 64, false},
    };
    std::printf("\nGoals (judged by the median of the per-run ratios)\n");
    for (const Goal &goal : goals) {
        // The median decides, so one bad run out of three cannot turn the verdict: ratios 1.1,
        // 1.25 and 1.3 meet a bound of 1.2. An absent figure is never met, and is reported as "no
        // figure" rather than as missed.
        const bool met = goal.value.present && (goal.atLeast ? goal.value.median >= goal.bound
                                                             : goal.value.median <= goal.bound);
        std::printf("  %-60s %-22s %s\n", goal.text.constData(),
                    spreadText(goal.value, 2).constData(),
                    !goal.value.present ? "no figure"
                    : met               ? "met"
                                        : "MISSED");
    }

    // The set and order of the keys do not depend on withNginx; the down_ and small_down_ figures
    // then come from whichever server was chosen above. The entries named down_phone_ always come
    // from the fake phone.
    const QList<Figure> closing = {
        {"down_ours_mbps", Spread::of(down.rates(mb))},
        {"down_curl_mbps", Spread::of(curlDown.rates(mb))},
        {"down_speed_ratio", downSpeed},
        {"down_cpu_ratio", downCpu},
        {"down_phone_speed_ratio", phoneSpeed},
        {"down_phone_cpu_ratio", phoneCpu},
        {"down_physical_ratio", downPhysical},
        {"down_cpu_over_floor", downFloor},
        {"up_ours_mbps", Spread::of(oursUp.rates(mb))},
        {"up_speed_ratio", upSpeed},
        {"up_cpu_ratio", upCpu},
        {"loopback_mbps", Spread::of(loopback.rates(mb))},
        {"cipher_mbps", Spread::of(scaled(cipherRates, 1e-6))},
        {"small_down_fps", Spread::of(smallDown.rates(files))},
        {"small_down_speed_ratio", smallDownSpeed},
        {"small_down_cpu_ratio", smallDownCpu},
        {"small_up_fps", Spread::of(smallOursUp.rates(files))},
        {"small_up_speed_ratio", smallUpSpeed},
        {"small_up_cpu_ratio", smallUpCpu},
        {"small_up_check_speed_ratio", smallUpCheckSpeed},
        {"small_up_check_cpu_ratio", smallUpCheckCpu},
        {"small_down_loop_speed_ratio", smallLoopSpeed},
        {"small_down_loop_cpu_ratio", smallLoopCpu},
        {"small_down_tail_ratio", smallDownTail},
        {"small_up_tail_ratio", smallUpTail},
        {"max_gap_ms", gapFigure},
        {"peak_rss_mib", peakFigure},
    };
    QByteArray last;
    for (const Figure &figure : closing) {
        const double value = figure.value.present ? figure.value.median : missing;
        // Small values such as ratios get three decimals, larger ones get one: 1.25 becomes 1.250
        // and 366.04 becomes 366.0. A missing figure keeps its key and prints as nan, so the line
        // always has the same fields.
        last +=
            figure.key + '=' + QByteArray::number(value, 'f', std::fabs(value) < 10 ? 3 : 1) + ' ';
    }
    // Each pair ends in a space as separator; trimmed() removes the last one.
    std::printf("\n%s\n", last.trimmed().constData());
    // Output to a pipe or file is buffered in blocks, so the report is pushed out here instead of
    // waiting until the buffer fills or the process ends.
    std::fflush(stdout);
}

// Tells whether the measurement was complete, not whether the goals were met. One failed run is
// enough for false, even where the tables still show a median from the other runs.
bool Report::allFiguresPresent() const
{
    QList<const Series *> all = {&oursPhone,      &curlPhone,   &oursUp,
                                 &curlUp,         &loopback,    &smallOursPhone,
                                 &smallCurlPhone, &smallOursUp, &smallCurlUp,
                                 &smallCurlCheckUp, &smallLoop};
    // The nginx series are required only when nginx took part; otherwise a run without it could
    // never count as complete.
    if (withNginx)
        all << &oursNginx << &curlNginx << &ceilingNginx << &smallOursNginx << &smallCurlNginx;
    for (const Series *series : all) {
        // Needed on its own, since the loop over the samples would find nothing to object to in an
        // empty series.
        if (series->isEmpty())
            return false;
        for (const Sample &sample : series->samples) {
            if (!sample.ok)
                return false;
        }
    }
    // One finite cipher rate is enough here, unlike the series, where each sample must be ok. The
    // memory table must have exactly two lines.
    return Spread::of(cipherRates).present && memory.size() == 2;
}
