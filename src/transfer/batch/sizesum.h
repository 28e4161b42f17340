#pragma once

#include <QtGlobal>

#include <algorithm>
#include <limits>

// Sums of file sizes and byte counts. A size in a phone's listing is the
// phone's word and may be anything a 64-bit field holds, so a sum of them
// is never taken in plain qint64 arithmetic: a negative size counts as 0,
// and a sum that would pass the largest qint64 stops there instead of
// wrapping around (which would also be undefined behaviour).
namespace SizeSum {

inline constexpr qint64 most = std::numeric_limits<qint64>::max();

// What a size adds to a sum: nothing when negative.
constexpr qint64 counted(qint64 size)
{
    return std::max<qint64>(size, 0);
}

// sum + size, each counted as above, stopping at the largest qint64.
constexpr qint64 add(qint64 sum, qint64 size)
{
    sum = counted(sum);
    size = counted(size);
    return size > most - sum ? most : sum + size;
}

} // namespace SizeSum

// A sum that terms enter and leave in any order (the counters of a batch,
// kept up to date with every item write). It is held exactly, in 128 bits,
// so taking a term out again always gives back the sum without it, however
// large the terms were; it is read saturated at the largest qint64. Each term
// counts as SizeSum::counted() tells, on the way in and on the way out alike.
class RunningSizeSum
{
public:
    void add(qint64 size) { m_sum += SizeSum::counted(size); }
    void remove(qint64 size) { m_sum -= SizeSum::counted(size); }
    void clear() { m_sum = 0; }

    // The sum, at most the largest qint64; never negative while every term
    // removed was added before.
    qint64 value() const
    {
        if (m_sum <= 0)
            return 0;
        return m_sum > Wide(SizeSum::most) ? SizeSum::most : qint64(m_sum);
    }

private:
    __extension__ typedef __int128 Wide;
    Wide m_sum = 0;
};
