#include "benchreport.h"

#include <QByteArray>
#include <QPair>

#include <cmath>
#include <cstdio>

namespace {

double ratio(double ours, double theirs)
{
    return theirs > 0 ? ours / theirs : std::nan("");
}

double filesPerSecond(const Sample &sample, int count)
{
    return sample.ok && sample.seconds > 0 ? count / sample.seconds : std::nan("");
}

// The small-file figures with the tail's speed against the head's.
double tailRatio(const Sample &sample)
{
    return sample.ok ? ratio(sample.lastTenthFps, sample.firstTenthFps) : std::nan("");
}

// Every figure of the closing line, in order.
QList<QPair<QByteArray, double>> figures(const Report &report)
{
    QList<QPair<QByteArray, double>> all = {
        {"down_ours_mbps", report.oursDown.mbps},
        {"down_curl_mbps", report.curlDown.mbps},
        {"down_mbps_ratio", ratio(report.oursDown.mbps, report.curlDown.mbps)},
        {"down_ours_cpu_s", report.oursDown.cpu},
        {"down_curl_cpu_s", report.curlDown.cpu},
        {"down_cpu_ratio", ratio(report.oursDown.cpu, report.curlDown.cpu)},
        {"down_nginx_curl_mbps", report.nginxDown.mbps},
        {"down_phone_vs_nginx_ratio", ratio(report.curlDown.mbps, report.nginxDown.mbps)},
        {"up_ours_mbps", report.oursUp.mbps},
        {"up_curl_mbps", report.curlUp.mbps},
        {"up_mbps_ratio", ratio(report.oursUp.mbps, report.curlUp.mbps)},
        {"up_ours_cpu_s", report.oursUp.cpu},
        {"up_curl_cpu_s", report.curlUp.cpu},
        {"up_cpu_ratio", ratio(report.oursUp.cpu, report.curlUp.cpu)},
    };
    for (const Report::MemoryLine &line : report.memory) {
        all.append({"rss_down_" + line.label.toLatin1() + "_mib", line.downMiB});
        all.append({"rss_up_" + line.label.toLatin1() + "_mib", line.upMiB});
    }
    if (report.memory.size() == 2) {
        all.append(
            {"rss_down_growth", ratio(report.memory.at(1).downMiB, report.memory.at(0).downMiB)});
        all.append({"rss_up_growth", ratio(report.memory.at(1).upMiB, report.memory.at(0).upMiB)});
    }
    double memoryGap = 0;
    double memoryControl = 0;
    for (const Report::MemoryLine &line : report.memory) {
        memoryGap = qMax(memoryGap, line.gapMs);
        memoryControl = qMax(memoryControl, line.controlGapMs);
    }
    all.append({"small_down_fps", filesPerSecond(report.smallDown, report.smallCount)});
    all.append({"small_down_tail_ratio", tailRatio(report.smallDown)});
    all.append({"small_up_fps", filesPerSecond(report.smallUp, report.smallCount)});
    all.append({"small_up_tail_ratio", tailRatio(report.smallUp)});
    all.append({"gap_down_large_ms", report.oursDown.gapMs});
    all.append({"gap_up_large_ms", report.oursUp.gapMs});
    all.append({"gap_memory_runs_ms", memoryGap});
    all.append({"gap_down_small_ms", report.smallDown.gapMs});
    all.append({"gap_up_small_ms", report.smallUp.gapMs});
    // The idle thread's gaps over the same runs: the scheduler's share.
    all.append(
        {"control_gap_large_ms", qMax(report.oursDown.controlGapMs, report.oursUp.controlGapMs)});
    all.append({"control_gap_memory_runs_ms", memoryControl});
    all.append(
        {"control_gap_small_ms", qMax(report.smallDown.controlGapMs, report.smallUp.controlGapMs)});
    return all;
}

} // namespace

void Report::print() const
{
    std::printf("\nLarge file %s, median of %d run(s)  %10s %9s %10s %10s %10s %10s\n",
                qPrintable(largeLabel), runs, "MB/s", "CPU s", "MB/s ours/", "CPU ours/", "max gap",
                "idle gap");
    std::printf("%-36s %10s %9s %10s %10s %10s %10s\n", "", "", "", "curl", "curl", "ms", "ms");
    const auto row = [](const char *name, const ReportLine &line, const ReportLine *against,
                        bool gap) {
        std::printf("%-36s %10.1f %9.2f", name, line.mbps, line.cpu);
        if (against)
            std::printf(" %10.2f %10.2f", ratio(line.mbps, against->mbps),
                        ratio(line.cpu, against->cpu));
        else
            std::printf(" %10s %10s", "", "");
        if (gap)
            std::printf(" %10.1f %10.1f", line.gapMs, line.controlGapMs);
        std::printf("\n");
    };
    row("  phone -> computer  ours (batch)", oursDown, &curlDown, true);
    row("                     curl, fake phone", curlDown, nullptr, false);
    row("                     curl, nginx", nginxDown, nullptr, false);
    row("  computer -> phone  ours (batch)", oursUp, &curlUp, true);
    row("                     curl, fake phone", curlUp, nullptr, false);

    std::printf("\nPeak RSS of the batch process (MiB)\n%-20s", "");
    for (const MemoryLine &line : memory)
        std::printf(" %10s", qPrintable(line.label));
    std::printf("\n%-20s", "  phone -> computer");
    for (const MemoryLine &line : memory)
        std::printf(" %10.1f", line.downMiB);
    std::printf("\n%-20s", "  computer -> phone");
    for (const MemoryLine &line : memory)
        std::printf(" %10.1f", line.upMiB);
    double memoryGap = 0;
    double memoryControl = 0;
    for (const MemoryLine &line : memory) {
        memoryGap = qMax(memoryGap, line.gapMs);
        memoryControl = qMax(memoryControl, line.controlGapMs);
    }
    std::printf("\n  (longest main-thread gap of these runs %.1f ms; idle thread %.1f ms)\n",
                memoryGap, memoryControl);

    std::printf("\nSmall files %s  %10s %12s %12s %10s %10s %10s\n", qPrintable(smallLabel),
                "files/s", "first 10%/s", "last 10%/s", "last/first", "max gap ms", "idle gap");
    const auto small = [this](const char *name, const Sample &sample) {
        std::printf("%-32s %10.1f %12.1f %12.1f %10.2f %10.1f %10.1f\n", name,
                    filesPerSecond(sample, smallCount), sample.firstTenthFps, sample.lastTenthFps,
                    tailRatio(sample), sample.gapMs, sample.controlGapMs);
    };
    small("  phone -> computer", smallDown);
    small("  computer -> phone", smallUp);

    std::printf("\n");
    QByteArray last;
    for (const auto &[key, value] : figures(*this))
        last += key + '=' + QByteArray::number(value, 'f', std::fabs(value) < 10 ? 3 : 1) + ' ';
    std::printf("%s\n", last.trimmed().constData());
    std::fflush(stdout);
}

bool Report::allFiguresPresent(bool withNginx) const
{
    for (const auto &[key, value] : figures(*this)) {
        if (!withNginx && key.contains("nginx"))
            continue;
        if (!std::isfinite(value))
            return false;
    }
    return true;
}
