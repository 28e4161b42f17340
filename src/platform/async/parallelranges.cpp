#include "platform/async/parallelranges.h"

#include <QThread>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace ParallelRanges {

namespace {

// Below this many items per range a thread of its own does not pay.
constexpr qsizetype leastPerRange = 4096;
// The work is mostly allocation and the kernel's lookups: beyond a few
// threads they only wait on each other.
constexpr int mostRanges = 4;

} // namespace

int rangesFor(qsizetype count)
{
    const int threads = std::clamp(QThread::idealThreadCount(), 1, mostRanges);
    return int(std::clamp<qsizetype>(count / leastPerRange, 1, threads));
}

void run(qsizetype count,
         const std::function<void(int range, qsizetype begin, qsizetype end)> &work)
{
    const int ranges = rangesFor(count);
    const auto bounds = [&](int range) { return count * range / ranges; };
    std::vector<std::thread> others;
    others.reserve(size_t(ranges - 1));
    // A range whose thread could not be made runs here after the first.
    std::vector<int> here = {0};
    for (int range = 1; range < ranges; ++range) {
        try {
            others.emplace_back(
                [&work, &bounds, range] { work(range, bounds(range), bounds(range + 1)); });
        } catch (const std::system_error &) {
            here.push_back(range);
        }
    }
    for (const int range : here)
        work(range, bounds(range), bounds(range + 1));
    for (std::thread &thread : others)
        thread.join();
}

} // namespace ParallelRanges
