#pragma once

#include <QtGlobal>

#include <functional>

// Work over a long list shared out to a few threads: a large folder's
// entries are looked up, ordered and turned into rows in consecutive ranges,
// one thread each, instead of one after the other.
//
// Each range runs on a thread of its own (the calling one takes the first),
// and the call returns once every range is done, so `work` may write to its
// own range of a list made beforehand without any lock. A short list stays
// on the calling thread: threads cost more than they save there.
namespace ParallelRanges {

// How many ranges `count` items are shared into (1 for a short list).
int rangesFor(qsizetype count);

// Calls work(range, begin, end) for each of rangesFor(count) consecutive
// ranges of [0, count), `range` numbering them from 0, and returns when all
// have returned.
void run(qsizetype count,
         const std::function<void(int range, qsizetype begin, qsizetype end)> &work);

} // namespace ParallelRanges
