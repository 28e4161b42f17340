#pragma once

#include "transfer/batch/transferitem.h"

#include <QList>
#include <QtGlobal>

// How far a batch has come, in bytes, from its items. Sizes come from the
// phone's listings, so their sum is taken with saturation (it stops at the
// largest qint64 instead of wrapping), and every fraction made of it lies in
// [0, 1] whatever the items claim.
namespace BatchProgress {

struct Bytes
{
    // The sizes of all items.
    qint64 total = 0;
    // The sizes of the completed items plus the bytes of the items in
    // progress.
    qint64 transferred = 0;

    friend bool operator==(const Bytes &, const Bytes &) = default;
};

// a + b for byte counts: negative values count as 0, the result stops at
// the largest qint64.
qint64 saturatedAdd(qint64 a, qint64 b);

Bytes of(const QList<TransferItem> &items);

// transferred ÷ total, clamped to [0, 1]; 0 when the total is 0.
double fraction(const Bytes &bytes);
// fraction × 100, truncated toward zero: 0 to 100.
int percent(const Bytes &bytes);

} // namespace BatchProgress
