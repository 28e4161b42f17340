/*
 * Reduces a batch's items to two byte counts, then turns those into a fraction or a whole percent.
 * Sizes and progress both go through the saturating sum, so neither count can wrap or turn
 * negative, and both conversions answer 0 unless both counts are positive.
 */
#include "app/transfers/batchprogress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace BatchProgress {

qint64 saturatedAdd(qint64 a, qint64 b)
{
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    a = std::max<qint64>(a, 0);
    b = std::max<qint64>(b, 0);
    // Compared by subtraction because a + b could itself overflow, while most - a cannot once a is
    // at least 0.
    return b > most - a ? most : a + b;
}

Bytes of(const QList<TransferItem> &items)
{
    Bytes bytes;
    for (const TransferItem &item : items) {
        // Counted whatever the status, so a batch of 60 bytes completed and 40 failed stays at
        // 0.6.
        bytes.total = saturatedAdd(bytes.total, item.size);
        switch (item.status) {
        case TransferItem::Status::completed:
            bytes.transferred = saturatedAdd(bytes.transferred, item.size);
            break;
        case TransferItem::Status::transferring:
            bytes.transferred = saturatedAdd(bytes.transferred, item.bytesTransferred);
            break;
        case TransferItem::Status::pending:
        case TransferItem::Status::failed:
        case TransferItem::Status::skipped:
        case TransferItem::Status::cancelled:
            break;
        }
    }
    return bytes;
}

double fraction(const Bytes &bytes)
{
    if (bytes.total <= 0 || bytes.transferred <= 0)
        return 0.0;
    const double value = double(bytes.transferred) / double(bytes.total);
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

int percent(const Bytes &bytes)
{
    if (bytes.total <= 0 || bytes.transferred <= 0)
        return 0;
    // Multiplied before dividing, so that 29 of 100 bytes reads 29, not 28.
    const double value = double(bytes.transferred) * 100.0 / double(bytes.total);
    return std::isfinite(value) ? int(std::clamp(value, 0.0, 100.0)) : 0;
}

} // namespace BatchProgress
